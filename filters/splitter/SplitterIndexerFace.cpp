// What the splitter's indexer code asks of the filter (IndexerHost.h),
// answered against the filter's own members and its reader's. The stream
// records leave and return as copies, so the indexer code never holds the
// reader's state.
#include "KVZSplitterFilter.h"
#include "dshow/AMEvent.h"
#include "log/FILELog.h"
#include "win32/Strings.h"

IKVZSourceFilter* CKVZSplitterFilter::GetSourceFilter() { return m_pIKVZSourceFilter.Get(); }
BOOL CKVZSplitterFilter::IsPlayLocal() { return m_bPlayLocal; }
std::wstring CKVZSplitterFilter::GetFileBaseDirectory() { return m_fileBaseDirectory; }
std::wstring CKVZSplitterFilter::GetLogFilename() { return m_logFilename; }
bool CKVZSplitterFilter::IsAbortSignalled() { return WaitForSingleObject(AbortEvent(), 0) == WAIT_OBJECT_0; }

// The records, the origin and the duration are the reader's; without one
// (no connection yet) a record reads as empty and nothing is stored.
IndexedStreamRecord CKVZSplitterFilter::IndexedStream(STREAM_TYPE stream) const {
    if (m_pReader) return m_pReader->IndexedStream(stream);
    IndexedStreamRecord none;
    none.info.streamType = UNDEF_STREAM;
    return none;
}

void CKVZSplitterFilter::SetIndexedStream(STREAM_TYPE stream, const IndexedStreamRecord& record) {
    if (m_pReader) m_pReader->SetIndexedStream(stream, record);
}

StreamBounds CKVZSplitterFilter::FrameStepBounds(STREAM_TYPE stream) const {
    return m_pReader ? m_pReader->FrameStepBounds(stream) : StreamBounds{};
}

REFERENCE_TIME CKVZSplitterFilter::Origin() const { return m_pReader ? m_pReader->Origin() : 0; }
int CKVZSplitterFilter::OriginStream() const { return m_pReader ? m_pReader->OriginStream() : VIDEO_STREAM1; }

void CKVZSplitterFilter::SetOrigin(REFERENCE_TIME rtOrigin, int nStream) {
    if (m_pReader) m_pReader->SetOrigin(rtOrigin, nStream);
}

void CKVZSplitterFilter::SignalStreamIndexed() { m_hStreamIndexedEvent.Set(); }

void CKVZSplitterFilter::NoteSoundLeftOut(int track, const std::wstring& reason) {
    if (track < 0 || track > 1) return;
    FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::NoteSoundLeftOut() - sound track " << track + 1
                          << " is not played: " << WideToUtf8(reason);
    m_leftOutSound.Update([&](std::array<std::wstring, 2>& leftOut) { leftOut[size_t(track)] = reason; });
}

void CKVZSplitterFilter::NotePicturesLeftOut(const std::wstring& text) {
    FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::NotePicturesLeftOut() - " << WideToUtf8(text);
    AddLeftOutTracks(text);
}

void CKVZSplitterFilter::AddLeftOutTracks(const std::wstring& text) {
    m_leftOutTracks.Update([&](std::wstring& told) {
        // Told once: the index may be read again for the same connection.
        if (told.find(text) != std::wstring::npos) return;
        told += told.empty() ? text : L" " + text;
    });
}

HRESULT CKVZSplitterFilter::GetAviMoviOffset(LONGLONG* pllMoviOffset) {
    if (m_pReader == nullptr) return E_POINTER;
    return m_pReader->MoviOffset(pllMoviOffset);
}

CXMLData3 CKVZSplitterFilter::GetRurOvCameraParameters() { return m_files.Recorder(); }
void CKVZSplitterFilter::SetMkvFileRecord(const MkvFileInfo& info) { m_files.SetMkv(info); }
void CKVZSplitterFilter::SetMp4FileRecord(const Mp4FileInfo& info) { m_files.SetMp4(info); }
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
