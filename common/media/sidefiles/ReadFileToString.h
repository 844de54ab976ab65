// Reads a whole side file into a string as raw bytes (no line-end
// translation, so carriage returns reach the parsers unchanged).
#pragma once

#include <cstdint>
#include <string>

// Side files are small; anything larger than this is not a side file.
constexpr std::uint64_t kMaxSideFileBytes = 64ull * 1024 * 1024;

// False when the file cannot be opened or read, or is larger than `maxBytes`.
bool ReadFileToString(const std::string& path, std::string& out, std::uint64_t maxBytes = kMaxSideFileBytes);
