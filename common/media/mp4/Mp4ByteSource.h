// Where the reader's bytes come from: a file on disk (read with positioned
// reads, never loaded whole) or a buffer in memory (tests, fuzzing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace mp4 {

class IMp4ByteSource {
public:
    virtual ~IMp4ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads up to n bytes at offset; returns how many arrived (fewer at the end
    // of the data or on a read error).
    virtual std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) = 0;
};

class CMp4FileSource : public IMp4ByteSource {
public:
    // Null when the file cannot be opened or measured.
    static std::unique_ptr<CMp4FileSource> Open(const std::string& path);
    ~CMp4FileSource() override;
    CMp4FileSource(const CMp4FileSource&) = delete;
    CMp4FileSource& operator=(const CMp4FileSource&) = delete;

    std::uint64_t Size() const override { return m_size; }
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) override;

private:
    struct Key {};

public:
    CMp4FileSource(Key, int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}

private:
    int m_fd;
    std::uint64_t m_size;
};

class CMp4MemorySource : public IMp4ByteSource {
public:
    explicit CMp4MemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes.begin(), bytes.end()) {}
    std::uint64_t Size() const override { return m_bytes.size(); }
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) override;

private:
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace mp4
