#include "log/Redact.h"

#include "win32/Strings.h"

std::string RedactOpenString(const std::wstring& url) {
    std::string text = WideToUtf8(url);
    const size_t query = text.find('?');
    if (query != std::string::npos) text.erase(query);
    const size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        const size_t hostStart = scheme + 3;
        const size_t at = text.find('@', hostStart);
        const size_t slash = text.find('/', hostStart);
        if (at != std::string::npos && (slash == std::string::npos || at < slash))
            text.replace(hostStart, at - hostStart, "***");
    }
    return text;
}
