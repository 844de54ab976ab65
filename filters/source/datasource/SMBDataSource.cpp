/*
 * Reads a recording and its side files from a network share and stores or hands on their bytes.
 * QueryObject asks for the size and version, and both ways of reading the recording compare a
 * freshly opened file with the values kept for it before taking any data. FetchRange copies one
 * byte range into a local file of its own. StartFullTransfer, ReadFullTransfer and
 * ReleaseFullTransfer deliver the whole recording block by block, in that order, sharing m_file
 * and m_llCopied between calls. Failures come back as an HRESULT or FALSE, and some are also
 * explained to the filter in words.
 */
#include "datasource/SMBDataSource.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "KVZSourceFilter.h"
#include "log/FILELog.h"
#include "util/FailureWords.h"
#include "win32/ErrorText.h"
#include "win32/KnownFolders.h"
#include "win32/Profile.h"
#include "win32/Strings.h"
#include "smb/UncPath.h"

namespace {

// A null text becomes an empty string, because callers stream the result or build a std::string
// from it, and neither may be given null.
const char* TextOf(DWORD error) {
    const char* text = ErrorTextOf(error);
    return text ? text : "";
}

// The share service's port, from the settings ([Network] SmbPort) for
// servers on another port than the standard one.
void ApplyConfiguredPort() {
    const std::wstring settings = GetSettingsFolder() + L"/" + kSettingsFileName;
    const UINT port = GetPrivateProfileIntW(L"Network", L"SmbPort", 445, settings.c_str());
    // The range is checked before the cast, which would otherwise cut 65537 down to port 1. A
    // value outside 1 to 65535 leaves the port in use unchanged.
    if (port > 0 && port <= 65535) smb::SetServerPort(static_cast<uint16_t>(port));
}

}  // namespace

CSMBDataSource::CSMBDataSource(CKVZSourceFilter* pFilter, const std::wstring& name, BOOL bClearCache, BOOL bPlayLocal)
    : CNetworkDataSource(pFilter, name, bClearCache, bPlayLocal, 0, "CSMBDataSource") {
    // The settings are read again for each source constructed, so a changed port is picked up by
    // the next one.
    ApplyConfiguredPort();
}

// Close() is called in this body because virtual calls made from here still reach this class's
// overrides and m_file still exists; in the base destructor neither would hold.
CSMBDataSource::~CSMBDataSource() { Close(); }

HRESULT CSMBDataSource::GetFileSize(const std::wstring& unc, LONGLONG* pllSize, std::string* pVersion,
                                    SideFileTrouble* pTrouble) {
    DWORD error = 0;
    if (!smb::GetFileSize(WideToUtf8(unc), pllSize, &error, pVersion)) {
        FILE_LOG(LOG_DEBUG) << "CSMBDataSource::GetFileSize() - CreateFile() FAILED with Error: " << TextOf(error);
        if (pTrouble != nullptr) {
            // Only these two codes mean that the file is not there. Any other, such as a refused
            // access, leaves absent false, so the side file code reports a file that could not be
            // fetched instead of a missing one.
            pTrouble->absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
            pTrouble->reason = L"the share answered: " + failuretext::FailureWords(HRESULT_FROM_WIN32(error));
        }
        return HRESULT_FROM_WIN32(error);
    }
    FILE_LOG(LOG_INFO) << "CSMBDataSource::GetFileSize(EXITING) - llFileSize: " << *pllSize;
    return S_OK;
}

HRESULT CSMBDataSource::DownloadFile(const std::wstring& unc, const std::wstring& localPath, LONGLONG llMaxBytes,
                                     SideFileTrouble* pTrouble) {
    DWORD error = 0;
    if (!smb::CopyToLocal(WideToUtf8(unc), WideToUtf8(localPath), llMaxBytes, &error)) {
        FILE_LOG(LOG_DEBUG) << "CSMBDataSource::DownloadFile() - copy FAILED with Error: " << TextOf(error);
        if (pTrouble != nullptr) {
            // A copy that fails is never reported as absent, whatever the error, so that the
            // failure is told even for an optional side file.
            pTrouble->absent = false;
            pTrouble->reason = L"copying it from the share failed: " + failuretext::FailureWords(HRESULT_FROM_WIN32(error));
        }
        return HRESULT_FROM_WIN32(error);
    }
    return S_OK;
}

// The result of the size query is returned unchanged; the notes only add an explanation for two
// errors whose own text would not help the user.
HRESULT CSMBDataSource::QueryObject(LONGLONG* pllSize, std::string* pVersion) {
    const HRESULT hr = GetFileSize(m_url.objectPath, pllSize, pVersion);
    if (hr == HRESULT_FROM_WIN32(ERROR_BAD_NET_NAME) && m_pFilter != nullptr) {
        // "\\server\share\...": the share's name is the second part.
        const std::wstring& path = m_url.objectPath;
        // The search starts at 2 to skip the leading backslashes. For "\\srv\rec\a.kvz" share is 5
        // and end is 9, so the name is the 3 characters from 6, "rec". With nothing after the
        // share, end is npos and the count is large enough for substr to take the rest.
        const size_t share = path.find_first_of(L"\\/", 2);
        const size_t end = share == std::wstring::npos ? share : path.find_first_of(L"\\/", share + 1);
        const std::wstring name = share == std::wstring::npos ? std::wstring() : path.substr(share + 1, end - share - 1);
        m_pFilter->NoteFailure(L"the server " + m_url.host + L" has no share named \"" + name + L"\"");
    }
    // "Access is denied" alone sends the reviewer to ask for rights on the
    // share for their own account, or to type the password again; neither
    // helps, as no account is used here.
    if (hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) && m_pFilter != nullptr)
        m_pFilter->NoteFailure(L"the share does not let it be read: the player reads shares as a guest, without a user "
                               L"name or password (a user and password given are not sent to shares), so the share "
                               L"must let guests read the recording");
    return hr;
}

HRESULT CSMBDataSource::FetchRange(LONGLONG llOffset, LONGLONG llLength, const std::wstring& localPath) {
    smb::CSmbFile file;
    DWORD error = 0;
    if (!file.Open(WideToUtf8(m_url.objectPath), &error)) {
        FILE_LOG(LOG_DEBUG) << Log("DownloadRange()") << " - CreateFile() FAILED with Error: " << TextOf(error);
        return HRESULT_FROM_WIN32(error);
    }
    // Checked before the temporary file is created, so a changed recording leaves nothing to clean
    // up.
    if (!IsTheOpenedRecording(file, "DownloadRange()")) return E_FAIL;
    const std::string target = WideToUtf8(localPath);
    // A name of this fetch's own: another open of the recording may be
    // fetching the same part into the same place at the same time.
    std::string temp = target + ".part-XXXXXX";
    // mkstemp replaces the six X characters in place, so temp holds the real name from here on. It
    // lies beside the target, which lets the rename below work within one folder.
    const int fd = mkstemp(temp.data());
    FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (out == nullptr) {
        // When fdopen fails the descriptor still belongs to this function, so it is closed and its
        // empty file removed. On success fclose closes both.
        if (fd >= 0) {
            close(fd);
            std::remove(temp.c_str());
        }
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    std::vector<char> block(400000);
    LONGLONG stored = 0;
    HRESULT hr = S_OK;
    while (stored < llLength) {
        // The last block is cut to what is left: a range of 1000000 bytes is asked for as 400000,
        // 400000 and 200000. A shorter read is fine, as the loop advances by what arrived.
        const DWORD want = static_cast<DWORD>(std::min<LONGLONG>(static_cast<LONGLONG>(block.size()), llLength - stored));
        DWORD got = 0;
        const bool read = file.ReadAt(llOffset + stored, block.data(), want, &got, &error) != FALSE;
        // A successful read of no bytes means the file ended inside the range. It must stop the
        // loop, which would otherwise never advance.
        if (!read || got == 0) {
            FILE_LOG(LOG_DEBUG) << Log("DownloadRange()") << " - ReadFile() FAILED with Error: "
                                << TextOf(read ? ERROR_HANDLE_EOF : error);
            if (m_pFilter != nullptr)
                m_pFilter->NoteFailure(L"the part of the recording the open needs (bytes " + std::to_wstring(llOffset) +
                                       L" to " + std::to_wstring(llOffset + llLength) + L") could not be read from the share" +
                                       (read ? L": it ends at byte " + std::to_wstring(llOffset + stored)
                                             : L": " + Utf8ToWide(TextOf(error))));
            hr = read ? E_FAIL : HRESULT_FROM_WIN32(error);
            break;
        }
        if (std::fwrite(block.data(), 1, got, out) != got) {
            hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
            break;
        }
        stored += got;
    }
    // fclose writes out what is still buffered, so a full disk may show only here. The target name
    // is given only to a file that was read, written and closed without error; otherwise the
    // temporary file is removed.
    const bool closed = std::fclose(out) == 0;
    if (SUCCEEDED(hr) && (!closed || std::rename(temp.c_str(), target.c_str()) != 0)) hr = E_FAIL;
    if (FAILED(hr)) std::remove(temp.c_str());
    return hr;
}

HRESULT CSMBDataSource::StartFullTransfer() {
    DWORD error = 0;
    // Both values are reset so that an earlier transfer's cancel or position does not carry over
    // into this one.
    m_cancelled = false;
    m_llCopied = 0;
    if (!m_file.Open(WideToUtf8(m_url.objectPath), &error)) {
        FILE_LOG(LOG_DEBUG) << Log("Open()") << " - CreateFile() FAILED with Error: " << TextOf(error);
        return HRESULT_FROM_WIN32(error);
    }
    if (!IsTheOpenedRecording(m_file, "Open()")) {
        // Closed here so that a refused start does not leave the file open.
        m_file.Close();
        return E_FAIL;
    }
    return S_OK;
}

bool CSMBDataSource::IsTheOpenedRecording(smb::CSmbFile& file, const char* operation) const {
    LONGLONG size = 0;
    DWORD error = 0;
    std::string version;
    // A file that cannot be measured now fails at its first read, with that read's reason.
    if (m_llActualSize <= 0 || !file.GetSize(&size, &error, &version)) return true;
    std::wstring change;
    // With 1000 bytes measured, a file of 900 is refused and one of 1200 accepted. At exactly 1000
    // the versions decide, but only when both are known; an empty one proves no change.
    if (size < m_llActualSize) {
        change = L"it had " + std::to_wstring(m_llActualSize) + L" bytes and now has " + std::to_wstring(size);
    } else if (size == m_llActualSize && !version.empty() && !Origin().version.empty() && version != Origin().version) {
        change = L"it was replaced by one of the same size (the share now gives it another modification time)";
    }
    if (change.empty()) return true;
    FILE_LOG(LOG_WARNING) << Log(operation) << " - the recording is now " << size << " bytes, " << version
                          << ", not the " << m_llActualSize << " bytes, " << Origin().version
                          << " it was when its size was asked";
    if (m_pFilter != nullptr)
        m_pFilter->NoteFailure(L"the recording changed on the share while it was opened: " + change +
                               L"; open it again once it no longer changes");
    return false;
}

BOOL CSMBDataSource::ReadFullTransfer(BYTE* pBuffer, DWORD dwCount, DWORD* pdwRead, std::string* pErrorText) {
    *pdwRead = 0;
    // A cancel is seen between blocks, not during a read. It returns FALSE with no bytes and
    // leaves the error text untouched.
    if (m_cancelled) return FALSE;
    // The copy ends at the size measured when the recording was sized, so a
    // file that is still growing yields the recording as it was.
    const LONGLONG left = m_llActualSize - m_llCopied;
    // TRUE with *pdwRead at 0 marks the end of the recording, as opposed to FALSE for a failure.
    if (left <= 0) return TRUE;
    const DWORD want = static_cast<DWORD>(std::min<LONGLONG>(dwCount, left));
    DWORD error = 0;
    if (!m_file.ReadAt(m_llCopied, pBuffer, want, pdwRead, &error)) {
        *pErrorText = TextOf(error);
        return FALSE;
    }
    // Advances by the bytes received, not those asked for, so the next call continues exactly
    // after them.
    m_llCopied += *pdwRead;
    return TRUE;
}

void CSMBDataSource::ReleaseFullTransfer() { m_file.Close(); }
