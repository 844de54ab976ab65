/*
 * Answers the indexer code's questions from the splitter filter's own members and writes its
 * findings back there. The host keeps nothing but the filter pointer, so each answer reflects the
 * filter's state at the time of the call. Stream records go out as pointers into the filter, and a
 * write through them takes effect at once, while the file records and names travel as copies. The
 * AVI offset and the frame step also need the container reader, and fail while the filter has
 * none.
 */
#include "SplitterIndexerHost.h"

#include "KVZSplitterFilter.h"
#include "dshow/AMEvent.h"

VIDEO_MODE CSplitterIndexerHost::GetVideoMode() { return m_pFilter->GetCurrentVideoMode(); }
BOOL CSplitterIndexerHost::IsInterviewRoomMode() { return m_pFilter->m_bInterviewRoomMode; }
IKVZSourceFilter* CSplitterIndexerHost::GetSourceFilter() { return m_pFilter->m_pIKVZSourceFilter; }
LONGLONG CSplitterIndexerHost::GetFileLength() { return m_pFilter->m_llFileLength; }
BOOL CSplitterIndexerHost::IsPlayLocal() { return m_pFilter->m_bPlayLocal; }
std::wstring CSplitterIndexerHost::GetFileBaseDirectory() { return m_pFilter->m_fileBaseDirectory; }
std::wstring CSplitterIndexerHost::GetLogFilename() { return m_pFilter->m_logFilename; }

bool CSplitterIndexerHost::IsAbortSignalled() {
    // A timeout of zero makes this a poll that returns at once, so it can be called inside a
    // working loop.
    return WaitForSingleObject(m_pFilter->AbortEvent(), 0) == WAIT_OBJECT_0;
}

IndexedStreamRecord CSplitterIndexerHost::GetStreamRecord(STREAM_TYPE stream) {
    // The check keeps the index within m_streams; any other stream number gets an empty record.
    if (stream < VIDEO_STREAM1 || stream > AUDIO_STREAM2) return {};
    SPLITTER_STREAM& record = m_pFilter->m_streams[stream];
    // All three pointers lead into the same entry of m_streams, so they may be used only while the
    // filter exists.
    return {&record, &record.rtStreamStart, &record.rtStreamStop};
}

REFERENCE_TIME CSplitterIndexerHost::GetMediaTimeOrigin() { return m_pFilter->m_rtOrigin; }
STREAM_TYPE CSplitterIndexerHost::GetOriginStream() { return STREAM_TYPE(m_pFilter->m_nOriginStream); }

void CSplitterIndexerHost::SetMediaTimeOrigin(REFERENCE_TIME rtOrigin, STREAM_TYPE originStream) {
    m_pFilter->m_rtOrigin = rtOrigin;
    m_pFilter->m_nOriginStream = originStream;
}

HRESULT CSplitterIndexerHost::SetDuration(REFERENCE_TIME rt, BOOL bForce) { return m_pFilter->SetDuration(rt, bForce); }
LONGLONG CSplitterIndexerHost::GetDuration() { return m_pFilter->GetDuration(); }
HRESULT CSplitterIndexerHost::SetAudioEnabled(BOOL bEnabled) { return m_pFilter->SetAudioEnabled(bEnabled); }

void CSplitterIndexerHost::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    m_pFilter->Notify(code, param1, param2);
}

void CSplitterIndexerHost::SignalStreamIndexed() { m_pFilter->m_hStreamIndexedEvent.Set(); }

HRESULT CSplitterIndexerHost::GetAviMoviOffset(LONGLONG* pllMoviOffset) {
    const CContainerReader* reader = m_pFilter->m_pReader.get();
    if (reader == nullptr) return E_POINTER;
    return reader->MoviOffset(pllMoviOffset);
}

CXMLData3 CSplitterIndexerHost::GetRurOvCameraParameters() { return m_pFilter->GetXmlRecord(); }
MkvFileInfo CSplitterIndexerHost::MkvFileRecord() { return m_pFilter->m_mkvFileInfo; }
void CSplitterIndexerHost::SetMkvFileRecord(const MkvFileInfo& info) { m_pFilter->m_mkvFileInfo = info; }
Mp4FileInfo CSplitterIndexerHost::Mp4FileRecord() { return m_pFilter->m_mp4FileInfo; }
void CSplitterIndexerHost::SetMp4FileRecord(const Mp4FileInfo& info) { m_pFilter->m_mp4FileInfo = info; }
STREAM_TYPE CSplitterIndexerHost::GetCurrentStream() { return STREAM_TYPE(m_pFilter->GetCurrentStreamIndex()); }

HRESULT CSplitterIndexerHost::ArmFrameStep(bool bPrevious, const FrameDurationMap& frames) {
    CContainerReader* reader = m_pFilter->m_pReader.get();
    if (reader == nullptr) return E_UNEXPECTED;
    // The reader receives the frames before the pending flag goes up, so a raised flag means that
    // a step has already been armed. Without a reader neither happens.
    reader->ArmFrameStep(bPrevious, frames);
    // Each direction has its own flag, and raising one does not clear the other.
    if (bPrevious) {
        m_pFilter->m_bPrevFrameStepPending = TRUE;
    } else {
        m_pFilter->m_bNextFrameStepPending = TRUE;
    }
    return S_OK;
}

BOOL CSplitterIndexerHost::IsInstalledLocation() { return m_pFilter->m_bInstalledLocation; }
