#include "net/Transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "CurlErrors.h"
#include "HttpHeaders.h"
#include "net/Cancel.h"
#include "win32/InternetErrors.h"

namespace net {
namespace {

// Bytes received ahead of the reader before the worker waits for it.
constexpr size_t kQueueLimit = 4 * 1024 * 1024;
// libcurl's receive buffer: large blocks mean fewer receive calls, fewer
// callbacks and fewer wake-ups of the reader on a fast link.
constexpr long kReceiveBuffer = 512 * 1024;

std::string TrimLine(const char* data, size_t size) {
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

// "401 Unauthorized" of "HTTP/1.1 401 Unauthorized".
std::string StatusText(const HttpAnswerHead& head) {
    const size_t space = head.statusLine.find(' ');
    return space == std::string::npos ? head.statusLine : head.statusLine.substr(space + 1);
}

// Scheme, host and port of an address (the port filled in when it is the
// scheme's default); "" when it cannot be read.
std::string ServerOf(const std::string& address) {
    std::string server;
    CURLU* parts = curl_url();
    if (parts == nullptr) return server;
    if (curl_url_set(parts, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
        for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
            char* text = nullptr;
            if (curl_url_get(parts, part, &text, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) == CURLUE_OK) {
                server += text;
                curl_free(text);
            }
            server += '|';
        }
    }
    curl_url_cleanup(parts);
    return server;
}

bool SameServer(const std::string& a, const std::string& b) {
    const std::string first = ServerOf(a);
    return !first.empty() && first == ServerOf(b);
}

// The logins offered to a server that asks (see Configure).
bool IsOfferedLogin(const std::string& scheme) {
    std::string lower;
    for (char c : scheme) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "basic" || lower == "digest";
}

}  // namespace

struct CTransfer::State {
    explicit State(Request r) : request(std::move(r)), url(BuildUrl(request)) {}

    Request request;
    std::string url;
    std::thread worker;

    std::mutex mutex;
    // The reader (Start, Read) waits on `toReader`, the worker on `toWorker`
    // for room in the ring; each side is woken only when the other waits.
    std::condition_variable toReader;
    std::condition_variable toWorker;
    bool readerWaiting = false;
    bool workerWaiting = false;
    // The body between worker and reader: a ring of kQueueLimit bytes made on
    // the first body byte. Bytes [readAt, readAt + queued) belong to the
    // reader; the rest to the worker, so each side copies outside the lock.
    std::unique_ptr<char[]> ring;
    size_t readAt = 0;
    size_t queued = 0;
    std::mutex readSerial;  // one Read at a time
    bool headersReady = false;
    bool accepted = false;  // the answer began well; a later failure shows on Read
    bool done = false;
    bool cancelled = false;
    DWORD error = 0;
    std::string responseInfo;
    std::string refusal;  // why a well-formed answer was refused, in words
    long status = 0;
    LONGLONG contentLength = -1;
    LONGLONG totalSize = -1;
    std::string version;
    uint64_t skipRemaining = 0;
    uint64_t delivered = 0;
    // Body bytes off the wire, those skipped before a range's start included:
    // while they come the server has not stalled, whatever reaches the reader.
    uint64_t received = 0;
    CURLM* multi = nullptr;
    int cancelHook = 0;  // the request's cancel signal calls Cancel while attached

    // Worker-side only.
    HttpAnswerHead head;
    // FTP: the verb of the last command libcurl sent, and the file's size as
    // the answer to SIZE gave it before RETR.
    std::string ftpCommand;
    std::optional<uint64_t> ftpSize;
    bool challengeAnswered = false;
    bool answerSettled = false;  // the answer whose body this is has been judged
    bool challengeHeld = false;   // the last answer passed over was a challenge
    CURL* easy = nullptr;         // the transfer's handle, for what the callbacks ask of it
    char errorBuffer[CURL_ERROR_SIZE] = {};

    bool IsHttp() const { return request.scheme != Scheme::Ftp; }

    // `last`: libcurl goes no further than this answer, even when it is a
    // redirect or a challenge, which are otherwise passed over for the
    // answer libcurl asks for next.
    void OnHttpHeadEnd(bool last) {
        const bool interim = head.status < 200;
        const bool redirect = head.status >= 300 && head.status < 400 && head.hasLocation;
        const bool challenge = head.status == 401 && !request.user.empty() && !challengeAnswered;
        if (challenge) challengeAnswered = true;
        if (!last && (interim || redirect || challenge)) {
            challengeHeld = challenge;
            return;
        }
        // libcurl stopped at a challenge it was expected to answer.
        const bool unanswered = last && challengeHeld && head.status == 401;
        answerSettled = true;
        const Acceptance acceptance = CheckAnswer(head, request.rangeStart);
        std::string reason = acceptance.reason;
        // A login that was given and never offered must not pass for a wrong one.
        if (unanswered && !IsOfferedLogin(head.challengeScheme)) {
            reason = "the server answered " + StatusText(head) +
                     (head.challengeScheme.empty() ? std::string(" without saying which login it takes")
                                                   : " and asks for a " + head.challengeScheme +
                                                         " login, which the player does not give");
        } else if (head.status == 401 && !request.user.empty() && AnswersFromAnotherServer()) {
            reason = "the server answered " + StatusText(head) +
                     " after it sent the request on to another address; the user name and password are given only "
                     "to the server the recording's address names";
        }
        std::lock_guard lock(mutex);
        status = head.status;
        responseInfo = head.statusLine;
        refusal = reason;
        error = acceptance.error;
        skipRemaining = acceptance.skip;
        contentLength = acceptance.contentLength;
        totalSize = acceptance.totalSize;
        version = ObjectVersion(head);
        accepted = acceptance.error == 0;
        headersReady = true;
        toReader.notify_all();
    }

    // The answer comes from a server other than the one the request named
    // (a redirect led there): libcurl gives that one no credentials.
    bool AnswersFromAnotherServer() const {
        const char* effective = nullptr;
        if (easy == nullptr || curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
            effective == nullptr)
            return false;
        return !SameServer(url, effective);
    }

    bool OnHeaderLine(const char* data, size_t size) {
        const std::string line = TrimLine(data, size);
        if (IsHttp()) {
            if (line.empty()) {
                OnHttpHeadEnd(false);
                std::lock_guard lock(mutex);
                return error == 0;
            }
            AddHeadLine(head, line);
            return true;
        }
        // An FTP reply: the last one is kept for the caller's error text, and
        // the data transfer has begun once the server opens it.
        if (line.size() < 3) return true;
        auto code = ParseDecimal(std::string_view(line).substr(0, 3));
        if (code && *code == 213 && ftpCommand == "SIZE" && line.size() > 4) ftpSize = ParseDecimal(line.substr(4));
        std::lock_guard lock(mutex);
        responseInfo = line;
        if (code) status = static_cast<long>(*code);
        if (status == 150 || status == 125) {
            NoteFtpFile();
            accepted = true;
            headersReady = true;
            toReader.notify_all();
        }
        return true;
    }

    // What the FTP server said of the file before sending it: its size (SIZE)
    // and modification time (MDTM), in the form the size query gives them, so
    // a caller can tell a file that changed since it was measured. Under the lock.
    void NoteFtpFile() {
        const uint64_t start = request.rangeStart.value_or(0);
        if (ftpSize && *ftpSize <= static_cast<uint64_t>(INT64_MAX)) {
            totalSize = static_cast<LONGLONG>(*ftpSize);
            if (*ftpSize >= start) contentLength = static_cast<LONGLONG>(*ftpSize - start);
        }
        curl_off_t modified = -1;
        if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_FILETIME_T, &modified) == CURLE_OK && modified >= 0)
            version = "mdtm " + std::to_string(static_cast<long long>(modified));
    }

    bool OnBody(const char* data, size_t size) {
        // libcurl hands over the body only of the answer it stops at: a
        // challenge it cannot meet (a scheme it lacks, credentials it keeps
        // from another server) or a redirect it would not take ends here,
        // and its body (an error page) is never taken for the object.
        if (IsHttp() && !answerSettled) OnHttpHeadEnd(true);
        std::unique_lock lock(mutex);
        if (IsHttp() && error != 0) return false;
        received += size;
        if (!headersReady) {
            accepted = true;
            headersReady = true;
            toReader.notify_all();
        }
        if (skipRemaining > 0) {
            const size_t dropped = static_cast<size_t>(std::min<uint64_t>(skipRemaining, size));
            skipRemaining -= dropped;
            data += dropped;
            size -= dropped;
        }
        if (size > 0 && !ring) ring.reset(new char[kQueueLimit]);
        while (size > 0) {
            if (!cancelled && queued == kQueueLimit) {
                workerWaiting = true;
                toWorker.wait(lock, [&] { return cancelled || queued < kQueueLimit; });
                workerWaiting = false;
            }
            if (cancelled) return false;
            // The free part up to the ring's end: only this thread writes it.
            const size_t writeAt = (readAt + queued) % kQueueLimit;
            const size_t n = std::min({size, kQueueLimit - queued, kQueueLimit - writeAt});
            lock.unlock();
            std::memcpy(ring.get() + writeAt, data, n);
            lock.lock();
            queued += n;
            delivered += n;
            data += n;
            size -= n;
            if (readerWaiting) toReader.notify_all();
        }
        return true;
    }

    void Finish(CURLcode code) {
        // An answer without a body that libcurl went no further from.
        if (code == CURLE_OK && IsHttp() && !answerSettled && head.status != 0) OnHttpHeadEnd(true);
        std::lock_guard lock(mutex);
        // An FTP file now shorter than the start asked for ends before RETR:
        // its size still tells why.
        if (!IsHttp() && !headersReady) NoteFtpFile();
        done = true;
        if (error == 0) {
            if (cancelled) {
                error = ERROR_INTERNET_OPERATION_CANCELLED;
            } else if (code != CURLE_OK) {
                error = InternetErrorOf(code, errorBuffer);
                // The reply alone ("502 Command not implemented.") does not
                // say which step the server refused.
                // Else told as an internal fault, which no one could act on.
                if (code == CURLE_SSL_CACERT_BADFILE && refusal.empty())
                    refusal = "the file of further certificate authorities the settings name ([Network] CAFile: " +
                              request.caFile + ") could not be read";
                if (code == CURLE_FTP_COULDNT_USE_REST && refusal.empty())
                    refusal = "the server cannot send a file from a position on (REST), which reading a recording "
                              "in parts needs";
                // The request's own scheme is always one libcurl may use, so
                // only a redirect can lead to one it may not.
                if (code == CURLE_UNSUPPORTED_PROTOCOL && !head.locationScheme.empty()) {
                    refusal = request.scheme == Scheme::Https && head.locationScheme == "http"
                                  ? "the server sent the secure request on to an unsecured http address, which is "
                                    "not followed"
                                  : "the server sent the request on to another kind of address (" +
                                        head.locationScheme + "), which is not followed";
                }
            } else if (IsHttp() && contentLength >= 0 && delivered != static_cast<uint64_t>(contentLength)) {
                error = ERROR_INTERNET_CONNECTION_ABORTED;
            } else if (IsHttp() && !headersReady) {
                error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
            }
        }
        headersReady = true;
        toReader.notify_all();
        toWorker.notify_all();
    }
};

namespace {

size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<CTransfer::State*>(user);
    return state->OnHeaderLine(data, size * count) ? size * count : 0;
}

// libcurl shows each FTP command it sends here (CURLINFO_HEADER_OUT), the
// login's included: only the verb is kept, so the replies can be matched to
// the command they answer.
int NoteFtpCommand(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type != CURLINFO_HEADER_OUT) return 0;
    auto* state = static_cast<CTransfer::State*>(user);
    state->ftpCommand.clear();
    constexpr size_t kMaxVerb = 8;
    for (size_t i = 0; i < size && i < kMaxVerb && std::isalpha(static_cast<unsigned char>(data[i])); ++i)
        state->ftpCommand += static_cast<char>(std::toupper(static_cast<unsigned char>(data[i])));
    return 0;
}

size_t BodyCallback(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<CTransfer::State*>(user);
    return state->OnBody(data, size * count) ? size * count : 0;
}

void Configure(CURL* easy, CTransfer::State& state) {
    const Request& r = state.request;
    curl_easy_setopt(easy, CURLOPT_URL, state.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, BodyCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, r.connectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, r.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    if (r.scheme == Scheme::Ftp) {
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(easy, CURLOPT_FTP_USE_EPSV, 0L);
        curl_easy_setopt(easy, CURLOPT_FTP_USE_EPRT, 0L);
        curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, 10000L);
        if (!r.ftpPassive) curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");
        // MDTM before RETR, and the commands seen, so the file's size and time
        // are known before its bytes (NoteFtpFile).
        curl_easy_setopt(easy, CURLOPT_FILETIME, 1L);
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, NoteFtpCommand);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &state);
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
        if (!r.user.empty()) {
            curl_easy_setopt(easy, CURLOPT_USERNAME, r.user.c_str());
            curl_easy_setopt(easy, CURLOPT_PASSWORD, r.password.c_str());
        }
        if (r.rangeStart) curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(*r.rangeStart));
        return;
    }
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, r.scheme == Scheme::Https ? "https" : "http");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, r.scheme == Scheme::Https ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!r.caFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, r.caFile.c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    if (!r.user.empty()) {
        // More than one scheme allowed: the first request goes without
        // credentials, which are offered only to a server that asks.
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
        curl_easy_setopt(easy, CURLOPT_USERNAME, r.user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, r.password.c_str());
    }
    if (r.rangeStart && *r.rangeStart > 0) {
        const std::string range = std::to_string(*r.rangeStart) + "-";
        curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());  // copied by libcurl
    } else if (r.rangeStart) {
        curl_easy_setopt(easy, CURLOPT_RANGE, "0-");
    }
}

void RunTransfer(CTransfer::State* state) {
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (easy == nullptr || multi == nullptr) {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        state->Finish(CURLE_OUT_OF_MEMORY);
        return;
    }
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Pragma: no-cache");
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    // Without it a server may compress the answer, and ranges would then be
    // of the compressed bytes; an answer that is compressed all the same is
    // refused (CheckAnswer).
    headers = curl_slist_append(headers, "Accept-Encoding: identity");
    Configure(easy, *state);
    state->easy = easy;
    if (state->IsHttp()) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_multi_add_handle(multi, easy);
    {
        std::lock_guard lock(state->mutex);
        state->multi = multi;
    }
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        int pending = 0;
        if (CURLMsg* msg = curl_multi_info_read(multi, &pending); msg && msg->msg == CURLMSG_DONE) {
            result = msg->data.result;
            break;
        }
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
        }
        if (running == 0) break;
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    {
        std::lock_guard lock(state->mutex);
        state->multi = nullptr;
    }
    curl_multi_remove_handle(multi, easy);
    // Finishing may still ask the handle where the last answer came from.
    state->Finish(result);
    state->easy = nullptr;
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
}

}  // namespace

CTransfer::CTransfer(Request request) : m_state(std::make_shared<State>(std::move(request))) {
    EnsureCurlReady();
}

CTransfer::~CTransfer() {
    if (m_state->cancelHook != 0) m_state->request.cancel->Detach(m_state->cancelHook);
    Cancel();
    if (m_state->worker.joinable()) m_state->worker.join();
}

BOOL CTransfer::Start() {
    State& s = *m_state;
    if (s.request.cancel && s.cancelHook == 0) s.cancelHook = s.request.cancel->Attach([this] { Cancel(); });
    {
        std::lock_guard lock(s.mutex);
        if (s.cancelled) {
            if (s.error == 0) s.error = ERROR_INTERNET_OPERATION_CANCELLED;
            return FALSE;
        }
        if (s.worker.joinable()) return FALSE;
        s.worker = std::thread(RunTransfer, &s);
    }
    std::unique_lock lock(s.mutex);
    s.readerWaiting = true;
    const bool answered = s.toReader.wait_for(lock, std::chrono::milliseconds(s.request.answerTimeoutMs),
                                              [&] { return s.headersReady || s.done || s.cancelled; });
    s.readerWaiting = false;
    if (!answered) {
        s.error = ERROR_INTERNET_TIMEOUT;
        s.cancelled = true;
        if (s.multi != nullptr) curl_multi_wakeup(s.multi);
        s.toWorker.notify_all();
        return FALSE;
    }
    if (s.cancelled) {
        if (s.error == 0) s.error = ERROR_INTERNET_OPERATION_CANCELLED;
        return FALSE;
    }
    // A short answer may already have ended by the time this thread wakes:
    // what arrived is still queued for Read, which reports the failure after it.
    return (s.accepted || s.error == 0) ? TRUE : FALSE;
}

BOOL CTransfer::Read(void* pBuffer, DWORD dwToRead, DWORD* pdwRead) {
    State& s = *m_state;
    *pdwRead = 0;
    std::lock_guard serial(s.readSerial);
    std::unique_lock lock(s.mutex);
    if (s.queued == 0 && !s.done && !s.cancelled) {
        s.readerWaiting = true;
        const auto arrived = [&] { return s.queued > 0 || s.done || s.cancelled; };
        bool woke = true;
        if (s.request.stallTimeoutMs > 0) {
            // A server that ignores a range sends the bytes before its start
            // first: none reaches the reader, yet the transfer goes on.
            for (uint64_t before = s.received;; before = s.received) {
                woke = s.toReader.wait_for(lock, std::chrono::milliseconds(s.request.stallTimeoutMs), arrived);
                if (woke || s.received == before) break;
            }
        } else {
            s.toReader.wait(lock, arrived);
        }
        s.readerWaiting = false;
        if (!woke) {
            // The server stalled: the transfer ends as a failed one.
            s.error = ERROR_INTERNET_TIMEOUT;
            s.cancelled = true;
            if (s.multi != nullptr) curl_multi_wakeup(s.multi);
            s.toWorker.notify_all();
            return FALSE;
        }
    }
    auto* out = static_cast<char*>(pBuffer);
    // At most two pieces: up to the ring's end, then from its start.
    while (dwToRead > 0 && s.queued > 0) {
        const size_t n = std::min({static_cast<size_t>(dwToRead), s.queued, kQueueLimit - s.readAt});
        const char* from = s.ring.get() + s.readAt;
        lock.unlock();
        std::memcpy(out, from, n);
        lock.lock();
        out += n;
        dwToRead -= static_cast<DWORD>(n);
        *pdwRead += static_cast<DWORD>(n);
        s.queued -= n;
        s.readAt = (s.readAt + n) % kQueueLimit;
        if (s.workerWaiting) s.toWorker.notify_all();
    }
    if (*pdwRead > 0) return TRUE;
    if (s.cancelled && s.error == 0) s.error = ERROR_INTERNET_OPERATION_CANCELLED;
    return s.error == 0 ? TRUE : FALSE;
}

void CTransfer::Cancel() {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    s.cancelled = true;
    if (s.multi != nullptr) curl_multi_wakeup(s.multi);
    s.toReader.notify_all();
    s.toWorker.notify_all();
}

DWORD CTransfer::LastError() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->error;
}

std::string CTransfer::ResponseInfo() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->responseInfo;
}

std::string CTransfer::Refusal() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->refusal;
}

long CTransfer::Status() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->status;
}

LONGLONG CTransfer::ContentLength() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->contentLength;
}

LONGLONG CTransfer::TotalSize() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->totalSize;
}

std::string CTransfer::Version() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->version;
}

}  // namespace net
