/*
 * Runs one table of mode numbers through ContainerOf, as plain ints and, where the number lies
 * within the enumeration, as VIDEO_MODE too. Both calls must give the same container.
 */
#include <gtest/gtest.h>

#include "VideoMode.h"

namespace {

// The mode is an int so that the table can also hold numbers no enumerator has.
struct ModeCase {
    int mode;
    Container container;
};

// Every mode of the enumeration, its neighbours outside it, and the extremes
// a COM caller could pass.
const ModeCase kCases[] = {
    {KVZ_VIDEO_MODE, Container::Kvz},
    {KVZ_HD_VIDEO_MODE, Container::Kvz},
    {RUROV2_VIDEO_MODE, Container::RurOv},
    {RUROV3_SD_VIDEO_MODE, Container::RurOv},
    {RUROV3_HD_VIDEO_MODE, Container::RurOv},
    {RUROV4_SD_VIDEO_MODE, Container::RurOv},
    {RUROV4_HD_VIDEO_MODE, Container::RurOv},
    {RUROV4_FHD_VIDEO_MODE, Container::RurOv},
    {ZRT3_SD_VIDEO_MODE, Container::Matroska},
    {ZRT3_HD_VIDEO_MODE, Container::Matroska},
    {MP4_SD_VIDEO_MODE, Container::Mp4},
    {MP4_HD_VIDEO_MODE, Container::Mp4},
    {MP4_FHD_VIDEO_MODE, Container::Mp4},
    {UNDEF_VIDEO_MODE, Container::Undefined},
    {-1, Container::Undefined},
    {14, Container::Undefined},
    {-2147483647 - 1, Container::Undefined},
    {2147483647, Container::Undefined},
};

TEST(ContainerOf, EveryModeMapsToItsContainerAndAnythingElseToUndefined) {
    for (const ModeCase& c : kCases) {
        EXPECT_EQ(ContainerOf(c.mode), c.container) << "mode " << c.mode;
        // Numbers outside the enumeration stay out of the cast, whose result the language may
        // leave undefined for them.
        if (c.mode >= KVZ_VIDEO_MODE && c.mode <= UNDEF_VIDEO_MODE) {
            EXPECT_EQ(ContainerOf(static_cast<VIDEO_MODE>(c.mode)), c.container) << "mode " << c.mode;
        }
    }
    // Checked while compiling, so a ContainerOf that is no longer constexpr breaks the build.
    static_assert(ContainerOf(ZRT3_HD_VIDEO_MODE) == Container::Matroska, "usable in constant expressions");
}

}  // namespace
