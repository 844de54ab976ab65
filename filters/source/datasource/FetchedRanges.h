// The parts of a network recording fetched before its download, each at its
// own offset in one local file (a sparse copy: holes between them), and which
// parts those are, so that nothing reads a hole as the recording's bytes.
// The container's reader decides which parts it needs; this only keeps them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/ByteRanges.h"

class CFetchedRanges {
public:
    using Range = ByteRange;

    CFetchedRanges() = default;
    ~CFetchedRanges();
    CFetchedRanges(const CFetchedRanges&) = delete;
    CFetchedRanges& operator=(const CFetchedRanges&) = delete;

    // Creates (or empties) the local file at `path` (UTF-8); false with the
    // system's words in `error`.
    bool Create(const std::string& path, std::string* error);
    // Stores `length` bytes of the file `fetched` (a range fetched alone) at
    // `offset`; false with what failed in `error`.
    bool Store(std::uint64_t offset, std::uint64_t length, const std::string& fetched, std::string* error);
    bool Holds(std::uint64_t offset, std::uint64_t length) const;
    // False unless every byte asked for is held.
    bool Read(std::uint64_t offset, void* buffer, std::uint64_t count) const;
    // Writes the held range [offset, offset + length) into a file of its own.
    bool CopyOut(std::uint64_t offset, std::uint64_t length, const std::string& path, std::string* error) const;
    // The ranges held, in file order, none touching another.
    const std::vector<Range>& Ranges() const { return m_ranges; }
    std::uint64_t BytesHeld() const;
    const std::string& Path() const { return m_path; }

private:
    void Add(Range range);

    std::string m_path;
    int m_fd = -1;
    std::vector<Range> m_ranges;
};
