// Inputs the fuzz targets found faults with, made here in their smallest
// form: an MP4 whose movie box is empty (a read into an empty buffer), an
// MP4 whose movie time scale is 0 under an edit list (0 / 0 cast to an
// integer), an MP4 whose edit list starts the media near the end of the
// 64-bit range (a shift that overflows the sample times it is added to),
// and a video format whose bitmap height is the most negative 32-bit value.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "../../mp4/BoxBuilder.h"
#include "../../mp4/SyntheticMovie.h"
#include "dshow/Formats.h"
#include "dshow/Guids.h"
#include "dshow/MediaType.h"
#include "dshowfilters/VideoCodecSetup.h"
#include "mp4/Mp4Reader.h"

namespace {

// A version-0 edit list of (duration in movie ticks, media time) entries.
mp4test::Bytes EditList(const std::vector<std::pair<std::uint32_t, std::int32_t>>& edits) {
    using namespace mp4test;
    Bytes b;
    Put32(b, edits.size());
    for (auto [duration, media] : edits) {
        Put32(b, duration), Put32(b, static_cast<std::uint32_t>(media));
        Put32(b, 0x00010000);  // rate 1.0
    }
    return Box("edts", FullBox("elst", 0, b));
}

TEST(FuzzFindings, EmptyMovieBoxIsRefused) {
    using namespace mp4test;
    const Bytes file = Concat({Box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 2, 0}), Box("moov", {})});
    Mp4FileHolder opened(MP4ReadFromBytes(file.data(), file.size()));
    EXPECT_FALSE(opened);
}

// The edit list's empty time counts the movie's time scale; with none the
// media starts at once and nothing is converted, with some it cannot be
// converted and the list is ignored.
TEST(FuzzFindings, MovieTimeScaleOfZeroUnderAnEditList) {
    using namespace mp4test;
    struct Case {
        const char* name;
        Bytes edts;
        std::int64_t shift;  // in the video's 90 kHz
    } cases[] = {
        {"media start only", EditList({{400, 3003}}), -3003},
        {"an empty edit, then the media", EditList({{500, -1}, {400, 3003}}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SyntheticMovie m = MakeSyntheticMovie({.videoEdts = c.edts, .movieTimeScale = 0});
        Mp4FileHolder opened(MP4ReadFromBytes(m.file.data(), m.file.size()));
        ASSERT_TRUE(opened);
        EXPECT_EQ(MP4GetTrackPresentationShift(opened.get(), 1), c.shift);
        std::int64_t shown = 0;
        ASSERT_TRUE(MP4GetSamplePresentationTime(opened.get(), 1, 2, &shown));
        EXPECT_EQ(shown, static_cast<std::int64_t>(m.video[1].time) + c.shift);
    }
}

// A version-1 edit list may start the media anywhere in 64 bits; a start
// beyond a year into the track means nothing and is ignored, and a picture
// shown before its decode time (a negative composition offset) then keeps
// its own time instead of one past the range.
TEST(FuzzFindings, EditListMediaStartsBeyondAYearAreIgnored) {
    using namespace mp4test;
    const auto editList = [](std::int64_t media) {
        Bytes b;
        Put32(b, 1);
        Put32(b, 0), Put32(b, 400);  // 64-bit duration
        Put32(b, static_cast<std::uint32_t>(static_cast<std::uint64_t>(media) >> 32));
        Put32(b, static_cast<std::uint32_t>(media));
        Put32(b, 0x00010000);  // rate 1.0
        return Box("edts", FullBox("elst", 1, b));
    };
    Bytes offsets;
    Put32(offsets, 1);
    Put32(offsets, 1000), Put32(offsets, static_cast<std::uint32_t>(-3003));  // every sample 3003 ticks early
    const Bytes ctts = FullBox("ctts", 1, offsets);
    struct Case {
        std::int64_t media;
        std::int64_t shift;  // in the video's 90 kHz
    } cases[] = {{3003, -3003}, {INT64_MAX, 0}, {INT64_MAX - 3003, 0}, {std::int64_t(90000) * 366 * 24 * 3600 + 90000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media);
        const SyntheticMovie m = MakeSyntheticMovie({.videoCtts = ctts, .videoEdts = editList(c.media)});
        Mp4FileHolder opened(MP4ReadFromBytes(m.file.data(), m.file.size()));
        ASSERT_TRUE(opened);
        EXPECT_EQ(MP4GetTrackPresentationShift(opened.get(), 1), c.shift);
        std::int64_t shown = 0;
        // The first picture, at decode time 0: shown 3003 ticks before it.
        ASSERT_TRUE(MP4GetSamplePresentationTime(opened.get(), 1, 1, &shown));
        EXPECT_EQ(shown, static_cast<std::int64_t>(m.video[0].time) - 3003 + c.shift);
    }
}

TEST(FuzzFindings, BitmapHeightsOfEverySign) {
    struct Case {
        LONG height;
        bool accepted;
        int setupHeight;
    };
    const Case cases[] = {{48, true, 48}, {-48, true, 48}, {INT_MIN, false, INT_MAX}, {INT_MAX, false, INT_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        VIDEOINFOHEADER vih{};
        vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih.bmiHeader.biWidth = 64;
        vih.bmiHeader.biHeight = c.height;
        CMediaType mt(&MEDIATYPE_Video);
        mt.SetSubtype(&MEDIASUBTYPE_H264);
        mt.SetFormatType(&FORMAT_VideoInfo);
        mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
        VideoCodecSetup setup;
        const HRESULT hr = ParseVideoCodecSetup(mt, &setup);
        EXPECT_EQ(SUCCEEDED(hr), c.accepted) << std::hex << hr;
        if (c.accepted) {
            EXPECT_EQ(setup.height, c.setupHeight);
        }
    }
}

}  // namespace
