// BSTR: a wide string with its byte length stored just before the first
// character and a terminating null after the last. A null BSTR is the empty
// string. Strings passed in stay the caller's; strings handed out are new
// copies that the receiver frees with SysFreeString.
#pragma once

#include <string>
#include <string_view>

#include "win32/Types.h"

using BSTR = OLECHAR*;
using LPBSTR = BSTR*;

// Longest string accepted, in bytes; larger requests fail like an out-of-memory.
constexpr UINT BP_BSTR_MAX_BYTES = 0x7FFFFFF0u;

BSTR SysAllocString(const OLECHAR* psz);
// `ui` characters copied from `strIn` (embedded nulls kept); a null `strIn`
// gives `ui` zeroed characters.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// `len` bytes copied from `psz` (or zeroed when null); the byte length is
// kept exactly, so an odd count survives SysStringByteLen.
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);       // characters (byte length / sizeof(OLECHAR))
UINT SysStringByteLen(BSTR bstr);    // bytes as allocated

namespace bpcom {

// Conversions at the boundary to file names and logs (UTF-8 outside).
BSTR BstrFromUtf8(std::string_view text);
std::string Utf8FromBstr(BSTR bstr);

// A BSTR owned for as long as the holder lives, for passing text to a call
// that takes a BSTR: made from wide text, or from UTF-8 text (file names),
// and freed at the end.
class OwnedBstr {
public:
    explicit OwnedBstr(std::wstring_view text)
        : m_value(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    explicit OwnedBstr(std::string_view utf8) : m_value(BstrFromUtf8(utf8)) {}
    ~OwnedBstr() { SysFreeString(m_value); }
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    operator BSTR() const { return m_value; }
    BSTR Get() const { return m_value; }
    // False when the string could not be allocated.
    bool IsValid() const { return m_value != nullptr; }

private:
    BSTR m_value;
};

}  // namespace bpcom
