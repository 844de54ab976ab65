// Frame-rate segments: which rate holds at a time, how segments move, and the
// frame grid that frame steps land on.
#include <gtest/gtest.h>

#include "FrameRateList.h"

using kvzparse::CFrameRateList;
using kvzparse::NextFrameStartOnGrid;

namespace {

constexpr std::int64_t kSecond = 10'000'000;

TEST(FrameRateList, LookupAcrossSegments) {
    CFrameRateList list;
    EXPECT_EQ(list.Lookup(0), -1);

    list.Add(0, 5 * kSecond);
    EXPECT_EQ(list.Lookup(0), 0) << "a single segment answers for any time";
    list.Add(-1, 0);
    EXPECT_EQ(list.Entries().size(), 1u);

    list.Clear();
    list.Add(4, 60 * kSecond);
    list.Add(0, 0);  // added out of order: sorted on insertion
    EXPECT_EQ(list.Lookup(599 * kSecond / 10), 0);
    EXPECT_EQ(list.Lookup(60 * kSecond), 4);
    EXPECT_EQ(list.Lookup(-1), -1);

    list.Add(0, 80 * kSecond);  // a later start of a known rate changes nothing
    EXPECT_EQ(list.Lookup(90 * kSecond), 4);
    list.Add(4, 30 * kSecond);
    EXPECT_EQ(list.Lookup(29 * kSecond), 0);
    EXPECT_EQ(list.Lookup(30 * kSecond), 4);
}

TEST(FrameRateList, MovedStartPassingAnotherSegmentKeepsOrder) {
    CFrameRateList list;
    list.Add(0, 0);
    list.Add(4, 60 * kSecond);
    list.Add(2, 90 * kSecond);
    list.Add(2, 30 * kSecond);  // now before the 60 s segment

    const auto entries = list.Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].rtStart, 0);
    EXPECT_EQ(entries[1].nRateIndex, 2);
    EXPECT_EQ(entries[2].nRateIndex, 4);
    EXPECT_EQ(list.Lookup(40 * kSecond), 2);
    EXPECT_EQ(list.Lookup(70 * kSecond), 4);
    EXPECT_EQ(list.Lookup(95 * kSecond), 4);
}

TEST(FrameRateList, NextFrameStartOnTheKeyFrameGrid) {
    struct Case {
        const char* name;
        std::int64_t t, d, keyFrame, next;
    };
    const Case cases[] = {
        {"grid from the key frame at 0.9 s", kSecond, 333'333, 9 * kSecond / 10, 10'333'332},
        {"key frame at t + d", kSecond, 333'333, kSecond + 333'333, kSecond + 333'333},
        {"key frame less than a frame back", kSecond, 400'000, kSecond + 100'000, kSecond + 100'000},
        {"no frame duration known", kSecond, 0, kSecond - 5, kSecond - 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NextFrameStartOnGrid(c.t, c.d, c.keyFrame - (c.t + c.d)), c.next) << c.name;
    }
}

}  // namespace
