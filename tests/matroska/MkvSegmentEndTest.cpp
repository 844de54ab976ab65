// Where a file's first bytes say its Segment ends: what tells a file cut
// short when no index lists its missing frames.
#include <gtest/gtest.h>

#include <optional>

#include "MkvBuilder.h"
#include "matroska/MkvElementIds.h"
#include "matroska/MkvSegmentEnd.h"

using namespace mkvtest;

namespace {

std::optional<std::uint64_t> EndOf(const Bytes& head) {
    return MkvDeclaredSegmentEnd(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
}

TEST(MkvSegmentEnd, AKnownSizeGivesTheEndAndAnythingElseGivesNone) {
    const Bytes header = EbmlHeader();
    const Bytes segment = Id(mkvid::ID_SEGMENT);
    // The Segment's body starts after its id and a size of 4 bytes.
    const Bytes fourByteSize = Bytes("\x10\x00\x30\x39", 4);  // 12345
    EXPECT_EQ(EndOf(header + segment + fourByteSize), header.size() + segment.size() + 4 + 12345);
    EXPECT_EQ(EndOf(header + segment + Vint(7) + Bytes(3, '\0')), header.size() + segment.size() + 1 + 7);
    // Unknown size (all ones), in one byte and in eight.
    EXPECT_EQ(EndOf(header + segment + Bytes("\xFF", 1)), std::nullopt);
    EXPECT_EQ(EndOf(header + segment + Bytes("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)), std::nullopt);
    // The first bytes stop inside the Segment's size, its id or the header.
    EXPECT_EQ(EndOf(header + segment + Bytes("\x10\x00", 2)), std::nullopt);
    EXPECT_EQ(EndOf(header + segment.substr(0, 2)), std::nullopt);
    EXPECT_EQ(EndOf(header.substr(0, header.size() - 1)), std::nullopt);
    // Not Matroska: another element first, or a size byte without a length marker.
    EXPECT_EQ(EndOf(segment + Vint(7)), std::nullopt);
    EXPECT_EQ(EndOf(header + segment + Bytes("\x00", 1)), std::nullopt);
    EXPECT_EQ(EndOf(Bytes()), std::nullopt);
}

}  // namespace
