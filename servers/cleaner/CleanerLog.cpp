/*
 * Turns error numbers and file names into text that fits one log line.
 */
#include "CleanerLog.h"

#include "log/ErrorText.h"
#include "win32/Memory.h"

std::string ErrorTextOf(DWORD error) {
    LPSTR text = GetErrorText(error);
    if (!text) return {};
    std::string result = text;
    LocalFree(text);
    return result;
}

std::string Printable(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable. A backslash becomes
        // \x5c, so it cannot be mistaken for an escape.
        if (byte >= 0x20 && byte != 0x7f && c != '\\') {
            out += c;
            continue;
        }
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
    }
    return out;
}
