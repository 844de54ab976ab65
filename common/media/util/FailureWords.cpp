#include "util/FailureWords.h"

#include <cstdio>
#include <cwctype>
#include <iterator>

#include "dshow/ErrorText.h"
#include "win32/ErrorText.h"
#include "win32/Errors.h"
#include "win32/Strings.h"

namespace failuretext {

namespace {

// The media graph's texts are short sentences; one that does not fit is cut.
constexpr DWORD kGraphTextChars = 160;

constexpr wchar_t kInternalFault[] = L"an internal fault of the player stopped it";
constexpr wchar_t kNotInstalled[] = L"a part of the player is not installed";
constexpr wchar_t kSeeTheLog[] = L"the log names the step that failed";
constexpr wchar_t kInstallAgain[] = L"installing the player again should mend it";

// Codes whose system text names no cause a reviewer could act on
// ("Catastrophic failure.", "Unspecified error.", "The parameter is
// incorrect.") or that have no text at all, told in the player's words.
struct OwnWords {
    HRESULT code;
    const wchar_t* cause;
    const wchar_t* advice;  // null: the cause says it all
};

const OwnWords kOwnWords[] = {
    {E_UNEXPECTED, kInternalFault, kSeeTheLog},
    {E_POINTER, kInternalFault, kSeeTheLog},
    {E_HANDLE, kInternalFault, kSeeTheLog},
    {HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION), kInternalFault, kSeeTheLog},
    {HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), kInternalFault, kSeeTheLog},
    {HRESULT_FROM_WIN32(ERROR_NOACCESS), kInternalFault, kSeeTheLog},
    {E_FAIL, L"a part of the player failed without giving a reason", kSeeTheLog},
    {E_NOTIMPL, L"the player does not support this for such a recording", nullptr},
    {E_NOINTERFACE, L"a part of the player is missing or does not match the others", kInstallAgain},
    {REGDB_E_CLASSNOTREG, kNotInstalled, kInstallAgain},
    {CLASS_E_CLASSNOTAVAILABLE, kNotInstalled, kInstallAgain},
    {E_ABORT, L"it was stopped before it finished", nullptr},
    {E_PENDING, L"the part of the recording it needs has not been read or indexed yet", L"try again in a moment"},
    {E_INVALIDARG, L"the request does not fit what the recording holds at that point", nullptr},
};

const OwnWords* OwnWordsOf(HRESULT hr) {
    for (const OwnWords& entry : kOwnWords) {
        if (entry.code == hr) return &entry;
    }
    return nullptr;
}

// A sentence of the system's as the end of one of ours: "Access is denied."
// reads "access is denied". A first word in capitals ("FTP") keeps them.
std::wstring AsPhrase(std::wstring text) {
    while (!text.empty() && (text.back() == L'.' || std::iswspace(static_cast<wint_t>(text.back())))) text.pop_back();
    if (text.size() > 1 && std::iswupper(static_cast<wint_t>(text[0])) && !std::iswupper(static_cast<wint_t>(text[1])))
        text[0] = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(text[0])));
    return text;
}

// The system's or the media graph's text for the code, or "" when neither has one.
std::wstring SystemText(HRESULT hr) {
    if (const char* text = ErrorTextOf(static_cast<DWORD>(hr))) return Utf8ToWide(text);
    wchar_t text[kGraphTextChars] = {};
    if (AMGetErrorTextW(hr, text, kGraphTextChars) > 0) return text;
    return std::wstring();
}

struct Words {
    std::wstring cause;
    std::wstring advice;
};

Words WordsOf(HRESULT hr) {
    // A success code other than S_OK where S_OK was wanted: the small
    // numbers would otherwise read as system error numbers.
    if (SUCCEEDED(hr)) return {L"it was not done", L""};
    if (const OwnWords* own = OwnWordsOf(hr)) return {own->cause, own->advice != nullptr ? own->advice : L""};
    const std::wstring text = SystemText(hr);
    if (!text.empty()) return {AsPhrase(text), L""};
    return {L"a part of the player failed with a code that has no description", kSeeTheLog};
}

}  // namespace

bool HasNoSystemReason(HRESULT hr) { return OwnWordsOf(hr) != nullptr; }

std::wstring ErrorCodeText(HRESULT hr) {
    wchar_t text[32];
    std::swprintf(text, std::size(text), L"error 0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::wstring FailureWords(HRESULT hr) {
    const Words words = WordsOf(hr);
    return words.advice.empty() ? words.cause : words.cause + L"; " + words.advice;
}

std::wstring FailureReason(HRESULT hr) {
    const Words words = WordsOf(hr);
    std::wstring reason = words.cause + L" (" + ErrorCodeText(hr) + L")";
    if (!words.advice.empty()) reason += L"; " + words.advice;
    return reason;
}

}  // namespace failuretext
