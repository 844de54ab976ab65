// A C stream that closes itself.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

inline FilePtr OpenForReading(const std::string& path) { return FilePtr(std::fopen(path.c_str(), "rb")); }

inline bool SeekTo(std::FILE* f, long long pos) { return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0; }
