#include "log/Redact.h"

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
        const size_t at = text.rfind('@', text.find('/', hostStart));
        if (at != std::string::npos && at >= hostStart) text.replace(hostStart, at - hostStart, "***");
    }
    return text;
}
