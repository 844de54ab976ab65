// The download cache: the one folder tree the cleaner may delete in.
#pragma once

#include <string>

// $XDG_CACHE_HOME/Corvath/BrevantPlayer (default ~/.cache/...); empty when
// it cannot be determined.
std::string DownloadCacheFolder();

// The folder with every link and ".." resolved, when it exists and is the
// download cache or lies inside it; false otherwise.
bool ResolveFolderInCache(const std::string& folder, std::string* resolved);
