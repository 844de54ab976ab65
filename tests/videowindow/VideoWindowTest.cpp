// The video window before and during an opening: the idle screen's title,
// and the busy line whose dots grow from a fixed first letter and wrap.
#include <gtest/gtest.h>

#include <QTest>

#include "VideoWindow.h"

using playerui::CVideoWindow;

namespace {

bool IsIdleYellow(QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) < 80; }

// Leftmost column holding idle-screen text between rows `top` and `bottom`, or -1.
int LeftmostText(const QImage& image, int top, int bottom) {
    for (int x = 0; x < image.width(); ++x)
        for (int y = top; y < bottom; ++y)
            if (IsIdleYellow(image.pixel(x, y))) return x;
    return -1;
}

// What the window paints now.
QImage ScreenGrab(QWidget& window) { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); }

}  // namespace

TEST(VideoWindowIdleScreen, TitleThenBusyLineGrowingFromAFixedStartAndWrapping) {
    CVideoWindow window(nullptr);
    window.resize(640, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);

    const QImage idle = ScreenGrab(window);
    EXPECT_NE(-1, LeftmostText(idle, 200, 245)) << "the title sits on the centre line";
    EXPECT_NE(-1, LeftmostText(idle, 300, 325)) << "the notice line sits two thirds down";
    EXPECT_TRUE(idle.pixel(5, 5) == qRgb(0, 0, 0));

    window.StartBusyAnimation();
    EXPECT_TRUE(window.TimerRunning(playerui::IDT_BUSY_ANIMATION));
    // The ticks are driven by hand from here, so a slow machine cannot skip one.
    window.StopTimer(playerui::IDT_BUSY_ANIMATION);
    const int firstLetter = LeftmostText(ScreenGrab(window), 300, 325);
    ASSERT_NE(-1, firstLetter);
    int longest = 0;
    for (int tick = 1; tick <= playerui::kMaxBusyDots; ++tick) window.OnTimer(0, 0);
    EXPECT_EQ(playerui::kMaxBusyDots, window.DotCount());
    const QImage tenDots = ScreenGrab(window);
    EXPECT_EQ(firstLetter, LeftmostText(tenDots, 300, 325));
    for (int x = tenDots.width() - 1; x >= 0 && longest == 0; --x)
        for (int y = 300; y < 325; ++y)
            if (IsIdleYellow(tenDots.pixel(x, y))) longest = x;
    window.OnTimer(0, 0);
    EXPECT_EQ(0, window.DotCount()) << "after ten dots the row starts again from none";
    const QImage wrapped = ScreenGrab(window);
    EXPECT_EQ(firstLetter, LeftmostText(wrapped, 300, 325));
    int end = 0;
    for (int x = wrapped.width() - 1; x >= 0 && end == 0; --x)
        for (int y = 300; y < 325; ++y)
            if (IsIdleYellow(wrapped.pixel(x, y))) end = x;
    EXPECT_LT(end, longest) << "the dots are gone again";

    window.StopBusyAnimation();
    EXPECT_FALSE(window.TimerRunning(playerui::IDT_BUSY_ANIMATION));
    EXPECT_EQ(-1, LeftmostText(ScreenGrab(window), 0, 480)) << "no idle screen once the recording is open";
}
