/*
 * Drives the picture quality dialog with synthetic keys and clicks while it runs modally, and
 * checks where the values end up. Run queues a test's callback, opens the dialog through
 * ShowQualitySettings and hands it to that callback. A value can then be looked up in the widgets,
 * in FakePicture, which stands for the display, in the in-memory presets and in the settings file
 * in a temporary folder. Message boxes are answered with OK and their text is collected, so a
 * refused or failed OK can be told from a silent one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "VideoQualitySettingsDlg.h"
#include "TestSupport.h"
#include "ui/MessageBox.h"
#include "win32/Strings.h"

using playerui::CVideoQualitySettingsDlg;

namespace {

// What the picture shows: the last value set per stream and property.
class FakePicture : public IPictureAdjuster {
public:
    // The comma operator stores the value and then yields S_OK as the result. Streams count from 0
    // here, while the dialog's accessors count from 1, so the dialog's stream 2 is shown[1]. The
    // at() in Set throws for another index instead of writing past the array.
    HRESULT SetBrightness(int stream, int value) override { return Set(stream).brightness = value, S_OK; }
    HRESULT SetContrast(int stream, int value) override { return Set(stream).contrast = value, S_OK; }
    HRESULT SetSaturation(int stream, int value) override { return Set(stream).saturation = value, S_OK; }
    HRESULT SetGamma(int stream, int value) override { return Set(stream).gamma = value, S_OK; }
    HRESULT ShowChanges() override { return S_OK; }
    PictureAdjustment& Set(int stream) { return shown.at(static_cast<size_t>(stream)); }
    std::array<PictureAdjustment, 2> shown{PictureAdjustment{0, 0, 0, 0}, PictureAdjustment{0, 0, 0, 0}};
};

class QualityDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::SetMessageBoxResponder([this](const std::wstring& text, UINT) {
            m_messages.push_back(WideToUtf8(text));
            return IDOK;
        });
        // Stored presets that differ from the factory values.
        m_presets.Row(CQualityPresets::PresetIndex(0, 1)) = PictureAdjustment{60, 40, 20, 30};
        // The fields run contrast, brightness, saturation, gamma, so stream 2 starts with contrast
        // 65 and brightness 45. The two rows differ in all four fields, which exposes a mix-up of
        // the streams.
        m_presets.Row(CQualityPresets::PresetIndex(0, 2)) = PictureAdjustment{65, 45, 25, 35};
    }
    // The responder captures this fixture, so it has to be dropped before the fixture is
    // destroyed.
    void TearDown() override { ui::SetMessageBoxResponder({}); }

    // ShowQualitySettings blocks in an event loop of its own, so the callback must be queued
    // before the call; the zero-delay timer fires once that loop runs. The result is true for an
    // OK that was accepted and false after Cancel.
    bool Run(int streamCount, const std::function<void(CVideoQualitySettingsDlg&)>& drive) {
        QTimer::singleShot(0, [&] {
            auto* dialog = dynamic_cast<CVideoQualitySettingsDlg*>(QApplication::activeModalWidget());
            if (!dialog) {
                ADD_FAILURE() << "no quality dialog shown";
                return;
            }
            drive(*dialog);
            // A callback may leave the dialog open, for instance after a refused OK or when an
            // ASSERT returns early from the lambda. Without this Cancel the modal loop would go on
            // and the test would hang.
            if (dialog->isVisible()) QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
        });
        return playerui::ShowQualitySettings(nullptr, m_presets, m_picture, m_settings, 0, streamCount);
    }
    std::filesystem::path IniPath() const { return m_dir.path() / "BrevantPlayer.ini"; }
    // Reads into a fresh table, so the check does not lean on m_presets, which the dialog has
    // already changed.
    CQualityPresets StoredInFile() const {
        CQualityPresets read;
        m_settings.LoadPresets(read);
        return read;
    }

    bptest::TempDir m_dir;
    // Members are built in declaration order and IniPath() reads m_dir, so m_dir must stay above
    // this one.
    CPlayerSettings m_settings{Utf8ToWide(IniPath().string())};
    CQualityPresets m_presets;
    FakePicture m_picture;
    std::vector<std::string> m_messages;
};

// The spin at the top proposes 101: shown and applied, refused on OK with
// the range message, and the dialog stays open with nothing stored.
TEST_F(QualityDlgTest, ValuePast100GivesTheRangeMessageAndStaysOpen) {
    bool openAfterOk = false;
    bool stream2Enabled = true;
    const bool accepted = Run(1, [&](CVideoQualitySettingsDlg& dialog) {
        stream2Enabled = dialog.Slider(2, PictureProperty::Brightness)->isEnabled() ||
                         dialog.Spin(2, PictureProperty::Gamma)->isEnabled();
        QSlider* slider = dialog.Slider(1, PictureProperty::Brightness);
        QTest::keyClick(slider, Qt::Key_End);
        EXPECT_EQ(m_picture.shown[0].brightness, 100);
        // The slider ends at 100 but the spin steps past it, which is how an out-of-range value
        // gets in. The range is checked on OK, not on the step.
        QTest::keyClick(dialog.Spin(1, PictureProperty::Brightness), Qt::Key_Up);
        EXPECT_EQ(dialog.ValueField(1, PictureProperty::Brightness)->text(), QStringLiteral("101"));
        EXPECT_EQ(m_picture.shown[0].brightness, 101);
        EXPECT_EQ(slider->value(), 100);
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        openAfterOk = dialog.isVisible();
    });
    EXPECT_FALSE(stream2Enabled) << "one stream: the second stream's controls are off";
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(openAfterOk);
    // ASSERT stops the test here, because the next line indexes the first message.
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "Enter an integer between 0 and 100.");
    EXPECT_EQ(m_presets.ForStream(0, 1), (PictureAdjustment{60, 40, 20, 30}));
    EXPECT_EQ(m_picture.shown[0], (PictureAdjustment{60, 40, 20, 30})) << "Cancel put the stored values back";
    EXPECT_FALSE(std::filesystem::exists(IniPath())) << "nothing written";
}

TEST_F(QualityDlgTest, LiveChangesAndCancelRestoresBothStreams) {
    const bool accepted = Run(2, [&](CVideoQualitySettingsDlg& dialog) {
        EXPECT_EQ(dialog.ValueField(2, PictureProperty::Contrast)->text(), QStringLiteral("65"));
        QSlider* stream2 = dialog.Slider(2, PictureProperty::Brightness);
        ASSERT_TRUE(stream2->isEnabled());
        stream2->setFocus();
        // From the stored 45, 35 single steps give 45 + 35 = 80.
        for (int i = 0; i < 35; ++i) QTest::keyClick(stream2, Qt::Key_Right);
        EXPECT_EQ(m_picture.shown[1].brightness, 80);
        EXPECT_EQ(dialog.ValueField(2, PictureProperty::Brightness)->text(), QStringLiteral("80"));
        QTest::keyClick(dialog.Spin(1, PictureProperty::Gamma), Qt::Key_Down);
        EXPECT_EQ(m_picture.shown[0].gamma, 29);
        EXPECT_EQ(dialog.Slider(1, PictureProperty::Gamma)->value(), 29);
        QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(m_picture.shown[0], (PictureAdjustment{60, 40, 20, 30}));
    EXPECT_EQ(m_picture.shown[1], (PictureAdjustment{65, 45, 25, 35}));
    EXPECT_EQ(m_presets.ForStream(0, 2), (PictureAdjustment{65, 45, 25, 35}));
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(QualityDlgTest, DefaultsAreShownAndAppliedAndOkWritesTheSettings) {
    const PictureAdjustment factory{75, 50, 33, 9};
    const bool accepted = Run(2, [&](CVideoQualitySettingsDlg& dialog) {
        QTest::mouseClick(dialog.DefaultsButton(), Qt::LeftButton);
        for (int stream : {1, 2}) {
            EXPECT_EQ(dialog.ValueField(stream, PictureProperty::Brightness)->text(), QStringLiteral("50"));
            EXPECT_EQ(dialog.ValueField(stream, PictureProperty::Contrast)->text(), QStringLiteral("75"));
            EXPECT_EQ(dialog.ValueField(stream, PictureProperty::Saturation)->text(), QStringLiteral("33"));
            EXPECT_EQ(dialog.Slider(stream, PictureProperty::Gamma)->value(), 9);
        }
        EXPECT_EQ(m_picture.shown[0], factory);
        EXPECT_EQ(m_picture.shown[1], factory);
        EXPECT_FALSE(std::filesystem::exists(IniPath())) << "Defaults store nothing";
        // Moves stream 1 away from the factory row after Defaults, so the rows to be saved differ:
        // {75, 50, 0, 9} and {75, 50, 33, 9}. That shows OK saves what the controls hold.
        QTest::keyClick(dialog.Slider(1, PictureProperty::Saturation), Qt::Key_Home);
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    ASSERT_TRUE(accepted);
    const PictureAdjustment stream1{75, 50, 0, 9};
    EXPECT_EQ(m_presets.ForStream(0, 1), stream1);
    EXPECT_EQ(m_presets.ForStream(0, 2), factory);
    const CQualityPresets file = StoredInFile();
    EXPECT_EQ(file.ForStream(0, 1), stream1);
    EXPECT_EQ(file.ForStream(0, 2), factory);
    EXPECT_EQ(m_picture.shown[0], stream1);
    EXPECT_TRUE(m_messages.empty());
}

// A settings file that cannot be written (here a folder stands in its
// place; a full disk alike): OK keeps the values for this run and says they
// will not last, naming the file.
TEST_F(QualityDlgTest, OkThatCannotSaveKeepsTheValuesAndSaysTheyWillNotLast) {
    std::filesystem::create_directories(IniPath());
    const bool accepted = Run(1, [&](CVideoQualitySettingsDlg& dialog) {
        QTest::keyClick(dialog.Slider(1, PictureProperty::Brightness), Qt::Key_End);
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    EXPECT_TRUE(accepted);
    // Brightness is the second field: End took it from 40 to 100, and the other three keep their
    // stored values. The failed write does not undo the change in memory.
    EXPECT_EQ(m_presets.ForStream(0, 1), (PictureAdjustment{60, 100, 20, 30}));
    EXPECT_EQ(m_picture.shown[0].brightness, 100) << "the picture keeps the new value";
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_NE(m_messages[0].find("could not be saved, so they apply only until the player is closed"),
              std::string::npos)
        << m_messages[0];
    EXPECT_NE(m_messages[0].find(IniPath().string() + " could not be written"), std::string::npos) << m_messages[0];
}

TEST_F(QualityDlgTest, NoStreamShowsNothing) {
    // Called directly, because the callback queued by Run expects a dialog. The picture keeps its
    // initial zeros, so the stored {60, 40, 20, 30} was not applied either.
    EXPECT_FALSE(playerui::ShowQualitySettings(nullptr, m_presets, m_picture, m_settings, 0, 0));
    EXPECT_EQ(m_picture.shown[0], (PictureAdjustment{0, 0, 0, 0}));
}

}  // namespace
