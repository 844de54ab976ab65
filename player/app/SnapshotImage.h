// The picture of a snapshot and the image made of it: the transform
// filter's pixel rows (top row first) taken into a QImage, and the caption
// band of file name and comment added above or below the picture, which
// keeps every pixel it was given.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

constexpr int kCaptionBandHeight = 100;
constexpr QRgb kCaptionBandColour = 0xFFFAFAFA;  // RGB(250, 250, 250)
constexpr int kMaxSnapshotSide = 16384;

// 24-bit (B, G, R) or 32-bit (B, G, R, x) rows, top row first, each row
// `width` pixels with no padding. Nothing when the sizes are not sane or the
// rows are shorter than the picture.
std::optional<QImage> PictureFromRows(int width, int height, int bitCount, const uint8_t* rows, size_t rowBytes);

// The picture with a band of kCaptionBandHeight rows holding the file name
// and, unless `commentsLocation` is 0 (none), a line break and the comment,
// word-wrapped. The band lies below the picture for location 2 and above it
// otherwise. Texts are UTF-8. Needs a QGuiApplication for the fonts.
QImage ComposeSnapshot(const QImage& picture, const std::string& fileName, const std::string& comment,
                       int commentsLocation);

// Whether ComposeSnapshot's band holds the caption whole for a picture
// `width` pixels wide; what does not fit is cut off at the band's edge.
bool CaptionFits(int width, const std::string& fileName, const std::string& comment, int commentsLocation);
