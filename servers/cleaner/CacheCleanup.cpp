#include "CacheCleanup.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "CacheNames.h"
#include "CacheScan.h"
#include "CleanerLog.h"

namespace {

// Oldest first; at equal times the larger file first.
bool ComesFirst(const std::unique_ptr<CacheFileEntry>& a, const std::unique_ptr<CacheFileEntry>& b) {
    if (a->creationTime != b->creationTime) return a->creationTime < b->creationTime;
    return a->size > b->size;
}

// Deletes one listed file. Only a regular file is removed: an entry that was
// replaced by anything else since the scan (a link, a folder) stays.
bool DeleteCacheFile(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EACCES;
        return false;
    }
    return unlink(path.c_str()) == 0;
}

void LogDeleteFailure(const std::string& path) {
    DWORD error = Win32ErrorFromErrno(errno);
    FILE_LOG(LOG_DEBUG) << "CCacheUtil::PerformCleanup() - DeleteFile(" << path << ") FAILED with Error: "
                        << ErrorTextOf(error);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

size_t FindCut(const CacheFileList& entries, ULONGLONG limit) {
    ULONGLONG total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        ULONGLONG size = entries[i]->size;
        // Saturate rather than wrap: a wrapped total would keep too much.
        total = size > ~ULONGLONG{0} - total ? ~ULONGLONG{0} : total + size;
        if (total > limit) return i;
    }
    return entries.size();
}

HRESULT RunCacheCleanup(const CacheCleanupSettings& settings, CacheFileList& entries) {
    FolderList folders{settings.folder};
    if (settings.includeSubdirectories) GetSubDirectories(folders, settings.folder);
    for (const std::string& folder : folders) CollectCacheFiles(entries, folder);

    std::stable_sort(entries.begin(), entries.end(), ComesFirst);
    if (entries.empty()) return S_OK;

    const size_t cut = FindCut(entries, static_cast<ULONGLONG>(settings.sizeLimit));
    if (cut == entries.size()) return S_OK;

    std::vector<std::string> deleted;
    for (size_t i = cut; i < entries.size(); ++i) {
        const std::string& path = entries[i]->path;
        if (DeleteCacheFile(path)) deleted.push_back(path);
        else LogDeleteFailure(path);
    }
    // Companions of deleted files among the kept ones (an index or side file
    // is useless without its recording).
    for (size_t i = 0; i < cut; ++i) {
        const std::string& path = entries[i]->path;
        if (!FileExists(path) || !MatchesDeletedFile(path, deleted)) continue;
        if (!DeleteCacheFile(path)) LogDeleteFailure(path);
    }
    return S_OK;
}
