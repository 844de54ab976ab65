/*
 * Creates and tears down the source filter, answers interface queries, exposes its one pin and
 * chooses the folder for its files. Load passes the name to SetFile under the filter lock, while
 * the video mode has a lock of its own. The data source is shared by reference count, so a thread
 * that took a reference can finish its call while another replaces the source.
 */
#include "KVZSourceFilter.h"

#include <cstring>
#include <new>
#include <unistd.h>

#include "datasource/FileDataSource.h"
#include "datasource/NetworkDataSource.h"
#include "datasource/TextHelpers.h"
#include "com/TaskMem.h"
#include "dshow/Guids.h"
#include "log/FILELog.h"
#include "win32/FileApi.h"
#include "win32/KnownFolders.h"
#include "win32/LastError.h"
#include "win32/Strings.h"
#include "win32/Paths.h"
#include "win32/System.h"

// The video mode's number is the index, so the repeats matter: 0 and 1 use .idx, 2 to 6 .idx1, 7
// and 8 .idx2, 9 to 12 .idx3. A new mode needs an entry here and a larger size in the header too.
const wchar_t* const kIndexFileExtensions[13] = {
    L".idx", L".idx", L".idx1", L".idx1", L".idx1", L".idx1", L".idx1",
    L".idx2", L".idx2", L".idx3", L".idx3", L".idx3", L".idx3",
};

namespace {

bool IsWritableFolder(const std::wstring& folder) {
    // access also fails for a folder that does not exist, so such a folder counts as not writable.
    return !folder.empty() && access(WideToUtf8(folder).c_str(), W_OK) == 0;
}

}  // namespace

CUnknown* CKVZSourceFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* filter = new (std::nothrow) CKVZSourceFilter(pUnk, phr);
    if (filter == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
    return filter;
}

// The base is constructed before the member m_FileStream, so its constructor may keep the address
// it is given but must not use the stream yet.
CKVZSourceFilter::CKVZSourceFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CAsyncReader(L"KVZSourceFilter", pUnk, &m_FileStream, phr, CLSID_KVZSourceFilter, L"KVZ Source Filter Output") {
    m_mt.SetType(&MEDIATYPE_Stream);
    m_mt.SetSubtype(&MEDIASUBTYPE_NULL);
    OSVERSIONINFOA version{};
    // GetVersionExA requires the structure's size to be set before the call. If the call fails,
    // m_bWindowsXP stays FALSE.
    version.dwOSVersionInfoSize = sizeof(version);
    if (GetVersionExA(&version)) m_bWindowsXP = (version.dwMajorVersion == 5 && version.dwMinorVersion == 1);
}

CKVZSourceFilter::~CKVZSourceFilter() {
    // A local copy of a network recording opened with clear_cache goes with the filter.
    std::wstring remove;
    auto* file = dynamic_cast<CFileDataSource*>(m_pDataSource.get());
    if (file && file->ClearCache() && !m_bStreaming && PathIsURLW(file->Path().c_str()) &&
        !PathIsUNCW(file->Path().c_str())) {
        remove = file->Path();
    }
    // `file` may dangle once the source is let go, which is why its path was copied first. The
    // delete comes last so that the source no longer has the file in use.
    DestroyDataSource();
    if (!remove.empty()) DeleteFileW(remove.c_str());
}

HRESULT CKVZSourceFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // Each cast selects the base whose method table the caller expects; with several bases, a bare
    // `this` could point at the wrong one.
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    if (riid == IID_IKVZSourceFilter) return GetInterface(static_cast<IKVZSourceFilter*>(this), ppv);
    if (riid == IID_IKVZFailureReport) return GetInterface(static_cast<IKVZFailureReport*>(this), ppv);
    if (riid == IID_IKVZSideFileReport) return GetInterface(static_cast<IKVZSideFileReport*>(this), ppv);
    return CAsyncReader::NonDelegatingQueryInterface(riid, ppv);
}

int CKVZSourceFilter::GetPinCount() { return CAsyncReader::GetPinCount(); }

CBasePin* CKVZSourceFilter::GetPin(int n) {
    if (n == 0 && GetPinCount() >= 1) return CAsyncReader::GetPin(0);
    return nullptr;
}

// A source leaving its graph ends its download first: the download thread
// reports its progress to the graph, which may be on its way out.
HRESULT CKVZSourceFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    if (pGraph == nullptr) {
        // The local reference keeps the source alive through StopDownload, even if a Load replaces
        // it meanwhile. The cast gives null for any other kind of source and when there is none.
        const std::shared_ptr<CDataSource> source = CurrentDataSource();
        if (auto* network = dynamic_cast<CNetworkDataSource*>(source.get())) network->StopDownload();
    }
    return CAsyncReader::JoinFilterGraph(pGraph, pName);
}

HRESULT CKVZSourceFilter::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) {
    // Held until SetFile returns, so two loads cannot overlap. The media type the caller passes is
    // ignored.
    CAutoLock lock(&m_csFilter);
    if (pszFileName == nullptr) return E_POINTER;
    return SetFile(pszFileName);
}

// Before a Load the name comes back null with S_OK. The caller owns the returned string and frees
// it with CoTaskMemFree; `pmt` may be null when the type is not wanted.
HRESULT CKVZSourceFilter::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
    if (ppszFileName == nullptr) return E_POINTER;
    *ppszFileName = nullptr;
    if (!m_pszFileName.empty()) {
        const size_t bytes = (m_pszFileName.size() + 1) * sizeof(wchar_t);
        auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (copy != nullptr) std::memcpy(copy, m_pszFileName.c_str(), bytes);
        *ppszFileName = copy;
    }
    if (pmt != nullptr) CopyMediaType(pmt, &m_mt);
    return S_OK;
}

// Needs m_bLocal and m_bStreaming settled first, since they choose between the cache folder and
// the program's own. S_OK does not promise a folder: callers must still check for an empty path.
HRESULT CKVZSourceFilter::InitFileBaseDirectoryPath() {
    if (!m_bLocal || m_bStreaming) {
        const std::wstring cache = GetRecordingCacheFolder();
        if (cache.empty()) {
            FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::InitFileBaseDirectoryPath() - SHGetFolderPath() FAILED";
        } else {
            m_strFileBaseDirectory = cache + kPathSeparator;
        }
    } else {
        wchar_t program[MAX_PATH] = {};
        if (GetModuleFileNameW(nullptr, program, MAX_PATH) == 0) {
            FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::InitFileBaseDirectoryPath() - GetModuleFileName() FAILED";
            const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
            if (FAILED(hr)) {
                FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::InitFileBaseDirectoryPath() FAILED";
                return hr;
            }
        } else {
            // Leaves the folder without a trailing separator ("/opt/app/player" becomes
            // "/opt/app"), so one is added below.
            PathRemoveFileSpecW(program);
            // An installed program's folder is not writable: its files go to the cache folder.
            std::wstring folder = program;
            if (!IsWritableFolder(folder)) folder = GetRecordingCacheFolder();
            // An empty folder stays empty, because a lone separator would no longer read as unset.
            m_strFileBaseDirectory = folder.empty() ? std::wstring() : folder + kPathSeparator;
        }
    }
    FILE_LOG(LOG_INFO) << "CKVZSourceFilter::InitFileBaseDirectoryPath() - m_bstrFileBaseDirectory: "
                       << Narrow(m_strFileBaseDirectory);
    return S_OK;
}

VIDEO_MODE CKVZSourceFilter::GetVideoModeInternal() {
    // The lock covers a single read or write; a get followed by a set is not one atomic step.
    CAutoLock lock(&m_csVideoMode);
    return m_videoMode;
}

void CKVZSourceFilter::SetVideoModeInternal(VIDEO_MODE mode) {
    CAutoLock lock(&m_csVideoMode);
    m_videoMode = mode;
}
