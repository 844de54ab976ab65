// Creating objects: from a library file given by path, and by class id
// through the registration file (CoCreateInstance).
//
// Library paths must be absolute: a library is never looked up in the
// working folder or the loader's search path.
#pragma once

#include <filesystem>
#include <string>

#include "com/ClassFactory.h"
#include "com/Init.h"

// Built-in classes of this library first (see bpcom::RegisterInProcessClass),
// then the registration file. REGDB_E_CLASSNOTREG when nothing serves the class.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);

// Loads a library by absolute path (null for a relative path or a file that
// cannot be loaded). The handle is the loader's own, so symbol look-ups of the
// Win32 layer work on it. bAutoFree is ignored: nothing is unloaded behind
// the caller's back (CoFreeUnusedLibraries does nothing), since unloading a
// library while an object of it lives would crash; CoFreeLibrary lets go of
// one handle.
HINSTANCE CoLoadLibrary(LPOLESTR lpszLibName, BOOL bAutoFree);
void CoFreeLibrary(HINSTANCE hInst);
void CoFreeUnusedLibraries();

namespace bpcom {

// A loaded library, closed when the object goes.
class CLibrary {
public:
    CLibrary() = default;
    ~CLibrary();
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;

    // VFW_E_NOT_FOUND when the file does not exist, E_INVALIDARG for a
    // relative path, E_FAIL when the loader refuses it; `error` (optional)
    // then says why, with the full path.
    HRESULT Load(const std::filesystem::path& file, std::string* error = nullptr);
    void* Symbol(const char* name) const;
    bool IsLoaded() const { return m_handle != nullptr; }
    // Calls the library's DllGetClassObject; E_HANDLE when it has none.
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv, std::string* error = nullptr) const;
    // Calls DllCanUnloadNow (S_FALSE when the library does not export it).
    HRESULT CanUnloadNow() const;
    // Leaves the library loaded for the rest of the process.
    void Detach() { m_handle = nullptr; }

private:
    void* m_handle = nullptr;
    std::filesystem::path m_file;
};

// Loads the library (kept loaded for the rest of the process), gets its class
// object for `rclsid` and creates one instance.
HRESULT CreateInstanceFromLibrary(const std::filesystem::path& file, REFCLSID rclsid, LPUNKNOWN pUnkOuter, REFIID riid,
                                  void** ppv, std::string* error = nullptr);

// A class that this library's CoCreateInstance serves itself (e.g. the
// filter graph in the program); created like a class factory would.
using InProcessCreateFn = HRESULT (*)(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv);
void RegisterInProcessClass(REFCLSID rclsid, InProcessCreateFn create);

}  // namespace bpcom
