#include "log/Redact.h"

#include <string_view>

#include "win32/Strings.h"

std::string RedactOpenString(const std::wstring& url) {
    std::string text = WideToUtf8(url);
    const size_t query = text.find('?');
    if (query != std::string::npos) text.erase(query);
    // Each address of a set ("a;b") may carry credentials of its own. They
    // end at the last "@" before the address's path, so an "@" a password
    // left unescaped cannot leave the rest of it in the clear.
    for (size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
        const size_t hostStart = scheme + 3;
        const size_t path = text.find('/', hostStart);
        size_t at = text.rfind('@', path);
        if (at == std::string::npos || at < hostStart) {
            // No "@" before the path, yet "name:x" where a port would stand:
            // a password holding an unescaped "/". Its end cannot be told
            // from the path's "@"s, so everything up to the last "@" of this
            // address goes; a path hidden with it costs less than a password.
            const std::string_view authority = std::string_view(text).substr(hostStart, path - hostStart);
            const size_t colon = authority.rfind(':');
            const bool portOrNone = colon == std::string_view::npos ||
                                    authority.find_first_not_of("0123456789", colon + 1) == std::string_view::npos;
            at = portOrNone || path == std::string::npos ? std::string::npos : text.rfind('@', text.find("://", hostStart));
        }
        if (at != std::string::npos && at >= hostStart) text.replace(hostStart, at - hostStart, "***");
    }
    return text;
}
