/*
 * Answers the indexer's questions about file names and files, and turns mode numbers and error
 * codes into text. Names are cut at the extension's dot, and a companion file is found by swapping
 * the extension and then looking for the file that name stands for. Sizes and existence go through
 * one function, which opens share names and uses stat for local ones. The functions keep no state
 * between calls.
 */
#include "IndexerUtil.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include "FileHandle.h"
#include "IndexBuilder.h"
#include "log/ErrorText.h"
#include "win32/KnownFolders.h"
#include "win32/Memory.h"
#include "util/CaseBlindFile.h"
#include "win32/Strings.h"

// The position in the table is the mode's number, so a new mode needs its name at its own index
// and the bound below raised with it. 13 is the undefined mode; a number outside 0 to 13 gets a
// different name.
const char* IdxVideoModeName(int mode) {
    static const char* const kNames[] = {
        "IDX_KVZ_VIDEO_MODE",        "IDX_KVZ_HD_VIDEO_MODE",    "IDX_RUROV2_VIDEO_MODE",  "IDX_RUROV3_SD_VIDEO_MODE",
        "IDX_RUROV3_HD_VIDEO_MODE",  "IDX_RUROV4_SD_VIDEO_MODE", "IDX_RUROV4_HD_VIDEO_MODE",
        "IDX_RUROV4_FHD_VIDEO_MODE", "IDX_ZRT3_SD_VIDEO_MODE",   "IDX_ZRT3_HD_VIDEO_MODE", "IDX_MP4_SD_VIDEO_MODE",
        "IDX_MP4_HD_VIDEO_MODE",     "IDX_MP4_FHD_VIDEO_MODE",   "IDX_UNDEF_VIDEO_MODE"};
    if (mode < 0 || mode > 13) return "IDX_UNKNOWN_VIDEO_MODE";
    return kNames[mode];
}

namespace {
// A share file's size, measured through the share client the library
// registers; the stat below would look for a local file of that name.
bool ShareFileSize(const std::string& path, LONGLONG* pSize) {
    FilePtr file = OpenForReading(path);
    if (!file || fseeko(file.get(), 0, SEEK_END) != 0) return false;
    const off_t size = ftello(file.get());
    // ftello reports failure as -1; the caller's size is written only on success.
    if (size < 0) return false;
    *pSize = static_cast<LONGLONG>(size);
    return true;
}
}  // namespace

// Existing means that a size can be had: an empty file counts, a local folder does not.
bool FileExists(const std::string& path) {
    LONGLONG size = 0;
    return FileSize(path, &size);
}

bool FileSize(const std::string& path, LONGLONG* pSize) {
    if (win32::IsUncName(path)) return ShareFileSize(path, pSize);
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *pSize = static_cast<LONGLONG>(st.st_size);
    return true;
}

namespace {
// Position of the extension's dot, or npos; a dot in a folder name or a leading dot does not count.
// Share names separate their folders with either slash; on a local name a
// backslash is an ordinary character of the file name.
size_t ExtensionDot(const std::string& path) {
    size_t slash = path.find_last_of(win32::IsUncName(path) ? "/\\" : "/");
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.find_last_of('.');
    // With "/a/REC.kvz" the name starts at 3 and the dot is at 6, so it counts. With "/a.b/REC"
    // the dot at 2 lies before the name at 5, and in ".kvz" both are 0, so neither has an
    // extension.
    if (dot == std::string::npos || dot <= nameStart) return std::string::npos;
    return dot;
}
}  // namespace

// Only the last extension goes: "REC.kvz.idx" becomes "REC.kvz".
std::string RemoveExtension(const std::string& path) {
    size_t dot = ExtensionDot(path);
    return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string ReplaceExtension(const std::string& path, const std::string& ext) { return RemoveExtension(path) + ext; }

std::string ExistingFileNamed(const std::string& path) {
    if (path.empty() || win32::IsUncName(path) || FileExists(path)) return path;
    return FileNamedIgnoringCase(path);
}

std::string CompanionFile(const std::string& path, const std::string& ext) {
    return ExistingFileNamed(ReplaceExtension(path, ext));
}

std::string ExtensionOf(const std::string& path) {
    size_t dot = ExtensionDot(path);
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

bool IsInDownloadCache(const std::string& path) {
    std::string cache = WideToUtf8(GetRecordingCacheFolder());
    if (cache.empty()) return false;
    char resolvedCache[PATH_MAX];
    char resolvedFile[PATH_MAX];
    // Links and ".." are resolved on both sides so that the texts can be compared; a path that
    // does not exist gives false.
    if (!realpath(cache.c_str(), resolvedCache) || !realpath(path.c_str(), resolvedFile)) return false;
    // The closing slash keeps a neighbour such as "/cache2/REC.kvz" from passing as inside
    // "/cache".
    std::string folder = std::string(resolvedCache) + "/";
    return std::string(resolvedFile).rfind(folder, 0) == 0;
}

// Refuses a name that carries an index extension other than `own`; names with other extensions
// pass. "REC.IDX1" passes for ".idx1" but not for ".idx" or null. `own` is compared exactly, so it
// must be in lower case.
bool IndexFileNamedFor(const std::string& name, const char* own) {
    for (const char* extension : {".idx", ".idx1", ".idx2"})
        if (EndsWithNoCase(name, extension)) return own && std::string(extension) == own;
    return true;
}

std::string ErrorTextOf(DWORD error) {
    LPSTR text = GetErrorText(error);
    std::string result = text ? text : "";
    // The text is copied before its buffer is released; LocalFree accepts null, which is the case
    // when no text was found.
    LocalFree(text);
    return result;
}
