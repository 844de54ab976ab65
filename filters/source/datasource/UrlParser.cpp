/*
 * Splits the name of a network recording into scheme, host, port, object path and file name, and
 * decides whether the result can be used. A table of prefixes fixes the scheme, and the rest of
 * the address is then cut by rules that differ between shares and URLs. Host and file name pass
 * character checks at the end, and a failed check picks the refusal text. The work is done on the
 * text alone: no host is looked up and no file is opened.
 */
#include "datasource/UrlParser.h"

#include <cwchar>

#include "datasource/TextHelpers.h"
#include "util/RecordingNameParts.h"

namespace {

struct Prefix {
    const wchar_t* text;
    NetworkScheme scheme;
};

constexpr Prefix kPrefixes[] = {{L"ftp://", NetworkScheme::Ftp},
                                {L"http://", NetworkScheme::Http},
                                {L"https://", NetworkScheme::Https},
                                {L"\\\\", NetworkScheme::Unc}};

// An IPv6 literal keeps its brackets, so the host can go into a URL as it is.
bool ValidIpv6Literal(const std::wstring& host) {
    if (host.size() < 4 || host.front() != L'[' || host.back() != L']') return false;
    bool colon = false;
    for (size_t i = 1; i + 1 < host.size(); ++i) {
        const wchar_t c = host[i];
        const bool hex = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
        if (c == L':') colon = true;
        if (!hex && c != L':' && c != L'.') return false;
    }
    return colon;
}

bool ValidHost(const std::wstring& host) {
    if (host.empty()) return false;
    if (host.front() == L'[') return ValidIpv6Literal(host);
    for (wchar_t c : host) {
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                           c == L'.' || c == L'-' || c == L'_';
        if (!plain) return false;
    }
    return true;
}

}  // namespace

bool IsSafeCacheName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    for (wchar_t c : name) {
        // Both separators are refused whatever the scheme, so an accepted name is a single path
        // component.
        if (c < 0x20 || c == 0x7F || c == L'/' || c == L'\\') return false;
    }
    return true;
}

ParsedNetworkName ParseNetworkName(const std::wstring& name, uint16_t defaultPort) {
    ParsedNetworkName parsed;
    parsed.port = defaultPort;
    size_t prefixLength = 0;
    for (const Prefix& prefix : kPrefixes) {
        if (IgnoreCaseStartsWith(name, prefix.text)) {
            parsed.scheme = prefix.scheme;
            prefixLength = std::wcslen(prefix.text);
            break;
        }
    }
    // A name with none of the prefixes comes back with valid false, the default port and an empty
    // refusal.
    if (parsed.scheme == NetworkScheme::None) return parsed;

    const RecordingNameParts parts = SplitRecordingName(name);
    Tokenize(parts.parameters, L";", parsed.parameters);
    // The address's own query is sent with the recording's requests but names
    // no folder or file: the host, the object path and the file name (and so
    // every name in the cache) come from the address before it.
    const AddressParts address = SplitAddressQuery(parts.address);
    const std::wstring& namePart = address.path;
    parsed.query = address.query;

    bool portOk = true;
    if (parsed.scheme == NetworkScheme::Unc) {
        // For \\srv\share\a.kvz the host is "srv", from index 2 to the next backslash, while the
        // object path keeps the whole address.
        const size_t slash = namePart.find(L'\\', prefixLength);
        parsed.host = namePart.substr(prefixLength, slash == std::wstring::npos ? std::wstring::npos : slash - prefixLength);
        parsed.objectPath = namePart;
    } else {
        const size_t slash = namePart.find(L'/', prefixLength);
        std::wstring authority = namePart.substr(prefixLength, slash == std::wstring::npos ? std::wstring::npos
                                                                                           : slash - prefixLength);
        // Credentials in the address would be written wherever the address
        // goes (logs, the cache's records): they are refused, never used.
        if (authority.find(L'@') != std::wstring::npos)
            parsed.refusal = L"a user name or password in the address is refused, as it would be kept in the clear; "
                             L"give them as the user and password options instead";
        // The port's colon follows an IPv6 literal's closing bracket.
        const bool literal = !authority.empty() && authority.front() == L'[';
        // In "[::1]:8080" the search for the port's colon starts at the bracket, index 4, and
        // finds index 5, so the literal's own colons are passed over. A literal that is never
        // closed gets no port split and fails ValidHost as it stands.
        const size_t close = literal ? authority.find(L']') : 0;
        const size_t colon = close == std::wstring::npos ? close : authority.find(L':', close);
        if (colon != std::wstring::npos) {
            const std::wstring digits = authority.substr(colon + 1);
            unsigned long value = 0;
            // More than five digits are refused here, so a value that wraps in the loop below
            // cannot pass the range check. "host:" fails for its empty digits, "host:65536" for
            // its range, and "host:00080" gives 80.
            portOk = !digits.empty() && digits.size() <= 5;
            for (wchar_t c : digits) {
                if (c < L'0' || c > L'9') portOk = false;
                value = value * 10 + static_cast<unsigned long>(c - L'0');
            }
            portOk = portOk && value > 0 && value <= 65535;
            if (portOk) {
                parsed.port = static_cast<uint16_t>(value);
                parsed.portGiven = true;
            }
            // The port is cut off even when it is bad, so that the host is judged by itself.
            authority.resize(colon);
        }
        parsed.host = authority;
        if (slash != std::wstring::npos) parsed.objectPath = namePart.substr(slash + 1);
    }
    // An object path "a/b.kvz" gives "b.kvz". One that ends in a separator gives an empty file
    // name, which IsSafeCacheName refuses.
    const size_t last = parsed.objectPath.find_last_of(L"/\\");
    parsed.fileName = last == std::wstring::npos ? parsed.objectPath : parsed.objectPath.substr(last + 1);
    // An address with credentials is invalid here too: the "@" is left either in the host or among
    // the port's digits, and neither check accepts it.
    parsed.valid = portOk && ValidHost(parsed.host) && !parsed.objectPath.empty() && IsSafeCacheName(parsed.fileName);
    // The credentials' refusal says most; a valid name has none.
    if (parsed.refusal.empty() && !parsed.valid) {
        if (!portOk)
            parsed.refusal = L"the port in the address is not a number from 1 to 65535";
        else if (!ValidHost(parsed.host))
            parsed.refusal = L"the server name in the address is not valid";
        else if (parsed.objectPath.empty())
            parsed.refusal = L"the address names no file";
        else
            parsed.refusal = L"the file name in the address cannot be stored in the recording cache";
    }
    return parsed;
}
