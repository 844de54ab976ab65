// The Matroska parameters the splitter hands over before the index is
// loaded, and the final-frame values it reads back; the index itself is the
// Matroska index builder's.
#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "MkvTracks.h"

HRESULT CKVZIndexer::SetMKVParameters(BSTR bstrMkvStartupFilename, double dSegmentDuration) {
    m_mkv.startupFilename = Utf8Path(bstrMkvStartupFilename);
    m_mkv.segmentDuration = dSegmentDuration;
    return S_OK;
}

HRESULT CKVZIndexer::SetUpdatedMKVTrackValues(STREAM_TYPE streamType, double dFinalFrameTimestamp,
                                              LONGLONG llFinalFrameOffset, double dFinalFrameMinus1Timestamp,
                                              LONGLONG llFinalFrameMinus1Offset, double dFinalIFrameTimestamp,
                                              LONGLONG llFinalIFrameOffset) {
    return StoreUpdatedTrackValues(m_mkv.updated, streamType,
                                   {dFinalFrameTimestamp, dFinalFrameMinus1Timestamp, dFinalIFrameTimestamp,
                                    llFinalFrameOffset, llFinalFrameMinus1Offset, llFinalIFrameOffset});
}

HRESULT CKVZIndexer::GetUpdatedMKVTrackValues(STREAM_TYPE streamType, double* pFinalFrameTimestamp,
                                              LONGLONG* pFinalFrameOffset, double* pFinalFrameMinus1Timestamp,
                                              LONGLONG* pFinalFrameMinus1Offset, double* pFinalIFrameTimestamp,
                                              LONGLONG* pFinalIFrameOffset) {
    if (!IsTrackValuesQuery(streamType, {pFinalFrameTimestamp, pFinalFrameOffset, pFinalFrameMinus1Timestamp,
                                         pFinalFrameMinus1Offset, pFinalIFrameTimestamp, pFinalIFrameOffset}))
        return E_INVALIDARG;
    const auto [video, audio] = FindMkvTracks(m_mkv.fileInfo);
    // Each stream answers with its own track's values; a recording without
    // sound still answers for its pictures.
    const MatroskaTrack* t = streamType == VIDEO_STREAM1 ? video : audio;
    if (!t) return E_UNEXPECTED;
    *pFinalFrameTimestamp = t->m_dLastFrameTime;
    *pFinalFrameOffset = t->m_llLastFramePosition;
    *pFinalFrameMinus1Timestamp = t->m_dPreviousFrameTime;
    *pFinalFrameMinus1Offset = t->m_llPreviousFramePosition;
    *pFinalIFrameTimestamp = t->m_dLastKeyFrameTime;
    *pFinalIFrameOffset = t->m_llLastKeyFramePosition;
    return S_OK;
}

