#include "ShareClient.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "smb/SmbFile.h"
#include "win32/Errors.h"

namespace smb {
namespace {

void GuestLogin(SMBCCTX*, const char*, const char*, char* workgroup, int workgroupLength, char* user, int userLength,
                char* password, int passwordLength) {
    if (workgroupLength > 0) workgroup[0] = '\0';
    if (userLength > 0) std::snprintf(user, static_cast<size_t>(userLength), "%s", "guest");
    if (passwordLength > 0) password[0] = '\0';
}

// Loaded on the first call that needs it, with one context made then and
// kept, so the library's per-context state is reachable to the end (the
// calls are serialised anyway). A library that cannot be loaded is tried and
// reported once.
struct Client {
    std::string libraryName = kSmbClientLibrary;
    bool tried = false;
    ClientCalls calls;
    DWORD error = ERROR_NOT_SUPPORTED;
};

struct Clients {
    std::mutex lock;
    Client current;
    // Clients replaced by UseSharedClientLibrary: files opened on them may
    // still be reading.
    std::vector<Client> retired;
};

Clients& TheClients() {
    static Clients* clients = new Clients();  // outlives every static user
    return *clients;
}

void LoadClient(Client& client) {
    client.tried = true;
    std::string why;
    std::unique_ptr<SmbClientApi> api = LoadSmbClientApi(client.libraryName, &why);
    if (!api) {
        std::fprintf(stderr, "smb: share client library %s not usable (%s); share names cannot be opened\n",
                     client.libraryName.c_str(), why.c_str());
        std::fflush(stderr);
        client.error = ERROR_NOT_SUPPORTED;
        return;
    }
    SMBCCTX* fresh = api->newContext();
    if (fresh == nullptr) {
        client.error = ERROR_NOT_ENOUGH_MEMORY;
        client.tried = false;  // a later call may find the memory
        return;
    }
    api->setDebug(fresh, 0);
    api->setOptionUseKerberos(fresh, 0);
    api->setOptionFallbackAfterKerberos(fresh, 1);
    api->setFunctionAuthDataWithContext(fresh, GuestLogin);
    if (api->initContext(fresh) == nullptr) {
        api->freeContext(fresh, 1);
        client.error = ERROR_NOT_ENOUGH_MEMORY;
        client.tried = false;
        return;
    }
    client.calls.api = api.release();  // kept with the library for the process
    client.calls.context = fresh;
}

}  // namespace

std::mutex& ClientLock() { return TheClients().lock; }

const ClientCalls* SharedClient(uint16_t port, DWORD* pdwError) {
    Client& client = TheClients().current;
    if (client.calls.context == nullptr && !client.tried) LoadClient(client);
    if (client.calls.context == nullptr) {
        *pdwError = client.error;
        return nullptr;
    }
    client.calls.api->setPort(client.calls.context, port);
    return &client.calls;
}

void UseSharedClientLibrary(const std::string& soname) {
    Clients& clients = TheClients();
    std::lock_guard lock(clients.lock);
    // The old library and its context stay loaded: files opened on them keep
    // working until they are closed.
    if (clients.current.calls.context != nullptr) clients.retired.push_back(clients.current);
    clients.current = Client{};
    clients.current.libraryName = soname;
}

}  // namespace smb
