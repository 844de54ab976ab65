// The names the logs print for video modes and streams, and what each
// component prints for a value outside the enumeration.
#include <gtest/gtest.h>

#include <string_view>

#include "VideoModeNames.h"

namespace {

TEST(VideoModeNames, EnumeratorNamesAndTheWordForAnythingElse) {
    struct Case {
        int mode;
        const char* name;        // with the default word
        const char* playerName;  // the player's word, "UNKNOWN"
    } cases[] = {
        {KVZ_VIDEO_MODE, "KVZ_VIDEO_MODE", "KVZ_VIDEO_MODE"},
        {RUROV4_FHD_VIDEO_MODE, "RUROV4_FHD_VIDEO_MODE", "RUROV4_FHD_VIDEO_MODE"},
        {ZRT3_SD_VIDEO_MODE, "ZRT3_SD_VIDEO_MODE", "ZRT3_SD_VIDEO_MODE"},
        {MP4_FHD_VIDEO_MODE, "MP4_FHD_VIDEO_MODE", "MP4_FHD_VIDEO_MODE"},
        {UNDEF_VIDEO_MODE, "UNDEF_VIDEO_MODE", "UNDEF_VIDEO_MODE"},
        {-1, "UNDEF_VIDEO_MODE", "UNKNOWN"},
        {14, "UNDEF_VIDEO_MODE", "UNKNOWN"},
        {-2147483647 - 1, "UNDEF_VIDEO_MODE", "UNKNOWN"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(VideoModeName(c.mode), c.name) << c.mode;
        EXPECT_STREQ(VideoModeName(c.mode, "UNKNOWN"), c.playerName) << c.mode;
    }
    EXPECT_STREQ(VideoModeName(14, ""), "");
    static_assert(std::string_view(VideoModeName(ZRT3_HD_VIDEO_MODE)) == "ZRT3_HD_VIDEO_MODE");
}

TEST(VideoModeNames, StreamNames) {
    EXPECT_STREQ(StreamName(VIDEO_STREAM1), "VIDEO_STREAM1");
    EXPECT_STREQ(StreamName(AUDIO_STREAM2), "AUDIO_STREAM2");
    EXPECT_STREQ(StreamName(METADATA_STREAM), "METADATA_STREAM");
    EXPECT_STREQ(StreamName(UNDEF_STREAM), "UNDEF_STREAM");
    EXPECT_STREQ(StreamName(5), "UNDEF_STREAM");
}

}  // namespace
