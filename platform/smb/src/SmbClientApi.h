// The few entry points of the share client library that this layer calls,
// resolved from the library at run time. Programs then start without the
// library and its many dependencies; they are loaded when a share name is
// first used.
#pragma once

#include <libsmbclient.h>

#include <memory>
#include <string>

namespace smb {

struct SmbClientApi {
    decltype(&smbc_new_context) newContext = nullptr;
    decltype(&smbc_free_context) freeContext = nullptr;
    decltype(&smbc_init_context) initContext = nullptr;
    decltype(&smbc_setDebug) setDebug = nullptr;
    decltype(&smbc_setPort) setPort = nullptr;
    decltype(&smbc_setOptionUseKerberos) setOptionUseKerberos = nullptr;
    decltype(&smbc_setOptionFallbackAfterKerberos) setOptionFallbackAfterKerberos = nullptr;
    decltype(&smbc_setFunctionAuthDataWithContext) setFunctionAuthDataWithContext = nullptr;
    decltype(&smbc_getFunctionOpen) getFunctionOpen = nullptr;
    decltype(&smbc_getFunctionClose) getFunctionClose = nullptr;
    decltype(&smbc_getFunctionRead) getFunctionRead = nullptr;
    decltype(&smbc_getFunctionLseek) getFunctionLseek = nullptr;
    decltype(&smbc_getFunctionFstat) getFunctionFstat = nullptr;
    decltype(&smbc_getFunctionStat) getFunctionStat = nullptr;
};

// Loads the library named `soname` and resolves every entry point above.
// nullptr with *pWhy set when the library cannot be loaded or lacks one of
// them. A loaded library is never unloaded: its threads and per-context
// state outlive any one caller.
std::unique_ptr<SmbClientApi> LoadSmbClientApi(const std::string& soname, std::string* pWhy);

}  // namespace smb
