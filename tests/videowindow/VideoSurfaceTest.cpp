// The video window's surface: every picture format the renderer can be
// given arrives upright and in its colours, hostile sizes are refused, and
// the mailbox holds only the newest picture behind a single repaint request;
// a recording opened after another never shows the other's picture.
#include <gtest/gtest.h>

#include <QTest>

#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "FrameCode.h"
#include "VideoSurface.h"
#include "VideoWindow.h"
#include "dshowfilters/VideoFormats.h"

using playerui::CVideoSurface;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kCode = 1234;  // bits set on both halves of the band

// A picture as the fixtures draw it: the frame-code band on top, red below.
QImage CodedPicture(int code) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    const int band = kHeight / 12;
    for (int k = 0; k < framecode::kBits; ++k) {
        const QColor colour = (code & (1 << k)) != 0 ? Qt::white : Qt::black;
        for (int y = 0; y < band; ++y)
            for (int x = k * kWidth / 16; x < (k + 1) * kWidth / 16; ++x) image.setPixelColor(x, y, colour);
    }
    return image;
}

struct Sample {
    std::vector<uint8_t> bytes;
    PictureLayout layout;
    GUID subtype{};
};

// `picture` in the layout a decoder would hand the renderer for `entry`.
Sample Encode(const QImage& picture, const VideoFormatEntry& entry) {
    Sample sample;
    sample.subtype = entry.subtype;
    CMediaType mt;
    PictureGeometry geometry;
    geometry.width = kWidth;
    geometry.height = kHeight;
    geometry.avgTimePerFrame = 333333;
    EXPECT_EQ(S_OK, BuildVideoType(entry, geometry, &mt));
    EXPECT_TRUE(DescribePicture(mt, &sample.layout));
    sample.bytes.assign(sample.layout.size, 0);
    uint8_t* planes[4] = {};
    int pitches[4] = {};
    PicturePlanes(sample.layout, sample.bytes.data(), planes, pitches);
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_RGB32, kWidth, kHeight,
                                     AVPixelFormat(sample.layout.pixelFormat), SWS_POINT, nullptr, nullptr, nullptr);
    const uint8_t* src[4] = {picture.constBits(), nullptr, nullptr, nullptr};
    const int srcPitch[4] = {int(picture.bytesPerLine()), 0, 0, 0};
    sws_scale(sws, src, srcPitch, 0, kHeight, planes, pitches);
    sws_freeContext(sws);
    return sample;
}

VideoPicture View(const Sample& sample, REFERENCE_TIME start) {
    VideoPicture picture;
    picture.data = sample.bytes.data();
    picture.size = sample.bytes.size();
    picture.layout = sample.layout;
    picture.subtype = sample.subtype;
    picture.start = start;
    return picture;
}

int CodeOf(const QImage& image) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    return framecode::ReadFrameCode(gray.constBits(), gray.width(), gray.height(), gray.bytesPerLine());
}

}  // namespace

TEST(VideoSurface, EveryRendererFormatArrivesUprightInItsColours) {
    const QImage source = CodedPicture(kCode);
    for (int i = 0; i < VideoFormatCount(); ++i) {
        const VideoFormatEntry& entry = VideoFormatAt(i);
        SCOPED_TRACE(testing::Message() << "format " << i << " pixel format " << entry.pixelFormat);
        const Sample sample = Encode(source, entry);
        CVideoSurface surface([] {});
        surface.Present(View(sample, 1000 + i));
        std::optional<CVideoSurface::Picture> shown = surface.TakeNewest();
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(1000 + i, shown->start);
        ASSERT_EQ(QSize(kWidth, kHeight), shown->image.size());
        // Upside down, the red body would be read as the band.
        EXPECT_EQ(kCode, CodeOf(shown->image));
        // Swapped chroma planes would turn the red body blue.
        const QColor body = shown->image.pixelColor(kWidth / 2, kHeight * 3 / 4);
        EXPECT_GT(body.red(), 200);
        EXPECT_LT(body.blue(), 60);
    }
}

TEST(VideoSurface, PictureShorterThanItsTypeOrTooLargeIsNotShown) {
    const Sample sample = Encode(CodedPicture(7), VideoFormatAt(0));
    int repaints = 0;
    CVideoSurface surface([&] { ++repaints; });

    VideoPicture shortPicture = View(sample, 1);
    shortPicture.size = sample.bytes.size() - 1;
    surface.Present(shortPicture);

    VideoPicture huge = View(sample, 2);
    huge.layout.width = playerui::kMaxSurfacePictureSide + 1;
    surface.Present(huge);

    VideoPicture empty = View(sample, 3);
    empty.data = nullptr;
    surface.Present(empty);

    EXPECT_EQ(3, surface.PresentedCount());
    EXPECT_FALSE(surface.TakeNewest().has_value());
    EXPECT_EQ(0, repaints);
}

TEST(VideoSurface, MailboxKeepsTheNewestPictureBehindOneRepaintRequest) {
    const Sample sample = Encode(CodedPicture(1), VideoFormatAt(0));
    int repaints = 0;
    CVideoSurface surface([&] { ++repaints; });

    for (REFERENCE_TIME t = 1; t <= 3; ++t) surface.Present(View(sample, t));
    surface.SetPosition(0, 0, 640, 480);
    EXPECT_EQ(1, repaints) << "a repaint already on its way covers every later change";
    std::optional<CVideoSurface::Picture> newest = surface.TakeNewest();
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(3, newest->start);
    EXPECT_FALSE(surface.TakeNewest().has_value());
    EXPECT_EQ(QRect(0, 0, 640, 480), surface.Position());

    surface.RepaintHandled();
    surface.SetVisible(true);
    EXPECT_EQ(2, repaints);
    EXPECT_TRUE(surface.Visible());

    surface.RepaintHandled();
    surface.Detach();
    surface.Present(View(sample, 4));
    EXPECT_EQ(2, repaints) << "no request after the window let go of the surface";
    EXPECT_EQ(4, surface.LastPresentedTime());
}

// The window shows a recording's pictures only: from the moment the next
// opening begins, nothing of the recording before it may appear under the new
// one's name, whether its last picture was on screen or still waiting in the
// mailbox. The renderer of the new recording makes the surface visible just
// before it hands over its first picture; until that picture is there, the
// window shows the empty black background.
TEST(VideoWindowNextRecording, ShowsNothingOfThePreviousRecordingBeforeItsOwnFirstPicture) {
    const Sample previous = Encode(CodedPicture(kCode), VideoFormatAt(0));
    const Sample next = Encode(CodedPicture(77), VideoFormatAt(0));
    for (const bool presentedWhileClosing : {false, true}) {
        SCOPED_TRACE(presentedWhileClosing ? "a last picture presented while the old graph closes"
                                           : "the last picture on screen when the opening begins");
        playerui::CVideoWindow window(nullptr);
        window.resize(kWidth, kHeight);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        CVideoSurface& surface = window.Surface();
        const auto shown = [&] { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); };

        // The first recording plays, as its renderer drives the surface.
        window.StopBusyAnimation();
        surface.SetPosition(0, 0, kWidth, kHeight);
        surface.SetVisible(true);
        surface.Present(View(previous, 1));
        ASSERT_EQ(kCode, CodeOf(shown()));
        // The next opening begins; the old graph may still present before it is closed.
        window.StartBusyAnimation();
        if (presentedWhileClosing) surface.Present(View(previous, 2));
        surface.SetVisible(false);
        if (presentedWhileClosing) window.ForgetPicture();  // what the dialog does once the old graph is closed

        // The new graph is built and bound; the opening ends before its first picture.
        surface.SetPosition(0, 0, kWidth, kHeight);
        surface.SetVisible(false);
        window.StopBusyAnimation();
        surface.SetVisible(true);
        const QImage before = shown();
        // The previous picture's code and red body, or the empty background.
        EXPECT_EQ(0, CodeOf(before)) << "a picture of the previous recording shows";
        EXPECT_EQ(QColor(Qt::black), before.pixelColor(kWidth / 2, kHeight * 3 / 4));
        surface.Present(View(next, 1));
        EXPECT_EQ(77, CodeOf(shown()));
    }
}
