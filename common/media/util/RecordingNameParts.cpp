/*
 * Splits a recording name in two steps: first the player's own parameters are cut off at a
 * recognised "?", then a URL's query is cut from the remaining address. RecordingPath chains both
 * and keeps just the path. The escape pair protects ";" and "%" inside parameter values.
 */
#include "util/RecordingNameParts.h"

#include <cwctype>

namespace {

constexpr std::wstring_view kParameterKeys[] = {L"user", L"password", L"clear_cache", L"play_local"};
constexpr std::wstring_view kQuerySchemes[] = {L"http://", L"https://", L"ftp://"};

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Only the text is lowered, so prefixes must be given in lower case.
        if (std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(prefix[i])) return false;
    }
    return true;
}

// True when `rest` (the text after a "?") opens the player's parameter part.
bool OpensParameterPart(std::wstring_view rest) {
    if (rest.empty()) return true;
    for (std::wstring_view key : kParameterKeys) {
        if (!StartsWithNoCase(rest, key)) continue;
        // The key must end here, so "username=x" does not count as "user".
        if (rest.size() == key.size() || rest[key.size()] == L'=' || rest[key.size()] == L';') return true;
    }
    return false;
}

}  // namespace

RecordingNameParts SplitRecordingName(std::wstring_view name) {
    RecordingNameParts parts;
    // Tries each "?" in turn, since earlier ones may belong to the address: "clip?x=1?user=a"
    // splits into "clip?x=1" and "user=a".
    for (size_t question = name.find(L'?'); question != std::wstring_view::npos;
         question = name.find(L'?', question + 1)) {
        if (!OpensParameterPart(name.substr(question + 1))) continue;
        parts.address = name.substr(0, question);
        parts.parameters = name.substr(question + 1);
        parts.hasParameters = true;
        return parts;
    }
    parts.address = name;
    return parts;
}

AddressParts SplitAddressQuery(std::wstring_view address) {
    AddressParts parts;
    bool url = false;
    for (std::wstring_view scheme : kQuerySchemes) url = url || StartsWithNoCase(address, scheme);
    // Outside these schemes a "?" stays part of the path, as npos makes substr take the whole
    // address.
    const size_t question = url ? address.find(L'?') : std::wstring_view::npos;
    parts.path = address.substr(0, question);
    if (question != std::wstring_view::npos) {
        parts.query = address.substr(question + 1);
        parts.hasQuery = true;
    }
    return parts;
}

std::wstring RecordingPath(std::wstring_view name) { return SplitAddressQuery(SplitRecordingName(name).address).path; }

std::wstring EscapeParameterValue(std::wstring_view value) {
    std::wstring escaped;
    escaped.reserve(value.size());
    for (wchar_t c : value) {
        // Escaping "%" too keeps a literal "%3B" distinct: it becomes "%253B" and unescapes to
        // "%3B" again.
        if (c == L'%')
            escaped += L"%25";
        else if (c == L';')
            escaped += L"%3B";
        else
            escaped += c;
    }
    return escaped;
}

std::wstring UnescapeParameterValue(std::wstring_view value) {
    std::wstring plain;
    plain.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // Near the end substr returns fewer than three characters, so nothing matches and a stray
        // "%" is copied as it is.
        const std::wstring_view next = value.substr(i, 3);
        if (next == L"%25") {
            plain += L'%';
            i += 2;
        } else if (next == L"%3B" || next == L"%3b") {
            plain += L';';
            i += 2;
        } else {
            plain += value[i];
        }
    }
    return plain;
}
