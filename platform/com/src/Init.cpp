/*
 * Counts initialisations per thread: S_OK when the count was zero, S_FALSE when nested, and extra
 * CoUninitialize calls change nothing.
 */
#include "com/Init.h"

#include "win32/ThreadLocal.h"

namespace {
BP_THREAD_LOCAL LONG t_initCount = 0;
}

HRESULT CoInitializeEx(LPVOID /*pvReserved*/, DWORD /*dwCoInit*/) { return t_initCount++ == 0 ? S_OK : S_FALSE; }

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    if (t_initCount > 0) --t_initCount;
}
