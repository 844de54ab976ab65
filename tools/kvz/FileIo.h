// Whole-file reads and writes for the tools; both throw std::runtime_error
// with the path on failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kvz {

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, const uint8_t* data, size_t size);
void WriteTextFile(const std::filesystem::path& path, const std::string& text);

}  // namespace kvz
