/*
 * Converts GUIDs to text and back. Formatting goes through Format and parsing through ParseBare,
 * while the functions around them add what each kind of caller expects: task memory and HRESULTs
 * for the COM calls, standard strings and bool for the bpcom ones. The COM parsers insist on
 * braces; the bpcom parsers take text with or without them.
 */
#include "com/Guid.h"

#include <cwchar>

#include "com/TaskMem.h"

namespace {

// 32 hex digits, 4 dashes and 2 braces; buffers need one more for the terminator.
constexpr int kBracedLength = 38;

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[pos]; false on any other character.
bool ReadHex(std::wstring_view text, size_t pos, int digits, std::uint64_t* value) {
    *value = 0;
    // The caller must have checked the length, as text[pos + i] is not bounds-checked. More than
    // 16 digits would push the first ones out of the 64-bit value.
    for (int i = 0; i < digits; ++i) {
        int v = HexValue(text[pos + i]);
        if (v < 0) return false;
        *value = (*value << 4) | static_cast<std::uint64_t>(v);
    }
    return true;
}

// The 36-character form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX.
bool ParseBare(std::wstring_view t, GUID* out) {
    // The size is tested first, which makes the fixed positions used below valid.
    if (t.size() != 36 || t[8] != L'-' || t[13] != L'-' || t[18] != L'-' || t[23] != L'-') return false;
    std::uint64_t v = 0;
    // Parsing fills a local GUID, so *out stays unchanged when a later digit is bad.
    GUID g{};
    if (!ReadHex(t, 0, 8, &v)) return false;
    g.Data1 = static_cast<std::uint32_t>(v);
    if (!ReadHex(t, 9, 4, &v)) return false;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!ReadHex(t, 14, 4, &v)) return false;
    g.Data3 = static_cast<std::uint16_t>(v);
    // Text positions of the bytes of Data4. The first two fill 19 to 22, the dash is at 23, and
    // the other six start at 24.
    static constexpr size_t kBytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(t, kBytePos[i], 2, &v)) return false;
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    *out = g;
    return true;
}

std::wstring Format(REFGUID g) {
    wchar_t buffer[kBracedLength + 1];
    std::swprintf(buffer, kBracedLength + 1, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3),
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return std::wstring(buffer, kBracedLength);
}

// On success the caller owns the string and frees it with CoTaskMemFree.
HRESULT StringFromGuidAlloc(REFGUID guid, LPOLESTR* lplpsz) {
    if (!lplpsz) return E_INVALIDARG;
    *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc((kBracedLength + 1) * sizeof(OLECHAR)));
    if (!*lplpsz) return E_OUTOFMEMORY;
    StringFromGUID2(guid, *lplpsz, kBracedLength + 1);
    return S_OK;
}

HRESULT GuidFromOleString(LPCOLESTR lpsz, GUID* out) {
    if (!lpsz || !out) return E_INVALIDARG;
    // At most 39 characters are examined, so overlong text is refused without looking for its end.
    std::wstring_view text(lpsz, wcsnlen(lpsz, kBracedLength + 1));
    if (text.size() != kBracedLength || text.front() != L'{' || text.back() != L'}') return CO_E_CLASSSTRING;
    return ParseBare(text.substr(1, 36), out) ? S_OK : CO_E_CLASSSTRING;
}

}  // namespace

// Returns the characters written with the terminator, 39, or 0 when the buffer is missing or too
// small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    if (!lpsz || cchMax < kBracedLength + 1) return 0;
    std::wstring text = Format(rguid);
    std::wmemcpy(lpsz, text.c_str(), text.size() + 1);
    return kBracedLength + 1;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) { return StringFromGuidAlloc(rclsid, lplpsz); }
HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) { return StringFromGuidAlloc(riid, lplpsz); }
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) { return GuidFromOleString(lpsz, pclsid); }
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) { return GuidFromOleString(lpsz, lpiid); }

namespace bpcom {

std::wstring GuidToWString(REFGUID guid) { return Format(guid); }

std::string GuidToString(REFGUID guid) {
    std::wstring wide = Format(guid);
    return std::string(wide.begin(), wide.end());  // hex digits, braces and dashes only
}

bool GuidFromString(std::wstring_view text, GUID* out) {
    if (!out) return false;
    if (text.size() == kBracedLength && text.front() == L'{' && text.back() == L'}') text = text.substr(1, 36);
    return ParseBare(text, out);
}

bool GuidFromString(std::string_view text, GUID* out) {
    if (text.size() > kBracedLength) return false;
    std::wstring wide;
    // Going through unsigned char keeps bytes above 0x7F from being sign-extended; they then fail
    // as non-hex characters.
    for (char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return GuidFromString(std::wstring_view(wide), out);
}

}  // namespace bpcom
