// One file found in the download cache.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CacheFileEntry {
    std::string path;            // folder, "/", name (file-system bytes, not re-encoded); for the log
    size_t folder = 0;           // the opened folder it lies in (CacheFolderList)
    std::string name;            // its name there, through which it is deleted
    dev_t device = 0;            // the file as it was listed: a name that names another
    ino_t inode = 0;             // file by the time of the deletion is left alone
    std::uint64_t size = 0;      // bytes as the file system reports them (sparse files count in full)
    std::int64_t creationTime = 0;  // nanoseconds since 1970
    // The recording whose scan listed it (its folder and name less the
    // extension, lowered): a recording and its side and partner files are
    // one group, and a group with a file in use is left whole.
    std::string group;
};

// The clean-up owns its entries in one list that the scan appends to and the sort reorders.
using CacheFileList = std::vector<std::unique_ptr<CacheFileEntry>>;
