// One request of a network data source: what to fetch, from where, and how.
// The transfer and fetch calls report failures as Internet error numbers
// (12000 and up, see win32/InternetErrors.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace net {

enum class Scheme { Http, Https, Ftp };

class CCancelSignal;

struct Request {
    Scheme scheme = Scheme::Http;
    std::string host;
    uint16_t port = 0;           // 0: the scheme's default
    std::string path;            // object path without the leading "/"
    // The address's own query, without its "?" ("" for none): a download
    // link's token or signature, which the server checks byte for byte.
    std::string query;
    std::optional<uint64_t> rangeStart;  // fetch from this byte to the end
    // HTTP: offered only when the server asks (401); FTP: the login.
    std::string user;
    std::string password;
    bool ftpPassive = true;
    // PEM file of further trusted certificate authorities; the system store
    // is always trusted as well.
    std::string caFile;
    std::string userAgent = "BrevantPlayer.exe";
    long connectTimeoutMs = 30000;
    // A server that takes the request and never answers: the transfer
    // gives up with ERROR_INTERNET_TIMEOUT when the answer has not begun
    // within this time after the start, instead of waiting for ever.
    long answerTimeoutMs = 30000;
    // A body that stops coming: a read that waits this long without a
    // byte gives up with ERROR_INTERNET_TIMEOUT and ends the transfer, as a
    // stalled server will send nothing more. A slow server that keeps
    // sending is never cut off. 0 waits for ever.
    long stallTimeoutMs = 30000;
    // When given and raised, the request ends at once with
    // ERROR_INTERNET_OPERATION_CANCELLED, whatever it is waiting for.
    std::shared_ptr<CCancelSignal> cancel;
};

// "scheme://host:port/path?query" with the path's spaces, controls and
// non-ASCII bytes percent-encoded; an existing "%xx" is kept as it is, and a
// "%" that starts no such escape is the character itself. The query keeps
// every "%" as given (a signature is checked over its text as it was made);
// only what cannot be sent at all (spaces, controls, non-ASCII, "#") is
// encoded there.
std::string BuildUrl(const Request& request);

}  // namespace net
