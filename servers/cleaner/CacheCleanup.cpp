/*
 * Trims the listed cache files to a byte budget. RunCacheCleanup gathers the entries and sorts
 * them oldest first, FindCut finds where the running total passes the limit, and the entries from
 * there on go to Deleter. A second pass then offers it the kept files whose stem matches a path
 * that really went. Deleter is built once the list is complete, because its constructor probes
 * each entry to learn which groups are in use, and both passes rely on that result.
 */
#include "CacheCleanup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "CacheNames.h"
#include "CacheScan.h"
#include "CleanerLog.h"
#include "OpenFiles.h"

namespace {

// Oldest first; at equal times the larger file first.
bool ComesFirst(const std::unique_ptr<CacheFileEntry>& a, const std::unique_ptr<CacheFileEntry>& b) {
    if (a->creationTime != b->creationTime) return a->creationTime < b->creationTime;
    // With sizes 90 and 10 at the same time and a limit of 95, the 90 is counted first and the 10
    // falls past the cut.
    return a->size > b->size;
}

void LogDeleteFailure(const std::string& path, DWORD error, const std::string& why) {
    FILE_LOG(LOG_DEBUG) << "CCacheUtil::PerformCleanup() - DeleteFile(" << Printable(path)
                        << ") FAILED with Error: " << ErrorTextOf(error) << " (" << why << ")";
}

// Points into the caller's entry list, which must outlive the Deleter.
struct BusyFile {
    const CacheFileEntry* entry;
    std::string why;
};

class Deleter {
public:
    Deleter(const CacheFolderList& folders, const CacheFileList& entries)
        : m_folders(folders), m_table(OpenFileTable::Scan(folders.cacheRoot)) {
        // A recording in use keeps its whole group: a download in progress
        // still reads its head, tail and side files, and a kept recording
        // without its records would pass for another.
        for (const auto& entry : entries) {
            DeletionHandle probe(m_folders[entry->folder].fd, entry->name, entry->device, entry->inode, m_table);
            // emplace leaves an existing group alone, so the log names the first busy file in
            // sorted order. Other states are left for Delete to meet.
            if (probe.state() == DeletionHandle::State::InUse)
                m_busyGroups.emplace(entry->group, BusyFile{entry.get(), probe.why()});
        }
    }

    // True when the file is gone now; every other outcome is logged.
    bool Delete(const CacheFileEntry& entry) {
        if (auto busy = m_busyGroups.find(entry.group); busy != m_busyGroups.end()) {
            const BusyFile& holder = busy->second;
            LogDeleteFailure(entry.path, ERROR_SHARING_VIOLATION,
                             holder.entry == &entry ? holder.why
                                                    : Printable(holder.entry->name) + " of the same recording is " +
                                                          holder.why);
            return false;
        }
        // Made anew with the listed device and inode, since the name may lead to another file
        // since the constructor's probe.
        DeletionHandle handle(m_folders[entry.folder].fd, entry.name, entry.device, entry.inode, m_table);
        switch (handle.state()) {
        case DeletionHandle::State::Ready:
            if (handle.Unlink()) return true;
            // A failed Unlink can also end in Replaced, which shares the message after the switch.
            if (handle.state() == DeletionHandle::State::Replaced) break;
            LogDeleteFailure(entry.path, Win32ErrorFromErrno(errno), std::strerror(errno));
            return false;
        case DeletionHandle::State::InUse:
            LogDeleteFailure(entry.path, ERROR_SHARING_VIOLATION, handle.why());
            return false;
        case DeletionHandle::State::Replaced:
            break;
        case DeletionHandle::State::Failed:
            LogDeleteFailure(entry.path, Win32ErrorFromErrno(handle.error()), std::strerror(handle.error()));
            return false;
        }
        LogDeleteFailure(entry.path, ERROR_ACCESS_DENIED, "it is not the file listed at the start of the clean-up");
        return false;
    }

private:
    const CacheFolderList& m_folders;
    OpenFileTable m_table;
    std::map<std::string, BusyFile> m_busyGroups;
};

}  // namespace

size_t FindCut(const CacheFileList& entries, ULONGLONG limit) {
    ULONGLONG total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        ULONGLONG size = entries[i]->size;
        // Saturate rather than wrap: a wrapped total would keep too much.
        total = size > ~ULONGLONG{0} - total ? ~ULONGLONG{0} : total + size;
        // A total equal to the limit still fits. Sizes 40, 30, 50 with a limit of 100 give 40, 70,
        // 120, so the result is 2.
        if (total > limit) return i;
    }
    return entries.size();
}

HRESULT RunCacheCleanup(const CacheCleanupSettings& settings, CacheFolderList& folders, CacheFileList& entries) {
    if (settings.includeSubdirectories) GetSubDirectories(folders, 0);
    for (size_t i = 0; i < folders.size(); ++i) CollectCacheFiles(entries, folders, i);

    std::stable_sort(entries.begin(), entries.end(), ComesFirst);
    if (entries.empty()) return S_OK;

    // A negative limit turns into a huge one: -1 becomes the largest value, and nothing is
    // deleted.
    const size_t cut = FindCut(entries, static_cast<ULONGLONG>(settings.sizeLimit));
    // Leaving here also spares the scan of open files that Deleter starts with.
    if (cut == entries.size()) return S_OK;

    Deleter deleter(folders, entries);
    std::vector<std::string> deleted;
    for (size_t i = cut; i < entries.size(); ++i) {
        // Only files really gone are recorded, so a refused deletion does not take its companions
        // along.
        if (deleter.Delete(*entries[i])) deleted.push_back(entries[i]->path);
    }
    // Companions of deleted files among the kept ones (an index or side file
    // is useless without its recording).
    for (size_t i = 0; i < cut; ++i) {
        const CacheFileEntry& entry = *entries[i];
        if (!MatchesDeletedFile(entry.path, deleted)) continue;
        struct stat st {};
        // A companion that has vanished meanwhile is skipped, which keeps a needless failure out
        // of the log.
        if (fstatat(folders[entry.folder].fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        deleter.Delete(entry);
    }
    return S_OK;
}
