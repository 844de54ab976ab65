// Serves share names to the file calls of the Win32 layer (CreateFile,
// _wfopen, PathFileExists, ...) through this client. Each library that opens
// share names registers it once at load, since every library carries its own
// copy of that layer.
#pragma once

namespace smb {

void RegisterUncFiles();

}  // namespace smb
