// The clean-up of the download cache: keep the files from the oldest on while
// they fit the byte budget, delete every later one, then delete the kept
// files that share their name (less the extension) with a deleted one.
#pragma once

#include "CacheFileEntry.h"
#include "win32/Errors.h"
#include "win32/Types.h"

struct CacheCleanupSettings {
    std::string folder;  // checked by the caller: exists and lies in the download cache
    bool includeSubdirectories = false;
    LONGLONG sizeLimit = 0;  // compared as an unsigned number
};

// Lists into `entries` (which the caller owns) and deletes; S_OK after a
// complete pass whatever was deleted. Deletion failures are logged.
HRESULT RunCacheCleanup(const CacheCleanupSettings& settings, CacheFileList& entries);

// Position of the first entry to delete: the entry whose size takes the
// running total above the limit; entries.size() when everything fits.
size_t FindCut(const CacheFileList& entries, ULONGLONG limit);
