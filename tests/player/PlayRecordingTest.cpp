// The program plays the recording named on its command line and ends
// cleanly when its window is closed; a damaged recording plays too, and the
// status bar says how many damaged frames were skipped.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdint>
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

TEST(PlayRecording, CommandLineRecordingPlaysAndClosingEndsWithExitCodeZero) {
    bptest::ScopedXdgHome home;
    std::vector<std::wstring> boxes;
    ui::SetMessageBoxResponder([&](const std::wstring& text, UINT) {
        boxes.push_back(text);
        return IDOK;
    });
    std::string file = "-file:" + Recording();
    std::string program = "BrevantPlayer";
    char* argv[] = {program.data(), file.data(), nullptr};

    bool played = false;
    REFERENCE_TIME reached = 0;
    QString status;
    int sizeClass = -1;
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
                reached = manager->GetCurrentMediaTime();
            status = dlg->StatusPane(0)->text();
            sizeClass = dlg->SizeClass();
            // Play for a second of media time, or give up after 30 s.
            if (reached > 10000000 || elapsedMs > 30000) {
                played = reached > 10000000;
                dlg->close();
            }
        }
    });
    poll.start(100);
    CKVZPlayerApp app;
    const int exitCode = app.Run(2, argv);
    poll.stop();
    ui::SetMessageBoxResponder(nullptr);

    EXPECT_EQ(0, exitCode);
    EXPECT_TRUE(played) << "media time reached " << reached;
    EXPECT_EQ("Video Mode: Playing", status.toStdString());
    EXPECT_EQ(0, sizeClass);
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? std::string() : std::string(boxes[0].begin(), boxes[0].end()));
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
    std::vector<std::wstring> boxes;
    ui::SetMessageBoxResponder([&](const std::wstring& text, UINT) {
        boxes.push_back(text);
        return IDOK;
    });
    std::string file = "-file:" + DamagedMp4(dir);
    std::string program = "BrevantPlayer";
    char* argv[] = {program.data(), file.data(), nullptr};

    QString damage;
    REFERENCE_TIME reached = 0;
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
                reached = manager->GetCurrentMediaTime();
            damage = dlg->StatusPane(2)->text();
            // Playing past half a second with the count shown, or give up after 30 s.
            if ((reached > 5000000 && !damage.isEmpty()) || elapsedMs > 30000)
                dlg->close();
        }
    });
    poll.start(100);
    CKVZPlayerApp app;
    const int exitCode = app.Run(2, argv);
    poll.stop();
    ui::SetMessageBoxResponder(nullptr);

    EXPECT_EQ(0, exitCode);
    EXPECT_GT(reached, 5000000) << "the pictures before the damage play";
    EXPECT_EQ("1 damaged frame skipped", damage.toStdString());
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? std::string() : std::string(boxes[0].begin(), boxes[0].end()));
}

}  // namespace
