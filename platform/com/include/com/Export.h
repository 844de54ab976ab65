// The entry points every library of the system exports (C linkage, default
// visibility; everything else in a library stays hidden). A library defines
// the ones it serves with BP_COM_EXPORT:
//
//   BP_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) { ... }
#pragma once

#include "win32/Types.h"

#define BP_COM_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
using PFN_DllGetClassObject = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using PFN_DllCanUnloadNow = HRESULT (*)();
using PFN_DllRegisterServer = HRESULT (*)();
using PFN_DllUnregisterServer = HRESULT (*)();
using PFN_DllInstall = HRESULT (*)(BOOL bInstall, LPCWSTR pszCmdLine);
}
