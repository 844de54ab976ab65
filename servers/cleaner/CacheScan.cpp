/*
 * Walks the cache folders and lists the recording files in each, working through open descriptors.
 * Both walks read a folder with ListFolder, which examines each name without following links,
 * classifies it and sorts the result. GetSubDirectories hands each accepted descriptor to the
 * shared folder list, and CollectCacheFiles refers to a folder by its index there, so those
 * indexes must keep their meaning while the entries are in use. FolderScan remembers the paths
 * already taken, so the passes of the families can overlap without listing a file twice.
 */
#include "CacheScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "CacheNames.h"
#include "CleanerLog.h"

namespace {

// Each listed folder holds a descriptor for the whole run.
constexpr size_t kMaxFolders = 256;

enum class ItemKind { Folder, CacheFile, Other };

struct FolderItem {
    std::string name;
    ItemKind kind = ItemKind::Other;
    std::string whyNot;  // for Other: why it is no cache file
    struct statx sx {};
    // Mutable because the passes see the items as const. Several passes can meet the same item,
    // and it is logged once per scan.
    mutable bool reported = false;
};

std::int64_t Nanoseconds(const statx_timestamp& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

// The tests run in order and the first that fits gives the reason. whyNot is written only for
// Other. Folders return first, so neither their owner nor their link count matters here.
ItemKind Classify(const struct statx& sx, std::string* whyNot) {
    if (S_ISDIR(sx.stx_mode)) return ItemKind::Folder;
    if (S_ISLNK(sx.stx_mode)) *whyNot = "a symbolic link";
    else if (!S_ISREG(sx.stx_mode)) *whyNot = "not a regular file";
    else if (sx.stx_uid != geteuid()) *whyNot = "belongs to user " + std::to_string(sx.stx_uid);
    else if (sx.stx_nlink != 1) *whyNot = "has " + std::to_string(sx.stx_nlink) + " names (hard links)";
    else return ItemKind::CacheFile;
    return ItemKind::Other;
}

// The names in the folder in name order; false with errno set when it cannot be read.
bool ListFolder(const OpenedFolder& folder, std::vector<FolderItem>* items) {
    // A descriptor of its own: reading through the kept one would move its position.
    const int fd = openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // On success the stream owns fd and closedir releases it. On failure fd is still ours, and
    // close may overwrite the errno that the caller reads.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    // The birth time is only a request: a file system without one leaves STATX_BTIME out of
    // stx_mask, which Append checks.
    constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO | STATX_SIZE |
                                 STATX_MTIME | STATX_BTIME;
    while (dirent* d = readdir(dir)) {
        FolderItem item;
        item.name = d->d_name;
        if (item.name == "." || item.name == "..") continue;
        if (statx(folder.fd, d->d_name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kWanted, &item.sx) != 0) {
            // Gone since the folder was read: nothing to clean.
            if (errno == ENOENT) continue;
            FILE_LOG(LOG_DEBUG) << "CCacheUtil::CollectCacheFiles() - " << Printable(folder.path + "/" + item.name)
                                << " cannot be examined: " << std::strerror(errno);
            continue;
        }
        item.kind = Classify(item.sx, &item.whyNot);
        items->push_back(std::move(item));
    }
    closedir(dir);
    // Sorting by bytes gives the same listing order whatever order the file system returns.
    std::sort(items->begin(), items->end(), [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
    return true;
}

// The callers pass errno by value, so the logging calls made here cannot change the number being
// reported.
void LogListFailure(const char* where, const OpenedFolder& folder, int error) {
    FILE_LOG(LOG_DEBUG) << "CCacheUtil::" << where << " - FindFirstFile() FAILED with Error: "
                        << ErrorTextOf(Win32ErrorFromErrno(error)) << " (" << Printable(folder.path) << ": "
                        << std::strerror(error) << ")";
}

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

class FolderScan {
public:
    FolderScan(CacheFileList& entries, const CacheFolderList& folders, size_t index)
        : m_entries(entries), m_folder(folders[index]), m_index(index) {
        m_base = m_folder.path == "/" ? "/" : m_folder.path + "/";
        // Paths from earlier calls count as listed too. The comparison is exact, so names that
        // differ in case are separate files.
        for (const auto& entry : entries) m_listed.insert(entry->path);
    }

    bool List() { return ListFolder(m_folder, &m_items); }
    const std::vector<FolderItem>& Items() const { return m_items; }
    const std::string& Base() const { return m_base; }

    // Appends the item when it is a cache file not yet listed.
    void Append(const FolderItem& item) {
        if (item.kind == ItemKind::Folder) return;
        const std::string path = m_base + item.name;
        if (item.kind == ItemKind::Other) {
            if (!item.reported) {
                FILE_LOG(LOG_DEBUG) << "CCacheUtil::CollectCacheFiles() - " << Printable(path)
                                    << " left alone: " << item.whyNot;
            }
            item.reported = true;
            return;
        }
        if (!m_listed.insert(path).second) return;
        auto entry = std::make_unique<CacheFileEntry>();
        entry->path = path;
        entry->folder = m_index;
        entry->name = item.name;
        entry->device = makedev(item.sx.stx_dev_major, item.sx.stx_dev_minor);
        entry->inode = item.sx.stx_ino;
        entry->size = item.sx.stx_size;
        const std::int64_t modified = Nanoseconds(item.sx.stx_mtime);
        // A copied file can be born after its last change, so the earlier time counts: born at 500
        // s and modified at 100 s gives 100 s. Without a birth time the modification time stands
        // in.
        entry->creationTime =
            (item.sx.stx_mask & STATX_BTIME) ? std::min(Nanoseconds(item.sx.stx_btime), modified) : modified;
        // The folder index keeps equal names in different folders apart: x_head.mkv gets the group
        // 2/x in folder 2 and 3/x in folder 3.
        entry->group = std::to_string(m_index) + "/" + RecordingGroupOf(item.name);
        m_entries.push_back(std::move(entry));
    }

private:
    CacheFileList& m_entries;
    const OpenedFolder& m_folder;
    size_t m_index;
    std::string m_base;
    std::vector<FolderItem> m_items;
    std::set<std::string> m_listed;
};

}  // namespace

void GetSubDirectories(CacheFolderList& folders, size_t index) {
    std::vector<FolderItem> items;
    if (!ListFolder(folders[index], &items)) {
        // A folder removed since it was opened has nothing to list and is not worth a log line.
        if (errno != ENOENT) LogListFailure("GetSubDirectories()", folders[index], errno);
        return;
    }
    for (const FolderItem& item : items) {
        if (item.kind != ItemKind::Folder || item.name[0] == '.') continue;
        if (makedev(item.sx.stx_dev_major, item.sx.stx_dev_minor) != folders[index].device) {
            FILE_LOG(LOG_DEBUG) << "CCacheUtil::GetSubDirectories() - " << Printable(folders[index].path + "/" + item.name)
                                << " left alone: another file system is mounted there";
            continue;
        }
        // The limit covers the whole list, not one level. After this return the calling levels go
        // on with their loops and stop at the same check.
        if (folders.size() >= kMaxFolders) {
            FILE_LOG(LOG_DEBUG) << "CCacheUtil::GetSubDirectories() - more than " << kMaxFolders
                                << " folders, the rest left alone";
            return;
        }
        OpenedFolder sub;
        std::string why;
        if (!OpenSubfolder(folders[index], item.name, &sub, &why)) {
            FILE_LOG(LOG_DEBUG) << "CCacheUtil::GetSubDirectories() - folder left alone: " << why;
            continue;
        }
        // Device and inode identify a folder whatever path led to it, a bind mount for instance.
        // The duplicate's descriptor is closed here because the list does not receive it.
        if (folders.Contains(sub.device, sub.inode)) {
            close(sub.fd);
            continue;
        }
        folders.Add(std::move(sub));
        GetSubDirectories(folders, folders.size() - 1);
    }
}

void CollectCacheFiles(CacheFileList& entries, const CacheFolderList& folders, size_t index) {
    FolderScan scan(entries, folders, index);
    if (!scan.List()) {
        LogListFailure("CollectCacheFiles()", folders[index], errno);
        return;
    }
    const std::vector<FolderItem>& items = scan.Items();

    for (const Family& family : kFamilies) {
        // First level: the family's recordings.
        std::vector<std::string> recordings;
        for (const FolderItem& item : items) {
            // A matching name that is no cache file still goes to Append, which logs why it is
            // left alone, but it does not become a recording and so brings in no companions.
            if (item.kind == ItemKind::Folder || !EndsWithNoCase(item.name, family.extension) ||
                !family.nameTest(item.name))
                continue;
            // A recording already listed as another family's side file is not listed again.
            scan.Append(item);
            if (item.kind == ItemKind::CacheFile) recordings.push_back(item.name);
        }
        // Side files: the same name with any extension (the recording itself included).
        for (const std::string& recording : recordings) {
            // The dot belongs to the prefix: Show.kvz gives "Show.", which takes show.idx and
            // Show.xml.part but not Show2.idx or Show_head.mkv.
            std::string prefix = std::string(RemoveExtension(recording)) + ".";
            for (const FolderItem& item : items) {
                if (item.name.size() < prefix.size() || !EqualsNoCase(item.name.substr(0, prefix.size()), prefix))
                    continue;
                scan.Append(item);
            }
        }
        if (!family.partnerSuffix) continue;
        // Partner file: the name less its extension plus the family's suffix.
        for (const std::string& recording : recordings) {
            std::string partner = std::string(RemoveExtension(recording)) + family.partnerSuffix;
            // The length is in bytes with the folder included: 259 is still searched, 260 is not.
            if (scan.Base().size() + partner.size() >= kMaxPartnerPath) continue;
            // The loop goes on after a match, since names that differ only in case can exist side
            // by side.
            for (const FolderItem& item : items) {
                if (EqualsNoCase(item.name, partner)) scan.Append(item);
            }
        }
    }
}
