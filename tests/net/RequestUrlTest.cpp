// The address a request goes to: the path percent-encoded where it must be,
// the query of a download link sent as it was given.
#include <gtest/gtest.h>

#include "net/Request.h"

namespace {

TEST(RequestUrl, ThePathIsEncodedAndTheQueryGoesAsGiven) {
    const struct {
        const char* path;
        const char* query;
        const char* url;
    } cases[] = {
        {"a b/rec.kvz", "", "http://h:80/a%20b/rec.kvz"},
        {"100%.mkv", "", "http://h:80/100%25.mkv"},
        {"%41b.kvz", "", "http://h:80/%41b.kvz"},
        // A signature is checked over its text: its escapes, a "%" that starts
        // none, "/", "?" and "=" stay as they are.
        {"c/rec.mp4", "X-Sig=a%2Fb%3D/c?d&Expires=99", "http://h:80/c/rec.mp4?X-Sig=a%2Fb%3D/c?d&Expires=99"},
        {"rec.mp4", "q=100%", "http://h:80/rec.mp4?q=100%"},
        // What no request line can carry is encoded, "#" which would end the address too.
        {"rec.mp4", "a=b c#d\x01\xC3\xA9", "http://h:80/rec.mp4?a=b%20c%23d%01%C3%A9"},
    };
    for (const auto& c : cases) {
        net::Request request;
        request.host = "h";
        request.path = c.path;
        request.query = c.query;
        EXPECT_EQ(net::BuildUrl(request), c.url) << c.path << "?" << c.query;
    }
}

}  // namespace
