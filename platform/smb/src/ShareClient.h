// The share client library as the whole process uses it. Its state is
// process-wide (one copy however many of our libraries call it) and not safe
// for calls from two threads at once, even on different contexts, so this
// lock and the one context live in one shared library that every library
// opening share names links: a copy per library would give each its own lock
// while they all call into the one client.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "SmbClientApi.h"
#include "win32/Types.h"

#define BP_SHARE_CLIENT_EXPORT __attribute__((visibility("default")))

namespace smb {

struct ClientCalls {
    const SmbClientApi* api = nullptr;
    SMBCCTX* context = nullptr;
};

// Held around every call into the client library, in any of our libraries.
BP_SHARE_CLIENT_EXPORT std::mutex& ClientLock();

// The loaded client with its context aimed at `port`, or nullptr with
// *pdwError. Loads the library on first use. Call with ClientLock() held.
BP_SHARE_CLIENT_EXPORT const ClientCalls* SharedClient(uint16_t port, DWORD* pdwError);

// See UseClientLibrary in SmbFile.h; takes ClientLock() itself.
BP_SHARE_CLIENT_EXPORT void UseSharedClientLibrary(const std::string& soname);

}  // namespace smb
