#include "datasource/InternetDataSource.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "KVZSourceFilter.h"
#include "log/FILELog.h"
#include "net/Fetch.h"
#include "win32/ErrorText.h"
#include "win32/InternetErrors.h"
#include "win32/KnownFolders.h"
#include "win32/Profile.h"
#include "win32/Strings.h"

namespace {

constexpr int kPassiveRetries = 11;
constexpr auto kPassiveRetryPause = std::chrono::milliseconds(1000);

uint16_t DefaultPort(net::Scheme scheme) {
    switch (scheme) {
    case net::Scheme::Http: return 80;
    case net::Scheme::Https: return 443;
    case net::Scheme::Ftp: return 21;
    }
    return 80;
}

// Further certificate authorities to trust, from the settings ([Network]
// CAFile), for deployments with their own authority and for tests.
std::string ConfiguredCaFile() {
    const std::wstring settings = GetSettingsFolder() + L"/" + kSettingsFileName;
    wchar_t value[1024] = {};
    GetPrivateProfileStringW(L"Network", L"CAFile", L"", value, 1024, settings.c_str());
    return WideToUtf8(value);
}

// How long a download may go without a byte before it counts as broken off
// ([Network] StallTimeoutMs in the settings; tests shorten it).
constexpr long kDefaultStallTimeoutMs = 30000;

long ConfiguredStallTimeoutMs() {
    const std::wstring settings = GetSettingsFolder() + L"/" + kSettingsFileName;
    const UINT value = GetPrivateProfileIntW(L"Network", L"StallTimeoutMs", kDefaultStallTimeoutMs, settings.c_str());
    return value > 0 ? static_cast<long>(value) : kDefaultStallTimeoutMs;
}

const char* TextOf(DWORD error) {
    const char* text = ErrorTextOf(error);
    return text ? text : "";
}

// Why the server refused or could not be asked, in words for the user: what
// was wrong with an answer the transfer refused, else the server's own answer
// when it refused ("404 Not Found"), else the network failure.
std::wstring NetworkRefusal(DWORD error, const std::string& reply, const std::string& refusal = std::string()) {
    if (!refusal.empty()) return Utf8ToWide(refusal);
    if (reply.rfind("HTTP/", 0) == 0) {
        const size_t space = reply.find(' ');
        std::string status = space == std::string::npos ? reply : reply.substr(space + 1);
        while (!status.empty() && (status.back() == '\r' || status.back() == '\n' || status.back() == ' ')) status.pop_back();
        // "200 OK" says nothing of what was missing from the answer.
        if (status.empty() || status[0] != '2') return L"the server answered " + Utf8ToWide(status);
    } else if (!reply.empty()) {
        return L"the server answered: " + Utf8ToWide(reply);
    }
    switch (error) {
    case ERROR_HTTP_HEADER_NOT_FOUND:
        return L"the server did not say how long the file is (its answer has no Content-Length), which playing it "
               L"from a server needs";
    case ERROR_HTTP_REDIRECT_FAILURE: return L"the server kept sending the request on to other addresses (a redirect loop)";
    case ERROR_INTERNET_NAME_NOT_RESOLVED: return L"the server's name could not be resolved";
    case ERROR_INTERNET_CANNOT_CONNECT: return L"the server could not be reached";
    case ERROR_INTERNET_TIMEOUT: return L"the server did not answer in time";
    case ERROR_INTERNET_OPERATION_CANCELLED: return L"the open was cancelled";
    default: break;
    }
    const char* text = ErrorTextOf(error);
    return text != nullptr ? L"the network request failed: " + Utf8ToWide(text) : L"the network request failed";
}

// An FTP reply whose words say the server refused the file to this user
// rather than that it is not there.
bool SaysPermissionDenied(const std::string& reply) {
    std::string lower = reply;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* words : {"permission denied", "access denied", "access is denied", "not enough privileges"})
        if (lower.find(words) != std::string::npos) return true;
    return false;
}

// An answer that the server holds no such object: HTTP 404 or 410, FTP 550
// (its "file unavailable"). FTP answers 550 for a file it will not let be
// read too; only where its reply says so in plain words is the file not
// taken for absent, so the reviewer is told the server refused it. Any other
// 550 stays an absence: a side file a recording lacks must not be told as
// one that failed.
bool SaysNoSuchFile(const std::string& reply) {
    if (reply.rfind("HTTP/", 0) == 0) {
        const size_t space = reply.find(' ');
        const std::string status = space == std::string::npos ? std::string() : reply.substr(space + 1, 3);
        return status == "404" || status == "410";
    }
    return reply.rfind("550", 0) == 0 && !SaysPermissionDenied(reply);
}

}  // namespace

CInternetDataSource::CInternetDataSource(CKVZSourceFilter* pFilter, const std::wstring& name, BOOL bClearCache,
                                         BOOL bPlayLocal, net::Scheme scheme, const char* className)
    : CNetworkDataSource(pFilter, name, bClearCache, bPlayLocal, DefaultPort(scheme), className),
      m_scheme(scheme),
      m_caFile(ConfiguredCaFile()),
      m_stallTimeoutMs(ConfiguredStallTimeoutMs()) {
    int mode = 1;
    if (pFilter != nullptr && SUCCEEDED(pFilter->GetFtpPassiveMode(&mode))) m_bPassive = mode != 0 ? TRUE : FALSE;
}

CInternetDataSource::~CInternetDataSource() { Close(); }

net::Request CInternetDataSource::RequestFor(const std::wstring& path, bool passive) const {
    net::Request r;
    r.scheme = m_scheme;
    r.host = WideToUtf8(m_url.host);
    r.port = m_url.port;
    r.path = WideToUtf8(path);
    // The address's query (a download link's token) opens the recording it
    // names; side files are other objects, asked for by their own paths.
    if (path == m_url.objectPath) r.query = WideToUtf8(m_url.query);
    // The secure source never sends a user name or password.
    if (m_scheme != net::Scheme::Https) {
        r.user = WideToUtf8(m_strUser);
        r.password = WideToUtf8(m_strPassword);
    }
    r.ftpPassive = passive;
    r.caFile = m_caFile;
    r.stallTimeoutMs = m_stallTimeoutMs;
    r.cancel = m_cancel;
    return r;
}

std::string CInternetDataSource::ErrorLine(DWORD error, const net::CTransfer* transfer) const {
    // The server's own answer says more than the number when it refused a step.
    if (error == ERROR_INTERNET_EXTENDED_ERROR && transfer != nullptr && !transfer->ResponseInfo().empty())
        return transfer->ResponseInfo();
    return TextOf(error);
}

std::unique_ptr<net::CTransfer> CInternetDataSource::StartTransfer(const std::wstring& path,
                                                                   std::optional<uint64_t> rangeStart,
                                                                   const char* operation, DWORD* pdwError) {
    const bool ftp = m_scheme == net::Scheme::Ftp;
    const bool modes[2] = {m_bPassive != FALSE, m_bPassive == FALSE};
    // Told only when no mode works: a refusal of a mode tried first would
    // otherwise stand as the reason for any later failure of the recording.
    std::wstring refusal;
    for (int attempt = 0; attempt < (ftp ? 2 : 1); ++attempt) {
        const bool passive = modes[attempt];
        if (ftp) {
            FILE_LOG(LOG_INFO) << Log(operation) << " - Attempting FTP Mode: " << (passive ? "PASSIVE_FTP" : "ACTIVE_FTP");
        }
        for (int tries = 0;; ++tries) {
            net::Request request = RequestFor(path, passive);
            request.rangeStart = rangeStart;
            auto transfer = std::make_unique<net::CTransfer>(request);
            if (transfer->Start()) {
                if (ftp) m_bPassive = passive ? TRUE : FALSE;
                *pdwError = 0;
                return transfer;
            }
            *pdwError = transfer->LastError();
            // An answer that gives another size (a range past a shortened
            // end) is told as the change it is.
            IsTheOpenedRecording(*transfer, operation);
            if (refusal.empty())
                refusal = RefusalText(*pdwError,
                                      *pdwError == ERROR_INTERNET_EXTENDED_ERROR || transfer->Status() >= 400
                                          ? transfer->ResponseInfo()
                                          : std::string(),
                                      transfer->Refusal());
            FILE_LOG(LOG_DEBUG) << Log(operation) << " - " << (ftp ? (passive ? "PASSIVE" : "ACTIVE") : "request")
                                << " FAILED with Error: " << ErrorLine(*pdwError, transfer.get())
                                << (transfer->Refusal().empty() ? "" : " (") << transfer->Refusal()
                                << (transfer->Refusal().empty() ? "" : ")");
            const bool retry = ftp && passive && *pdwError == ERROR_INTERNET_EXTENDED_ERROR && tries < kPassiveRetries;
            if (!retry) break;
            // Abort or Close ends the pause at once.
            if (m_cancel->WaitFor(kPassiveRetryPause)) break;
        }
        if (m_cancel->IsRaised()) {
            *pdwError = ERROR_INTERNET_OPERATION_CANCELLED;
            FILE_LOG(LOG_INFO) << Log(operation) << " - Close Event Detected";
            break;
        }
        // A refused answer (404, a bad certificate) is not a mode problem.
        if (!ftp) break;
    }
    if (m_pFilter != nullptr) m_pFilter->NoteFailure(refusal);
    return nullptr;
}

std::wstring CInternetDataSource::RefusalText(DWORD error, const std::string& reply, const std::string& refusal) const {
    std::wstring text = NetworkRefusal(error, reply, refusal);
    // The secure source sends no credentials: a user who gave some must not
    // take the refusal for a wrong password.
    if (m_scheme == net::Scheme::Https && error == ERROR_INTERNET_LOGIN_FAILURE && !m_strUser.empty())
        text += L"; a user name and password are never sent over https";
    return text;
}

bool CInternetDataSource::IsTheOpenedRecording(const net::CTransfer& transfer, const char* operation) const {
    const LONGLONG total = transfer.TotalSize();
    if (m_llActualSize > 0 && total >= 0 && total != m_llActualSize) {
        FILE_LOG(LOG_WARNING) << Log(operation) << " - the recording now has " << total << " bytes, not the "
                              << m_llActualSize << " it had when its size was asked";
        if (m_pFilter != nullptr)
            m_pFilter->NoteFailure(L"the recording changed on the server while it was opened: it had " +
                                   std::to_wstring(m_llActualSize) + L" bytes and now has " + std::to_wstring(total) +
                                   L"; open it again once it no longer changes");
        return false;
    }
    // Replaced by a recording of the same size: only its version tells.
    const std::string version = transfer.Version();
    const std::string& measured = Origin().version;
    if (version.empty() || measured.empty() || version == measured) return true;
    // Either kind ("etag ...", "modified ...", "mdtm ...") is compared only with its own.
    const std::string kind = version.substr(0, version.find(' '));
    if (kind != measured.substr(0, measured.find(' '))) return true;
    FILE_LOG(LOG_WARNING) << Log(operation) << " - the recording is now " << version << ", not the " << measured
                          << " it was when its size was asked";
    if (m_pFilter != nullptr)
        m_pFilter->NoteFailure(
            L"the recording changed on the server while it was opened: it was replaced by one of the same size (the "
            L"server now gives it another " +
            std::wstring(kind == "etag" ? L"entity tag" : L"modification time") +
            L"); open it again once it no longer changes");
    return false;
}

HRESULT CInternetDataSource::QueryObject(LONGLONG* pllSize, std::string* pVersion) {
    return GetFileSize(m_url.objectPath, pllSize, pVersion);
}

HRESULT CInternetDataSource::GetFileSize(const std::wstring& path, LONGLONG* pllSize, std::string* pVersion,
                                         SideFileTrouble* pTrouble) {
    FILE_LOG(LOG_INFO) << Log("GetFileSize(ENTERING)") << " - bstrContentPath: " << WideToUtf8(path);
    DWORD error = 0;
    if (m_scheme == net::Scheme::Ftp) {
        const bool modes[2] = {m_bPassive != FALSE, m_bPassive == FALSE};
        // Told only when neither mode works (see StartTransfer).
        std::wstring firstRefusal;
        bool noSuchFile = false;
        for (bool passive : modes) {
            std::string reply;
            std::string refusal;
            if (net::QuerySize(RequestFor(path, passive), pllSize, &error, &reply, pVersion, &refusal)) {
                m_bPassive = passive ? TRUE : FALSE;
                FILE_LOG(LOG_INFO) << Log("GetFileSize(EXITING)") << " - llFileSize: " << *pllSize;
                return S_OK;
            }
            FILE_LOG(LOG_DEBUG) << Log("GetFileSize()") << " - " << (passive ? "PASSIVE" : "ACTIVE")
                                << " FAILED with Error: " << (reply.empty() ? TextOf(error) : reply.c_str());
            if (firstRefusal.empty()) firstRefusal = RefusalText(error, reply, refusal);
            // The server reached and answering that there is no such file.
            noSuchFile = noSuchFile || SaysNoSuchFile(reply);
            if (m_cancel->IsRaised()) break;
        }
        if (m_pFilter != nullptr && path == m_url.objectPath) m_pFilter->NoteFailure(firstRefusal);
        if (pTrouble != nullptr) {
            pTrouble->absent = noSuchFile;
            pTrouble->reason = m_cancel->IsRaised() ? std::wstring() : firstRefusal;
        }
        return HRESULT_FROM_INTERNET(error);
    }
    std::string reply;
    std::string refusal;
    if (!net::QuerySize(RequestFor(path, true), pllSize, &error, &reply, pVersion, &refusal)) {
        FILE_LOG(LOG_DEBUG) << Log("GetFileSize()") << " - HttpQueryInfo() FAILED with Error: " << TextOf(error)
                            << (reply.empty() ? "" : " (") << reply << (reply.empty() ? "" : ")");
        // A side file that is not there is no failure of the open; its
        // caller tells what it lacks.
        if (m_pFilter != nullptr && path == m_url.objectPath) m_pFilter->NoteFailure(RefusalText(error, reply, refusal));
        if (pTrouble != nullptr) {
            pTrouble->absent = SaysNoSuchFile(reply);
            pTrouble->reason = m_cancel->IsRaised() ? std::wstring() : RefusalText(error, reply, refusal);
        }
        return HRESULT_FROM_INTERNET(error);
    }
    FILE_LOG(LOG_INFO) << Log("GetFileSize(EXITING)") << " - llFileSize: " << *pllSize;
    return S_OK;
}

HRESULT CInternetDataSource::DownloadFile(const std::wstring& path, const std::wstring& localPath,
                                          LONGLONG llMaxBytes, SideFileTrouble* pTrouble) {
    DWORD error = 0;
    const bool ftp = m_scheme == net::Scheme::Ftp;
    const bool modes[2] = {m_bPassive != FALSE, m_bPassive == FALSE};
    std::wstring firstFailure;
    for (int attempt = 0; attempt < (ftp ? 2 : 1); ++attempt) {
        std::string reply;
        if (net::DownloadToFile(RequestFor(path, modes[attempt]), WideToUtf8(localPath), llMaxBytes, &error, nullptr,
                                &reply)) {
            if (ftp) m_bPassive = modes[attempt] ? TRUE : FALSE;
            return S_OK;
        }
        FILE_LOG(LOG_DEBUG) << Log("DownloadFile()") << " - FAILED with Error: "
                            << (error == ERROR_INTERNET_EXTENDED_ERROR && !reply.empty() ? reply : TextOf(error));
        if (firstFailure.empty()) firstFailure = DownloadFailureText(error, reply);
        if (m_cancel->IsRaised()) break;
    }
    if (pTrouble != nullptr) {
        // Its size was just given: whatever fails now is no absent file.
        pTrouble->absent = false;
        pTrouble->reason = m_cancel->IsRaised() ? std::wstring() : firstFailure;
    }
    return HRESULT_FROM_INTERNET(error);
}

std::wstring CInternetDataSource::DownloadFailureText(DWORD error, const std::string& reply) const {
    // The server's refusal ("500 ...", "451 ...") says most; a transfer that
    // broke off after a good answer is told by how it broke off.
    const bool http = reply.rfind("HTTP/", 0) == 0;
    const size_t space = reply.find(' ');
    const char code = http ? (space == std::string::npos || space + 1 >= reply.size() ? '2' : reply[space + 1])
                           : (reply.empty() ? '2' : reply[0]);
    const bool refused = code >= '3' && code <= '5';
    if (refused) return RefusalText(error, reply);
    switch (error) {
    case ERROR_INTERNET_CONNECTION_ABORTED: return L"the server closed the connection before the whole file came";
    case ERROR_INTERNET_CONNECTION_RESET: return L"the connection was reset before the whole file came";
    case ERROR_INTERNET_TIMEOUT: return L"the server stopped sending it";
    case ERROR_WRITE_FAULT:
    case ERROR_ACCESS_DENIED: return L"it could not be stored in the cache folder";
    default: break;
    }
    return RefusalText(error, reply);
}

HRESULT CInternetDataSource::FetchRange(LONGLONG llOffset, LONGLONG llLength, const std::wstring& localPath) {
    DWORD error = 0;
    auto transfer = StartTransfer(m_url.objectPath, static_cast<uint64_t>(llOffset), "DownloadRange()", &error);
    if (!transfer) return HRESULT_FROM_INTERNET(error);
    if (!IsTheOpenedRecording(*transfer, "DownloadRange()")) return E_FAIL;
    const std::string target = WideToUtf8(localPath);
    // A name of this fetch's own: another open of the recording may be
    // fetching the same part into the same place at the same time.
    std::string temp = target + ".part-XXXXXX";
    const int fd = mkstemp(temp.data());
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        const std::error_code why(errno, std::generic_category());
        if (fd >= 0) {
            close(fd);
            std::remove(temp.c_str());
        }
        FILE_LOG(LOG_DEBUG) << Log("DownloadRange()") << " - CreateFile() FAILED";
        if (m_pFilter != nullptr)
            m_pFilter->NoteFailure(L"the part of the recording the open needs could not be stored at " +
                                   Utf8ToWide(temp) + L": " + Utf8ToWide(why.message()));
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    std::vector<char> block(400000);
    LONGLONG stored = 0;
    HRESULT hr = S_OK;
    while (stored < llLength) {
        const DWORD want = static_cast<DWORD>(std::min<LONGLONG>(static_cast<LONGLONG>(block.size()), llLength - stored));
        DWORD got = 0;
        if (!transfer->Read(block.data(), want, &got)) {
            error = transfer->LastError();
            FILE_LOG(LOG_DEBUG) << Log("DownloadRange()") << " - InternetReadFile() FAILED with Error: "
                                << ErrorLine(error, transfer.get());
            if (m_pFilter != nullptr && error != ERROR_INTERNET_OPERATION_CANCELLED)
                m_pFilter->NoteFailure(L"the server broke off sending the part of the recording the open needs (bytes " +
                                       std::to_wstring(llOffset) + L" to " + std::to_wstring(llOffset + llLength) +
                                       L"): " + Utf8ToWide(ErrorLine(error, transfer.get())));
            hr = HRESULT_FROM_INTERNET(error);
            break;
        }
        if (got == 0) {
            if (m_pFilter != nullptr && ServerSentTheWholeFile(*transfer))
                m_pFilter->NoteFailure(EndsBeforeText(llOffset + stored, L"opened"));
            if (m_pFilter != nullptr)
                m_pFilter->NoteFailure(L"the server sent less of the recording than the open needs (bytes " +
                                       std::to_wstring(llOffset) + L" to " + std::to_wstring(llOffset + llLength) + L")");
            hr = E_FAIL;
            break;
        }
        if (std::fwrite(block.data(), 1, got, file) != got) {
            hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
            break;
        }
        stored += got;
    }
    transfer->Cancel();
    const bool closed = std::fclose(file) == 0;
    if (SUCCEEDED(hr) && (!closed || std::rename(temp.c_str(), target.c_str()) != 0)) hr = E_FAIL;
    if (FAILED(hr)) std::remove(temp.c_str());
    return hr;
}

HRESULT CInternetDataSource::StartFullTransfer() {
    DWORD error = 0;
    auto transfer = StartTransfer(m_url.objectPath, std::nullopt, "Open()", &error);
    if (!transfer) return HRESULT_FROM_INTERNET(error);
    if (!IsTheOpenedRecording(*transfer, "Open()")) return E_FAIL;
    std::lock_guard lock(m_transferLock);
    m_pFullTransfer = std::move(transfer);
    return S_OK;
}

BOOL CInternetDataSource::ReadFullTransfer(BYTE* pBuffer, DWORD dwCount, DWORD* pdwRead, std::string* pErrorText) {
    net::CTransfer* transfer = nullptr;
    {
        std::lock_guard lock(m_transferLock);
        transfer = m_pFullTransfer.get();
    }
    if (transfer == nullptr) return FALSE;
    if (transfer->Read(pBuffer, dwCount, pdwRead)) return TRUE;
    *pErrorText = ErrorLine(transfer->LastError(), transfer);
    return FALSE;
}

void CInternetDataSource::CancelFullTransfer() {
    // Every transfer of this source carries the signal, the full one too.
    m_cancel->Raise();
}

void CInternetDataSource::ReleaseFullTransfer() {
    std::lock_guard lock(m_transferLock);
    m_pFullTransfer.reset();
}

bool CInternetDataSource::ServerSentTheWholeFile(const net::CTransfer& transfer) const {
    if (m_scheme != net::Scheme::Ftp) return false;
    const std::string reply = transfer.ResponseInfo();
    return reply.rfind("226", 0) == 0 || reply.rfind("250", 0) == 0;
}

std::wstring CInternetDataSource::EndsBeforeText(LONGLONG llEnd, const wchar_t* when) const {
    return L"the recording changed on the server while it was " + std::wstring(when) + L": the server sent all of it "
           L"and it ends at byte " + std::to_wstring(llEnd) + L", before the " + std::to_wstring(m_llActualSize) +
           L" bytes it had when it was opened";
}

std::wstring CInternetDataSource::EndedEarlyReason(LONGLONG llReceived) const {
    std::lock_guard lock(m_transferLock);
    if (m_pFullTransfer && ServerSentTheWholeFile(*m_pFullTransfer)) return EndsBeforeText(llReceived, L"downloaded");
    // An answer without a length (in chunks) that ended properly was ended by
    // the server, not broken off: only its end told how long it was.
    if (m_pFullTransfer && m_scheme != net::Scheme::Ftp && m_pFullTransfer->ContentLength() < 0)
        return L"the server ended its answer, sent without a length, after " + std::to_wstring(llReceived) +
               L" bytes, before the " + std::to_wstring(m_llActualSize) +
               L" bytes the recording had when it was opened; it may have changed on the server";
    return CNetworkDataSource::EndedEarlyReason(llReceived);
}

std::wstring CInternetDataSource::BrokenTransferReason() const {
    DWORD error = 0;
    std::string line;
    {
        std::lock_guard lock(m_transferLock);
        if (m_pFullTransfer) {
            error = m_pFullTransfer->LastError();
            line = ErrorLine(error, m_pFullTransfer.get());
        }
    }
    if (error == ERROR_INTERNET_TIMEOUT) {
        // Whole seconds read better; a shortened test setting keeps its milliseconds.
        const std::wstring span = m_stallTimeoutMs % 1000 == 0 ? std::to_wstring(m_stallTimeoutMs / 1000) + L" s"
                                                               : std::to_wstring(m_stallTimeoutMs) + L" ms";
        return L"the server sent nothing for " + span + L" and the download was given up";
    }
    if (error == ERROR_INTERNET_CONNECTION_ABORTED) return L"the connection was closed by the server";
    if (error == ERROR_INTERNET_CONNECTION_RESET) return L"the connection was reset";
    if (line.empty()) return L"the download failed";
    return L"the download failed: " + Utf8ToWide(line);
}
