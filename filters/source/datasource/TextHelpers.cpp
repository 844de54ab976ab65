/*
 * Splits wide strings at delimiter characters and compares them without regard to case. The
 * comparisons settle the lengths first and then share one loop, which folds each character with
 * towlower, so letters outside ASCII depend on the C locale.
 */
#include "datasource/TextHelpers.h"

#include <cwctype>

#include "win32/Strings.h"

namespace {

wchar_t Lower(wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); }

// Both pointers must have at least count characters; the callers check this.
bool EqualIgnoringCase(const wchar_t* a, const wchar_t* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// Tokens are added after those already in the vector. "a;;b;" split at ";" adds "a" and "b".
void Tokenize(const std::wstring& text, const std::wstring& delimiters, std::vector<std::wstring>& tokens) {
    size_t start = text.find_first_not_of(delimiters);
    while (start != std::wstring::npos) {
        const size_t end = text.find_first_of(delimiters, start);
        tokens.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) break;
        start = text.find_first_not_of(delimiters, end);
    }
}

bool IgnoreCaseEquals(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && EqualIgnoringCase(a.data(), b.data(), a.size());
}

bool IgnoreCaseEndsWith(const std::wstring& s, const std::wstring& suffix) {
    // Keeps the unsigned subtraction below from wrapping. For "A.KVZ" and ".kvz" the comparison
    // starts at 1.
    if (s.size() < suffix.size()) return false;
    return EqualIgnoringCase(s.data() + (s.size() - suffix.size()), suffix.data(), suffix.size());
}

bool IgnoreCaseStartsWith(const std::wstring& s, const std::wstring& prefix) {
    if (s.size() < prefix.size()) return false;
    return EqualIgnoringCase(s.data(), prefix.data(), prefix.size());
}

std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }
