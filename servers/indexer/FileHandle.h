// A C stream that closes itself.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "win32/Files.h"
#include "win32/Strings.h"
#include "win32/UncFiles.h"

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a recording or side file for reading. Share names ("\\server\...")
// are read in place through the share client the library registers; local
// names go straight to the C library so their bytes are kept exactly.
inline std::FILE* OpenStreamForReading(const std::string& path) {
    if (win32::IsUncName(path)) return _wfopen(Utf8ToWide(path).c_str(), L"rb");
    return std::fopen(path.c_str(), "rb");
}

inline FilePtr OpenForReading(const std::string& path) { return FilePtr(OpenStreamForReading(path)); }

inline bool SeekTo(std::FILE* f, long long pos) { return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0; }
