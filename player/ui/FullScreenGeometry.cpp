/*
 * Computes full-screen placement from sizes and rectangles alone. The video rectangle comes from a
 * class's nominal aspect and is in popup coordinates, while the panel functions return top-left
 * points in the coordinates of the picture rectangle they are given. Far edges are formed as left
 * plus width and top plus height, because QRect's own right() and bottom() are one less.
 */
#include "FullScreenGeometry.h"

#include <algorithm>

#include "DialogGeometry.h"

namespace playerui {
namespace {

constexpr QSize kNominalFrames[kSizeClassCount] = {{640, 480}, {848, 480}, {1280, 720}, {1920, 1080}, {720, 480}};

int Truncate(double v) { return static_cast<int>(v); }

bool Contains(const QRect& r, QPoint p) {
    // Both ends inclusive, as a window rectangle's right and bottom are.
    return p.x() >= r.left() && p.x() <= r.left() + r.width() && p.y() >= r.top() && p.y() <= r.top() + r.height();
}

}  // namespace

QSize NominalFrameSize(int sizeClass) {
    if (sizeClass < 0 || sizeClass >= kSizeClassCount)
        return QSize(0, 0);
    return kNominalFrames[sizeClass];
}

QRect FullScreenVideoRect(int sizeClass, QSize popup) {
    const QSize frame = NominalFrameSize(sizeClass);
    const int W = popup.width(), H = popup.height();
    if (frame.isEmpty() || W <= 0 || H <= 0)
        return QRect(0, 0, W, H);
    const double c = static_cast<double>(frame.width()) / frame.height();
    // Popup too narrow for the full height, so the bars go above and below: class 2 in 1280x1024
    // has H * c = 1820, which gives a picture 720 high at y = 152.
    if (H * c > W) {
        const int height = Truncate(W / c + 0.5);
        return QRect(0, (H - height) / 2, W, height);
    }
    // Bars left and right: class 0 in 1920x1080 gives 1440x1080 at x = 240. Comparing the rounded
    // height avoids sliver bars: class 2 in 1366x768 rounds to 768, not above H, and fills the
    // popup.
    if (Truncate(W / c + 0.5) > H) {
        const int width = Truncate(H * c + 0.5);
        return QRect((W - width) / 2, 0, width, H);
    }
    return QRect(0, 0, W, H);
}

int FloatingBarWidth(int popupWidth) { return std::max(kMinFloatingBarWidth, popupWidth / 2); }

QPoint RememberedOr(QPoint remembered, const QRect& video, QPoint fallback) {
    return Contains(video, remembered) ? remembered : fallback;
}

QPoint FloatingBarPosition(QPoint remembered, const QRect& video, QSize bar) {
    const int right = video.left() + video.width();
    const int bottom = video.top() + video.height();
    // A 960x100 bar on a 1920x1080 picture at the origin goes to (480, 950).
    const QPoint centred(video.left() + (right - bar.width() - video.left()) / 2,
                         bottom - bar.height() - kFloatingBarBottomGap);
    return RememberedOr(remembered, video, centred);
}

QPoint MetadataPanelPosition(QPoint remembered, const QRect& video, int panelHeight, int barTop) {
    const QPoint aboveBar(video.left() + kMetadataPanelLeftGap, video.top() + (barTop - panelHeight - video.top()) / 2);
    return RememberedOr(remembered, video, aboveBar);
}

QPoint KeepInside(QPoint proposed, QSize size, const QRect& video) {
    // Both axes at once: a drag past a corner must not leave the panel
    // outside on the other axis until the next move.
    const int maxX = video.left() + video.width() - size.width();
    const int maxY = video.top() + video.height() - size.height();
    // The outer max wins when the panel is larger than the picture, so it then lines up with the
    // left or top edge.
    const int x = std::max(video.left(), std::min(proposed.x(), maxX));
    const int y = std::max(video.top(), std::min(proposed.y(), maxY));
    return QPoint(x, y);
}

}  // namespace playerui
