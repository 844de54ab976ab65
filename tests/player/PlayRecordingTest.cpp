// The program plays the recording named on its command line and ends
// cleanly when its window is closed.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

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

}  // namespace
