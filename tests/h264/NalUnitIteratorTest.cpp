/*
 * Checks how CNalUnitIterator cuts a buffer into NAL units, both behind start codes and behind
 * length prefixes. Units runs the iterator to its end and collects type and bytes of each unit,
 * which the tests compare with literal lists. A prefix size of 0 stands for start codes and needs
 * FindStartCode before the first NextNalUnit.
 */
#include <gtest/gtest.h>

#include <vector>

#include "util/NalUnitIterator.h"

namespace {

struct Unit {
    unsigned type;
    std::vector<std::uint8_t> bytes;  // from the header byte on
    bool operator==(const Unit&) const = default;
};

std::vector<Unit> Units(const std::vector<std::uint8_t>& data, unsigned prefixSize) {
    CNalUnitIterator it;
    it.Data = data.data();
    it.Size = data.size();
    it.PrefixSize = prefixSize;
    // Length-prefixed data starts with a length at offset 0, so there is nothing to search for.
    if (prefixSize == 0 && !data.empty()) it.FindStartCode();
    std::vector<Unit> units;
    while (it.NextNalUnit()) {
        units.push_back({it.NalUnitType, std::vector<std::uint8_t>(data.begin() + it.UnitHeader,
                                                                   data.begin() + it.Position)});
        if (units.size() > data.size()) break;  // never loop forever
    }
    return units;
}

// UnitBegin is the offset of the start code, not of the header: the second unit's 0, 0, 1 begins
// at 6 and its header is at 9. 0x67 splits into forbidden bit 0, nal_ref_idc 3 and type 7.
TEST(NalUnitIterator, StartCodeUnitsEndWhereTheNextBegins) {
    std::vector<std::uint8_t> data = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    std::vector<Unit> expected = {{7, {0x67, 0x42}}, {8, {0x68, 0xCE}}, {5, {0x65, 0x88, 0x84, 0x00}}};
    EXPECT_EQ(Units(data, 0), expected);

    CNalUnitIterator it;
    it.Data = data.data();
    it.Size = data.size();
    ASSERT_TRUE(it.FindStartCode());
    ASSERT_TRUE(it.NextNalUnit());
    EXPECT_EQ(it.UnitBegin, 0u);
    EXPECT_EQ(it.NalRefIdc, 3u);
    EXPECT_EQ(it.ForbiddenZeroBit, 0u);
    ASSERT_TRUE(it.NextNalUnit());
    EXPECT_EQ(it.UnitBegin, 6u);
}

TEST(NalUnitIterator, LeadingJunkAndTrailingZerosAreSkipped) {
    std::vector<std::uint8_t> data = {0xAB, 0, 0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 0};
    // The junk byte and the surplus zero before the start code belong to no unit. The zeros at the
    // end stay in the last unit, as no start code follows them.
    EXPECT_EQ(Units(data, 0), (std::vector<Unit>{{9, {0x09, 0xF0, 0, 0, 0, 0}}}));
}

TEST(NalUnitIterator, LengthPrefixedUnits) {
    std::vector<std::uint8_t> data = {0, 0, 0, 2, 0x09, 0x10, 0, 0, 0, 1, 0x06};
    EXPECT_EQ(Units(data, 4), (std::vector<Unit>{{9, {0x09, 0x10}}, {6, {0x06}}}));
    // With a prefix size of 3 the same bytes yield no unit.
    EXPECT_TRUE(Units(data, 3).empty());
    std::vector<std::uint8_t> twoByte = {0, 1, 0x41, 0, 2, 0x01, 0xAA};
    EXPECT_EQ(Units(twoByte, 2), (std::vector<Unit>{{1, {0x41}}, {1, {0x01, 0xAA}}}));
    // An empty unit has no header: the byte after it is the next unit's
    // length (here 5), not an IDR slice.
    std::vector<std::uint8_t> empty = {0, 5, 0x65, 0x88, 0x84, 0, 0};
    EXPECT_EQ(Units(empty, 1), (std::vector<Unit>{{0, {}}, {5, {0x65, 0x88, 0x84, 0, 0}}}));
}

// A length is cut to the bytes that are left: 9 becomes 3. The largest 32-bit length checks that
// adding it to the position does not wrap.
TEST(NalUnitIterator, LengthBeyondTheBufferEndsAtTheEnd) {
    std::vector<std::uint8_t> data = {0, 0, 0, 9, 0x65, 0x01, 0x02};
    EXPECT_EQ(Units(data, 4), (std::vector<Unit>{{5, {0x65, 0x01, 0x02}}}));
    std::vector<std::uint8_t> huge = {0xFF, 0xFF, 0xFF, 0xFF, 0x65};
    EXPECT_EQ(Units(huge, 4), (std::vector<Unit>{{5, {0x65}}}));
}

TEST(NalUnitIterator, ShortAndEmptyBuffersYieldNothing) {
    std::vector<std::uint8_t> three = {0, 0, 1};
    CNalUnitIterator it;
    it.Data = three.data();
    it.Size = three.size();
    EXPECT_FALSE(it.FindStartCode());
    // A start code with no header byte behind it gives no unit, and NextNalUnit may still be
    // called after the failed search.
    EXPECT_FALSE(it.NextNalUnit());
    EXPECT_TRUE(Units({}, 0).empty());
    EXPECT_TRUE(Units({0, 0, 0, 0, 0, 0}, 0).empty());
    // A start code in the last four bytes frames no unit.
    EXPECT_TRUE(Units({0x11, 0x22, 0, 0, 1, 0x65}, 0).empty());
}

}  // namespace
