// The program plays the recording named on its command line and ends
// cleanly when its window is closed; a damaged recording plays too, and the
// status bar says how many damaged frames were skipped; a recording whose
// sound the player cannot play says so there while its pictures play.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PlayerApp.h"
#include "PlayerDlg.h"
#include "TestSupport.h"
#include "ui/MessageBox.h"

namespace {

using namespace playerui;

std::string Recording() {
    const auto dir = bptest::KvzFixture("player-two-cameras",
                                        "--duration 4 --two-cameras \"$OUT/rec.kvz\" -- --idx --xml --trace 17:1");
    return (dir / "rec.kvz").string();
}

// What a run of the program showed: its exit code, the media time it
// played to and the message boxes it put up.
struct PlayerRun {
    int exitCode = -1;
    REFERENCE_TIME reached = 0;
    std::vector<std::wstring> boxes;
};

// Runs the program on `recording` as named on its command line. Every
// 100 ms `watch` sees each visible main window with the media time played
// so far; the window is closed when `watch` says it has seen enough, or
// after 30 s.
PlayerRun RunPlayer(const std::string& recording,
                    const std::function<bool(CKVZPlayerDlg& dlg, REFERENCE_TIME reached)>& watch) {
    PlayerRun run;
    ui::SetMessageBoxResponder([&](const std::wstring& text, UINT) {
        run.boxes.push_back(text);
        return IDOK;
    });
    std::string file = "-file:" + recording;
    std::string program = "BrevantPlayer";
    char* argv[] = {program.data(), file.data(), nullptr};

    QTimer poll;
    int elapsedMs = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        elapsedMs += 100;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = dynamic_cast<CKVZPlayerDlg*>(w);
            if (!dlg || !dlg->isVisible())
                continue;
            auto* manager = dlg->GraphManager();
            if (manager && manager->IsOpen() && dlg->PlayState() == 5)
                run.reached = manager->GetCurrentMediaTime();
            if (watch(*dlg, run.reached) || elapsedMs > 30000)
                dlg->close();
        }
    });
    poll.start(100);
    CKVZPlayerApp app;
    run.exitCode = app.Run(2, argv);
    poll.stop();
    ui::SetMessageBoxResponder(nullptr);
    return run;
}

std::string FirstBox(const PlayerRun& run) {
    return run.boxes.empty() ? std::string() : std::string(run.boxes[0].begin(), run.boxes[0].end());
}

TEST(PlayRecording, CommandLineRecordingPlaysAndClosingEndsWithExitCodeZero) {
    bptest::ScopedXdgHome home;
    QString status;
    int sizeClass = -1;
    // Play for a second of media time.
    const PlayerRun run = RunPlayer(Recording(), [&](CKVZPlayerDlg& dlg, REFERENCE_TIME reached) {
        status = dlg.StatusPane(0)->text();
        sizeClass = dlg.SizeClass();
        return reached > 10000000;
    });

    EXPECT_EQ(0, run.exitCode);
    EXPECT_GT(run.reached, 10000000) << "media time reached " << run.reached;
    EXPECT_EQ("Video Mode: Playing", status.toStdString());
    EXPECT_EQ(0, sizeClass);
    EXPECT_TRUE(run.boxes.empty()) << FirstBox(run);
}

// An MP4 recording whose last picture's sample size (the video track's
// sample table comes first) claims 36 MB, far outside the file.
std::string DamagedMp4(const bptest::TempDir& dir) {
    const auto intact = bptest::Fixture("player-damage-base.mp4",
                                        "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=1 "
                                        "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 -bf 0 -f mp4 \"$OUT\"");
    std::string bytes = bptest::ReadFile(intact);
    const size_t stsz = bytes.find("stsz");
    EXPECT_NE(stsz, std::string::npos);
    const auto be32 = [&](size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    // type, version and flags, the constant size (0: listed), the count, the sizes
    EXPECT_EQ(be32(stsz + 8), 0u);
    const size_t last = stsz + 16 + 4 * (size_t(be32(stsz + 12)) - 1);
    const std::uint32_t claimed = 36000000;
    for (int i = 0; i < 4; ++i) bytes[last + size_t(i)] = char(claimed >> (24 - 8 * i));
    const auto file = dir / "damaged.mp4";
    bptest::WriteFile(file, bytes);
    return file.string();
}

TEST(PlayRecording, ADamagedRecordingPlaysAndTheStatusBarCountsTheFramesSkipped) {
    bptest::ScopedXdgHome home;
    bptest::TempDir dir;
    QString damage;
    // Playing past half a second with the count shown.
    const PlayerRun run = RunPlayer(DamagedMp4(dir), [&](CKVZPlayerDlg& dlg, REFERENCE_TIME reached) {
        damage = dlg.StatusPane(2)->text();
        return reached > 5000000 && !damage.isEmpty();
    });

    EXPECT_EQ(0, run.exitCode);
    EXPECT_GT(run.reached, 5000000) << "the pictures before the damage play";
    EXPECT_EQ("1 damaged frame skipped", damage.toStdString());
    EXPECT_TRUE(run.boxes.empty()) << FirstBox(run);
}

// The status bar tells a recording's sound that is not played (its decoder
// refuses the track: a channel count of 102), for as long as the recording
// plays, beside the pictures; a recording whose sound plays shows no notice.
TEST(PlayRecording, SoundThePlayerCannotPlayIsToldInTheStatusBar) {
    const std::string intact =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=2 -f lavfi -i "
        "sine=frequency=440:duration=2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 -bf 0 -ar 44100 -c:a aac "
        "-ac 2 -b:a 64k -f matroska \"$OUT.src\" && mkvmerge -q -o \"$OUT\" \"$OUT.src\" && rm -f \"$OUT.src\"";
    const struct {
        const char* name;
        std::string recipe;
        bool told;
    } cases[] = {
        {"player-sound-playable.mkv", intact, false},
        // Channels (9F) of 2 turned into 102.
        {"player-sound-channels102.mkv", intact + " && perl -0777 -pi -e 's/\\x9f\\x81\\x02/\\x9f\\x81\\x66/ or die' \"$OUT\"",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bptest::ScopedXdgHome home;
        QString notice, whole;
        bool shown = false;
        const PlayerRun run =
            RunPlayer(bptest::Fixture(c.name, c.recipe).string(), [&](CKVZPlayerDlg& dlg, REFERENCE_TIME reached) {
                notice = dlg.StatusPane(3)->text();
                whole = dlg.StatusPane(3)->toolTip();
                shown = dlg.StatusPane(3)->isVisible();
                return reached > 5000000;
            });

        EXPECT_EQ(0, run.exitCode);
        EXPECT_GT(run.reached, 5000000) << "the pictures play";
        EXPECT_TRUE(run.boxes.empty()) << FirstBox(run);
        if (!c.told) {
            EXPECT_FALSE(shown) << notice.toStdString();
            EXPECT_EQ("", notice.toStdString());
            continue;
        }
        EXPECT_TRUE(shown);
        EXPECT_TRUE(notice.startsWith(QStringLiteral("The recording's sound is not played: "))) << notice.toStdString();
        EXPECT_TRUE(whole.startsWith(QStringLiteral("The recording's sound is not played: the player's sound decoder "
                                                    "does not take its format (")))
            << whole.toStdString();
    }
}

}  // namespace
