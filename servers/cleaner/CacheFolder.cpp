#include "CacheFolder.h"

#include <climits>
#include <cstdlib>

#include "win32/KnownFolders.h"
#include "win32/Strings.h"

namespace {

std::string Canonical(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

}  // namespace

std::string DownloadCacheFolder() { return WideToUtf8(GetRecordingCacheFolder()); }

bool ResolveFolderInCache(const std::string& folder, std::string* resolved) {
    std::string cache = DownloadCacheFolder();
    if (cache.empty() || folder.empty()) return false;
    std::string root = Canonical(cache);
    std::string target = Canonical(folder);
    if (root.empty() || target.empty()) return false;
    if (target != root && target.compare(0, root.size() + 1, root + "/") != 0) return false;
    *resolved = target;
    return true;
}
