// The seek slider: a click jumps the thumb and tells the owner once per
// change, a release after a change gives the final position, and what the
// user sees: yellow trace-point dots above the channel, file-start ticks
// below it, the available part marked inside it.
#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

#include "PlayerSliderCtrl.h"

namespace {

using namespace playerui;

const QColor kFileMark(0, 120, 215);

class PlayerSliderTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent.resize(460, 60);
        slider = new CPlayerSliderCtrl(kFileMark, &parent);
        slider->setGeometry(10, 10, 440, 40);
        slider->setRange(0, 3600);
        // A thumb travel of a multiple of 12 pixels puts the quarters, halves
        // and sixths of the range on whole pixels.
        const int span = slider->MarkCentreX(3600) - slider->MarkCentreX(0);
        slider->resize(slider->width() + (12 - span % 12) % 12, slider->height());
        slider->OnThumbTrack([this](int p) { tracks.push_back(p); });
        slider->OnThumbPosition([this](int p) { positions.push_back(p); });
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    }
    QPoint At(int position) const { return {slider->MarkCentreX(position), slider->height() / 2}; }
    // What the owner heard once the posted notifications are delivered.
    void Deliver() { QApplication::processEvents(); }
    QImage Grab() { return slider->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QWidget parent;
    CPlayerSliderCtrl* slider = nullptr;
    std::vector<int> tracks, positions;
};

TEST_F(PlayerSliderTest, ClickJumpsAndReleaseReportsOnceOnlyWhenTheThumbMoved) {
    // A quarter of the way along the thumb's travel is position 900.
    const QPoint quarter = At(900);
    EXPECT_NEAR(quarter.x(), slider->width() / 4, 20);
    QTest::mousePress(slider, Qt::LeftButton, {}, quarter);
    EXPECT_EQ(900, slider->value()) << "the thumb jumps at once";
    Deliver();
    EXPECT_EQ(std::vector<int>{900}, tracks);
    EXPECT_TRUE(positions.empty()) << "nothing final while the button is down";
    QTest::mouseRelease(slider, Qt::LeftButton, {}, quarter);
    Deliver();
    EXPECT_EQ(std::vector<int>{900}, tracks) << "no second report for the same position";
    EXPECT_EQ(std::vector<int>{900}, positions);

    // A click on the thumb's own position says nothing at all.
    tracks.clear();
    positions.clear();
    QTest::mouseClick(slider, Qt::LeftButton, {}, quarter);
    Deliver();
    EXPECT_TRUE(tracks.empty());
    EXPECT_TRUE(positions.empty());
}

TEST_F(PlayerSliderTest, DragFollowsTheMouseAndEndsAtTheRangeEnds) {
    QTest::mousePress(slider, Qt::LeftButton, {}, At(1800));
    QTest::mouseMove(slider, At(1800));  // no change: no report
    QTest::mouseMove(slider, At(2700));
    // Past the end of the channel the thumb stays at the end.
    QTest::mouseMove(slider, QPoint(slider->width() + 50, slider->height() / 2));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() + 50, slider->height() / 2));
    Deliver();
    EXPECT_EQ((std::vector<int>{1800, 2700, 3600}), tracks);
    EXPECT_EQ(std::vector<int>{3600}, positions);

    // A press that moves and comes back still ends with a final report.
    tracks.clear();
    positions.clear();
    QTest::mousePress(slider, Qt::LeftButton, {}, At(0));
    QTest::mouseMove(slider, At(600));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, At(0));
    Deliver();
    EXPECT_EQ((std::vector<int>{0, 600, 0}), tracks);
    EXPECT_EQ(std::vector<int>{0}, positions);
}

// Counts the pixels of a colour in a column band around x, within rows [top, bottom).
int CountNear(const QImage& image, int x, int top, int bottom, QRgb colour, int halfWidth = 6) {
    int n = 0;
    for (int y = std::max(0, top); y < std::min(image.height(), bottom); ++y)
        for (int cx = std::max(0, x - halfWidth); cx <= std::min(image.width() - 1, x + halfWidth); ++cx)
            if (image.pixel(cx, y) == colour)
                ++n;
    return n;
}

int CountDarkNear(const QImage& image, int x, int bottom) {
    int n = 0;
    for (int y = 0; y < bottom; ++y)
        for (int cx = x - 3; cx <= x + 3; ++cx)
            if (qGray(image.pixel(cx, y)) < 128)
                ++n;
    return n;
}

TEST_F(PlayerSliderTest, TraceDotsAboveAndFileTicksBelowSitAtTheirSeconds) {
    slider->setValue(3600);  // the thumb out of the way
    const QImage bare = Grab();
    const int h = slider->height();
    constexpr QRgb yellow = CPlayerSliderCtrl::kMarkColour;
    EXPECT_EQ(0, CountNear(bare, slider->MarkCentreX(0), 0, h, yellow, 1000)) << "no marks, no yellow";

    // Trace points at both ends of the range and one in the middle; file
    // starts at 0 and 1200.
    slider->SetTraceMarks({0, 1800, 3600});
    slider->SetFileMarks({0, 1200});
    const QImage marked = Grab();
    for (int v : {0, 1800}) {
        const int x = slider->MarkCentreX(v);
        EXPECT_GT(CountNear(marked, x, 0, CPlayerSliderCtrl::kDotSize, yellow), 30) << "dot at " << v;
        // The dot is centred on its second: yellow on both sides of the centre.
        EXPECT_GT(CountNear(marked, x - 3, 0, CPlayerSliderCtrl::kDotSize, yellow, 1), 3) << v;
        EXPECT_GT(CountNear(marked, x + 3, 0, CPlayerSliderCtrl::kDotSize, yellow, 1), 3) << v;
        EXPECT_EQ(0, CountNear(marked, x, CPlayerSliderCtrl::kDotSize + 1, h, yellow)) << "only above the channel";
        // The letter is drawn in black inside the dot.
        EXPECT_GT(CountDarkNear(marked, x, CPlayerSliderCtrl::kDotSize), 0) << v;
    }
    EXPECT_GT(CountNear(marked, slider->MarkCentreX(3600), 0, CPlayerSliderCtrl::kDotSize, yellow), 30);
    EXPECT_EQ(0, CountNear(marked, slider->MarkCentreX(900), 0, h, yellow)) << "nothing between the marks";

    const QRgb tick = kFileMark.rgb();
    for (int v : {0, 1200}) {
        const int x = slider->MarkCentreX(v);
        EXPECT_EQ(CPlayerSliderCtrl::kFileTickWidth * CPlayerSliderCtrl::kFileTickHeight,
                  CountNear(marked, x, h - CPlayerSliderCtrl::kFileTickHeight, h, tick, 2))
            << "file tick at " << v;
    }
    EXPECT_EQ(0, CountNear(marked, slider->MarkCentreX(2400), 0, h, tick));

    // New marks replace the old ones.
    slider->SetTraceMarks({});
    slider->SetFileMarks({});
    const QImage cleared = Grab();
    EXPECT_EQ(0, CountNear(cleared, slider->MarkCentreX(1800), 0, h, yellow));
    EXPECT_EQ(0, CountNear(cleared, slider->MarkCentreX(1200), 0, h, tick));

    // A point marked after the last picture (Trace shows that picture) sits
    // at the end of the slider instead of off it.
    slider->SetTraceMarks({5000});
    EXPECT_GT(CountNear(Grab(), slider->MarkCentreX(3600), 0, CPlayerSliderCtrl::kDotSize, yellow), 30);
}

TEST_F(PlayerSliderTest, AvailablePartShowsInsideTheChannel) {
    slider->setValue(0);
    const QImage none = Grab();
    slider->SetSelection(0, 1800);
    const QImage half = Grab();
    const int y = slider->height() / 2;
    const auto changed = [&](int position) {
        const int x = slider->MarkCentreX(position);
        int n = 0;
        for (int dy = -3; dy <= 3; ++dy)
            if (none.pixel(x, y + dy) != half.pixel(x, y + dy))
                ++n;
        return n;
    };
    EXPECT_GT(changed(900), 0) << "inside the available part the channel is marked";
    EXPECT_GT(changed(1700), 0);
    EXPECT_EQ(0, changed(2700)) << "beyond it the channel is as before";
    // No range, nothing to place anything against.
    slider->setRange(0, 0);
    slider->SetTraceMarks({0});
    const QImage empty = Grab();
    EXPECT_EQ(0, CountNear(empty, slider->width() / 2, 0, slider->height(), CPlayerSliderCtrl::kMarkColour, 1000));
}

}  // namespace
