// A new SAFEARRAY of VT_RECORD records of this library (FRAME_INFO,
// AVI_CHUNK_INFO), found through the library's own record descriptions.
// `method` names the caller in the log lines of a failure.
#pragma once

#include <cstddef>

#include "com/SafeArray.h"

HRESULT MakeRecordArray(REFGUID recordGuid, const void* records, size_t count, size_t recordSize, SAFEARRAY** ppsa,
                        const char* method);
