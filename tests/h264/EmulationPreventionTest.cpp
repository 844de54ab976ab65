/*
 * Checks that insertion puts a 3 after two zeros when the next byte is 3 or less, and that
 * stripping restores the input.
 */
#include <gtest/gtest.h>

#include <vector>

#include "h264/EmulationPrevention.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Strip(const Bytes& in) {
    Bytes out(in.size());
    std::size_t n = 0;
    EXPECT_EQ(StripEmulationPrevention(in.data(), in.size(), out.data(), &n), in.size());
    out.resize(n);
    return out;
}

Bytes Insert(const Bytes& in) {
    Bytes out(EmulationPreventionBound(in.size()));
    out.resize(InsertEmulationPrevention(out.data(), out.size(), in.data(), in.size()));
    return out;
}

TEST(EmulationPrevention, StripAndInsertCases) {
    struct Case {
        Bytes raw;
        Bytes escaped;
    };
    // An inserted 3 restarts the count of zeros, so five zeros get a 3 after the second and the
    // fourth.
    const Case cases[] = {
        {{0, 0, 1}, {0, 0, 3, 1}},
        {{0, 0, 4}, {0, 0, 4}},
        {{0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0}},
        {{0x25, 0, 0, 2, 0, 0, 3}, {0x25, 0, 0, 3, 2, 0, 0, 3, 3}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Insert(c.raw), c.escaped);
        EXPECT_EQ(Strip(c.escaped), c.raw);
    }
}

TEST(EmulationPrevention, InsertRefusesTooSmallOutput) {
    Bytes in = {0, 0, 0, 0};
    Bytes out(4);
    // Four zeros need five bytes: 0 0 3 0 0.
    EXPECT_EQ(InsertEmulationPrevention(out.data(), out.size(), in.data(), in.size()), 0u);
}

TEST(EmulationPrevention, WorstCaseFitsTheBound) {
    Bytes zeros(1000, 0);
    Bytes out = Insert(zeros);
    // One 3 follows each pair of zeros except the last, which has no byte after it: 1000 + 499.
    EXPECT_EQ(out.size(), 1499u);
    EXPECT_EQ(Strip(out), zeros);
}

}  // namespace
