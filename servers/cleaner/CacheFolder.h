// The download cache: the one folder tree the cleaner may delete in, and the
// folders of one clean-up, each opened once so that every later look and
// deletion goes through the folder itself, never through its path again.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

// $XDG_CACHE_HOME/Corvath/BrevantPlayer (default ~/.cache/...); empty when
// it cannot be determined.
std::string DownloadCacheFolder();

// Resolves `path` one name at a time from "/", following links by hand, and
// refuses it (false, with the reason in `why`) when a name on the way could
// have been put there or swapped by another user: every name must belong to
// the user or root, and a folder that others may write into must be sticky,
// so that only an entry's owner can rename or remove it. `resolved` is the
// path without links, "." or "..".
bool ResolveTrustedFolder(const std::string& path, std::string* resolved, std::string* why);

// A folder the cleaner may delete in: the user's own, and nobody else may
// add, rename or remove entries in it (group write only for the user's own
// group).
bool IsPrivateFolder(const struct stat& st, std::string* why);

struct OpenedFolder {
    std::string path;  // for the log and the search of open files; never used to reach the folder
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

// The folders of one clean-up, open for its whole run; the first is the one
// asked for. Closes them when destroyed.
class CacheFolderList {
public:
    CacheFolderList() = default;
    ~CacheFolderList();
    CacheFolderList(const CacheFolderList&) = delete;
    CacheFolderList& operator=(const CacheFolderList&) = delete;

    size_t size() const { return m_folders.size(); }
    const OpenedFolder& operator[](size_t i) const { return m_folders[i]; }
    // Takes the descriptor.
    void Add(OpenedFolder folder) { m_folders.push_back(std::move(folder)); }
    bool Contains(dev_t device, ino_t inode) const;
    // The download cache with every link resolved, set by OpenFolderInCache.
    std::string cacheRoot;

private:
    std::vector<OpenedFolder> m_folders;
};

// Opens `folder` when it is the download cache or lies inside it and every
// folder from the cache down to it is private; false with the reason in `why`.
// The cache is reached through a trusted path, the rest name by name from
// it without following a link, so a folder swapped for a link after this
// check is never entered.
bool OpenFolderInCache(const std::string& folder, CacheFolderList* folders, std::string* why);

// Opens the subfolder `name` of an opened folder without following a link;
// false with the reason in `why`.
bool OpenSubfolder(const OpenedFolder& parent, const std::string& name, OpenedFolder* folder, std::string* why);
