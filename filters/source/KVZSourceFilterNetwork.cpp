// Opening a recording on a server (HTTP, HTTPS, FTP) or a share: the source
// by the name's prefix, the size the server reports, the side files, a
// complete earlier download used in place of the network, and the open that
// fetches head and tail and starts the download.
#include "KVZSourceFilter.h"
#include "datasource/FileDataSource.h"
#include "datasource/InternetDataSource.h"
#include "datasource/SideFileRetrieval.h"
#include "datasource/TextHelpers.h"
#include "datasource/SMBDataSource.h"
#include "dshow/Guids.h"
#include "log/FILELog.h"
#include "log/Redact.h"
#include "win32/FileApi.h"
#include "win32/Files.h"
#include "win32/Paths.h"
#include "win32/Strings.h"

namespace {

std::unique_ptr<CNetworkDataSource> CreateNetworkSource(CKVZSourceFilter* filter, const std::wstring& name,
                                                        const std::wstring& namePart, BOOL clearCache,
                                                        BOOL playLocal) {
    if (IgnoreCaseStartsWith(namePart, L"http://"))
        return std::make_unique<CHTTPDataSource>(filter, name, clearCache, playLocal);
    if (IgnoreCaseStartsWith(namePart, L"https://"))
        return std::make_unique<CHTTPSDataSource>(filter, name, clearCache, playLocal);
    if (IgnoreCaseStartsWith(namePart, L"ftp://"))
        return std::make_unique<CFTPDataSource>(filter, name, clearCache, playLocal);
    return std::make_unique<CSMBDataSource>(filter, name, clearCache, playLocal);
}

// Opens the share file and measures it; E_INVALIDARG when it cannot be opened
// or measured.
HRESULT ShareFileSize(const std::wstring& path, HRESULT* pRecorded) {
    FILE* stream = _wfopen(path.c_str(), L"rb");
    if (stream == nullptr) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile() - _wfopen() Failed, returning E_INVALIDARG";
        *pRecorded = E_INVALIDARG;
        return E_INVALIDARG;
    }
    const __int64 size = _fseeki64(stream, 0, SEEK_END) == 0 ? _ftelli64(stream) : -1;
    fclose(stream);
    if (size == -1) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile() - _ftelli64() Failed, returning E_INVALIDARG";
        *pRecorded = E_INVALIDARG;
        return E_INVALIDARG;
    }
    *pRecorded = S_OK;
    return S_OK;
}

// Every name the open of a network recording writes beside its download.
constexpr const wchar_t* kFetchedSuffixes[] = {L".xml", L".idx", L".idx1", L".idx2", L".idx3", L".vtt",
                                               L".pre", L"_head.mkv", L"_head.mp4", L"-post.kvz", kIdentityRecordExtension};

}  // namespace

HRESULT CKVZSourceFilter::OpenNetworkRecording(const std::wstring& name, const std::wstring& namePart,
                                               const GUID& subtype, HRESULT* pRecorded) {
    const HRESULT hr = OpenNetworkSource(name, namePart, subtype, pRecorded);
    if (FAILED(hr)) DiscardFetchedFiles();
    return hr;
}

// With clear_cache nothing of a recording that failed to open may stay in
// the cache: its side files, heads, tails and the start of its download.
void CKVZSourceFilter::DiscardFetchedFiles() {
    auto* network = dynamic_cast<CNetworkDataSource*>(m_pDataSource.get());
    if (network == nullptr || !network->ClearCache() || network->ReadsInPlace()) return;
    if (m_strFileBaseDirectory.empty() || network->FileName().empty()) return;
    network->Close();
    const std::wstring cached = m_strFileBaseDirectory + network->FileName();
    const std::wstring stem = SideFileName(cached, L"");
    DeleteFileW(cached.c_str());
    for (const wchar_t* suffix : kFetchedSuffixes) DeleteFileW((stem + suffix).c_str());
}

HRESULT CKVZSourceFilter::OpenNetworkSource(const std::wstring& name, const std::wstring& namePart,
                                            const GUID& subtype, HRESULT* pRecorded) {
    // A set with a network name has no source that opens it as one stream.
    if (m_nFilenameCount > 1) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile() - m_pDataSource->Open(" << RedactOpenString(namePart) << ") FAILED";
        NoteFailure(L"a set of recordings cannot be played as one when any of them is on a server");
        return E_UNEXPECTED;
    }
    auto source = CreateNetworkSource(this, name, namePart, m_bClearCache, m_bPlayLocal);
    CNetworkDataSource* network = source.get();
    SetDataSource(std::move(source));
    m_bSMB = IgnoreCaseStartsWith(namePart, L"\\\\") ? TRUE : FALSE;
    m_bStreaming = TRUE;
    m_bLocal = FALSE;

    HRESULT hr = InitFileBaseDirectoryPath();
    *pRecorded = hr;
    if (FAILED(hr) || m_strFileBaseDirectory.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile() - InitFileBaseDirectoryPath() FAILED";
        return E_UNEXPECTED;
    }
    if (!network->IsNameValid()) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile(EXITING) - invalid file name, returning E_INVALIDARG";
        NoteFailure(network->Url().refusal.empty() ? std::wstring(L"the address is not valid") : network->Url().refusal);
        return E_INVALIDARG;
    }
    hr = network->GetActualSize(&m_llFileSize);
    *pRecorded = hr;
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile(EXITING) - GetActualSize() Failed, cannot get file size";
        return hr;
    }
    if (auto* internet = dynamic_cast<CInternetDataSource*>(network)) m_bFtpPassiveMode = internet->PassiveMode();
    LONGLONG llStart = 0;
    DWORD dwLength = 0;
    hr = TakeRecordingFacts(subtype, &llStart, &dwLength, pRecorded);
    if (FAILED(hr)) return hr;
    const BOOL sideFilesRetrieved = RetrieveAuxiliaryFiles();

    // A complete earlier download of this very recording is played from the cache.
    // The name's own clear_cache and play_local (the filter's unless the name
    // says otherwise) decide, as they decide what the download leaves there.
    const VIDEO_MODE mode = GetVideoModeInternal();
    const BOOL sourcePlaysLocal = network->PlayLocal();
    if (sourcePlaysLocal && !network->ClearCache() && mode != UNDEF_VIDEO_MODE &&
        AreLocalFilesAvailable(m_strFileBaseDirectory, network->FileName(), network->Origin())) {
        const std::wstring local = m_strFileBaseDirectory + network->FileName();
        DestroyDataSource();
        SetDataSource(std::make_shared<CFileDataSource>(this, (local + L"?clear_cache=0;play_local=0;").c_str(),
                                                        m_bClearCache, m_bPlayLocal));
        // AVI and Matroska recordings carry their own index.
        const Container container = ContainerOf(mode);
        if (container == Container::RurOv || container == Container::Matroska) m_strIndexFilename = local;
        if (container == Container::Matroska) m_strMkvStartupFilename = local;
        if (container == Container::Mp4) m_strMP4StartupFilename = local;
        if (m_pDataSource->IsNameValid()) m_bStreaming = FALSE;
    } else if (m_bSMB && !sourcePlaysLocal) {
        // Without any side file the recording itself must be readable on the
        // share before it is read there.
        const std::wstring& path = network->Path();
        if (!m_bXMLDataValid && !sideFilesRetrieved && PathFileExistsW(path.c_str())) {
            hr = ShareFileSize(path, pRecorded);
            if (FAILED(hr)) return hr;
        }
        // No copy: the share file is read in place, as a local file is; the
        // recording stays a share recording that is not local.
        DestroyDataSource();
        SetDataSource(std::make_shared<CFileDataSource>(this, m_strFileName.c_str(), m_bClearCache, m_bPlayLocal));
        if (m_pDataSource->IsNameValid()) m_bStreaming = FALSE;
    }

    hr = m_pDataSource->Open(m_pDataSource->Path().c_str(), m_bXMLDataValid, llStart, dwLength);
    *pRecorded = hr;
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSourceFilter::SetFile() - m_pDataSource->Open(" << RedactOpenString(namePart) << ") FAILED";
        *pRecorded = E_UNEXPECTED;
        return E_UNEXPECTED;
    }
    return S_OK;
}
