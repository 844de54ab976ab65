/*
 * Checks the text and number helpers on fixed inputs, mostly at their edges: lengths that differ,
 * empty text, rounding and zero operands. The tests share no state.
 */
#include "util/StringHelpers.h"

#include <gtest/gtest.h>

namespace {

TEST(StringHelpers, CaseInsensitiveComparisons) {
    EXPECT_TRUE(EqualsNoCase("TRUE", "true"));
    EXPECT_FALSE(EqualsNoCase("true", "truee"));
    EXPECT_TRUE(EndsWithNoCase("CAM_190422_093015.MP4", ".mp4"));
    EXPECT_FALSE(EndsWithNoCase("mp4", ".mp4"));
    EXPECT_TRUE(StartsWithNoCase("VIDEO track", "video"));
    EXPECT_FALSE(StartsWithNoCase("vide", "video"));  // text shorter than the prefix
}

TEST(StringHelpers, IsNumericNeedsTheWholeText) {
    EXPECT_TRUE(IsNumeric("190422"));
    EXPECT_TRUE(IsNumeric("-1.5"));
    // Empty text counts as numeric, so a caller that needs a digit must check for emptiness
    // itself.
    EXPECT_TRUE(IsNumeric(""));
    EXPECT_FALSE(IsNumeric("12ab"));
    EXPECT_FALSE(IsNumeric("12 "));
    EXPECT_FALSE(IsNumeric("ab"));
}

TEST(StringHelpers, FormatDuration) {
    // The unit is 100 ns: 36615000000 / 10000000 = 3661.5 s, which is 1 h 1 min 1.5 s.
    EXPECT_EQ(FormatDuration(36615000000LL), "01:01:01.500");
    EXPECT_EQ(FormatDuration(0), "00:00:00.000");
    EXPECT_EQ(FormatDuration(599990000LL), "00:00:59.999");
    // A time a hair short of a whole minute or hour rounds up into it: the
    // seconds never read 60.
    EXPECT_EQ(FormatDuration(599996000LL), "00:01:00.000");
    EXPECT_EQ(FormatDuration(35999999999LL), "01:00:00.000");
    // Rounding is to the nearest millisecond: 0.4 ms over the hour is dropped, while 0.5 ms below
    // goes up.
    EXPECT_EQ(FormatDuration(36000004000LL), "01:00:00.000");
    EXPECT_EQ(FormatDuration(36000005000LL), "01:00:00.001");
}

TEST(StringHelpers, ReduceFraction) {
    struct Case {
        DWORD num, den, wantNum, wantDen;
    };
    // A zero on either side leaves both numbers as they were, so 0/5 does not become 0/1.
    const Case cases[] = {
        {1000000000, 40000000, 25, 1},
        {1000000000, 33366666, 500000000, 16683333},
        {0, 5, 0, 5},
        {7, 0, 7, 0},
        {4294967295u, 4294967295u, 1, 1},
    };
    for (const auto& c : cases) {
        DWORD num = c.num, den = c.den;
        ReduceFraction(num, den);
        EXPECT_EQ(num, c.wantNum) << c.num << "/" << c.den;
        EXPECT_EQ(den, c.wantDen) << c.num << "/" << c.den;
    }
}

}  // namespace
