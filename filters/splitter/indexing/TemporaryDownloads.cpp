/*
 * Resolves a path and the cache folder to canonical form and compares them component by component;
 * deletion goes ahead only after that test passes.
 */
#include "TemporaryDownloads.h"

#include <filesystem>
#include <system_error>

#include "log/FILELog.h"
#include "win32/KnownFolders.h"
#include "win32/Strings.h"

namespace splitterindexing {

namespace {

namespace fs = std::filesystem;

fs::path CanonicalOrEmpty(const std::wstring& file) {
    if (file.empty()) return {};
    std::error_code error;
    fs::path path = fs::weakly_canonical(fs::path(WideToUtf8(file)), error);
    return error ? fs::path() : path;
}

// Whole components are compared, so /cache2/a is not inside /cache, as a plain text prefix would
// suggest.
bool IsInside(const fs::path& file, const fs::path& folder) {
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (d->empty()) continue;  // a trailing separator
        if (f == file.end() || *f != *d) return false;
    }
    // The folder itself has no component left here, so it does not count as inside.
    return f != file.end();
}

}  // namespace

bool IsTemporaryDownload(const std::wstring& file) {
    const fs::path cache = CanonicalOrEmpty(GetRecordingCacheFolder());
    std::error_code error;
    if (cache.empty() || file.empty()) return false;
    const fs::path raw(WideToUtf8(file));
    // Checked on the path as given, since canonicalising follows links and would hide one.
    if (!fs::is_regular_file(fs::symlink_status(raw, error))) return false;
    const fs::path path = CanonicalOrEmpty(file);
    return !path.empty() && IsInside(path, cache);
}

bool DeleteTemporaryDownload(const std::wstring& file, const std::wstring& recording) {
    if (!IsTemporaryDownload(file)) return false;
    const fs::path target = CanonicalOrEmpty(file);
    // Canonical forms match even when the two paths are spelled differently.
    if (!recording.empty() && target == CanonicalOrEmpty(recording)) return false;
    std::error_code error;
    return fs::remove(target, error);
}

}  // namespace splitterindexing
