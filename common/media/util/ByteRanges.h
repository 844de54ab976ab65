// Byte ranges of a file. What a reader still needs fetched and what a copy
// already holds are both kept as a union: in file order, none overlapping.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t End() const { return offset + length; }
    bool operator==(const ByteRange&) const = default;
};

// Sorts `ranges` by offset and joins those that overlap or touch.
inline void MergeByteRanges(std::vector<ByteRange>& ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
    std::vector<ByteRange> merged;
    for (const ByteRange& r : ranges) {
        if (!merged.empty() && r.offset <= merged.back().End()) {
            merged.back().length = std::max(merged.back().End(), r.End()) - merged.back().offset;
        } else {
            merged.push_back(r);
        }
    }
    ranges = std::move(merged);
}
