// Player mode and frame-size class of each video mode.
#include <gtest/gtest.h>

#include "PlayerModes.h"

namespace {

using playerui::PlayerModeFor;
using playerui::SizeClassFor;

// Walks a table of the video mode numbers 0 to 12 and checks both conversions for each:
// PlayerModeFor must give the streaming column for TRUE and the local one for FALSE, and
// SizeClassFor the frame-size class. Modes 0 and 1 have the same player mode either way. Numbers
// without a row must give BREVANT_MODE_UNDEF and -1.
TEST(PlayerModes, EachVideoModeGivesItsPlayerModeAndSizeClass) {
    struct Row {
        int video;
        BREVANT_MODE streaming;
        BREVANT_MODE local;
        int sizeClass;
    };
    const Row rows[] = {
        {0, KVZ_MODE, KVZ_MODE, 0},
        {1, KVZ_HD_MODE, KVZ_HD_MODE, 2},
        {2, STREAMING_RUROV2_MODE, NON_STREAMING_RUROV2_MODE, 0},
        {3, STREAMING_RUROV3_SD_MODE, NON_STREAMING_RUROV3_SD_MODE, 1},
        {4, STREAMING_RUROV3_HD_MODE, NON_STREAMING_RUROV3_HD_MODE, 2},
        {5, STREAMING_RUROV4_SD_MODE, NON_STREAMING_RUROV4_SD_MODE, 1},
        {6, STREAMING_RUROV4_HD_MODE, NON_STREAMING_RUROV4_HD_MODE, 2},
        {7, STREAMING_RUROV4_FHD_MODE, NON_STREAMING_RUROV4_FHD_MODE, 3},
        {8, STREAMING_ZRT3_SD_MODE, NON_STREAMING_ZRT3_SD_MODE, 4},
        {9, STREAMING_ZRT3_HD_MODE, NON_STREAMING_ZRT3_HD_MODE, 2},
        {10, STREAMING_MP4_SD_MODE, NON_STREAMING_MP4_SD_MODE, 4},
        {11, STREAMING_MP4_HD_MODE, NON_STREAMING_MP4_HD_MODE, 2},
        {12, STREAMING_MP4_FHD_MODE, NON_STREAMING_MP4_FHD_MODE, 3},
    };
    for (const Row& r : rows) {
        const auto mode = static_cast<VIDEO_MODE>(r.video);
        EXPECT_EQ(r.streaming, PlayerModeFor(mode, TRUE)) << r.video;
        EXPECT_EQ(r.local, PlayerModeFor(mode, FALSE)) << r.video;
        EXPECT_EQ(r.sizeClass, SizeClassFor(mode)) << r.video;
    }
    // -1 and 13 lie right next to the table's first and last numbers, so a bounds check that is
    // off by one shows here.
    for (int outside : {-1, 13, 14}) {
        EXPECT_EQ(BREVANT_MODE_UNDEF, PlayerModeFor(static_cast<VIDEO_MODE>(outside), TRUE));
        EXPECT_EQ(-1, SizeClassFor(static_cast<VIDEO_MODE>(outside)));
    }
}

}  // namespace
