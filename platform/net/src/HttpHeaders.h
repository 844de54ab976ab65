// Reading an HTTP answer's head: status line, the headers a download needs
// (names compared without regard to case) and whether the answer delivers
// the bytes that were asked for. Pure text handling, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "win32/Types.h"

namespace net {

struct ContentRange {
    uint64_t first = 0;
    uint64_t last = 0;
    std::optional<uint64_t> total;  // "*" leaves it empty
};

struct HttpAnswerHead {
    long status = 0;
    std::string statusLine;
    std::optional<uint64_t> contentLength;
    std::optional<ContentRange> contentRange;
    // "bytes */N" of a range the server cannot satisfy: the object's size.
    std::optional<uint64_t> unsatisfiedRangeTotal;
    bool hasLocation = false;
    std::string locationScheme;  // of an absolute Location, in lower case ("" for a relative one)
    std::string challengeScheme;  // the login WWW-Authenticate asks for first ("Basic", "Bearer"...)
    std::string entityTag;     // ETag, as sent
    std::string lastModified;  // Last-Modified, as sent
    // Content-Encoding and Transfer-Encoding as sent (cut to a short text):
    // a coding other than "identity" (and "chunked" for the transfer) means
    // the body is not the file's own bytes.
    std::string contentCoding;
    std::string transferCoding;
};

// What a download does with an answer.
struct Acceptance {
    DWORD error = 0;               // 0: accepted
    uint64_t skip = 0;             // body bytes before the wanted start
    LONGLONG contentLength = -1;   // bytes wanted from the body, -1 unknown
    LONGLONG totalSize = -1;       // the whole object's size, -1 unknown
    // Why an answer with a good status was refused, in words for the user
    // ("" when accepted, or when the status itself says why).
    std::string reason;
};

// A decimal number of digits only, without overflow.
std::optional<uint64_t> ParseDecimal(std::string_view text);
// "bytes first-last/total" (total may be "*").
std::optional<ContentRange> ParseContentRange(std::string_view value);
// Feeds one line of the head (with or without its line break). A status line
// starts a new head, so only the last answer of a redirect or a challenge
// counts.
void AddHeadLine(HttpAnswerHead& head, std::string_view line);
// 200 for a whole object; for a range 206 with a Content-Range starting at
// the asked byte, or a 200 whose body is skipped up to it; anything else is
// refused with an Internet error number, and so is a body in a coding (gzip)
// that would store other bytes than the file's.
Acceptance CheckAnswer(const HttpAnswerHead& head, std::optional<uint64_t> rangeStart);
// What tells this version of the object from a changed one: the entity tag
// where the server sends one, else the modification time; empty when the
// answer carries neither.
std::string ObjectVersion(const HttpAnswerHead& head);

}  // namespace net
