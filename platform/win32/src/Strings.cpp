/*
 * Converts between UTF-8 and wide text, where one wchar_t holds a whole code point and no
 * surrogate pairs are used. Two loops do the work, one for each direction, and put U+FFFD in place
 * of invalid input while noting that they did so. The plain helpers ignore that note; the
 * Win32-style calls turn it into a failure when the caller's flags ask for strict conversion.
 * Those calls check their arguments, convert into a string and then copy it out under shared size
 * rules.
 */
#include "win32/Strings.h"

#include <limits>

#include "win32/Errors.h"
#include "win32/LastError.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The gap from 0xD800 to 0xDFFF holds the surrogates, which are not characters by themselves.
bool IsValidScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Decodes one UTF-8 sequence at s[i]; advances i past it. Returns false for
// an invalid sequence (overlong, surrogate, out of range, truncated), in
// which case i moves past the first byte only.
bool DecodeUtf8(std::string_view s, std::size_t& i, char32_t& out) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
        out = lead;
        ++i;
        return true;
    }
    int extra = 0;
    char32_t c = 0;
    // The smallest code point that needs this many bytes. It exposes overlong forms: C0 80 decodes
    // to 0, which is below 0x80 and is refused.
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, c = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, c = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, c = lead & 0x07, min = 0x10000;
    } else {
        ++i;
        return false;
    }
    // The remaining length includes the lead byte, so it must exceed the number of bytes that
    // follow. E2 82 at the end of the text has 2 left and needs 3.
    if (s.size() - i <= static_cast<std::size_t>(extra)) {
        ++i;
        return false;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            // Moving on by one byte lets the byte that broke the sequence be decoded afresh: C3 41
            // gives U+FFFD and then "A", so no readable character is swallowed.
            ++i;
            return false;
        }
        // Each following byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
        // 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || !IsValidScalar(c)) {
        ++i;
        return false;
    }
    i += static_cast<std::size_t>(extra) + 1;
    out = c;
    return true;
}

void EncodeUtf8(char32_t c, std::string& out) {
    // The caller must pass a valid code point, as the ranges are not checked here. 0x20AC takes
    // the three-byte form and gives E2 82 AC.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Converts, reporting whether any invalid input was replaced.
std::wstring ToWide(std::string_view utf8, bool& invalid) {
    std::wstring out;
    // Each wide character uses up at least one byte, so this reservation is enough.
    out.reserve(utf8.size());
    invalid = false;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = 0;
        if (!DecodeUtf8(utf8, i, c)) {
            invalid = true;
            c = kReplacement;
        }
        out += static_cast<wchar_t>(c);
    }
    return out;
}

std::string ToUtf8(std::wstring_view wide, bool& invalid) {
    std::string out;
    out.reserve(wide.size());
    invalid = false;
    for (wchar_t w : wide) {
        // Going through the unsigned type makes a negative wchar_t a large number, which fails the
        // range check instead of being mistaken for a character.
        auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(w));
        if (!IsValidScalar(c)) {
            invalid = true;
            c = kReplacement;
        }
        EncodeUtf8(c, out);
    }
    return out;
}

bool SupportedCodePage(UINT codePage) {
    // The accepted code pages are all converted as UTF-8, the system's own included.
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

// Copies a converted text into a caller's buffer with the size rules of the
// conversion calls. `count` is in characters of the output.
template <class Char, class String>
int CopyOut(const String& converted, Char* out, int outSize) {
    // The result is an int, so a longer text could not report its length.
    if (converted.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = static_cast<int>(converted.size());
    // A zero size asks for the length needed and leaves the buffer alone.
    if (outSize == 0) return needed;
    if (needed > outSize || out == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // No terminating zero is added. It is there only when the source length covered it: "abc"
    // passed with -1 yields 4 characters, passed with 3 it yields 3.
    for (int k = 0; k < needed; ++k) out[k] = converted[static_cast<std::size_t>(k)];
    return needed;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
    bool invalid = false;
    return ToWide(utf8, invalid);
}

std::string WideToUtf8(std::wstring_view wide) {
    bool invalid = false;
    return ToUtf8(wide, invalid);
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
    // An empty input is refused, so a result of 0 from this call means failure and not an empty
    // text.
    if (!SupportedCodePage(CodePage) || lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 ||
        cchWideChar < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminating zero is converted too.
    const std::size_t length =
        cbMultiByte == -1 ? std::char_traits<char>::length(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
    bool invalid = false;
    const std::wstring wide = ToWide(std::string_view(lpMultiByteStr, length), invalid);
    // Checked before copying, so a strict call that fails leaves the caller's buffer untouched.
    if (invalid && (dwFlags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return CopyOut(wide, lpWideCharStr, cchWideChar);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar) {
    // For CP_UTF8 the two default-character arguments must be null; the other accepted code pages
    // allow them.
    if (!SupportedCodePage(CodePage) || lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 ||
        cbMultiByte < 0 || (CodePage == CP_UTF8 && (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::size_t length = cchWideChar == -1 ? std::char_traits<wchar_t>::length(lpWideCharStr) + 1
                                                 : static_cast<std::size_t>(cchWideChar);
    bool invalid = false;
    const std::string utf8 = ToUtf8(std::wstring_view(lpWideCharStr, length), invalid);
    // Every valid character has a UTF-8 form, so only invalid input uses the
    // replacement character (the caller's default character is not used).
    if (lpUsedDefaultChar) *lpUsedDefaultChar = invalid ? TRUE : FALSE;
    if (invalid && (dwFlags & WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return CopyOut(utf8, lpMultiByteStr, cbMultiByte);
}
