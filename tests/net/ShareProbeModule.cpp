// A library that opens share names as the filters and the indexer do: with
// its own copy of the share layer, loaded apart from the others.
#include "smb/SmbFile.h"
#include "smb/UncPath.h"

extern "C" __attribute__((visibility("default"))) void ProbeUseClientLibrary(const char* soname) {
    smb::UseClientLibrary(soname);
}

extern "C" __attribute__((visibility("default"))) DWORD ProbeAttributesError(const char* unc, uint16_t port) {
    smb::SetServerPort(port);
    DWORD error = 0;
    smb::GetAttributes(unc, &error);
    return error;
}
