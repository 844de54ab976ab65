/*
 * Finds the size of a remote object and copies small objects to disk. A size query over FTP uses a
 * libcurl handle of its own that never asks for the body; over HTTP it starts a CTransfer, reads
 * the size from the answer's headers and cancels the rest. A download pulls blocks from a
 * CTransfer into a CTempFile, which removes itself on every early return and takes the target's
 * name only at the end. Failures return FALSE with the reason in *pdwError.
 */
#include "net/Fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "CurlErrors.h"
#include "HttpHeaders.h"
#include "net/Cancel.h"
#include "net/Transfer.h"
#include "win32/Errors.h"
#include "win32/InternetErrors.h"

namespace net {
namespace {

struct FtpReplies {
    std::string last;
};

// Only the server's replies ("502 ..."): libcurl passes the size and date it
// learnt through here too, as header lines of its own ("Accept-ranges: bytes").
size_t KeepFtpReply(char* data, size_t size, size_t count, void* user) {
    // The data has no terminating zero, so its length must come from the two counts.
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const auto digit = [&](size_t i) { return line[i] >= '0' && line[i] <= '9'; };
    // "213 1048576" is kept and "Content-Length: 1048576" is not. The length test comes first
    // because digit() indexes the line unchecked. Each reply replaces the one before.
    if (line.size() >= 3 && digit(0) && digit(1) && digit(2)) static_cast<FtpReplies*>(user)->last = line;
    return size * count;
}

// Without a body libcurl still hands the size and date it learnt to the
// write function as header lines; its default would print them on the
// program's standard output.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// libcurl asks at least once a second, also while it waits for the server.
int StopWhenCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A result other than 0 makes curl_easy_perform return CURLE_ABORTED_BY_CALLBACK, which
    // InternetErrorOf turns into ERROR_INTERNET_OPERATION_CANCELLED.
    return static_cast<const CCancelSignal*>(user)->IsRaised() ? 1 : 0;
}

BOOL QueryFtpSize(const Request& request, LONGLONG* pllSize, DWORD* pdwError, std::string* pResponseInfo,
                  std::string* pVersion, std::string* pRefusal) {
    EnsureCurlReady();
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        *pdwError = ERROR_INTERNET_OUT_OF_HANDLES;
        return FALSE;
    }
    const std::string url = BuildUrl(request);
    FtpReplies replies;
    // libcurl keeps bare pointers to this buffer and to `replies`, so both must live until the
    // handle is cleaned up.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    // MDTM: a server without it still answers the size.
    curl_easy_setopt(easy, CURLOPT_FILETIME, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
    // Bounds the whole query to 60 seconds; the connect timeout above covers only the connecting.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, KeepFtpReply);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &replies);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Discard);
    if (!request.user.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, request.user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, request.password.c_str());
    }
    if (request.cancel) {
        // Progress calls are off by default, and without this line StopWhenCancelled would never
        // run.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, StopWhenCancelled);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, request.cancel.get());
    }
    const CURLcode code = curl_easy_perform(easy);
    // -1 stands for "not given" in both values, as it does in libcurl's own answers.
    curl_off_t length = -1;
    curl_off_t modified = -1;
    if (code == CURLE_OK) {
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        curl_easy_getinfo(easy, CURLINFO_FILETIME_T, &modified);
    }
    // Nothing below needs the handle, so one clean-up here serves every return that follows.
    curl_easy_cleanup(easy);
    if (pResponseInfo) *pResponseInfo = replies.last;
    if (code != CURLE_OK) {
        *pdwError = InternetErrorOf(code, errorBuffer);
        return FALSE;
    }
    if (length < 0) {
        // The file is there (libcurl found nothing wrong), but its size was not given.
        *pdwError = ERROR_INTERNET_EXTENDED_ERROR;
        if (pRefusal)
            *pRefusal = "the server did not say how long the file is (it does not answer the SIZE command), which "
                        "playing it from a server needs";
        return FALSE;
    }
    *pllSize = static_cast<LONGLONG>(length);
    if (pVersion) {
        pVersion->clear();
        // A file changed at second 1700000000 gives "mdtm 1700000000"; an unknown time leaves the
        // text empty.
        if (modified >= 0) {
            *pVersion = "mdtm ";
            *pVersion += std::to_string(static_cast<long long>(modified));
        }
    }
    return TRUE;
}

// A file created beside the target under a temporary name, removed unless
// it was renamed into place.
class CTempFile {
public:
    // mkstemp writes the final name over the six X's, so it needs a writable, zero-terminated
    // copy. m_name is set only when the file was created, which keeps the destructor from
    // unlinking anything else.
    explicit CTempFile(const std::string& target) : m_target(target) {
        std::string pattern = target + ".part-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        m_fd = mkstemp(name.data());
        if (m_fd >= 0) m_name = name.data();
    }
    ~CTempFile() {
        if (m_fd >= 0) close(m_fd);
        if (!m_name.empty()) unlink(m_name.c_str());
    }
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // write may take fewer bytes than offered: if 40000 of 65536 are taken, the next round offers
    // the remaining 25536.
    bool Write(const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = write(m_fd, data, size);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    // To be called once, after the last Write. The descriptor is given up before close so that the
    // destructor cannot close it again, and the name is cleared only after the rename, so a
    // failure in either step still gets the temporary file removed.
    bool Commit() {
        const int fd = m_fd;
        m_fd = -1;
        if (close(fd) != 0) return false;
        if (rename(m_name.c_str(), m_target.c_str()) != 0) return false;
        m_name.clear();
        return true;
    }

private:
    std::string m_target;
    std::string m_name;
    int m_fd = -1;
};

}  // namespace

BOOL QuerySize(const Request& request, LONGLONG* pllSize, DWORD* pdwError, std::string* pResponseInfo,
               std::string* pVersion, std::string* pRefusal) {
    *pdwError = 0;
    if (request.cancel && request.cancel->IsRaised()) {
        *pdwError = ERROR_INTERNET_OPERATION_CANCELLED;
        return FALSE;
    }
    if (request.scheme == Scheme::Ftp) return QueryFtpSize(request, pllSize, pdwError, pResponseInfo, pVersion, pRefusal);
    Request whole = request;
    // Without a range the answer describes the whole object, whatever start the caller's request
    // held.
    whole.rangeStart.reset();
    CTransfer transfer(whole);
    const BOOL started = transfer.Start();
    if (pResponseInfo) *pResponseInfo = transfer.ResponseInfo();
    if (pRefusal) *pRefusal = transfer.Refusal();
    if (!started) {
        *pdwError = transfer.LastError();
        return FALSE;
    }
    const LONGLONG size = transfer.TotalSize();
    // The headers have given the size, so the body need not be received.
    transfer.Cancel();
    if (size < 0) {
        *pdwError = ERROR_HTTP_HEADER_NOT_FOUND;
        return FALSE;
    }
    *pllSize = size;
    if (pVersion) *pVersion = transfer.Version();
    return TRUE;
}

BOOL DownloadToFile(const Request& request, const std::string& localPath, LONGLONG llMaxBytes, DWORD* pdwError,
                    LONGLONG* pllStored, std::string* pResponseInfo) {
    *pdwError = 0;
    if (pllStored) *pllStored = 0;
    CTransfer transfer(request);
    const BOOL started = transfer.Start();
    if (pResponseInfo) *pResponseInfo = transfer.ResponseInfo();
    if (!started) {
        *pdwError = transfer.LastError();
        return FALSE;
    }
    // An unknown length is -1 and passes here; the count in the loop below then enforces the
    // limit.
    if (transfer.ContentLength() > llMaxBytes) {
        *pdwError = ERROR_HTTP_INVALID_SERVER_RESPONSE;
        return FALSE;
    }
    // Created only once the answer is accepted, so a refused request never touches the folder.
    CTempFile file(localPath);
    if (!file.IsOpen()) {
        *pdwError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    std::vector<char> block(64 * 1024);
    LONGLONG stored = 0;
    for (;;) {
        DWORD got = 0;
        if (!transfer.Read(block.data(), static_cast<DWORD>(block.size()), &got)) {
            *pdwError = transfer.LastError();
            // The server may have sent a further answer line since Start, so the text is fetched
            // again.
            if (pResponseInfo) *pResponseInfo = transfer.ResponseInfo();
            return FALSE;
        }
        if (got == 0) break;
        stored += got;
        // Tested before the block is written. With a limit of 100000, a second full block of 65536
        // brings the count to 131072 and ends the copy; the first block goes away with the
        // temporary file.
        if (stored > llMaxBytes) {
            *pdwError = ERROR_HTTP_INVALID_SERVER_RESPONSE;
            return FALSE;
        }
        if (!file.Write(block.data(), got)) {
            *pdwError = ERROR_WRITE_FAULT;
            return FALSE;
        }
    }
    if (!file.Commit()) {
        *pdwError = ERROR_WRITE_FAULT;
        return FALSE;
    }
    if (pllStored) *pllStored = stored;
    return TRUE;
}

}  // namespace net
