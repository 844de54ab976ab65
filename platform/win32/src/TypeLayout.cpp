// Records written to files and handed between libraries depend on these sizes.
#include "win32/Types.h"

static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(WORD) == 2 && sizeof(BYTE) == 1);
static_assert(sizeof(LONGLONG) == 8 && sizeof(REFERENCE_TIME) == 8 && sizeof(HRESULT) == 4);
static_assert(sizeof(GUID) == 16);
static_assert(sizeof(LARGE_INTEGER) == 8);
