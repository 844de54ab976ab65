// Which HTTP answers a download accepts, and what it then skips and expects.
#include <gtest/gtest.h>

#include "HttpHeaders.h"
#include "win32/InternetErrors.h"

namespace {


// An empty rangeStart means that no range was requested, which differs from a range starting at 0.
// In `content` and `total`, -1 stands for an unknown length.
struct AnswerCase {
    const char* name;
    std::vector<const char*> lines;
    std::optional<uint64_t> rangeStart;
    DWORD error;
    uint64_t skip;
    LONGLONG content;
    LONGLONG total;
};

TEST(HttpAnswer, AcceptsOnlyTheBytesAskedFor) {
    // A 206 must start at the byte asked for and reach the end of the object: for start 100,
    // 100-4999/5000 leaves 4900 bytes, while 100-199/5000 is refused. A 200 to a range request
    // delivers everything, so the first 100 of 5000 bytes are to be skipped and 4900 remain; this
    // needs a known length beyond the start. A length too large for 64 bits counts as unknown, not
    // as an error. A 404 is reported as not found even if its body is coded.
    const AnswerCase cases[] = {
        {"whole", {"HTTP/1.1 200 OK", "Content-Length: 5000"}, {}, 0, 0, 5000, 5000},
        {"lower-case names", {"HTTP/1.1 200 OK", "content-length:5000"}, {}, 0, 0, 5000, 5000},
        {"range", {"HTTP/1.1 206 Partial", "CONTENT-RANGE: bytes 100-4999/5000", "Content-Length: 4900"}, 100, 0, 0,
         4900, 5000},
        {"range from zero answered 200", {"HTTP/1.1 200 OK", "Content-Length: 5000"}, 0, 0, 0, 5000, 5000},
        {"range ignored: skip", {"HTTP/1.1 200 OK", "Content-Length: 5000"}, 100, 0, 100, 4900, 5000},
        {"range ignored, past the end", {"HTTP/1.1 200 OK", "Content-Length: 50"}, 100,
         ERROR_HTTP_INVALID_SERVER_RESPONSE, 0, -1, 50},
        {"range ignored, no length", {"HTTP/1.1 200 OK"}, 100, ERROR_HTTP_INVALID_SERVER_RESPONSE, 0, -1, -1},
        {"other start", {"HTTP/1.1 206 Partial", "Content-Range: bytes 0-4999/5000"}, 100,
         ERROR_HTTP_INVALID_SERVER_RESPONSE, 0, -1, -1},
        {"not to the end", {"HTTP/1.1 206 Partial", "Content-Range: bytes 100-199/5000"}, 100,
         ERROR_HTTP_INVALID_SERVER_RESPONSE, 0, -1, -1},
        {"no content range", {"HTTP/1.1 206 Partial", "Content-Length: 10"}, 100, ERROR_HTTP_INVALID_SERVER_RESPONSE,
         0, -1, -1},
        {"206 not asked for", {"HTTP/1.1 206 Partial", "Content-Range: bytes 0-9/10"}, {},
         ERROR_HTTP_INVALID_SERVER_RESPONSE, 0, -1, -1},
        {"not found", {"HTTP/1.1 404 Not Found", "Content-Length: 300"}, {}, ERROR_INTERNET_ITEM_NOT_FOUND, 0, -1, -1},
        {"server error", {"HTTP/1.1 500 Oops", "Content-Length: 300"}, 100, ERROR_HTTP_INVALID_SERVER_RESPONSE, 0, -1,
         -1},
        {"refused", {"HTTP/1.1 401 Unauthorized"}, {}, ERROR_INTERNET_LOGIN_FAILURE, 0, -1, -1},
        {"last answer counts", {"HTTP/1.1 302 Found", "Location: /x", "Content-Length: 7", "HTTP/1.1 200 OK",
                                "Content-Length: 9"}, {}, 0, 0, 9, 9},
        {"hostile length", {"HTTP/1.1 200 OK", "Content-Length: 99999999999999999999999"}, {}, 0, 0, -1, -1},
        // Only the file's own bytes are stored: a coded body is refused.
        {"compressed", {"HTTP/1.1 200 OK", "Content-Encoding: gzip", "Content-Length: 900"}, {},
         ERROR_HTTP_INVALID_SERVER_RESPONSE, 0, -1, -1},
        {"compressed range", {"HTTP/1.1 206 Partial", "Content-Range: bytes 100-4999/5000", "content-encoding: GZIP"},
         100, ERROR_HTTP_INVALID_SERVER_RESPONSE, 0, -1, -1},
        {"coding named second", {"HTTP/1.1 200 OK", "Content-Encoding: identity", "Content-Encoding: br"}, {},
         ERROR_HTTP_INVALID_SERVER_RESPONSE, 0, -1, -1},
        {"compressed transfer", {"HTTP/1.1 200 OK", "Transfer-Encoding: gzip, chunked"}, {},
         ERROR_HTTP_INVALID_SERVER_RESPONSE, 0, -1, -1},
        {"identity and chunks", {"HTTP/1.1 200 OK", "Content-Encoding: identity", "Transfer-Encoding: Chunked"}, {},
         0, 0, -1, -1},
        {"coded error page", {"HTTP/1.1 404 Not Found", "Content-Encoding: gzip"}, {}, ERROR_INTERNET_ITEM_NOT_FOUND,
         0, -1, -1},
    };
    for (const auto& c : cases) {
        net::HttpAnswerHead head;
        // The lines go in one by one as received. A new status line starts a new answer, so in the
        // redirect case the length 7 gives way to 9.
        for (const char* line : c.lines) net::AddHeadLine(head, line);
        const net::Acceptance a = net::CheckAnswer(head, c.rangeStart);
        EXPECT_EQ(a.error, c.error) << c.name;
        // For a refused answer only the error code is compared; skip and the lengths matter only
        // when there is something to store.
        if (c.error != 0) continue;
        EXPECT_EQ(a.skip, c.skip) << c.name;
        EXPECT_EQ(a.contentLength, c.content) << c.name;
        EXPECT_EQ(a.totalSize, c.total) << c.name;
    }
}

TEST(HttpAnswer, ContentRangeTexts) {
    // Both positions are inclusive, so 0-0/1 is a valid single byte. A total of * means that the
    // server does not know the size, which is accepted.
    EXPECT_TRUE(net::ParseContentRange("bytes 0-0/1"));
    EXPECT_TRUE(net::ParseContentRange("bytes 5-9/*"));
    // Among these are an end before the start, an end outside the total (0-9 is ten bytes, so a
    // total of 9 is too small), a missing start or total, a wrong unit or separator, and an end
    // too large for 64 bits.
    for (const char* bad : {"bytes 9-5/10", "bytes 0-9/9", "bytes -9/10", "bytes=0-9/10", "items 0-9/10", "bytes 0-9",
                            "bytes 0-x/10", "bytes 0-99999999999999999999/1"})
        EXPECT_FALSE(net::ParseContentRange(bad)) << bad;
}

// The result carries a prefix naming its source, so a tag and a time with the same text remain
// different versions. The tag keeps its quotes, the time loses surrounding blanks, and the tag
// wins although it arrives after the time. With neither header the version is empty.
TEST(HttpAnswer, TheObjectsVersionIsItsEntityTagElseItsModificationTime) {
    struct Case {
        const char* name;
        std::vector<const char*> lines;
        std::string version;
    } cases[] = {
        {"both: the tag", {"HTTP/1.1 200 OK", "Last-Modified: Mon, 14 Dec 2026 04:00:00 GMT", "ETag: \"5a-2dc\""},
         "etag \"5a-2dc\""},
        {"time only", {"HTTP/1.1 200 OK", "last-modified:  Mon, 14 Dec 2026 04:00:00 GMT "},
         "modified Mon, 14 Dec 2026 04:00:00 GMT"},
        {"neither", {"HTTP/1.1 200 OK", "Content-Length: 9"}, ""},
        {"only the last answer's", {"HTTP/1.1 302 Found", "Location: /x", "ETag: \"old\"", "HTTP/1.1 200 OK"}, ""},
    };
    // Each case needs a fresh head, since AddHeadLine accumulates what it is given. The last case
    // shows that the tag of a redirect is not carried over to the final answer.
    for (const auto& c : cases) {
        net::HttpAnswerHead head;
        for (const char* line : c.lines) net::AddHeadLine(head, line);
        EXPECT_EQ(net::ObjectVersion(head), c.version) << c.name;
    }
    // A header beyond reason is cut: it only has to tell versions apart.
    net::HttpAnswerHead huge;
    net::AddHeadLine(huge, "HTTP/1.1 200 OK");
    // The tag has 100000 characters; the bound of 300 covers the whole version text, prefix
    // included.
    net::AddHeadLine(huge, "ETag: " + std::string(100000, 'e'));
    EXPECT_LE(net::ObjectVersion(huge).size(), 300u);
}

}  // namespace
