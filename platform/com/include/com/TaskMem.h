// Task memory: blocks handed across an interface and freed by the receiver.
// Every library's copy uses the C heap, so a block may be freed by any of them.
#pragma once

#include "win32/Types.h"

LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);
