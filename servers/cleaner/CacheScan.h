// Listing the download cache: its subfolders and the recording files with
// their companions. Only the user's own regular files with one name count;
// symbolic links are never followed or listed, whatever they are called.
#pragma once

#include "CacheFileEntry.h"
#include "CacheFolder.h"

// Opens and appends every subfolder below folder `index` (depth first,
// skipping names that begin with "."), each followed at once by its own
// subfolders. A folder on another file system (something mounted into the
// cache) or not private to the user is not entered; a folder reached twice
// is listed once.
void GetSubDirectories(CacheFolderList& folders, size_t index);

// Appends the cache files of folder `index` (not of its subfolders): the
// recordings of the four families (KVZ, AVI, Matroska, MP4, in that order),
// each recording's side files (same name, any extension) and partner file.
// A path already listed is not listed again. A file of another user, with a
// second name (a hard link) or that is not a regular file is left out, and
// logged when its name would have listed it.
void CollectCacheFiles(CacheFileList& entries, const CacheFolderList& folders, size_t index);
