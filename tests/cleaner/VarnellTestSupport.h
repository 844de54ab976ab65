// Loading Varnell.so from the build and creating its CacheUtil object.
#pragma once

#include <gtest/gtest.h>

#include "ICacheUtil.h"
#include "TestSupport.h"
#include "com/Bstr.h"
#include "com/Library.h"

namespace cleanertest {

inline std::filesystem::path VarnellPath() { return bptest::BinDir() / "Varnell.so"; }

// A new CacheUtil made through the library's class factory (the path the
// player takes when the class is not registered).
inline ICacheUtil* CreateCacheUtil() {
    ICacheUtil* util = nullptr;
    std::string error;
    HRESULT hr = bpcom::CreateInstanceFromLibrary(VarnellPath(), CLSID_CacheUtil, nullptr, IID_ICacheUtil,
                                                  reinterpret_cast<void**>(&util), &error);
    EXPECT_EQ(hr, S_OK) << error;
    return util;
}

using Bstr = bpcom::OwnedBstr;

}  // namespace cleanertest
