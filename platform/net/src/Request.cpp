/*
 * Builds the address text that the transfer hands to libcurl: scheme, host, port, escaped path
 * and, if there is one, escaped query. Path and query are escaped byte by byte, each under its own
 * rule. The host is copied as given, and the user name and password are not written into the text.
 */
#include "net/Request.h"

namespace net {
namespace {

const char* SchemeText(Scheme scheme) {
    switch (scheme) {
    case Scheme::Http: return "http";
    case Scheme::Https: return "https";
    case Scheme::Ftp: return "ftp";
    }
    return "http";
}

uint16_t DefaultPort(Scheme scheme) {
    switch (scheme) {
    case Scheme::Http: return 80;
    case Scheme::Https: return 443;
    case Scheme::Ftp: return 21;
    }
    return 80;
}

// "%" passes here; BuildUrl decides separately whether it may stay.
bool KeptInPath(unsigned char c) {
    return c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' && c != '`' &&
           c != '{' && c != '|' && c != '}' && c != '#';
}

// A query goes as given but for what no request line can carry; "#" would
// end the address.
bool KeptInQuery(unsigned char c) { return c > 0x20 && c < 0x7F && c != '#'; }

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string BuildUrl(const Request& request) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = SchemeText(request.scheme);
    url += "://";
    url += request.host;
    url += ':';
    // Port 0 stands for the scheme's default, and the port is written even then.
    url += std::to_string(request.port != 0 ? request.port : DefaultPort(request.scheme));
    url += '/';
    const std::string& path = request.path;
    for (size_t i = 0; i < path.size(); ++i) {
        // Unsigned, so a byte such as 0xC3 gives table indexes 12 and 3 ("%C3") rather than a
        // negative one.
        const auto c = static_cast<unsigned char>(path[i]);
        // A "%" that starts no escape is the character itself ("100%.mkv"),
        // which a server reads only as "%25".
        const bool startsEscape = i + 2 < path.size() && IsHex(path[i + 1]) && IsHex(path[i + 2]);
        if (KeptInPath(c) && (c != '%' || startsEscape)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xF];
        }
    }
    if (request.query.empty()) return url;
    url += '?';
    for (const char character : request.query) {
        const auto c = static_cast<unsigned char>(character);
        // Unlike in the path, "%" is copied here whatever follows it.
        if (KeptInQuery(c)) {
            url += character;
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xF];
        }
    }
    return url;
}

}  // namespace net
