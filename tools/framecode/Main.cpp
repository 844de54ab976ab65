// framecode IMAGE [--rect X,Y,W,H]: prints the frame number drawn into the
// picture (or into the given part of it, e.g. the video area of a window grab).
#include <QImage>
#include <QRect>
#include <QString>

#include <cstdio>
#include <cstring>

#include "FrameCode.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: framecode IMAGE [--rect X,Y,W,H]\n");
    return 2;
}

// Needs exactly four comma-separated numbers, none negative. `rect` is written only after all of
// them are accepted, so it is unchanged on failure.
bool ParseRect(const char* text, QRect* rect) {
    const QStringList parts = QString::fromUtf8(text).split(',');
    if (parts.size() != 4) return false;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toInt(&ok);
        if (!ok || v[i] < 0) return false;
    }
    *rect = QRect(v[0], v[1], v[2], v[3]);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* file = nullptr;
    QRect rect;
    for (int i = 1; i < argc; ++i) {
        // A trailing --rect without a value fails this test, starts with a dash and so ends in the
        // usage message, as does a second file name.
        if (std::strcmp(argv[i], "--rect") == 0 && i + 1 < argc) {
            if (!ParseRect(argv[++i], &rect)) return Usage();
        } else if (file == nullptr && argv[i][0] != '-') {
            file = argv[i];
        } else {
            return Usage();
        }
    }
    if (file == nullptr) return Usage();
    QImage image(QString::fromUtf8(file));
    if (image.isNull()) {
        std::fprintf(stderr, "framecode: cannot read %s\n", file);
        return 1;
    }
    // A default QRect is invalid, so without --rect the whole picture is read.
    if (rect.isValid()) {
        // QImage::copy would fill parts outside the image with blank pixels, which could pass for
        // a frame number.
        if (!image.rect().contains(rect)) {
            std::fprintf(stderr, "framecode: the rectangle lies outside the image\n");
            return 1;
        }
        image = image.copy(rect);
    }
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // QImage pads its rows to 4 bytes: 30 samples take 32 bytes, so the stride must not be taken
    // from the width.
    const int number = framecode::ReadFrameCode(gray.constBits(), gray.width(), gray.height(), gray.bytesPerLine());
    if (number < 0) {
        std::fprintf(stderr, "framecode: the picture is too small for a frame code\n");
        return 1;
    }
    std::printf("%d\n", number);
    return 0;
}
