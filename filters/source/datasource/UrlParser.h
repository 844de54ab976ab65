// Splitting the name of a network recording into server, port, object path,
// file name, the address's own query and the parameter items (where the
// address ends: util/RecordingNameParts.h). The scheme is decided by the name's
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
    std::wstring objectPath;  // URL: after the host's "/", up to its query; UNC: the whole address
    std::wstring fileName;    // last component of the object path
    // A URL's own query (after its "?", as given), sent with every request for
    // the recording itself; "" when it has none. A share name has none.
    std::wstring query;
    std::vector<std::wstring> parameters;  // the ";"-separated items of the parameter part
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
