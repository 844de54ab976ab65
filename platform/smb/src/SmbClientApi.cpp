/*
 * Opens the share client library by name at run time and fills a table with its entry points. The
 * loader calls Resolve for one symbol after another and stops at the first miss, so a caller gets
 * either a complete table or nullptr with the reason in *pWhy. The library handle is not stored in
 * the table, so nothing can unload the library after a success.
 */
#include "SmbClientApi.h"

#include <dlfcn.h>

namespace smb {
namespace {

// Fn is deduced from the field being filled, and the cast gives the symbol that type unchecked, so
// the name string must belong to the same function as the field.
template <typename Fn>
bool Resolve(void* library, const char* name, Fn* target, std::string* pWhy) {
    dlerror();
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        *pWhy = std::string("it has no ") + name;
        return false;
    }
    *target = reinterpret_cast<Fn>(symbol);
    return true;
}

}  // namespace

std::unique_ptr<SmbClientApi> LoadSmbClientApi(const std::string& soname, std::string* pWhy) {
    // RTLD_NOW makes unresolved functions fail here instead of in a later call; RTLD_LOCAL keeps
    // the library's symbols from satisfying lookups by libraries loaded afterwards.
    void* library = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        *pWhy = why != nullptr ? why : "it could not be loaded";
        return nullptr;
    }
    auto api = std::make_unique<SmbClientApi>();
    const bool complete =
        Resolve(library, "smbc_new_context", &api->newContext, pWhy) &&
        Resolve(library, "smbc_free_context", &api->freeContext, pWhy) &&
        Resolve(library, "smbc_init_context", &api->initContext, pWhy) &&
        Resolve(library, "smbc_setDebug", &api->setDebug, pWhy) &&
        Resolve(library, "smbc_setPort", &api->setPort, pWhy) &&
        Resolve(library, "smbc_setOptionUseKerberos", &api->setOptionUseKerberos, pWhy) &&
        Resolve(library, "smbc_setOptionFallbackAfterKerberos", &api->setOptionFallbackAfterKerberos, pWhy) &&
        Resolve(library, "smbc_setFunctionAuthDataWithContext", &api->setFunctionAuthDataWithContext, pWhy) &&
        Resolve(library, "smbc_getFunctionOpen", &api->getFunctionOpen, pWhy) &&
        Resolve(library, "smbc_getFunctionClose", &api->getFunctionClose, pWhy) &&
        Resolve(library, "smbc_getFunctionRead", &api->getFunctionRead, pWhy) &&
        Resolve(library, "smbc_getFunctionLseek", &api->getFunctionLseek, pWhy) &&
        Resolve(library, "smbc_getFunctionFstat", &api->getFunctionFstat, pWhy) &&
        Resolve(library, "smbc_getFunctionStat", &api->getFunctionStat, pWhy);
    if (!complete) {
        // Nothing of it was called; a library that is not the share client
        // (or a different version of it) is let go again.
        dlclose(library);
        return nullptr;
    }
    return api;
}

}  // namespace smb
