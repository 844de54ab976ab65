// One file found in the download cache.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CacheFileEntry {
    std::string path;            // folder, "/", name (file-system bytes, not re-encoded)
    std::uint64_t size = 0;      // bytes as the file system reports them (sparse files count in full)
    std::int64_t creationTime = 0;  // nanoseconds since 1970
};

// The clean-up owns its entries in one list that the scan appends to and the sort reorders.
using CacheFileList = std::vector<std::unique_ptr<CacheFileEntry>>;
using FolderList = std::vector<std::string>;
