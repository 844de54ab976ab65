// Registers the program's COM libraries, as the install does, or removes
// their registration before an uninstall: loads each library named and calls
// its DllRegisterServer, or with -u its DllUnregisterServer. Each library
// writes its own classes with its own path into the registration file of
// its folder, so what is registered is exactly what the loader found.
//
//   regsvr [-u] LIBRARY...
//
// Every library is tried; the exit status is 1 when one of them failed.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "com/Library.h"

namespace {

using EntryPoint = HRESULT (*)();

bool Apply(const std::filesystem::path& given, bool unregister) {
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(given, ec);
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    bpcom::CLibrary library;
    std::string error;
    if (ec || FAILED(library.Load(file, &error))) {
        std::fprintf(stderr, "regsvr: %s was not %s: the library could not be loaded (%s)\n", given.c_str(),
                     unregister ? "unregistered" : "registered", error.empty() ? "bad path" : error.c_str());
        return false;
    }
    auto call = reinterpret_cast<EntryPoint>(library.Symbol(entry));
    if (call == nullptr) {
        std::fprintf(stderr, "regsvr: %s was not %s: it has no %s\n", file.c_str(),
                     unregister ? "unregistered" : "registered", entry);
        return false;
    }
    const HRESULT hr = call();
    if (FAILED(hr)) {
        std::fprintf(stderr,
                     "regsvr: %s was not %s: %s failed with 0x%08lX (is the registration file in its folder "
                     "writable?)\n",
                     file.c_str(), unregister ? "unregistered" : "registered", entry,
                     static_cast<unsigned long>(static_cast<ULONG>(hr)));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool unregister = argc > 1 && std::string(argv[1]) == "-u";
    if (unregister) ++first;
    if (first >= argc) {
        std::fprintf(stderr, "usage: regsvr [-u] LIBRARY...\n");
        return 2;
    }
    bool ok = true;
    for (int i = first; i < argc; ++i) ok = Apply(argv[i], unregister) && ok;
    return ok ? 0 : 1;
}
