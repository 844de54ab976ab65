// Shared by the snapshot tests: a Qt application on the offscreen platform,
// a real frame of the fixture clips (frame 18, its number in the top band)
// and reading that number back from an image.
#pragma once

#include <QImage>

#include <filesystem>
#include <string>

namespace snaptest {

constexpr int kFrameWidth = 320;
constexpr int kFrameHeight = 240;
constexpr int kFrameNumber = 18;

// Frame 18 of the fixture clip's test picture as bottom-up-free BGR24 rows.
std::string Frame18Bgr();
QImage Frame18Picture();

// The frame number in the band at the top of `image`'s region that starts
// at row `top` and is `height` rows high: 16 blocks, block k white for bit k.
int ReadFrameNumber(const QImage& image, int top, int height);

// Peak signal-to-noise ratio of two images of one size, in dB.
double Psnr(const QImage& a, const QImage& b);

}  // namespace snaptest
