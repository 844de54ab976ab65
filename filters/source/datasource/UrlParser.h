// Splitting the name of a network recording into server, port, object path,
// file name and the parameter items. The scheme is decided by the name's
// prefix, as the filter decides which source to create; nothing later in the
// name can change it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class NetworkScheme { None, Ftp, Http, Https, Unc };

struct ParsedNetworkName {
    NetworkScheme scheme = NetworkScheme::None;
    std::wstring host;
    std::wstring objectPath;  // URL: after the host's "/", up to "?"; UNC: the whole name up to "?"
    std::wstring fileName;    // last component of the object path
    std::vector<std::wstring> parameters;  // the ";"-separated items after "?"
    bool portGiven = false;
    uint16_t port = 0;
    bool valid = false;  // scheme, host, object path and a safe file name present, port in range
    // Why an invalid name is refused, in words for the user ("" when valid).
    std::wstring refusal;
};

// `defaultPort` is kept when the name gives none.
ParsedNetworkName ParseNetworkName(const std::wstring& name, uint16_t defaultPort);

// A file name taken from the network that may name a file in the cache
// folder: not empty, not "." or "..", without separators or control
// characters.
bool IsSafeCacheName(const std::wstring& name);
