/*
 * Decides which folder may be cleaned and opens it, so that later work can go through its
 * descriptor. OpenFolderInCache resolves the cache path with ResolveTrustedFolder, requires the
 * requested folder to be that root or lie below it, and then walks down from the opened root with
 * OpenSubfolder. FillIdentity checks each folder through its open descriptor and records its
 * device and inode. Only the last folder of the walk enters the CacheFolderList, which closes it
 * when destroyed; the ones before it are closed on the way.
 */
#include "CacheFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "CleanerLog.h"
#include "win32/KnownFolders.h"
#include "win32/Strings.h"

namespace {

// Links followed while resolving one path, as the kernel allows.
constexpr int kMaxLinks = 40;

// Empty names are dropped, so "/a//b/" gives "a" and "b", while "." and ".." are kept for the
// caller to interpret.
std::deque<std::string> SplitPath(const std::string& path) {
    std::deque<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) names.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return names;
}

bool OwnedByUserOrRoot(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

// Only the owner of an entry, its folder's owner or root may rename or
// remove it when the folder is sticky.
bool OthersMayReplaceEntries(const struct stat& folder) {
    const bool othersWrite = (folder.st_mode & S_IWOTH) != 0 ||
                             ((folder.st_mode & S_IWGRP) != 0 && folder.st_gid != getegid());
    // A folder of mode 1777 passes because it is sticky; the same folder with mode 0777 does not.
    return othersWrite && (folder.st_mode & S_ISVTX) == 0;
}

std::string SystemText(int error) { return std::strerror(error); }

// Looks at the descriptor, not the path, so the folder checked is the one that was opened. On
// failure the descriptor stays open and the caller closes it.
bool FillIdentity(OpenedFolder* folder, std::string* why) {
    struct stat st {};
    if (fstat(folder->fd, &st) != 0) {
        *why = Printable(folder->path) + ": " + SystemText(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = Printable(folder->path) + " is not a folder";
        return false;
    }
    // IsPrivateFolder gives only the end of the sentence; the path is put in front of it here.
    if (!IsPrivateFolder(st, why)) {
        *why = Printable(folder->path) + " " + *why;
        return false;
    }
    folder->device = st.st_dev;
    folder->inode = st.st_ino;
    return true;
}

}  // namespace

std::string DownloadCacheFolder() { return WideToUtf8(GetRecordingCacheFolder()); }

bool ResolveTrustedFolder(const std::string& path, std::string* resolved, std::string* why) {
    if (path.empty() || path[0] != '/') {
        *why = Printable(path) + " is not an absolute path";
        return false;
    }
    std::deque<std::string> names = SplitPath(path);
    std::string current;  // resolved so far; "" is "/"
    // Describes the folder `current` names, so every step that moves `current` must refresh it:
    // the write check below judges the next name by it.
    struct stat folder {};
    if (lstat("/", &folder) != 0 || !OwnedByUserOrRoot(folder)) {
        *why = "/ belongs to another user";
        return false;
    }
    // Counted over the whole path, not per name, so links that lead in a circle end at the 41st.
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            // `current` holds no links, so cutting its last name gives the real parent: "/a/b"
            // becomes "/a", and "/a" becomes "". At the root it stays "".
            current = current.substr(0, current.rfind('/'));
            if (lstat(current.empty() ? "/" : current.c_str(), &folder) != 0) {
                *why = Printable(current) + ": " + SystemText(errno);
                return false;
            }
            continue;
        }
        const std::string next = current + "/" + name;
        struct stat st {};
        if (lstat(next.c_str(), &st) != 0) {
            *why = Printable(next) + ": " + SystemText(errno);
            return false;
        }
        if (OthersMayReplaceEntries(folder)) {
            *why = Printable(current.empty() ? "/" : current) + " may be changed by other users";
            return false;
        }
        // Needed besides the folder check: in a sticky folder others cannot swap an entry, but
        // they can still create one of their own.
        if (!OwnedByUserOrRoot(st)) {
            *why = Printable(next) + " belongs to user " + std::to_string(st.st_uid);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) {
                *why = Printable(path) + ": too many links";
                return false;
            }
            std::string target(PATH_MAX, '\0');
            const ssize_t n = readlink(next.c_str(), target.data(), target.size());
            // readlink cuts a long target without an error, so a result that fills the buffer may
            // be incomplete and is refused.
            if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
                *why = Printable(next) + ": the link cannot be read";
                return false;
            }
            target.resize(static_cast<size_t>(n));
            std::deque<std::string> more = SplitPath(target);
            // The target's names go before those still waiting: in "/a/l/c" with l leading to
            // "x/y", the queue becomes x, y, c. A relative target continues from `current`, which
            // has not moved.
            names.insert(names.begin(), more.begin(), more.end());
            if (target[0] == '/') {
                current.clear();
                lstat("/", &folder);
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            *why = Printable(next) + " is not a folder";
            return false;
        }
        // Only real folders get this far, which keeps `current` free of links.
        current = next;
        folder = st;
    }
    *resolved = current.empty() ? "/" : current;
    return true;
}

bool IsPrivateFolder(const struct stat& st, std::string* why) {
    // Stricter than the check on the way down: a folder owned by root is refused here unless the
    // cleaner runs as root.
    if (st.st_uid != geteuid()) {
        *why = "belongs to user " + std::to_string(st.st_uid);
        return false;
    }
    // The sticky bit is no excuse here, since others could still add files to such a folder.
    if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != getegid())) {
        *why = "may be changed by other users";
        return false;
    }
    return true;
}

CacheFolderList::~CacheFolderList() {
    for (const OpenedFolder& folder : m_folders)
        if (folder.fd >= 0) close(folder.fd);
}

// Device and inode together identify a folder whatever path led to it.
bool CacheFolderList::Contains(dev_t device, ino_t inode) const {
    for (const OpenedFolder& folder : m_folders)
        if (folder.device == device && folder.inode == inode) return true;
    return false;
}

bool OpenSubfolder(const OpenedFolder& parent, const std::string& name, OpenedFolder* folder, std::string* why) {
    folder->path = (parent.path == "/" ? "" : parent.path) + "/" + name;
    // The open fails on a link or a plain file. On success the caller owns the descriptor and must
    // close it or hand it to a list.
    folder->fd = openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder->fd < 0) {
        *why = Printable(folder->path) + ": " + SystemText(errno);
        return false;
    }
    if (!FillIdentity(folder, why)) {
        close(folder->fd);
        // Reset so that nobody closes the same number again.
        folder->fd = -1;
        return false;
    }
    return true;
}

bool OpenFolderInCache(const std::string& folder, CacheFolderList* folders, std::string* why) {
    const std::string cache = DownloadCacheFolder();
    if (cache.empty()) {
        *why = "there is no download cache folder";
        return false;
    }
    std::string root;
    if (!ResolveTrustedFolder(cache, &root, why)) return false;

    char buffer[PATH_MAX];
    // Serves the comparison and supplies the names to walk; the folder itself is opened step by
    // step below.
    if (!realpath(folder.c_str(), buffer)) {
        *why = Printable(folder) + ": " + SystemText(errno);
        return false;
    }
    const std::string target = buffer;
    // The slash is part of the comparison, so with the root "/c/player" the folder "/c/player2" is
    // refused.
    if (target != root && target.compare(0, root.size() + 1, root + "/") != 0) {
        *why = Printable(folder) + " is not in the download cache " + Printable(root);
        return false;
    }

    OpenedFolder current;
    current.path = root;
    current.fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (current.fd < 0) {
        *why = Printable(root) + ": " + SystemText(errno);
        return false;
    }
    if (!FillIdentity(&current, why)) {
        close(current.fd);
        return false;
    }
    // Down from the cache to the folder asked for, name by name.
    for (const std::string& name : SplitPath(target.substr(root.size()))) {
        OpenedFolder next;
        const bool opened = OpenSubfolder(current, name, &next, why);
        // The parent was needed only for openat, so it is closed whether or not the child opened.
        close(current.fd);
        if (!opened) return false;
        current = std::move(next);
    }
    // Reached only on success, so a failed call leaves the list as it was.
    folders->cacheRoot = root;
    folders->Add(std::move(current));
    return true;
}
