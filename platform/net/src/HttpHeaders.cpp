/*
 * Reads the header lines of an HTTP answer and judges whether its body can serve the request.
 * AddHeadLine takes the lines one at a time, in the order they came, and gathers them in an
 * HttpAnswerHead; CheckAnswer and ObjectVersion then work on the finished head alone. A malformed
 * number or range is not an error while lines are gathered: its field is left empty, and
 * CheckAnswer decides whether the answer can do without it. Sizes that are unknown leave here as
 * -1.
 */
#include "HttpHeaders.h"

#include <cctype>
#include <initializer_list>

#include "win32/InternetErrors.h"

namespace net {
namespace {

// A version header longer than this is cut: it only has to tell versions apart.
constexpr size_t kMaxVersionText = 256;
// Longer than any scheme a redirect could name.
constexpr size_t kMaxSchemeText = 16;
// Longer than any list of codings a real server names.
constexpr size_t kMaxCodingText = 64;

// The result is a view into the caller's text and lives no longer than that text. The casts matter
// because isspace is undefined for negative char values.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Sorts a refusal into three kinds: the object is gone, access was denied, or anything else, such
// as a 500 or a redirect that reaches this point.
DWORD ErrorOfStatus(long status) {
    if (status == 404 || status == 410) return ERROR_INTERNET_ITEM_NOT_FOUND;
    if (status == 401 || status == 403 || status == 407) return ERROR_INTERNET_LOGIN_FAILURE;
    return ERROR_HTTP_INVALID_SERVER_RESPONSE;
}

// The codings of a Content-Encoding or Transfer-Encoding value other than
// "identity" and those in `passed` (each compared without regard to case),
// comma separated as sent; "" when none is left.
std::string CodingsBeyond(std::string_view value, std::initializer_list<std::string_view> passed) {
    std::string left;
    while (!value.empty()) {
        const size_t comma = value.find(',');
        // Without a comma the count is npos, which takes all that is left; the next line then
        // empties `value` and ends the loop. "gzip, Chunked" with "chunked" passed leaves "gzip".
        const std::string_view coding = Trim(value.substr(0, comma));
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        bool known = coding.empty() || SameName(coding, "identity");
        for (std::string_view name : passed) known = known || SameName(coding, name);
        if (known) continue;
        if (!left.empty()) left += ", ";
        left += coding;
    }
    return left;
}

// Values above INT64_MAX would turn negative in a LONGLONG, so they count as unknown.
LONGLONG AsSize(std::optional<uint64_t> v) {
    if (!v || *v > static_cast<uint64_t>(INT64_MAX)) return -1;
    return static_cast<LONGLONG>(*v);
}

}  // namespace

std::optional<uint64_t> ParseDecimal(std::string_view text) {
    text = Trim(text);
    // Nineteen digits at most reach 9999999999999999999, which still fits 64 unsigned bits, so the
    // loop cannot overflow. A sign or a space between digits is refused below.
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
    value = Trim(value);
    // The length is tested first so that value[5] exists.
    if (value.size() < 6 || !SameName(value.substr(0, 5), "bytes") || !std::isspace(static_cast<unsigned char>(value[5])))
        return std::nullopt;
    value = Trim(value.substr(6));
    const size_t dash = value.find('-');
    const size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
    auto first = ParseDecimal(value.substr(0, dash));
    auto last = ParseDecimal(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    std::string_view total = Trim(value.substr(slash + 1));
    if (total != "*") {
        range.total = ParseDecimal(total);
        // Offsets count from 0, so a last byte of 999 needs a total of at least 1000.
        if (!range.total || *range.total <= *last) return std::nullopt;
    }
    return range;
}

void AddHeadLine(HttpAnswerHead& head, std::string_view line) {
    line = Trim(line);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        // A status line begins a new answer. Dropping everything gathered so far keeps the headers
        // of an earlier one, such as a 401 before the login, from being taken for this one's.
        head = HttpAnswerHead{};
        head.statusLine = std::string(line);
        const size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            // The three characters after the first space are the code: "HTTP/1.1 206 Partial
            // Content" gives 206. If they are not all digits, the status stays as the fresh head
            // has it.
            auto code = ParseDecimal(line.substr(space + 1, 3));
            if (code) head.status = static_cast<long>(*code);
        }
        return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (SameName(name, "Content-Length")) {
        head.contentLength = ParseDecimal(value);
    } else if (SameName(name, "Content-Range")) {
        head.contentRange = ParseContentRange(value);
        if (value.size() > 8 && SameName(value.substr(0, 5), "bytes") && Trim(value.substr(5)).substr(0, 2) == "*/")
            head.unsatisfiedRangeTotal = ParseDecimal(Trim(value.substr(5)).substr(2));
    } else if (SameName(name, "Location")) {
        head.hasLocation = true;
        // Only the scheme: the rest of the address may carry what a message must not show.
        const size_t separator = value.find("://");
        // Stays empty for a redirect without a scheme, such as "/login", and for one with anything
        // but letters before "://"; hasLocation still tells that there was a redirect.
        head.locationScheme.clear();
        if (separator != std::string_view::npos && separator <= kMaxSchemeText) {
            for (char c : value.substr(0, separator)) {
                if (!std::isalpha(static_cast<unsigned char>(c))) {
                    head.locationScheme.clear();
                    break;
                }
                head.locationScheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
    } else if (SameName(name, "WWW-Authenticate")) {
        // The first challenge is kept when several are sent. Copying stops at the first character
        // that cannot belong to the name, so "Basic realm=..." gives "Basic".
        if (head.challengeScheme.empty()) {
            for (char c : value.substr(0, kMaxSchemeText)) {
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') break;
                head.challengeScheme += c;
            }
        }
    } else if (SameName(name, "ETag")) {
        head.entityTag = std::string(value.substr(0, kMaxVersionText));
    } else if (SameName(name, "Last-Modified")) {
        head.lastModified = std::string(value.substr(0, kMaxVersionText));
    } else if (SameName(name, "Content-Encoding") || SameName(name, "Transfer-Encoding")) {
        // A header sent twice lists both values.
        std::string& coding = SameName(name, "Content-Encoding") ? head.contentCoding : head.transferCoding;
        // Joined with a comma because CodingsBeyond splits the text at commas again.
        if (!coding.empty()) coding += ", ";
        coding += value.substr(0, kMaxCodingText);
        if (coding.size() > kMaxCodingText) coding.resize(kMaxCodingText);
    }
}

// Three answers are accepted: a 200 for the whole object, a 200 to a range whose leading bytes can
// be skipped, and a 206 that runs from the asked byte to the end. An absent rangeStart differs
// from 0: both accept a 200, but a 206 is accepted only when a range was asked for.
Acceptance CheckAnswer(const HttpAnswerHead& head, std::optional<uint64_t> rangeStart) {
    Acceptance result;
    const uint64_t start = rangeStart.value_or(0);
    // The request asks for the file's own bytes ("Accept-Encoding: identity"):
    // a compressed body would be stored, measured and ranged as if it were
    // the recording. Codings apply to successful answers' bodies only.
    if (head.status >= 200 && head.status < 300) {
        const std::string content = CodingsBeyond(head.contentCoding, {});
        // Chunked is only the framing HTTP carries a body in and leaves the file's bytes as they
        // are, so it passes.
        const std::string transfer = CodingsBeyond(head.transferCoding, {"chunked"});
        if (!content.empty() || !transfer.empty()) {
            result.error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
            result.reason = "the server sent the file encoded (" +
                            (content.empty() ? "Transfer-Encoding: " + transfer : "Content-Encoding: " + content) +
                            "), not its own bytes, although it was asked for them as they are";
            return result;
        }
    }
    if (head.status == 200) {
        result.totalSize = AsSize(head.contentLength);
        if (start == 0) {
            result.contentLength = result.totalSize;
            return result;
        }
        // A server that ignores the range sends the whole object; the bytes
        // before the start are skipped, which needs to know where it ends.
        if (result.totalSize < 0 || static_cast<uint64_t>(result.totalSize) <= start) {
            result.error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
            result.reason = "the server ignored the request for the bytes from " + std::to_string(start) + " on and " +
                            (result.totalSize < 0 ? std::string("sent the whole file without its length")
                                                  : "sent a file of only " + std::to_string(result.totalSize) + " bytes");
            return result;
        }
        // For a start of 300 in a file of 1000 bytes, 300 are skipped and 700 delivered.
        result.skip = start;
        result.contentLength = result.totalSize - static_cast<LONGLONG>(start);
        return result;
    }
    if (head.status == 206 && rangeStart) {
        const auto& range = head.contentRange;
        const uint64_t length = range ? range->last - range->first + 1 : 0;
        // The range must begin at the asked byte, agree with Content-Length if there is one, and
        // reach the end of the file if the total is known. With a start of 500, "500-999/1000"
        // needs a length of 500, while "500-999/2000" is refused because it stops early.
        if (!range || range->first != start || (head.contentLength && *head.contentLength != length) ||
            (range->total && *range->total != range->last + 1)) {
            result.error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
            const std::string asked = "the bytes from " + std::to_string(start) + " to the end were asked for";
            // The missing range has to be ruled out first, as the later branches read it. The last
            // branch is left with just one cause, a differing Content-Length, so that value is
            // present there.
            if (!range) {
                result.reason = "the server sent part of the file without a readable Content-Range; " + asked;
            } else if (range->first != start || (range->total && *range->total != range->last + 1)) {
                result.reason = "the server sent bytes " + std::to_string(range->first) + " to " +
                                std::to_string(range->last) +
                                (range->total ? " of " + std::to_string(*range->total) : std::string()) + " when " + asked;
            } else {
                result.reason = "the server announced " + std::to_string(*head.contentLength) + " bytes for bytes " +
                                std::to_string(range->first) + " to " + std::to_string(range->last);
            }
            return result;
        }
        result.contentLength = AsSize(length);
        // A total of "*" gives -1 here, while the length of this body is still known.
        result.totalSize = AsSize(range->total);
        return result;
    }
    // Reached by every answer not accepted above; the reason is filled in only for 206 and 416,
    // where the status alone does not explain enough.
    result.error = ErrorOfStatus(head.status);
    if (head.status == 206) result.reason = "the server sent part of the file when the whole of it was asked for";
    if (head.status == 416 && rangeStart) {
        // The file ends before the asked byte: it is shorter than it was.
        result.totalSize = AsSize(head.unsatisfiedRangeTotal);
        result.reason = "the server has no bytes from " + std::to_string(start) + " on" +
                        (result.totalSize >= 0 ? " (the file has " + std::to_string(result.totalSize) + " bytes)"
                                               : std::string());
    }
    return result;
}

// The entity tag is preferred, since Last-Modified counts whole seconds and can miss a quick
// second change. The prefix keeps a tag from ever equalling a date, so a server that switches from
// one to the other appears to have a changed object.
std::string ObjectVersion(const HttpAnswerHead& head) {
    std::string version;
    if (!head.entityTag.empty()) {
        version = "etag ";
        version += head.entityTag;
    } else if (!head.lastModified.empty()) {
        version = "modified ";
        version += head.lastModified;
    }
    return version;
}

}  // namespace net
