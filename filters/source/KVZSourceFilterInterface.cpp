// IKVZSourceFilter: what the filter learned while opening, for the player,
// the splitter and the indexer.
#include <memory>

#include "KVZSourceFilter.h"
#include "datasource/NetworkDataSource.h"
#include "log/FILELog.h"
#include "log/LogFile.h"
#include "win32/Strings.h"
#include "mp4/IndexPoint.h"
#include "mp4/VttTracePoint.h"

namespace {

// A new BSTR copy, or null for an empty name.
HRESULT CopyName(const std::wstring& name, BSTR* pbstr) {
    if (pbstr == nullptr) return E_POINTER;
    *pbstr = nullptr;
    if (name.empty()) return S_OK;
    *pbstr = SysAllocString(name.c_str());
    // c_str() is never null, so a null result here can only mean that the allocation failed. An
    // empty name was already answered above with S_OK and a null BSTR, which callers must expect.
    return *pbstr ? S_OK : E_OUTOFMEMORY;
}

// S_FALSE is a success code too, so SUCCEEDED() is true for either answer. Callers have to compare
// with S_OK.
HRESULT ReportFlag(BOOL flag) { return flag ? S_OK : S_FALSE; }

}  // namespace

HRESULT CKVZSourceFilter::GetXMLData(CXMLData3* pData, int* pcbSize) {
    if (pData == nullptr || pcbSize == nullptr) return E_POINTER;
    // ResetForLoad clears this flag and TakeRecordingFacts sets it from ReadXMLData, so a load
    // that stops before that step ends here, with pData left untouched.
    if (!m_bXMLDataValid) {
        *pcbSize = 0;
        return E_FAIL;
    }
    *pData = m_XMLData;
    *pcbSize = static_cast<int>(sizeof(CXMLData3));
    return S_OK;
}

// These answers are independent and can all be "no" at once. A share recording read in place gives
// S_FALSE here, S_OK from IsSMB and S_FALSE from IsLocal; an http recording played from its cached
// copy gives S_FALSE to all three.
HRESULT CKVZSourceFilter::IsStreaming() { return ReportFlag(m_bStreaming); }
HRESULT CKVZSourceFilter::IsSMB() { return ReportFlag(m_bSMB); }
HRESULT CKVZSourceFilter::IsLocal() { return ReportFlag(m_bLocal); }
HRESULT CKVZSourceFilter::IsInterviewRoomMode() { return ReportFlag(m_bInterviewRoomMode); }

HRESULT CKVZSourceFilter::GetIndexFilename(BSTR* pbstrFilename, BOOL* pbDelete) {
    if (pbstrFilename == nullptr) return E_POINTER;
    // Written before the name is copied, so the caller has the flag even when the copy runs out of
    // memory.
    if (pbDelete != nullptr) *pbDelete = m_bDeleteIndexFiles;
    return CopyName(m_strIndexFilename, pbstrFilename);
}

HRESULT CKVZSourceFilter::GetLocalFilename(BSTR* pbstrFilename) { return CopyName(m_strLocalFilename, pbstrFilename); }
HRESULT CKVZSourceFilter::GetMkvStartupFilename(BSTR* pbstrFilename) {
    return CopyName(m_strMkvStartupFilename, pbstrFilename);
}
HRESULT CKVZSourceFilter::GetMP4StartupFilename(BSTR* pbstrFilename) {
    return CopyName(m_strMP4StartupFilename, pbstrFilename);
}

HRESULT CKVZSourceFilter::Abort() {
    // The shared_ptr copy keeps the source alive through the call even if another thread swaps it
    // out in SetDataSource meanwhile. The lock is held only while the pointer is copied, not
    // during Abort itself.
    if (const std::shared_ptr<CDataSource> source = CurrentDataSource()) source->Abort();
    return S_OK;
}

HRESULT CKVZSourceFilter::GetVideoMode(VIDEO_MODE* pMode) {
    if (pMode == nullptr) return E_POINTER;
    *pMode = GetVideoModeInternal();
    return S_OK;
}

HRESULT CKVZSourceFilter::Init(BOOL bClearCache, BOOL bPlayLocal, BOOL bStreaming, VIDEO_MODE videoMode,
                               BOOL bInterviewRoomMode, int nFtpMode) {
    m_bClearCache = bClearCache;
    m_bPlayLocal = bPlayLocal;
    // Only a starting value: the open overwrites it, with TRUE for a network name and FALSE for a
    // local one.
    m_bStreaming = bStreaming;
    // With this set, SetFile refuses a list of fewer than two names and any mode of the RurOv
    // container.
    m_bInterviewRoomMode = bInterviewRoomMode;
    // Holds the mode number as given, not just yes or no. Opening through a CInternetDataSource
    // replaces it with that source's own PassiveMode().
    m_bFtpPassiveMode = nFtpMode;
    // Modes index the fixed tables of every component: only 0 to 12 are recordings.
    if (ContainerOf(videoMode) == Container::Undefined) return E_INVALIDARG;
    SetVideoModeInternal(videoMode);
    // SetFile answers E_UNEXPECTED while this is unset, so it is set only once the mode has been
    // accepted.
    m_bInitialized = TRUE;
    return S_OK;
}

HRESULT CKVZSourceFilter::InitializeLogging(LPCWSTR logPath) { return InitializeLogFile(logPath); }

HRESULT CKVZSourceFilter::GetClearCache(BOOL* pbClearCache) {
    if (pbClearCache == nullptr) return E_POINTER;
    *pbClearCache = m_bClearCache;
    return S_OK;
}

HRESULT CKVZSourceFilter::GetPlayLocal(BOOL* pbPlayLocal) {
    if (pbPlayLocal == nullptr) return E_POINTER;
    *pbPlayLocal = m_bPlayLocal;
    return S_OK;
}

// Hands out the address of the member, not a copy: the caller must not free it, and the next
// SetFile resets what it points to.
HRESULT CKVZSourceFilter::GetMkvFileInfo(MkvFileInfo** ppInfo) {
    if (ppInfo == nullptr) return E_POINTER;
    *ppInfo = &m_MkvFileInfo;
    return S_OK;
}

HRESULT CKVZSourceFilter::GetFilenames(std::vector<std::wstring>* pFilenames) {
    if (pFilenames == nullptr) return E_POINTER;
    // The list is filled early in the open, before the source is created, so having names here
    // does not mean that the recording opened.
    if (m_vecFilenames.empty()) return E_UNEXPECTED;
    *pFilenames = m_vecFilenames;
    return S_OK;
}

HRESULT CKVZSourceFilter::GetIndexFilenames(std::vector<std::wstring>* pFilenames, BOOL* pbDelete) {
    if (pFilenames == nullptr) return E_POINTER;
    // Set ahead of the empty check, so the flag is valid even when the call returns E_UNEXPECTED.
    if (pbDelete != nullptr) *pbDelete = m_bDeleteIndexFiles;
    if (m_vecIndexFilenames.empty()) return E_UNEXPECTED;
    *pFilenames = m_vecIndexFilenames;
    return S_OK;
}

HRESULT CKVZSourceFilter::GetInterviewRoomXMLData(UINT index, CXMLData3* pData) {
    if (pData == nullptr) return E_POINTER;
    // The index is unsigned, so a negative value passed by a caller becomes a huge one and fails
    // this same test.
    if (!m_bXMLDataValid || index >= m_vecInterviewRoomXMLData.size()) return E_FAIL;
    *pData = m_vecInterviewRoomXMLData[index];
    return S_OK;
}

HRESULT CKVZSourceFilter::GetInterviewRoomXMLDataCount(int* pCount) {
    if (pCount == nullptr) return E_POINTER;
    *pCount = static_cast<int>(m_vecInterviewRoomXMLData.size());
    return S_OK;
}

// The pointer leads into a vector element, so it dangles once ResetForLoad clears the vector at
// the next load.
HRESULT CKVZSourceFilter::GetInterviewRoomMkvFileInfo(UINT index, MkvFileInfo** ppInfo) {
    if (ppInfo == nullptr) return E_POINTER;
    if (m_vecInterviewRoomMkvFileInfo.empty()) return E_UNEXPECTED;
    // With two entries, 0 and 1 are valid and 2 gives E_INVALIDARG; E_UNEXPECTED is kept for
    // having no entries at all.
    if (index >= m_vecInterviewRoomMkvFileInfo.size()) return E_INVALIDARG;
    *ppInfo = &m_vecInterviewRoomMkvFileInfo[index];
    return S_OK;
}

HRESULT CKVZSourceFilter::GetInterviewRoomMkvFileInfoCount(int* pCount) {
    if (pCount == nullptr) return E_POINTER;
    *pCount = static_cast<int>(m_vecInterviewRoomMkvFileInfo.size());
    return S_OK;
}

HRESULT CKVZSourceFilter::GetFtpPassiveMode(int* pnMode) {
    if (pnMode == nullptr) return E_POINTER;
    *pnMode = m_bFtpPassiveMode;
    return S_OK;
}

HRESULT CKVZSourceFilter::GetMp4FileInfo(Mp4FileInfo* pInfo) {
    if (pInfo == nullptr) return E_POINTER;
    *pInfo = m_Mp4FileInfo;
    return S_OK;
}

// Copying the struct would share the points through their shared_ptrs. Each point is cloned
// instead, so the caller can change its set without touching the filter's.
HRESULT CKVZSourceFilter::GetMp4IndexPoints(Mp4IndexData* pData) {
    if (pData == nullptr) return E_POINTER;
    pData->m_bFirstPointIsAudio = m_Mp4IndexPoints.m_bFirstPointIsAudio;
    pData->m_mapIndexPoints.clear();
    for (const auto& [time, point] : m_Mp4IndexPoints.m_mapIndexPoints) {
        // A null point stays as a null entry, so its time is not lost; readers must check for
        // null.
        pData->m_mapIndexPoints[time] = point ? std::make_shared<IndexPoint>(*point) : nullptr;
    }
    pData->m_vecTracePoints.clear();
    for (const auto& trace : m_Mp4IndexPoints.m_vecTracePoints) {
        pData->m_vecTracePoints.push_back(trace ? std::make_shared<VttTracePoint>(*trace) : nullptr);
    }
    return S_OK;
}

HRESULT CKVZSourceFilter::GetMp4Frames(std::vector<MP4_FRAME>* pFrames) {
    if (pFrames == nullptr) return E_POINTER;
    *pFrames = m_vecMp4Frames;
    return S_OK;
}

// Unlike GetMp4FileInfo, which copies, this lends a pointer that lasts only until the next load
// clears the vector.
HRESULT CKVZSourceFilter::GetInterviewRoomMp4FileInfo(UINT index, Mp4FileInfo** ppInfo) {
    if (ppInfo == nullptr) return E_POINTER;
    if (m_vecInterviewRoomMp4FileInfo.empty()) return E_UNEXPECTED;
    if (index >= m_vecInterviewRoomMp4FileInfo.size()) return E_INVALIDARG;
    *ppInfo = &m_vecInterviewRoomMp4FileInfo[index];
    return S_OK;
}

HRESULT CKVZSourceFilter::GetInterviewRoomMp4FileInfoCount(int* pCount) {
    if (pCount == nullptr) return E_POINTER;
    *pCount = static_cast<int>(m_vecInterviewRoomMp4FileInfo.size());
    return S_OK;
}

HRESULT CKVZSourceFilter::GetFailureReason(BSTR* pbstrReason) {
    if (pbstrReason == nullptr) return E_POINTER;
    const std::wstring reason = m_failure.Reason();
    *pbstrReason = reason.empty() ? nullptr : SysAllocString(reason.c_str());
    // Tested before the BSTR, because a null one means "no reason" here and a failed allocation
    // below.
    if (reason.empty()) return S_FALSE;
    return *pbstrReason != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKVZSourceFilter::GetDownloadShortfall(LONGLONG* pllReceived, LONGLONG* pllAnnounced) {
    if (pllReceived == nullptr || pllAnnounced == nullptr) return E_POINTER;
    *pllReceived = 0;
    *pllAnnounced = m_llFileSize;
    const std::shared_ptr<CDataSource> source = CurrentDataSource();
    // The cast gives null both for no source and for a file source, so a cached copy or a share
    // file read in place answers S_FALSE. The announced size is filled in even then, and is -1 if
    // no size has been learned since the load began.
    const auto* network = dynamic_cast<const CNetworkDataSource*>(source.get());
    return network != nullptr && network->EndedShort(pllReceived) ? S_OK : S_FALSE;
}

void CKVZSourceFilter::NoteSideFileTrouble(const std::wstring& text) {
    if (text.empty()) return;
    // Logged before the duplicate check, so a repeated trouble shows in the log each time but is
    // listed once.
    FILE_LOG(LOG_WARNING) << "CKVZSourceFilter::SetFile() - " << WideToUtf8(text);
    std::lock_guard lock(m_csSideFileTrouble);
    // Told once, however many steps meet the same side file.
    for (const std::wstring& told : m_sideFileTrouble)
        if (told == text) return;
    m_sideFileTrouble.push_back(text);
}

// Meant to be walked from 0 until the answer is no longer S_OK: with two texts, 0 and 1 give S_OK
// and 2 gives S_FALSE. The caller frees each BSTR.
HRESULT CKVZSourceFilter::GetSideFileTrouble(int index, BSTR* pbstrText) {
    if (pbstrText == nullptr) return E_POINTER;
    *pbstrText = nullptr;
    std::lock_guard lock(m_csSideFileTrouble);
    // The sign is tested first, since a negative index cast to size_t would no longer look
    // negative.
    if (index < 0 || static_cast<size_t>(index) >= m_sideFileTrouble.size()) return S_FALSE;
    *pbstrText = SysAllocString(m_sideFileTrouble[static_cast<size_t>(index)].c_str());
    return *pbstrText != nullptr ? S_OK : E_OUTOFMEMORY;
}
