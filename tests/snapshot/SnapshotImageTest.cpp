/*
 * Follows a picture through its stages: raw BGR rows become a QImage, ComposeSnapshot adds the
 * caption band, and EncodeSnapshot turns the result into file bytes. The bytes are read back by Qt
 * for the lossless formats, which must match pixel for pixel, and by ffmpeg for JPEG and GIF,
 * which only have to stay above a signal-to-noise floor. Captions are judged without reading their
 * text: a pixel is either the band colour or ink, and two bands are compared for being equal or
 * different.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include <string>
#include <vector>

#include "PlayerSettings.h"
#include "SnapshotImage.h"
#include "SnapshotTestSupport.h"
#include "SnapshotWriter.h"
#include "TestSupport.h"

using namespace snaptest;

namespace {

// No format is named, so QImageReader finds it from the bytes themselves. The result is always
// RGB32, because QImage equality also looks at the pixel format. Undecodable bytes are reported as
// a test failure and give a null image.
QImage Decode(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage image = reader.read();
    EXPECT_FALSE(image.isNull()) << reader.errorString().toStdString();
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage Encoded(const QImage& image, int format) {
    std::string error;
    const auto bytes = EncodeSnapshot(image, format, error);
    EXPECT_TRUE(bytes.has_value()) << error;
    return bytes ? Decode(*bytes) : QImage();
}

// Any pixel not exactly the band colour counts, even a faint edge of a letter. The rows asked for
// must lie inside the band, since picture pixels would count as ink as well.
bool HasInk(const QImage& image, int top, int rows) {
    for (int y = top; y < top + rows; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != kCaptionBandColour) return true;
        }
    }
    return false;
}

QImage Filled(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(qRgb(10, 120, 200));
    return image;
}

// Looks at the band's last row alone: text that ran over the bottom edge would leave ink there.
bool BandIsEmptyBelowText(const QImage& image, int bandTop) {
    const int last = bandTop + kCaptionBandHeight - 1;
    for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, last) != kCaptionBandColour) return false;
    }
    return true;
}

TEST(SnapshotImage, RowsAreTakenTopFirstAndBadSizesRefused) {
    const std::string bgr = Frame18Bgr();
    ASSERT_EQ(bgr.size(), size_t{kFrameWidth} * kFrameHeight * 3);
    const QImage picture = Frame18Picture();
    EXPECT_EQ(ReadFrameNumber(picture, 0, kFrameHeight), kFrameNumber);
    const auto* rows = reinterpret_cast<const uint8_t*>(bgr.data());
    // Rows are packed without padding, three bytes a pixel in B, G, R order. Pixel (5, 200) starts
    // at (200 * 320 + 5) * 3 = 192015, so blue is there, green at 192016 and red at 192017. A
    // flipped picture would show row 39 instead.
    EXPECT_EQ(picture.pixel(5, 200), qRgb(uint8_t(bgr[(200 * 320 + 5) * 3 + 2]), uint8_t(bgr[(200 * 320 + 5) * 3 + 1]),
                                          uint8_t(bgr[(200 * 320 + 5) * 3])));

    // 320 x 240 x 3 needs all 230400 bytes, so a buffer one byte short is refused rather than read
    // past its end.
    EXPECT_FALSE(PictureFromRows(320, 240, 24, rows, bgr.size() - 1));
    EXPECT_FALSE(PictureFromRows(0, 240, 24, rows, bgr.size()));
    EXPECT_FALSE(PictureFromRows(320, -1, 24, rows, bgr.size()));
    EXPECT_FALSE(PictureFromRows(320, 240, 16, rows, bgr.size()));
    EXPECT_FALSE(PictureFromRows(kMaxSnapshotSide + 1, 1, 24, rows, bgr.size()));
    EXPECT_FALSE(PictureFromRows(320, 240, 24, nullptr, bgr.size()));
    // 80 x 60 at 4 bytes a pixel needs 19200 bytes. A buffer longer than needed is accepted.
    EXPECT_TRUE(PictureFromRows(80, 60, 32, rows, bgr.size()));
}

// The picture keeps every pixel, upright, with the band above it or below.
TEST(SnapshotImage, LosslessFormatsKeepThePictureExactlyWithTheBandWhereChosen) {
    const QImage picture = Frame18Picture();
    // pictureTop and bandTop are the first rows of each part. With no comment the band is still
    // there, on top, because it carries the file name: rows 0 to 99 are the band and 100 to 339
    // the picture. Only the bottom place turns this round, with the picture in rows 0 to 239.
    struct Case {
        int location;
        int pictureTop;
        int bandTop;
    } layouts[] = {{COMMENTS_NONE, kCaptionBandHeight, 0}, {COMMENTS_TOP, kCaptionBandHeight, 0},
                   {COMMENTS_BOTTOM, 0, kFrameHeight}};
    for (const Case& c : layouts) {
        const QImage composed = ComposeSnapshot(picture, "J._Smith_1234_20170613143000.png", "note", c.location);
        ASSERT_EQ(composed.size(), QSize(kFrameWidth, kFrameHeight + kCaptionBandHeight));
        for (int format : {SNAPSHOT_PNG, SNAPSHOT_BMP, SNAPSHOT_TIF}) {
            const QImage saved = Encoded(composed, format);
            ASSERT_EQ(saved.size(), composed.size()) << format;
            EXPECT_EQ(saved.copy(0, c.pictureTop, kFrameWidth, kFrameHeight), picture)
                << "format " << format << " location " << c.location;
            EXPECT_EQ(ReadFrameNumber(saved, c.pictureTop, kFrameHeight), kFrameNumber);
            // The far right of the band's first row is expected to be free of text, so it shows
            // the background colour itself.
            EXPECT_EQ(saved.pixel(kFrameWidth - 1, c.bandTop), kCaptionBandColour) << "band colour";
            EXPECT_TRUE(HasInk(saved, c.bandTop, 30)) << "caption drawn";
            EXPECT_TRUE(BandIsEmptyBelowText(saved, c.bandTop));
        }
    }
}

// ffmpeg decodes the files, a reader independent of the writers.
QImage DecodeWithFfmpeg(const QByteArray& bytes, const char* name, int width, int height) {
    bptest::TempDir dir;
    bptest::WriteFile(dir / name, bytes.toStdString());
    // The output is bare pixels, top row first, three bytes each in B, G, R order and unpadded,
    // which is just what PictureFromRows takes with 24 bits.
    const std::string raw = bptest::RunOrFail("ffmpeg -nostdin -v error -i " + bptest::ShellQuote((dir / name).string()) +
                                              " -f rawvideo -pix_fmt bgr24 -");
    // Raw pixels carry no size, so the caller's is used. If the encoded image were smaller, too
    // few bytes would come and the conversion would fail here.
    const auto image = PictureFromRows(width, height, 24, reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    EXPECT_TRUE(image.has_value()) << name;
    return image.value_or(QImage());
}

// With p=0 the section name is left out, so the answer is one bare line such as "gif,320,340".
std::string Probe(const QByteArray& bytes, const char* name) {
    bptest::TempDir dir;
    bptest::WriteFile(dir / name, bytes.toStdString());
    return bptest::RunOrFail("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                             bptest::ShellQuote((dir / name).string()));
}

TEST(SnapshotImage, JpegIsCloseToThePngAndGifDecodesWithItsFrameCode) {
    const QImage composed = ComposeSnapshot(Frame18Picture(), "a.png", "", COMMENTS_TOP);
    const int height = kFrameHeight + kCaptionBandHeight;
    const QImage png = Encoded(composed, SNAPSHOT_PNG);
    std::string error;
    const auto jpeg = EncodeSnapshot(composed, SNAPSHOT_JPG, error);
    ASSERT_TRUE(jpeg.has_value()) << error;
    EXPECT_GE(Psnr(png, DecodeWithFfmpeg(*jpeg, "s.jpg", kFrameWidth, height)), 35.0);

    const auto gif = EncodeSnapshot(composed, SNAPSHOT_GIF, error);
    ASSERT_TRUE(gif.has_value()) << error;
    EXPECT_TRUE(gif->startsWith("GIF89a"));
    EXPECT_EQ(Probe(*gif, "s.gif"), "gif,320,340\n");
    const QImage decoded = DecodeWithFfmpeg(*gif, "s.gif", kFrameWidth, height);
    // The frame code has to stay readable after the cut to 256 colours, not just look similar.
    EXPECT_EQ(ReadFrameNumber(decoded, kCaptionBandHeight, kFrameHeight), kFrameNumber);
    EXPECT_GE(Psnr(decoded, png), 20.0) << "a 256-colour version of the same image";
}

// Distinct characters must give distinct pixels: a caption that lost them
// (a narrow code page, a font without the glyphs) draws the same "?" or
// box for each.
TEST(SnapshotImage, CaptionDrawsTurkishAndChineseCharacters) {
    const QImage picture = Filled(64, 48);
    // Picture, name and place are the same in each call, so a difference between two bands can
    // come only from the comment.
    auto band = [&](const char* comment) {
        return ComposeSnapshot(picture, "x", comment, COMMENTS_TOP).copy(0, 0, 64, kCaptionBandHeight);
    };
    const std::vector<std::pair<const char*, const char*>> pairs = {
        {"ş", "ğ"}, {"İ", "ı"}, {"中", "国"}, {"证", "据"}};
    for (const auto& [a, b] : pairs) EXPECT_NE(band(a), band(b)) << a << " " << b;
    EXPECT_NE(band("中"), band("")) << "a glyph is drawn at all";

    const QImage none = ComposeSnapshot(picture, "x", "中", COMMENTS_NONE);
    EXPECT_EQ(none, ComposeSnapshot(picture, "x", "", COMMENTS_NONE)) << "no comment without a location";
}

TEST(SnapshotImage, LongCaptionWrapsInsideTheBand) {
    const QImage picture = Filled(200, 40);
    const std::string words = "one two three four five six seven eight nine ten eleven twelve thirteen";
    const QImage top = ComposeSnapshot(picture, "name.png", words, COMMENTS_TOP);
    // Ink on a third line: the comment wrapped instead of running off the right.
    EXPECT_TRUE(HasInk(top, 40, kCaptionBandHeight - 40));
    // The picture is 40 rows high, so the lower band starts at row 40. It must equal the upper one
    // pixel for pixel, which shows that the wrapping does not depend on the place.
    EXPECT_EQ(ComposeSnapshot(picture, "name.png", words, COMMENTS_BOTTOM).copy(0, 40, 200, kCaptionBandHeight),
              top.copy(0, 0, 200, kCaptionBandHeight))
        << "the same band below the picture";
    // A name without blanks wider than the band is broken onto the next
    // line rather than cut at the band's right edge.
    const QImage longName = ComposeSnapshot(picture, std::string(60, 'W') + ".png", "", COMMENTS_NONE);
    // No comment is drawn here, so ink from row 30 down can only be the rest of the name.
    EXPECT_TRUE(HasInk(longName, 30, kCaptionBandHeight - 30));
}

}  // namespace
