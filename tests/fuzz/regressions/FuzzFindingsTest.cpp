// Inputs the fuzz targets found faults with, made here in their smallest
// form: an MP4 whose movie box is empty (a read into an empty buffer), and
// a video format whose bitmap height is the most negative 32-bit value.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "../../mp4/BoxBuilder.h"
#include "dshow/Formats.h"
#include "dshow/Guids.h"
#include "dshow/MediaType.h"
#include "dshowfilters/VideoCodecSetup.h"
#include "mp4/Mp4Reader.h"

namespace {

TEST(FuzzFindings, EmptyMovieBoxIsRefused) {
    using namespace mp4test;
    const Bytes file = Concat({Box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 2, 0}), Box("moov", {})});
    Mp4FileHolder opened(MP4ReadFromBytes(file.data(), file.size()));
    EXPECT_FALSE(opened);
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
