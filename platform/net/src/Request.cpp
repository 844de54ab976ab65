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

bool KeptInPath(unsigned char c) {
    return c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' && c != '`' &&
           c != '{' && c != '|' && c != '}' && c != '#';
}

}  // namespace

std::string BuildUrl(const Request& request) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = SchemeText(request.scheme);
    url += "://";
    url += request.host;
    url += ':';
    url += std::to_string(request.port != 0 ? request.port : DefaultPort(request.scheme));
    url += '/';
    for (unsigned char c : request.path) {
        if (KeptInPath(c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xF];
        }
    }
    return url;
}

}  // namespace net
