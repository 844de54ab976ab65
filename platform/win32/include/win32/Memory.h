// Local heap blocks: texts and buffers that a call allocates and the caller
// releases with LocalFree.
#pragma once

#include "win32/Types.h"

constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// Fixed blocks only (the handle is the pointer); null on failure with
// ERROR_NOT_ENOUGH_MEMORY. Movable blocks (LMEM_MOVEABLE) are not supported.
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
// Returns null on success; null input is allowed.
HLOCAL LocalFree(HLOCAL hMem);
