/*
 * Serves local memory blocks from the C heap, so a block must go back through LocalFree or free().
 */
#include "win32/Memory.h"

#include <cstdlib>

#include "win32/Errors.h"
#include "win32/LastError.h"

#include "Unsupported.h"

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    if ((uFlags & ~LMEM_ZEROINIT) != 0) {
        win32::ReportUnsupported("LocalAlloc", "a movable or discardable block");
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // malloc(0) may return null, which callers would take for a failure.
    const SIZE_T size = uBytes == 0 ? 1 : uBytes;
    void* block = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
    if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}
