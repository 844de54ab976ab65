// The MP4 parameters the splitter hands over before the index is loaded, the
// final-frame positions it reads back, and the source filter (reached through
// the Global Interface Table) whose records the MP4 and Matroska-set builders
// start from.
#include "IKVZSourceFilter.h"
#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "com/GlobalInterfaceTable.h"
#include "com/Library.h"
#include "records/Mp4Track.h"

// True once SetSourceFilterInterfaceCookie has fetched the filter. The two methods below use the
// pointer without a check, so callers must ask here first.
bool CKVZIndexer::SourceRecords::Available() const { return static_cast<bool>(m_owner.m_pSourceFilter); }

// The index points are asked for only after the file information succeeded. If that second call
// fails, `info` may already be filled, so on any failure the caller must drop both.
HRESULT CKVZIndexer::SourceRecords::Mp4Records(Mp4FileInfo* info, Mp4IndexData* points) {
    HRESULT hr = m_owner.m_pSourceFilter->GetMp4FileInfo(info);
    if (SUCCEEDED(hr)) hr = m_owner.m_pSourceFilter->GetMp4IndexPoints(points);
    return hr;
}

// The filter lends a pointer to a record of its own, and the caller receives a copy of it. Success
// without a record is turned into E_POINTER, so S_OK means that `info` was filled.
HRESULT CKVZIndexer::SourceRecords::SetFileRecord(UINT index, MkvFileInfo* info) {
    MkvFileInfo* source = nullptr;
    HRESULT hr = m_owner.m_pSourceFilter->GetInterviewRoomMkvFileInfo(index, &source);
    if (FAILED(hr)) return hr;
    if (!source) return E_POINTER;
    *info = *source;
    return S_OK;
}

// An interface pointer may not simply be carried from one COM apartment to another. The filter is
// therefore registered in the Global Interface Table, and the cookie is exchanged here for a
// pointer that is valid in the calling apartment.
HRESULT CKVZIndexer::SetSourceFilterInterfaceCookie(ULONG ulSourceFilterInterfaceCookie) {
    bpcom::ComPtr<IGlobalInterfaceTable> git;
    HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGlobalInterfaceTable, git.PutVoid());
    if (FAILED(hr)) return hr;
    m_pGit = std::move(git);
    return m_pGit->GetInterfaceFromGlobal(ulSourceFilterInterfaceCookie, IID_IKVZSourceFilter,
                                          m_pSourceFilter.PutVoid());
}

// Must come before the index is loaded, because CMp4IndexBuilder reads the start-up name at the
// end of its load to decide whether to delete that file.
HRESULT CKVZIndexer::SetMP4Parameters(BSTR bstrMP4StartupFilename, double dSegmentDuration) {
    m_mp4.startupFilename = Utf8Path(bstrMP4StartupFilename);
    m_mp4.segmentDuration = dSegmentDuration;
    return S_OK;
}

HRESULT CKVZIndexer::SetUpdatedMp4TrackValues(STREAM_TYPE streamType, double dFinalFrameTimestamp,
                                              LONGLONG llFinalFrameOffset, double dFinalFrameMinus1Timestamp,
                                              LONGLONG llFinalFrameMinus1Offset, double dFinalIFrameTimestamp,
                                              LONGLONG llFinalIFrameOffset) {
    // The braces regroup the arguments: the three times come first, then the three positions, each
    // in the order final frame, the one before it, final key frame. All six are plain numbers, so
    // a swap within a group would compile unnoticed.
    return StoreUpdatedTrackValues(m_mp4.updated, streamType,
                                   {dFinalFrameTimestamp, dFinalFrameMinus1Timestamp, dFinalIFrameTimestamp,
                                    llFinalFrameOffset, llFinalFrameMinus1Offset, llFinalIFrameOffset});
}

HRESULT CKVZIndexer::GetUpdatedMp4TrackValues(STREAM_TYPE streamType, double* pFinalFrameTimestamp,
                                              LONGLONG* pFinalFrameOffset, double* pFinalFrameMinus1Timestamp,
                                              LONGLONG* pFinalFrameMinus1Offset, double* pFinalIFrameTimestamp,
                                              LONGLONG* pFinalIFrameOffset) {
    if (!IsTrackValuesQuery(streamType, {pFinalFrameTimestamp, pFinalFrameOffset, pFinalFrameMinus1Timestamp,
                                         pFinalFrameMinus1Offset, pFinalIFrameTimestamp, pFinalIFrameOffset}))
        return E_INVALIDARG;
    const Mp4Track *video = nullptr, *audio = nullptr;
    // Tracks are told apart by their kind here, not by their map key. If two share a kind, the
    // later one in the map is used.
    for (const auto& [key, track] : m_mp4.fileInfo.m_mapTracks) {
        if (!track) continue;
        if (track->m_ullTrackKind == 0) video = track.get();
        if (track->m_ullTrackKind == 1) audio = track.get();
    }
    // Both tracks must exist, whichever stream is asked for.
    if (!video || !audio) return E_UNEXPECTED;
    // Each stream answers with its own track's positions; the times are left as passed.
    const Mp4Track* t = streamType == VIDEO_STREAM1 ? video : audio;
    *pFinalFrameOffset = static_cast<LONGLONG>(t->m_ullLastSampleOffset);
    *pFinalFrameMinus1Offset = static_cast<LONGLONG>(t->m_ullPenultimateSampleOffset);
    *pFinalIFrameOffset = t->m_llLastKeyFramePosition;
    return S_OK;
}

