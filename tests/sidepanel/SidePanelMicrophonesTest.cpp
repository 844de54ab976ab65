// A recording with two audio streams in the program: both streams play on
// time, the side panel's microphone boxes and Mute reach the two audio
// renderers as the mixer rules say, and where the output takes only one
// stream (the headless dummy output) the second plays on without sound,
// while an output that takes both plays both.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSlider>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "PlayerDlg.h"
#include "GraphManagerTestAccess.h"
#include "PlayerDriver.h"
#include "KVZPanelView.h"
#include "TestSupport.h"
#include "dshowfilters/AudioRenderer.h"

namespace {

using namespace playerui;

constexpr REFERENCE_TIME kDuration = 40000000;  // 4 s
constexpr LONG kVolume50 = -601;
constexpr LONG kSilence = -10000;
constexpr LONG kLeftOnly = -10000, kRightOnly = 10000;

std::string TwoMicrophoneRecording() {
    const auto dir = bptest::KvzFixture("sidepanel-two-microphones",
                                        "--duration 4 --two-audio \"$OUT/rec.kvz\" -- --idx --xml");
    return (dir / "rec.kvz").string();
}

// Audio renderer 1 (first microphone left, in-car right) or 2 (second microphone).
CAudioRenderer* Renderer(CKVZPlayerDlg& dlg, int n) {
    IBaseFilter* filter = nullptr;
    const std::wstring name = n == 1 ? L"Audio Renderer 1" : L"Audio Renderer 2";
    if (FAILED(playergraph::CGraphManagerTestAccess::Graph(*dlg.GraphManager())->FindFilterByName(name.c_str(), &filter)) || filter == nullptr)
        return nullptr;
    auto* renderer = dynamic_cast<CAudioRenderer*>(filter);
    filter->Release();  // the graph keeps it
    return renderer;
}

struct Mix {
    LONG volume1, balance1, volume2, balance2;
    bool operator==(const Mix&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Mix& m) {
    return out << "{" << m.volume1 << ", " << m.balance1 << ", " << m.volume2 << ", " << m.balance2 << "}";
}

Mix MixOf(CAudioRenderer& r1, CAudioRenderer& r2) {
    Mix m{};
    r1.get_Volume(&m.volume1);
    r1.get_Balance(&m.balance1);
    r2.get_Volume(&m.volume2);
    r2.get_Balance(&m.balance2);
    return m;
}

// Whether renderer `r` hands its stream to an output device: the stream time
// it has played moves on.
bool Heard(CAudioRenderer& r) {
    const REFERENCE_TIME before = r.PlayedStreamTime();
    if (before < 0) return false;
    return QTest::qWaitFor([&] { return r.PlayedStreamTime() > before; }, 3000);
}

class TwoMicrophones : public ::testing::Test {
protected:
    bptest::ScopedXdgHome home;
};

TEST_F(TwoMicrophones, BothPlayOnTimeAndTheBoxesChooseWhatIsHeard) {
    bptest::DriveOpenRecording({"-file:" + TwoMicrophoneRecording()}, [&](CKVZPlayerDlg& dlg) {
        CKVZPanelView& panel = *dlg.PanelView();
        CAudioRenderer* r1 = Renderer(dlg, 1);
        CAudioRenderer* r2 = Renderer(dlg, 2);
        ASSERT_NE(r1, nullptr);
        ASSERT_NE(r2, nullptr);
        // The headless output has one device: the first stream gets it, the
        // second plays on without sound.
        EXPECT_TRUE(Heard(*r1));
        EXPECT_EQ(r2->PlayedStreamTime(), -1);

        QCheckBox* zrt1 = panel.AudioCheck(IDC_ZRT1);
        QCheckBox* zrt2 = panel.AudioCheck(IDC_ZRT2);
        QCheckBox* inCar = panel.AudioCheck(IDC_IN_CAR_AUDIO);
        ASSERT_TRUE(QTest::qWaitFor([&] { return zrt2->isEnabled(); }, 3000)) << "the second stream was not detected";
        EXPECT_TRUE(zrt1->isEnabled() && inCar->isEnabled());
        EXPECT_TRUE(zrt1->isChecked() && zrt2->isChecked() && inCar->isChecked());

        // Each step and the mix the two renderers get: volume and balance of
        // renderer 1, then of renderer 2 (which always plays its left channel).
        panel.VolumeSlider()->setValue(50);
        EXPECT_EQ(MixOf(*r1, *r2), (Mix{kVolume50, 0, kVolume50, kLeftOnly}));
        const struct Step {
            const char* what;
            QAbstractButton* click;
            Mix mix;
        } steps[] = {
            {"ZRT2 off", zrt2, {kVolume50, 0, kSilence, kLeftOnly}},
            {"ZRT1 off: in-car only", zrt1, {kVolume50, kRightOnly, kSilence, kLeftOnly}},
            {"ZRT2 on", zrt2, {kVolume50, kRightOnly, kVolume50, kLeftOnly}},
            {"Mute", panel.MuteButton(), {kSilence, kRightOnly, kSilence, kLeftOnly}},
            {"Mute again restores", panel.MuteButton(), {kVolume50, kRightOnly, kVolume50, kLeftOnly}},
            {"in-car off: ZRT2 only", inCar, {kSilence, kRightOnly, kVolume50, kLeftOnly}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            QTest::mouseClick(step.click, Qt::LeftButton);
            EXPECT_EQ(MixOf(*r1, *r2), step.mix);
        }
        EXPECT_FALSE(zrt1->isChecked());
        EXPECT_TRUE(zrt2->isChecked());
        EXPECT_FALSE(inCar->isChecked());
        EXPECT_FALSE(panel.Muted());

        // From the start to the end: the second stream, paced by the graph's
        // clock, neither holds the recording up nor lets it end early.
        auto& manager = *dlg.GraphManager();
        dlg.OnPause();
        manager.SetCurrentMediaTime(0, manager.RefreshDuration());
        QElapsedTimer clock;
        clock.start();
        dlg.OnPlay();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.PlayState() == 5; }, 5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.PlayState() == 1; }, 30000))
            << "the recording never ended: state " << dlg.PlayState() << ", at " << manager.GetCurrentMediaTime()
            << " of " << manager.RefreshDuration();
        EXPECT_GE(clock.elapsed(), kDuration / 10000 - 300) << "ended early";
    });
}

TEST_F(TwoMicrophones, AnOutputThatTakesBothStreamsPlaysBoth) {
    // SDL's file output takes any number of streams at the pace of real
    // playback, as a sound server does; what it writes is thrown away.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    bptest::DriveOpenRecording({"-file:" + TwoMicrophoneRecording()}, [&](CKVZPlayerDlg& dlg) {
        CAudioRenderer* r1 = Renderer(dlg, 1);
        CAudioRenderer* r2 = Renderer(dlg, 2);
        ASSERT_NE(r1, nullptr);
        ASSERT_NE(r2, nullptr);
        EXPECT_TRUE(Heard(*r1));
        EXPECT_TRUE(Heard(*r2));
        // The panel chooses on this output as well.
        CKVZPanelView& panel = *dlg.PanelView();
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.AudioCheck(IDC_ZRT2)->isEnabled(); }, 3000));
        QTest::mouseClick(panel.AudioCheck(IDC_ZRT2), Qt::LeftButton);
        LONG volume = 0;
        r2->get_Volume(&volume);
        EXPECT_EQ(volume, kSilence);
    });
}

}  // namespace
