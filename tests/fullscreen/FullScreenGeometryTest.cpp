// Where the picture and the floating panels go in full screen.
#include <gtest/gtest.h>

#include "FullScreenGeometry.h"

namespace {

using namespace playerui;

TEST(FullScreenGeometry, PictureKeepsTheFrameShapeWithBarsOnTwoSides) {
    struct Case {
        int sizeClass;
        QSize popup;
        QRect expected;
    } cases[] = {
        {0, {1920, 1080}, {240, 0, 1440, 1080}},  // 4:3 on 16:9: bars left and right
        {2, {1920, 1080}, {0, 0, 1920, 1080}},    // 16:9 fills it
        {3, {1920, 1080}, {0, 0, 1920, 1080}},
        {1, {1920, 1080}, {6, 0, 1908, 1080}},    // 848x480 is a little narrower than 16:9
        {2, {1280, 1024}, {0, 152, 1280, 720}},   // 16:9 on 5:4: bars above and below
        {0, {1280, 1024}, {0, 32, 1280, 960}},
        {4, {1920, 1080}, {150, 0, 1620, 1080}},
        {5, {1920, 1080}, {0, 0, 1920, 1080}},    // no known frame: the whole popup
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, FullScreenVideoRect(c.sizeClass, c.popup)) << "class " << c.sizeClass << " on "
                                                                         << c.popup.width() << "x" << c.popup.height();
}

TEST(FullScreenGeometry, BarIsHalfThePopupButNeverNarrowerThanItsControls) {
    EXPECT_EQ(960, FloatingBarWidth(1920));
    EXPECT_EQ(768, FloatingBarWidth(1280));
    EXPECT_EQ(768, FloatingBarWidth(800));
}

TEST(FullScreenGeometry, NewPanelsGoToTheirRememberedPlaceOnlyInsideThePicture) {
    const QRect picture(240, 0, 1440, 1080);
    const QSize bar(960, 128);
    // Centred on the picture, 30 pixels above its bottom.
    EXPECT_EQ(QPoint(480, 922), FloatingBarPosition(QPoint(-1, -1), picture, bar));
    EXPECT_EQ(QPoint(300, 500), FloatingBarPosition(QPoint(300, 500), picture, bar));
    // The picture's right and bottom edges still count as inside.
    EXPECT_EQ(QPoint(1680, 1080), FloatingBarPosition(QPoint(1680, 1080), picture, bar));
    EXPECT_EQ(QPoint(480, 922), FloatingBarPosition(QPoint(1681, 10), picture, bar));
    // The metadata panel: 40 from the left, centred in the space above the bar.
    EXPECT_EQ(QPoint(280, 263), MetadataPanelPosition(QPoint(-1, -1), picture, 395, 922));
    EXPECT_EQ(QPoint(1000, 20), MetadataPanelPosition(QPoint(1000, 20), picture, 395, 922));
}

TEST(FullScreenGeometry, DraggedPanelStaysInsideThePicture) {
    const QRect picture(240, 0, 1440, 1080);
    const QSize panel(282, 395);
    struct Case {
        QPoint proposed, expected;
    } cases[] = {
        {{500, 300}, {500, 300}},     // inside: unchanged
        {{100, 300}, {240, 300}},     // past the left edge
        {{1500, 300}, {1398, 300}},   // past the right edge
        {{500, -50}, {500, 0}},       // past the top
        {{500, 900}, {500, 685}},     // past the bottom
        {{3000, 3000}, {1398, 685}},  // past a corner: both axes at once
        {{-500, -500}, {240, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, KeepInside(c.proposed, panel, picture))
            << c.proposed.x() << "," << c.proposed.y();
}

}  // namespace
