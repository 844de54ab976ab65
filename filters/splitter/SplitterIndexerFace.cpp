// What the splitter's indexer code asks of the filter (IndexerHost.h),
// answered against the filter's own members. The stream records leave and
// return as copies, so the indexer code never holds the filter's state.
#include "KVZSplitterFilter.h"
#include "dshow/AMEvent.h"

namespace {

bool IsIndexedStream(STREAM_TYPE stream) { return stream >= VIDEO_STREAM1 && stream <= AUDIO_STREAM2; }

}  // namespace

IKVZSourceFilter* CKVZSplitterFilter::GetSourceFilter() { return m_pIKVZSourceFilter.Get(); }
BOOL CKVZSplitterFilter::IsPlayLocal() { return m_bPlayLocal; }
std::wstring CKVZSplitterFilter::GetFileBaseDirectory() { return m_fileBaseDirectory; }
std::wstring CKVZSplitterFilter::GetLogFilename() { return m_logFilename; }
bool CKVZSplitterFilter::IsAbortSignalled() { return WaitForSingleObject(AbortEvent(), 0) == WAIT_OBJECT_0; }

IndexedStreamRecord CKVZSplitterFilter::IndexedStream(STREAM_TYPE stream) const {
    IndexedStreamRecord record;
    record.info.streamType = UNDEF_STREAM;
    if (!IsIndexedStream(stream)) return record;
    const SPLITTER_STREAM& own = m_streams[stream];
    record.info = own;
    record.rtStreamStart = own.rtStreamStart;
    record.rtStreamStop = own.rtStreamStop;
    return record;
}

void CKVZSplitterFilter::SetIndexedStream(STREAM_TYPE stream, const IndexedStreamRecord& record) {
    if (!IsIndexedStream(stream)) return;
    SPLITTER_STREAM& own = m_streams[stream];
    static_cast<STREAM_INFO&>(own) = record.info;
    own.rtStreamStart = record.rtStreamStart;
    own.rtStreamStop = record.rtStreamStop;
}

StreamBounds CKVZSplitterFilter::FrameStepBounds(STREAM_TYPE stream) const {
    if (!IsIndexedStream(stream)) return {};
    const SPLITTER_STREAM& own = m_streams[stream];
    return {own.streamType == stream, own.llStartCTS, own.ulStartCTS, own.rtStreamStart, own.rtStreamStop};
}

void CKVZSplitterFilter::SignalStreamIndexed() { m_hStreamIndexedEvent.Set(); }

HRESULT CKVZSplitterFilter::GetAviMoviOffset(LONGLONG* pllMoviOffset) {
    if (m_pReader == nullptr) return E_POINTER;
    return m_pReader->MoviOffset(pllMoviOffset);
}

CXMLData3 CKVZSplitterFilter::GetRurOvCameraParameters() { return GetXmlRecord(); }
void CKVZSplitterFilter::SetMkvFileRecord(const MkvFileInfo& info) { m_mkvFileInfo = info; }
void CKVZSplitterFilter::SetMp4FileRecord(const Mp4FileInfo& info) { m_mp4FileInfo = info; }
STREAM_TYPE CKVZSplitterFilter::GetCurrentStream() { return STREAM_TYPE(GetCurrentStreamIndex()); }

HRESULT CKVZSplitterFilter::ArmFrameStep(bool bPrevious, const FrameDurationMap& frames) {
    if (m_pReader == nullptr) return E_UNEXPECTED;
    m_pReader->ArmFrameStep(bPrevious, frames);
    if (bPrevious) {
        m_bPrevFrameStepPending = TRUE;
    } else {
        m_bNextFrameStepPending = TRUE;
    }
    return S_OK;
}

BOOL CKVZSplitterFilter::IsInstalledLocation() { return m_bInstalledLocation; }
