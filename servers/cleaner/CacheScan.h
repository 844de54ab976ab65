// Listing the download cache: its subfolders and the recording files with
// their companions. Only regular files and real folders count; symbolic
// links are never followed or listed, whatever they are called.
#pragma once

#include "CacheFileEntry.h"

// Appends every subfolder below `folder` (depth first, skipping names that
// begin with "."), each followed at once by its own subfolders.
void GetSubDirectories(FolderList& folders, const std::string& folder);

// Appends the cache files of one folder (not of its subfolders): the
// recordings of the four families (KVZ, AVI, Matroska, MP4, in that order),
// each recording's side files (same name, any extension) and partner file.
// A path already listed is not listed again.
void CollectCacheFiles(CacheFileList& entries, const std::string& folder);

// Fills size and creation time of a regular file that is not a symbolic
// link; false for anything else. The creation time is the birth time where
// the file system records one; a modification time earlier than that (times
// carried over from elsewhere) counts as the creation time.
bool ReadCacheFile(const std::string& path, CacheFileEntry* entry);
