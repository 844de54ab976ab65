#include "CacheFolder.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

std::string Canonical(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

}  // namespace

std::string DownloadCacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/Corvath/BrevantPlayer";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache/Corvath/BrevantPlayer";
    passwd* pw = getpwuid(getuid());
    if (pw && pw->pw_dir && pw->pw_dir[0] == '/') return std::string(pw->pw_dir) + "/.cache/Corvath/BrevantPlayer";
    return {};
}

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
