// The Image menu's snapshot and quality commands through the running player
// on generated recordings: what reaches the file and the screen, and what
// the transform filter holds.
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "FrameCode.h"
#include "IKVZTransformFilter.h"
#include "dshowfilters/Fieldmix.h"
#include "GraphManagerTestAccess.h"
#include "PlayerDlg.h"
#include "PlayerDriver.h"
#include "VideoQualitySettingsDlg.h"
#include "SnapShotDlg.h"
#include "TestSupport.h"
#include "com/TaskMem.h"
#include "win32/Profile.h"
#include "win32/Strings.h"

namespace fs = std::filesystem;

namespace {

using namespace playerui;

constexpr REFERENCE_TIME kFrame = 333333;  // 30 frames a second
constexpr int kBand = 100;                 // the caption band's height

int FrameCode(const QImage& picture) {
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    return framecode::ReadFrameCode(gray.constBits(), gray.width(), gray.height(), gray.bytesPerLine());
}

int FrameOnScreen(CKVZPlayerDlg& dlg) { return FrameCode(dlg.VideoWindowWidget()->grab().toImage()); }

double MeanOf(const QImage& picture) {
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < gray.height(); ++y) {
        const uchar* row = gray.constScanLine(y);
        for (int x = 0; x < gray.width(); ++x)
            sum += row[x];
    }
    return sum / (double(gray.width()) * gray.height());
}

double MeanLevel(CKVZPlayerDlg& dlg) { return MeanOf(dlg.VideoWindowWidget()->grab().toImage()); }

// The mean over a few pictures while playing, so that the picture's own
// motion does not count.
double PlayingMeanLevel(CKVZPlayerDlg& dlg) {
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
        QTest::qWait(120);
        sum += MeanLevel(dlg);
    }
    return sum / 4;
}

// The transform filter's own picture, top row first, as an image.
QImage TransformPicture(CKVZPlayerDlg& dlg) {
    BITMAPINFOHEADER* block = nullptr;
    REFERENCE_TIME time = 0;
    IKVZTransformFilter* transform = playergraph::CGraphManagerTestAccess::Transform(*dlg.GraphManager());
    if (FAILED(transform->GetCurrentImage(&block, &time, FALSE)) || block == nullptr)
        return {};
    const int w = block->biWidth, h = block->biHeight;
    QImage image(w, h, QImage::Format_RGB32);
    const auto* rows = reinterpret_cast<const uint8_t*>(block) + block->biSize;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = rows + (static_cast<size_t>(y) * w + x) * 3;
            image.setPixel(x, y, qRgb(p[2], p[1], p[0]));
        }
    CoTaskMemFree(block);
    return image;
}

LONG TransformLevel(CKVZPlayerDlg& dlg, int stream, LONG property) {
    IKVZTransformFilter* transform = playergraph::CGraphManagerTestAccess::Transform(*dlg.GraphManager());
    IAMVideoProcAmp* procAmp = nullptr;
    if (FAILED(transform->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(&procAmp))))
        return -1;
    LONG level = -1, flags = 0;
    transform->SetVideoProcAmpStream(stream);
    procAmp->Get(property, &level, &flags);
    procAmp->Release();
    return level;
}

// Runs `drive` on the first modal dialog of type T that comes up within 10 s
// while `trigger` runs and the events are processed; false when none did.
template <class T>
bool OnModal(const std::function<void()>& trigger, const std::function<void(T&)>& drive) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || seen)
            return;
        seen = true;
        poll.stop();
        drive(*dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    poll.start();
    trigger();
    (void)QTest::qWaitFor([&] { return seen && QApplication::activeModalWidget() == nullptr; }, 10000);
    poll.stop();
    return seen;
}

// A home of its own whose desktop folder is where snapshots go.
class ScopedHome {
public:
    ScopedHome() : m_saved(std::getenv("HOME") ? std::getenv("HOME") : "") {
        fs::create_directories(Desktop());
        ::setenv("HOME", m_dir.path().c_str(), 1);
    }
    ~ScopedHome() { ::setenv("HOME", m_saved.c_str(), 1); }
    fs::path Desktop() const { return m_dir.path() / "Desktop"; }

private:
    bptest::TempDir m_dir;
    std::string m_saved;
};

std::string OfficerRecording() {
    return (bptest::KvzFixture("image-officer",
                               "--duration 3 --gop 15 --size 320x240 \"$OUT/rec.kvz\" -- --idx --xml "
                               "--officer \"J. Smith\" --start-date 20170613142959") /
            "rec.kvz")
        .string();
}

std::string TwoCameraRecording() {
    return (bptest::KvzFixture("image-two-cameras", "--duration 4 --gop 15 --size 320x240 --two-cameras "
                                                    "\"$OUT/rec.kvz\" -- --idx --xml") /
            "rec.kvz")
        .string();
}

// Coded as interlaced: the player deinterlaces it.
std::string InterlacedRecording() {
    return (bptest::KvzFixture("image-interlaced",
                               "--duration 2 --size 160x120 --no-audio --interlaced \"$OUT/rec.kvz\" -- --idx --xml") /
            "rec.kvz")
        .string();
}

// Paused at frame 18, Save Snapshot proposes the officer, unit and the
// picture's time; OK writes a PNG on the desktop whose picture rows are the
// transform filter's, upright, below the caption band.
TEST(ImageCommands, SnapshotAtFrame18SavesTheFiltersPictureUpright) {
    bptest::ScopedXdgHome xdg;
    ScopedHome home;
    // The officer from the recording's header, the unit from the command line.
    bptest::DriveOpenRecording({"-file:" + OfficerRecording(), "-unitId:12/34"}, [&](CKVZPlayerDlg& dlg) {
        dlg.OnPause();
        ASSERT_TRUE(SUCCEEDED(dlg.GraphManager()->SetCurrentMediaTime(18 * kFrame + kFrame / 4, -1)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return FrameOnScreen(dlg) == 18; }, 5000)) << FrameOnScreen(dlg);
        const QImage filters = TransformPicture(dlg);
        ASSERT_EQ(18, FrameCode(filters));

        std::string proposed;
        ASSERT_TRUE(OnModal<CSnapShotDlg>([&] { dlg.Action(ID_IMAGE_SNAPSHOT)->trigger(); }, [&](CSnapShotDlg& shown) {
            proposed = shown.PathEdit()->text().toStdString();
            shown.FormatButton(SNAPSHOT_PNG)->click();
            shown.CommentsButton(COMMENTS_TOP)->click();
            QTest::mouseClick(shown.OkButton(), Qt::LeftButton);
        }));
        // 14:29:59 plus 0.6 s, to the nearest second.
        EXPECT_EQ("J._Smith_1234_20170613143000", proposed.substr(0, proposed.rfind('.')));
        const fs::path saved = home.Desktop() / "J._Smith_1234_20170613143000.png";
        ASSERT_TRUE(fs::exists(saved));
        const QImage image = QImage(QString::fromStdString(saved.string())).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(QSize(filters.width(), filters.height() + kBand), image.size());
        const QImage picture = image.copy(0, kBand, filters.width(), filters.height());
        EXPECT_EQ(18, FrameCode(picture));
        EXPECT_TRUE(picture == filters) << "the picture's rows differ from the transform filter's";
    });
}

// A recording whose header names its camera's zone (New York in summer)
// and starts at 18:29:59 UTC.
std::string ZonedRecording() {
    return (bptest::KvzFixture("image-zoned",
                               "--duration 3 --gop 15 --size 320x240 \"$OUT/rec.kvz\" -- --idx --xml "
                               "--officer \"J. Smith\" --start-date 20170613182959 --dts-tz -05:00 --dts-dst true") /
            "rec.kvz")
        .string();
}

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : m_had(std::getenv("TZ") != nullptr), m_saved(m_had ? std::getenv("TZ") : "") {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (m_had)
            ::setenv("TZ", m_saved.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_had;
    std::string m_saved;
};

// The proposed name carries the picture's time as the recording wrote it,
// whatever zone the reviewing computer keeps: the same picture is never
// named hours apart on two computers.
TEST(ImageCommands, SnapshotNameTimeIsTheSameInEveryZoneOfTheComputer) {
    bptest::ScopedXdgHome xdg;
    ScopedHome home;
    const std::string recording = ZonedRecording();
    for (const char* zone : {"EST5EDT,M3.2.0,M11.1.0", "UTC0"}) {
        SCOPED_TRACE(zone);
        ScopedTimeZone tz(zone);
        bptest::DriveOpenRecording({"-file:" + recording}, [&](CKVZPlayerDlg& dlg) {
            dlg.OnPause();
            ASSERT_TRUE(SUCCEEDED(dlg.GraphManager()->SetCurrentMediaTime(18 * kFrame + kFrame / 4, -1)));
            ASSERT_TRUE(QTest::qWaitFor([&] { return FrameOnScreen(dlg) == 18; }, 5000)) << FrameOnScreen(dlg);
            std::string proposed;
            ASSERT_TRUE(OnModal<CSnapShotDlg>([&] { dlg.Action(ID_IMAGE_SNAPSHOT)->trigger(); },
                                              [&](CSnapShotDlg& shown) { proposed = shown.PathEdit()->text().toStdString(); }));
            // 18:29:59 plus 0.6 s, to the nearest second: the header's own clock.
            EXPECT_EQ("J._Smith_DVR0001_20170613183000", proposed.substr(0, proposed.rfind('.')));
        });
    }
}

// Brightness moves the picture on screen live; Cancel takes it back; OK
// keeps it, and the next Play gives the transform filter the stored values
// again for both cameras.
TEST(ImageCommands, QualityChangesTheShownPictureAndPlayAppliesTheStoredValues) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + TwoCameraRecording()}, [&](CKVZPlayerDlg& dlg) {
        const double before = PlayingMeanLevel(dlg);
        double brighter = 0, restored = 0;
        ASSERT_TRUE(OnModal<CVideoQualitySettingsDlg>([&] { dlg.Action(ID_IMAGE_QUALITY)->trigger(); },
                                                      [&](CVideoQualitySettingsDlg& shown) {
                                                          shown.Slider(1, PictureProperty::Brightness)->setValue(80);
                                                          // Pictures already on their way show first.
                                                          (void)QTest::qWaitFor([&] {
                                                              brighter = MeanLevel(dlg);
                                                              return brighter > before + 20;
                                                          }, 5000);
                                                          QTest::mouseClick(shown.CancelButton(), Qt::LeftButton);
                                                          (void)QTest::qWaitFor([&] {
                                                              restored = MeanLevel(dlg);
                                                              return std::abs(restored - before) < 8;
                                                          }, 5000);
                                                      }));
        // A brightness of 80 lifts the grey level by about 60 of 255.
        EXPECT_GT(brighter, before + 20) << "before " << before;
        EXPECT_NEAR(before, restored, 8) << "brighter " << brighter;

        ASSERT_TRUE(OnModal<CVideoQualitySettingsDlg>([&] { dlg.Action(ID_IMAGE_QUALITY)->trigger(); },
                                                      [&](CVideoQualitySettingsDlg& shown) {
                                                          ASSERT_TRUE(shown.Slider(2, PictureProperty::Brightness)->isEnabled());
                                                          shown.Slider(1, PictureProperty::Brightness)->setValue(80);
                                                          shown.Slider(2, PictureProperty::Gamma)->setValue(30);
                                                          QTest::mouseClick(shown.OkButton(), Qt::LeftButton);
                                                      }));
        // Something else in the filter meanwhile; Play puts the stored values back.
        dlg.GraphManager()->SetBrightness(0, 10);
        dlg.GraphManager()->SetGamma(1, 90);
        dlg.OnStop();
        dlg.OnPlay();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.PlayState() == 5; }, 10000));
        EXPECT_EQ(80, TransformLevel(dlg, 0, VideoProcAmp_Brightness));
        EXPECT_EQ(30, TransformLevel(dlg, 1, VideoProcAmp_Gamma));
    });
}

// Paused, the quality dialog adjusts the picture on the screen: a change
// shows on it at once, and in the snapshot, without moving to another
// picture or leaving the pause; Cancel shows it as it was.
TEST(ImageCommands, QualityChangesThePausedPictureInPlace) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + OfficerRecording()}, [&](CKVZPlayerDlg& dlg) {
        dlg.OnPause();
        ASSERT_TRUE(SUCCEEDED(dlg.GraphManager()->SetCurrentMediaTime(18 * kFrame + kFrame / 4, -1)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return FrameOnScreen(dlg) == 18; }, 5000)) << FrameOnScreen(dlg);
        const REFERENCE_TIME time = dlg.GraphManager()->GetCurrentMediaTime();
        const double before = MeanLevel(dlg), snapshotBefore = MeanOf(TransformPicture(dlg));
        double brighter = 0, snapshotBrighter = 0, restored = 0;
        ASSERT_TRUE(OnModal<CVideoQualitySettingsDlg>([&] { dlg.Action(ID_IMAGE_QUALITY)->trigger(); },
                                                      [&](CVideoQualitySettingsDlg& shown) {
                                                          shown.Slider(1, PictureProperty::Brightness)->setValue(70);
                                                          (void)QTest::qWaitFor([&] {
                                                              brighter = MeanLevel(dlg);
                                                              return brighter > before + 20;
                                                          }, 5000);
                                                          snapshotBrighter = MeanOf(TransformPicture(dlg));
                                                          QTest::mouseClick(shown.CancelButton(), Qt::LeftButton);
                                                          (void)QTest::qWaitFor([&] {
                                                              restored = MeanLevel(dlg);
                                                              return std::abs(restored - before) < 1;
                                                          }, 5000);
                                                      }));
        // A brightness of 70 lifts the grey level by about 100 of 255.
        EXPECT_GT(brighter, before + 20);
        EXPECT_GT(snapshotBrighter, snapshotBefore + 20);
        EXPECT_NEAR(restored, before, 1) << "brighter " << brighter;
        EXPECT_EQ(18, FrameOnScreen(dlg));
        EXPECT_EQ(time, dlg.GraphManager()->GetCurrentMediaTime());
        EXPECT_EQ(playergraph::kPlayPaused, dlg.PlayState());
    });
}

// Stopped, or at the end, a quality change shows the picture again where it
// is; the next Play still starts again from the beginning, as it would have
// without the change (not from the stopped picture, nor at the end at once).
TEST(ImageCommands, AQualityChangeAfterStopOrEndLeavesPlayStartingFromTheBeginning) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + OfficerRecording()}, [&](CKVZPlayerDlg& dlg) {
        const std::pair<const char*, void (CKVZPlayerDlg::*)()> stops[] = {{"Stop", &CKVZPlayerDlg::OnStop},
                                                                           {"End", &CKVZPlayerDlg::OnEnd}};
        for (const auto& [name, command] : stops) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(QTest::qWaitFor([&] { return FrameOnScreen(dlg) > 45; }, 10000)) << FrameOnScreen(dlg);
            (dlg.*command)();
            ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.PlayState() == playergraph::kPlayStopped; }, 5000));
            const int stoppedAt = FrameOnScreen(dlg);
            ASSERT_GT(stoppedAt, 45);
            const double before = MeanLevel(dlg);
            double brighter = 0;
            ASSERT_TRUE(OnModal<CVideoQualitySettingsDlg>([&] { dlg.Action(ID_IMAGE_QUALITY)->trigger(); },
                                                          [&](CVideoQualitySettingsDlg& shown) {
                                                              shown.Slider(1, PictureProperty::Brightness)->setValue(70);
                                                              (void)QTest::qWaitFor([&] {
                                                                  brighter = MeanLevel(dlg);
                                                                  return brighter > before + 20;
                                                              }, 5000);
                                                              QTest::mouseClick(shown.CancelButton(), Qt::LeftButton);
                                                          }));
            ASSERT_GT(brighter, before + 20) << "the stopped picture was not shown again";
            EXPECT_TRUE(QTest::qWaitFor([&] { return FrameOnScreen(dlg) == stoppedAt; }, 5000)) << FrameOnScreen(dlg);
            dlg.OnPlay();
            EXPECT_TRUE(QTest::qWaitFor([&] { return FrameOnScreen(dlg) >= 0 && FrameOnScreen(dlg) < 30; }, 5000))
                << "Play went on from frame " << stoppedAt << ": now " << FrameOnScreen(dlg) << ", play state "
                << dlg.PlayState();
        }
    });
}

// The deinterlacer of the picture chain is whatever the header's stream
// says: an interlaced camera's recording gets one, and Enable Deinterlacing
// (Ctrl+D) switches it; a progressive recording has none and the command
// is unavailable.
TEST(ImageCommands, EnableDeinterlacingSwitchesTheDeinterlacerOfAnInterlacedRecording) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + InterlacedRecording()}, [&](CKVZPlayerDlg& dlg) {
        IBaseFilter* filter = nullptr;
        ASSERT_EQ(S_OK, playergraph::CGraphManagerTestAccess::Graph(*dlg.GraphManager())->FindFilterByName(L"Deinterlace 1", &filter));
        filter->Release();
        IFieldmix* fieldmix = playergraph::CGraphManagerTestAccess::Fieldmix1(*dlg.GraphManager());
        ASSERT_NE(nullptr, fieldmix);
        QAction* command = dlg.Action(ID_IMAGE_DEINTERLACE);
        const auto active = [&] {
            BOOL on = FALSE;
            fieldmix->IsActive(&on);
            return on != FALSE;
        };
        dlg.OnKickIdle();
        EXPECT_TRUE(command->isEnabled());
        EXPECT_TRUE(command->isChecked());
        EXPECT_TRUE(active());
        for (bool expected : {false, true}) {
            QTest::keyClick(dlg.VideoWindowWidget(), Qt::Key_D, Qt::ControlModifier);
            dlg.OnKickIdle();
            EXPECT_EQ(expected, command->isChecked());
            EXPECT_EQ(expected, active());
            // The pictures keep coming either way.
            const int frame = FrameOnScreen(dlg);
            EXPECT_TRUE(QTest::qWaitFor([&] { return FrameOnScreen(dlg) > frame; }, 3000)) << frame;
        }
    });
    bptest::DriveOpenRecording({"-file:" + OfficerRecording()}, [&](CKVZPlayerDlg& dlg) {
        EXPECT_EQ(nullptr, playergraph::CGraphManagerTestAccess::Fieldmix1(*dlg.GraphManager()));
        QAction* command = dlg.Action(ID_IMAGE_DEINTERLACE);
        dlg.OnKickIdle();
        EXPECT_FALSE(command->isEnabled());
        EXPECT_FALSE(command->isChecked());
    });
}

// Paused, Enable Deinterlacing switches the picture on the screen, and the
// snapshot, at once: each shows the same picture as a fresh seek to it
// would in that state, without moving to another picture or leaving the
// pause.
TEST(ImageCommands, EnableDeinterlacingSwitchesThePausedPictureInPlace) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + InterlacedRecording()}, [&](CKVZPlayerDlg& dlg) {
        dlg.OnPause();
        const auto seek = [&](int frame) {
            EXPECT_TRUE(SUCCEEDED(dlg.GraphManager()->SetCurrentMediaTime(frame * kFrame + kFrame / 4, -1)));
            EXPECT_TRUE(QTest::qWaitFor([&] { return FrameCode(TransformPicture(dlg)) == frame; }, 5000));
            QTest::qWait(100);
            return TransformPicture(dlg);
        };
        const QImage deinterlaced = seek(30);
        const REFERENCE_TIME time = dlg.GraphManager()->GetCurrentMediaTime();
        const QImage screen = dlg.VideoWindowWidget()->grab().toImage();
        QTest::keyClick(dlg.VideoWindowWidget(), Qt::Key_D, Qt::ControlModifier);
        (void)QTest::qWaitFor([&] { return dlg.VideoWindowWidget()->grab().toImage() != screen; }, 5000);
        EXPECT_TRUE(dlg.VideoWindowWidget()->grab().toImage() != screen) << "the screen kept the old picture";
        const QImage woven = TransformPicture(dlg);
        EXPECT_EQ(time, dlg.GraphManager()->GetCurrentMediaTime());
        EXPECT_EQ(playergraph::kPlayPaused, dlg.PlayState());
        QTest::keyClick(dlg.VideoWindowWidget(), Qt::Key_D, Qt::ControlModifier);
        (void)QTest::qWaitFor([&] { return TransformPicture(dlg) == deinterlaced; }, 5000);
        EXPECT_TRUE(TransformPicture(dlg) == deinterlaced) << "turned on again";
        // The same picture sought afresh with deinterlacing off.
        QTest::keyClick(dlg.VideoWindowWidget(), Qt::Key_D, Qt::ControlModifier);
        (void)seek(10);
        EXPECT_TRUE(seek(30) == woven) << "turned off paused, the picture is not the one played without it";
        EXPECT_TRUE(woven != deinterlaced);
        EXPECT_EQ(30, FrameCode(woven));
        EXPECT_EQ(playergraph::kPlayPaused, dlg.PlayState());
    });
}

// Each KVZ recorder gets its own stored picture values: the header's
// firmware tells a firmware-2, firmware-3 and HD recorder apart, and the
// quality dialog shows and stores that recorder's values.
TEST(ImageCommands, KvzRecordersGetThePresetsOfTheirFirmware) {
    struct Case {
        const char* firmware;
        const char* prefix;  // the settings keys of the recorder
        int brightness;      // stored for it
    };
    const Case cases[] = {{"2.1.7", "KVZBT2Video1", 20}, {"3.1.4", "KVZBT3Video1", 40}, {"3.2.0.b23", "KVZBTHDVideo1", 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware);
        bptest::ScopedXdgHome home;
        const std::wstring ini = CPlayerSettings::InitIniPath();
        fs::create_directories(fs::path(ini).parent_path());
        CQualityPresets presets;
        for (const Case& other : cases)
            presets.Row(CQualityPresets::PresetIndex(int(&other - cases), 1)).brightness = other.brightness;
        CPlayerSettings(ini).SavePresets(presets);
        const std::string name = std::string("image-firmware-") + c.firmware;
        const fs::path dir = bptest::KvzFixture(
            name, "--duration 2 --size 160x120 --no-audio \"$OUT/rec.kvz\" -- --idx --xml --firmware " + std::string(c.firmware));
        bptest::DriveOpenRecording({"-file:" + (dir / "rec.kvz").string()}, [&](CKVZPlayerDlg& dlg) {
            EXPECT_EQ(c.brightness, TransformLevel(dlg, 0, VideoProcAmp_Brightness));
            ASSERT_TRUE(OnModal<CVideoQualitySettingsDlg>([&] { dlg.Action(ID_IMAGE_QUALITY)->trigger(); },
                                                          [&](CVideoQualitySettingsDlg& shown) {
                                                              QSlider* slider = shown.Slider(1, PictureProperty::Brightness);
                                                              EXPECT_EQ(c.brightness, slider->value());
                                                              slider->setValue(c.brightness + 5);
                                                              QTest::mouseClick(shown.OkButton(), Qt::LeftButton);
                                                          }));
        });
        const std::wstring key = Utf8ToWide(std::string(c.prefix) + "Brightness");
        EXPECT_EQ(UINT(c.brightness + 5), GetPrivateProfileIntW(L"SETTINGS", key.c_str(), 0, ini.c_str()));
    }
}

}  // namespace
