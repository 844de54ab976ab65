// Where a Matroska file's header says its bytes end: the end of the Segment
// whose size the EBML header's follower declares. A file cut short (a copy or
// download that stopped early) ends before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The file's first bytes (`size` of them at `data`); none when they hold no
// EBML header followed by a Segment, or the Segment's size is unknown (a
// live recording's, all bits set).
std::optional<std::uint64_t> MkvDeclaredSegmentEnd(const std::uint8_t* data, std::size_t size);
