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

}  // namespace bpcom
