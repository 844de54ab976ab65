/*
 * Copies whole files between disk and memory in binary mode, so no byte is translated, and turns a
 * failed open, read or write into an exception.
 */
#include "kvz/FileIo.h"

#include <fstream>
#include <stdexcept>

namespace kvz {

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

void WriteWholeFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path.string());
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Flushing here brings out errors of buffered bytes, such as a full disk, that the destructor
    // would swallow.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void WriteTextFile(const std::filesystem::path& path, const std::string& text) {
    WriteWholeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace kvz
