/*
 * Turns a failed open's HRESULT into the text of the message box. The code's facility picks which
 * table of texts is asked, and a code without a text falls back to its number. The reason line is
 * built separately, so that the caller can log it and then pass it in to be placed under the
 * detail.
 */
#include "OpenFailureText.h"

#include <cstdio>

#include "FilterGraphManager.h"
#include "GraphText.h"
#include "dshow/ErrorText.h"
#include "win32/ErrorText.h"
#include "win32/Strings.h"

namespace playerui {
namespace {

constexpr DWORD kFacilityInternet = 12;
constexpr DWORD kFacilityInterface = 4;
constexpr DWORD kGraphCodeFirst = 0x200, kGraphCodeLast = 0x315;
constexpr DWORD kGraphTextChars = 160;
constexpr DWORD kDispatchErrorBase = 0x80040200u;
constexpr DWORD kDispatchErrorLast = 0x8004FFFFu;

// The result, terminator included, must fit 64 characters; the longest format here needs 38 with
// eight hex digits.
std::wstring Formatted(const wchar_t* format, unsigned value) {
    wchar_t text[64];
    std::swprintf(text, 64, format, value);
    return text;
}

}  // namespace

std::wstring OpenFailureDetail(HRESULT code) {
    const auto u = static_cast<DWORD>(code);
    // The mask drops the severity bit: 0x800C0005 gives facility 12 and low word 5.
    const DWORD facility = (u >> 16) & 0x1FFF;
    const DWORD low = u & 0xFFFF;
    if (facility == kFacilityInternet) {
        if (const char* text = ErrorTextOf(low)) {
            std::wstring detail = L"Network Error: ";
            detail += Utf8ToWide(text);
            return detail;
        }
        // Prints the whole code, not just the low word that was looked up.
        return Formatted(L"Unknown Network Error: 0x%02x", u);
    }
    if (facility == kFacilityInterface && low >= kGraphCodeFirst && low <= kGraphCodeLast) {
        wchar_t text[kGraphTextChars] = {};
        if (AMGetErrorTextW(code, text, kGraphTextChars) > 0) {
            std::wstring detail = L"Media Graph Error: ";
            detail += text;
            return detail;
        }
        return Formatted(L"Unknown Media Graph Error: 0x%02x", u);
    }
    // "Catastrophic failure." and its like name no cause: the number is what
    // support can use, and the reason line says what failed in words.
    if (playergraph::HasNoSystemReason(code))
        return Formatted(L"Error 0x%08X", u);
    if (const char* text = ErrorTextOf(u))
        return Utf8ToWide(text);
    // Codes up to 0x80040315 have returned as graph errors above, so the lowest number shown here
    // is 278, for 0x80040316.
    if (u > kDispatchErrorBase && u <= kDispatchErrorLast)
        return Formatted(L"IDispatch error #%u", u - kDispatchErrorBase);
    return Formatted(L"Unknown error 0x%X", u);
}

std::wstring OpenFailureReasonLine(HRESULT code, const std::wstring& name, const std::wstring& reason) {
    // The caller's reason wins; the code's own words only fill in for an empty one.
    return playergraph::OpenFailureLine(name, reason.empty() ? playergraph::FailureWords(code) : reason);
}

std::wstring OpenFailureMessage(HRESULT code, const std::wstring& reasonLine) {
    std::wstring text = kOpenFailedText;
    const std::wstring detail = OpenFailureDetail(code);
    if (!detail.empty()) {
        text += L"\n";
        text += detail;
    }
    if (!reasonLine.empty()) {
        text += L"\n";
        text += reasonLine;
    }
    return text;
}

}  // namespace playerui
