// The clean-up of the download cache: keep the files from the oldest on while
// they fit the byte budget, delete every later one, then delete the kept
// files that share their name (less the extension) with a deleted one. A
// recording in use (open here or in another process) is left whole, with
// every file of its group.
#pragma once

#include "CacheFileEntry.h"
#include "CacheFolder.h"
#include "win32/Errors.h"
#include "win32/Types.h"

struct CacheCleanupSettings {
    bool includeSubdirectories = false;
    LONGLONG sizeLimit = 0;  // compared as an unsigned number
};

// Lists the folder opened first in `folders` (and its subfolders on request)
// into `entries` (which the caller owns) and deletes; S_OK after a complete
// pass whatever was deleted. Every file left against the rule is logged
// with the reason.
HRESULT RunCacheCleanup(const CacheCleanupSettings& settings, CacheFolderList& folders, CacheFileList& entries);

// Position of the first entry to delete: the entry whose size takes the
// running total above the limit; entries.size() when everything fits.
size_t FindCut(const CacheFileList& entries, ULONGLONG limit);
