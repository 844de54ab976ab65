/*
 * Converts raw blue-green-red rows into a QImage and builds the captioned snapshot from such a
 * picture. CaptionFits and ComposeSnapshot share CaptionText and CaptionLayout, so the text
 * measured is the text drawn. ComposeSnapshot does not check the fit itself and clips whatever is
 * too long, so callers ask CaptionFits first with the same arguments.
 */
#include "SnapshotImage.h"

#include <QPainter>
#include <QString>
#include <QTextOption>

#include <cstring>

#include "PlayerSettings.h"

std::optional<QImage> PictureFromRows(int width, int height, int bitCount, const uint8_t* rows, size_t rowBytes) {
    if (rows == nullptr || width <= 0 || height <= 0 || width > kMaxSnapshotSide || height > kMaxSnapshotSide) {
        return std::nullopt;
    }
    if (bitCount != 24 && bitCount != 32) return std::nullopt;
    const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(bitCount / 8);
    // `rowBytes` is the size of all rows together. Dividing instead of multiplying avoids
    // overflow: 640 pixels at 24 bits make a stride of 1920, so 480 rows need at least 921600
    // bytes.
    if (rowBytes / stride < static_cast<size_t>(height)) return std::nullopt;

    QImage picture(width, height, QImage::Format_RGB32);
    // QImage reports a failed allocation as a null image, whose rows must not be written.
    if (picture.isNull()) return std::nullopt;
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = rows + static_cast<size_t>(y) * stride;
        auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
        // The bytes arrive as blue, green, red, so the indexes run backwards for qRgb. A fourth
        // byte, when there is one, is skipped.
        for (int x = 0; x < width; ++x, in += bitCount / 8) out[x] = qRgb(in[2], in[1], in[0]);
    }
    return picture;
}

namespace {

// Left and top, word-wrapped; a word wider than the band (a long file name
// without blanks) is broken where it must rather than cut at the edge.
QTextOption CaptionLayout() {
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// The line break is added even without a comment, so the file name always has the first line to
// itself.
QString CaptionText(const std::string& fileName, const std::string& comment, int commentsLocation) {
    QString caption = QString::fromStdString(fileName);
    caption += QStringLiteral("\n");
    if (commentsLocation != COMMENTS_NONE) caption += QString::fromStdString(comment);
    return caption;
}

}  // namespace

bool CaptionFits(int width, const std::string& fileName, const std::string& comment, int commentsLocation) {
    if (width <= 0) return false;
    // Measured on an image as the caption is drawn on one: the fonts' sizes follow the device.
    QImage band(width, kCaptionBandHeight, QImage::Format_RGB32);
    QPainter painter(&band);
    const QRectF area(0, 0, width, kCaptionBandHeight);
    // boundingRect may return an area larger than the one given, and that is how a caption that is
    // too long shows itself.
    const QRectF needed = painter.boundingRect(area, CaptionText(fileName, comment, commentsLocation), CaptionLayout());
    return needed.width() <= area.width() && needed.height() <= area.height();
}

QImage ComposeSnapshot(const QImage& picture, const std::string& fileName, const std::string& comment,
                       int commentsLocation) {
    // Both images must have four bytes per pixel for the row copies below.
    const QImage source = picture.convertToFormat(QImage::Format_RGB32);
    const int width = source.width(), height = source.height();
    QImage image(width, height + kCaptionBandHeight, QImage::Format_RGB32);
    image.fill(kCaptionBandColour);

    const bool bandBelow = commentsLocation == COMMENTS_BOTTOM;
    // A 1280 x 720 picture gives a 1280 x 820 image. With the band below, the picture fills rows
    // 0-719 and the band 720-819; otherwise the band takes rows 0-99 and the picture starts at row
    // 100.
    const int pictureTop = bandBelow ? 0 : kCaptionBandHeight;
    const size_t rowBytes = static_cast<size_t>(width) * sizeof(QRgb);
    // Copied row by row through scanLine, so neither image's row spacing is assumed.
    for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(pictureTop + y), source.constScanLine(y), rowBytes);

    QPainter painter(&image);
    painter.setPen(Qt::black);
    const QRect band(0, bandBelow ? height : 0, width, kCaptionBandHeight);
    // Text that does not fit would otherwise run out of the band and over the picture when the
    // band is on top.
    painter.setClipRect(band);
    painter.drawText(QRectF(band), CaptionText(fileName, comment, commentsLocation), CaptionLayout());
    // The painter has to let go of the image before it is returned.
    painter.end();
    return image;
}
