#include "datasource/SMBDataSource.h"

#include <cstdio>
#include <vector>

#include "log/FILELog.h"
#include "win32/ErrorText.h"
#include "win32/KnownFolders.h"
#include "win32/Profile.h"
#include "win32/Strings.h"
#include "smb/UncPath.h"

namespace {

const char* TextOf(DWORD error) {
    const char* text = ErrorTextOf(error);
    return text ? text : "";
}

// The share service's port, from the settings ([Network] SmbPort) for
// servers on another port than the standard one.
void ApplyConfiguredPort() {
    const std::wstring settings = GetSettingsFolder() + L"/" + kSettingsFileName;
    const UINT port = GetPrivateProfileIntW(L"Network", L"SmbPort", 445, settings.c_str());
    if (port > 0 && port <= 65535) smb::SetServerPort(static_cast<uint16_t>(port));
}

}  // namespace

CSMBDataSource::CSMBDataSource(CKVZSourceFilter* pFilter, const std::wstring& name, BOOL bClearCache, BOOL bPlayLocal)
    : CNetworkDataSource(pFilter, name, bClearCache, bPlayLocal, 0, "CSMBDataSource") {
    ApplyConfiguredPort();
}

CSMBDataSource::~CSMBDataSource() { Close(); }

HRESULT CSMBDataSource::GetFileSize(const std::wstring& unc, LONGLONG* pllSize, std::string* pVersion) {
    DWORD error = 0;
    if (!smb::GetFileSize(WideToUtf8(unc), pllSize, &error, pVersion)) {
        FILE_LOG(LOG_DEBUG) << "CSMBDataSource::GetFileSize() - CreateFile() FAILED with Error: " << TextOf(error);
        return HRESULT_FROM_WIN32(error);
    }
    FILE_LOG(LOG_INFO) << "CSMBDataSource::GetFileSize(EXITING) - llFileSize: " << *pllSize;
    return S_OK;
}

HRESULT CSMBDataSource::DownloadFile(const std::wstring& unc, const std::wstring& localPath, LONGLONG llMaxBytes) {
    DWORD error = 0;
    if (!smb::CopyToLocal(WideToUtf8(unc), WideToUtf8(localPath), llMaxBytes, &error)) {
        FILE_LOG(LOG_DEBUG) << "CSMBDataSource::DownloadFile() - copy FAILED with Error: " << TextOf(error);
        return HRESULT_FROM_WIN32(error);
    }
    return S_OK;
}

HRESULT CSMBDataSource::QueryObject(LONGLONG* pllSize, std::string* pVersion) {
    return GetFileSize(m_url.objectPath, pllSize, pVersion);
}

HRESULT CSMBDataSource::FetchRange(LONGLONG llOffset, LONGLONG llLength, const std::wstring& localPath) {
    smb::CSmbFile file;
    DWORD error = 0;
    if (!file.Open(WideToUtf8(m_url.objectPath), &error)) {
        FILE_LOG(LOG_DEBUG) << Log("DownloadRange()") << " - CreateFile() FAILED with Error: " << TextOf(error);
        return HRESULT_FROM_WIN32(error);
    }
    const std::string target = WideToUtf8(localPath);
    const std::string temp = target + ".part";
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (out == nullptr) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    std::vector<char> block(400000);
    LONGLONG stored = 0;
    HRESULT hr = S_OK;
    while (stored < llLength) {
        const DWORD want = static_cast<DWORD>(std::min<LONGLONG>(static_cast<LONGLONG>(block.size()), llLength - stored));
        DWORD got = 0;
        if (!file.ReadAt(llOffset + stored, block.data(), want, &got, &error) || got == 0) {
            FILE_LOG(LOG_DEBUG) << Log("DownloadRange()") << " - ReadFile() FAILED with Error: "
                                << TextOf(got == 0 ? ERROR_HANDLE_EOF : error);
            hr = got == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
            break;
        }
        if (std::fwrite(block.data(), 1, got, out) != got) {
            hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
            break;
        }
        stored += got;
    }
    const bool closed = std::fclose(out) == 0;
    if (SUCCEEDED(hr) && (!closed || std::rename(temp.c_str(), target.c_str()) != 0)) hr = E_FAIL;
    if (FAILED(hr)) std::remove(temp.c_str());
    return hr;
}

HRESULT CSMBDataSource::StartFullTransfer() {
    DWORD error = 0;
    m_cancelled = false;
    m_llCopied = 0;
    if (!m_file.Open(WideToUtf8(m_url.objectPath), &error)) {
        FILE_LOG(LOG_DEBUG) << Log("Open()") << " - CreateFile() FAILED with Error: " << TextOf(error);
        return HRESULT_FROM_WIN32(error);
    }
    return S_OK;
}

BOOL CSMBDataSource::ReadFullTransfer(BYTE* pBuffer, DWORD dwCount, DWORD* pdwRead, std::string* pErrorText) {
    *pdwRead = 0;
    if (m_cancelled) return FALSE;
    // The copy ends at the size measured when the recording was sized, so a
    // file that is still growing yields the recording as it was.
    const LONGLONG left = m_llActualSize - m_llCopied;
    if (left <= 0) return TRUE;
    const DWORD want = static_cast<DWORD>(std::min<LONGLONG>(dwCount, left));
    DWORD error = 0;
    if (!m_file.ReadAt(m_llCopied, pBuffer, want, pdwRead, &error)) {
        *pErrorText = TextOf(error);
        return FALSE;
    }
    m_llCopied += *pdwRead;
    return TRUE;
}

void CSMBDataSource::ReleaseFullTransfer() { m_file.Close(); }
