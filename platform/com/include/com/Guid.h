// Text forms of GUIDs: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters,
// upper-case hex), as written to the registration file and to logs.
#pragma once

#include <string>
#include <string_view>

#include "win32/Errors.h"
#include "win32/Types.h"

using LPCLSID = CLSID*;
using LPIID = IID*;

// Writes the braced form and its terminating null into `lpsz`; returns the
// number of characters written including the null (39), or 0 when `cchMax`
// is too small or `lpsz` is null.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

// A new task-memory string (free with CoTaskMemFree) holding the braced form.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);

// Parses the braced form (hex digits of either case); CO_E_CLASSSTRING for
// anything else, E_INVALIDARG for null arguments.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

namespace bpcom {

std::string GuidToString(REFGUID guid);      // braced, upper-case
std::wstring GuidToWString(REFGUID guid);
// Accepts the braced form and, for convenience in files, the bare 36-character form.
bool GuidFromString(std::string_view text, GUID* out);
bool GuidFromString(std::wstring_view text, GUID* out);

}  // namespace bpcom
