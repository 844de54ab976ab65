#include "CacheScan.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "CacheNames.h"
#include "CleanerLog.h"

namespace {

struct FolderItem {
    std::string name;
    bool isFolder = false;  // a real folder, not a link to one
};

// The names in `folder` in name order; false with errno set when it cannot be read.
bool ListFolder(const std::string& folder, std::vector<FolderItem>* items) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        items->push_back({std::move(name), S_ISDIR(st.st_mode)});
    }
    closedir(dir);
    std::sort(items->begin(), items->end(), [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
    return true;
}

std::string WithoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::int64_t Nanoseconds(const statx_timestamp& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

struct Family {
    const char* extension;
    bool (*nameTest)(std::string_view name);
    const char* partnerSuffix;  // null: no partner file
};

bool AnyName(std::string_view) { return true; }
bool MkvName(std::string_view name) { return EndsWithNoCase(name, ".mkv"); }
bool Mp4Name(std::string_view name) { return EndsWithNoCase(name, ".mp4"); }

constexpr Family kFamilies[] = {
    {".kvz", &AnyName, "-post.kvz"},
    {".avi", &IsCacheAviName, nullptr},
    {".mkv", &MkvName, "_head.mkv"},
    {".mp4", &Mp4Name, "_head.mp4"},
};

// Paths longer than this are not searched for a partner file.
constexpr size_t kMaxPartnerPath = 260;

// Appends `folder/name` when it is a regular file not yet listed.
void AppendIfNew(CacheFileList& entries, const std::string& folder, const std::string& name) {
    std::string path = folder + name;
    if (IsFileListed(entries, path)) return;
    auto entry = std::make_unique<CacheFileEntry>();
    entry->path = path;
    if (ReadCacheFile(path, entry.get())) entries.push_back(std::move(entry));
}

}  // namespace

bool ReadCacheFile(const std::string& path, CacheFileEntry* entry) {
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx) != 0)
        return false;
    if (!(sx.stx_mask & STATX_TYPE) || !S_ISREG(sx.stx_mode)) return false;
    entry->size = sx.stx_size;
    std::int64_t modified = Nanoseconds(sx.stx_mtime);
    entry->creationTime = (sx.stx_mask & STATX_BTIME) ? std::min(Nanoseconds(sx.stx_btime), modified) : modified;
    return true;
}

void GetSubDirectories(FolderList& folders, const std::string& folder) {
    std::vector<FolderItem> items;
    if (!ListFolder(folder, &items)) {
        if (errno != ENOENT) {
            DWORD error = Win32ErrorFromErrno(errno);
            FILE_LOG(LOG_DEBUG) << "CCacheUtil::GetSubDirectories() - FindFirstFile() FAILED with Error: "
                                << ErrorTextOf(error);
        }
        return;
    }
    const std::string base = WithoutTrailingSlash(folder);
    for (const FolderItem& item : items) {
        if (!item.isFolder || item.name[0] == '.') continue;
        std::string path = (base == "/" ? "" : base) + "/" + item.name;
        if (IsFolderListed(folders, path)) continue;
        folders.push_back(path);
        GetSubDirectories(folders, path);
    }
}

void CollectCacheFiles(CacheFileList& entries, const std::string& folder) {
    const std::string base = EndsWithNoCase(folder, "/") ? folder : folder + "/";
    std::vector<FolderItem> items;
    if (!ListFolder(base, &items)) return;

    for (const Family& family : kFamilies) {
        // First level: the family's recordings.
        std::vector<std::string> recordings;
        for (const FolderItem& item : items) {
            if (item.isFolder || !EndsWithNoCase(item.name, family.extension) || !family.nameTest(item.name)) continue;
            recordings.push_back(item.name);
            // A recording already listed as another family's side file is not listed again.
            AppendIfNew(entries, base, item.name);
        }
        // Side files: the same name with any extension (the recording itself included).
        for (const std::string& recording : recordings) {
            std::string prefix = std::string(RemoveExtension(recording)) + ".";
            for (const FolderItem& item : items) {
                if (item.isFolder || item.name.size() < prefix.size() || !EqualsNoCase(item.name.substr(0, prefix.size()), prefix))
                    continue;
                AppendIfNew(entries, base, item.name);
            }
        }
        if (!family.partnerSuffix) continue;
        // Partner file: the name less its extension plus the family's suffix.
        for (const std::string& recording : recordings) {
            std::string partner = std::string(RemoveExtension(recording)) + family.partnerSuffix;
            if (base.size() + partner.size() >= kMaxPartnerPath) continue;
            for (const FolderItem& item : items) {
                if (!item.isFolder && EqualsNoCase(item.name, partner)) AppendIfNew(entries, base, item.name);
            }
        }
    }
}
