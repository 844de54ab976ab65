// The drawn check box: which state picture shows as the mouse, the space key
// and the program act on it, and when it counts a click.
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "KVZCheckBox.h"

namespace {

using namespace playerui;

class CheckBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent.resize(200, 60);
        box = new CKVZCheckBox(QStringLiteral("Lights"), 13, &parent);
        box->setGeometry(10, 10, 120, 20);
        QObject::connect(box, &QAbstractButton::clicked, [this] { ++clicks; });
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    }
    const QPoint inside{20, 10};
    const QPoint outside{150, 40};  // in the parent, past the box
    QPoint OutsideInBox() const { return box->mapFrom(&parent, outside); }

    QWidget parent;
    CKVZCheckBox* box = nullptr;
    int clicks = 0;
};

TEST_F(CheckBoxTest, ProgramSetsTheCheckAndEnablingPicksThePicture) {
    EXPECT_EQ(kImageUnchecked, box->Image());
    box->SetCheck(1);
    EXPECT_EQ(kImageChecked, box->Image());
    box->SetCheck(2);  // indeterminate reads as unchecked
    EXPECT_EQ(0, box->GetCheck());
    EXPECT_EQ(kImageUnchecked, box->Image());

    box->SetCheck(1);
    box->setEnabled(false);
    EXPECT_EQ(kImageCheckedDisabled, box->Image());
    box->SetCheck(0);
    EXPECT_EQ(kImageUncheckedDisabled, box->Image());
    box->SetCheck(1);
    box->setEnabled(true);
    EXPECT_EQ(kImageChecked, box->Image());
    EXPECT_EQ(0, clicks) << "the program's changes are no clicks";

    QWidget other;
    other.setEnabled(false);
    CKVZCheckBox disabledAtStart(QStringLiteral("Siren"), 13, &other);
    EXPECT_EQ(kImageUncheckedDisabled, disabledAtStart.Image());
}

TEST_F(CheckBoxTest, PressDraggedOutAndBackDecidesOnRelease) {
    QTest::mousePress(box, Qt::LeftButton, {}, inside);
    EXPECT_EQ(kImageUncheckedPressed, box->Image());
    QTest::mouseMove(box, OutsideInBox());
    EXPECT_EQ(kImageUnchecked, box->Image());
    QTest::mouseRelease(box, Qt::LeftButton, {}, OutsideInBox());
    EXPECT_EQ(0, box->GetCheck());
    EXPECT_EQ(kImageUnchecked, box->Image());
    EXPECT_EQ(0, clicks);

    QTest::mousePress(box, Qt::LeftButton, {}, inside);
    QTest::mouseMove(box, OutsideInBox());
    QTest::mouseMove(box, inside);
    EXPECT_EQ(kImageUncheckedPressed, box->Image());
    QTest::mouseRelease(box, Qt::LeftButton, {}, inside);
    EXPECT_EQ(1, box->GetCheck());
    EXPECT_EQ(kImageChecked, box->Image());
    EXPECT_EQ(1, clicks);
}

TEST_F(CheckBoxTest, DoubleClickTogglesTwiceAndSpaceTogglesOnRelease) {
    // What the system delivers for a double click: press, release, double click, release.
    QTest::mouseClick(box, Qt::LeftButton, {}, inside);
    QTest::mouseDClick(box, Qt::LeftButton, {}, inside);
    QTest::mouseRelease(box, Qt::LeftButton, {}, inside);
    EXPECT_EQ(2, clicks);
    EXPECT_EQ(0, box->GetCheck());

    box->setFocus();
    QTest::keyPress(box, Qt::Key_Space);
    EXPECT_EQ(kImageUncheckedPressed, box->Image());
    QTest::keyRelease(box, Qt::Key_Space);
    EXPECT_EQ(1, box->GetCheck());
    EXPECT_EQ(kImageChecked, box->Image());
    EXPECT_EQ(3, clicks);

    // Another key while space is held cancels the press.
    QTest::keyPress(box, Qt::Key_Space);
    QTest::keyPress(box, Qt::Key_A);
    EXPECT_EQ(kImageChecked, box->Image());
    QTest::keyRelease(box, Qt::Key_Space);
    EXPECT_EQ(1, box->GetCheck());
    EXPECT_EQ(3, clicks);
}

}  // namespace
