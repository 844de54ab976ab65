// Names of files on network shares: "\\server\share\dir\file".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace smb {

// True for a name that starts with two backslashes.
bool IsUncPath(std::string_view name);

// The share's address for the client library: "smb://server:port/share/dir/file"
// with the characters the address syntax reserves percent-encoded. Empty for
// a name without server, share and file, or with "." or ".." components.
std::string UncToUrl(std::string_view unc, uint16_t port);

// Port of the file service: the one set here, else the settings' value
// ([Network] SmbPort, for deployments and tests on another port), else 445.
// Libraries that only read share names (the indexer) take it from the
// settings; the source filter sets it each time it opens a share name.
void SetServerPort(uint16_t port);
uint16_t ServerPort();

}  // namespace smb
