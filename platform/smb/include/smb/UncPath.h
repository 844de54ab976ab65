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

// Port of the file service (445 unless set, for deployments and tests).
void SetServerPort(uint16_t port);
uint16_t ServerPort();

}  // namespace smb
