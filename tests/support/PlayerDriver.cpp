/*
 * Runs the player's application object inside the test and steers it from a timer, since Run
 * returns only when the program ends. Each tick looks among the top-level widgets for a visible
 * player dialog, hands it to the callback once playback is under way, and closes it. Message boxes
 * are answered and collected meanwhile, and checked after Run.
 */
#include "PlayerDriver.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include "PlayerApp.h"
#include "PlayerDlg.h"
#include "ui/MessageBox.h"

namespace bptest {

void DriveOpenRecording(const std::vector<std::string>& arguments,
                        const std::function<void(playerui::CKVZPlayerDlg&)>& drive) {
    std::vector<std::wstring> boxes;
    ui::SetMessageBoxResponder([&](const std::wstring& text, UINT) {
        boxes.push_back(text);
        return IDOK;
    });
    std::vector<std::string> words{"BrevantPlayer"};
    for (const std::string& a : arguments)
        words.push_back(a);
    // The pointers reach into the strings of words, so they are taken only once that vector is
    // complete: growing it could move the strings.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    bool driven = false;
    int elapsedMs = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Time is counted in ticks, not read from a clock: 300 ticks make 30000, so the limit is
        // passed on the 301st.
        elapsedMs += 100;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = dynamic_cast<playerui::CKVZPlayerDlg*>(w);
            if (!dlg || !dlg->isVisible() || driven)
                continue;
            auto* manager = dlg->GraphManager();
            const bool ready = manager && manager->IsOpen() && dlg->PlayState() == 5 && dlg->IndexComplete() &&
                               manager->GetCurrentMediaTime() > 0;
            if (ready || elapsedMs > 30000) {
                // Set before the callback, so that an event loop run inside it cannot start it a
                // second time.
                driven = true;
                poll.stop();
                EXPECT_TRUE(ready) << "the recording never played: open " << (manager && manager->IsOpen())
                                   << " state " << dlg->PlayState() << " index " << dlg->IndexComplete() << " time "
                                   << (manager ? manager->GetCurrentMediaTime() : -1);
                if (ready)
                    drive(*dlg);
                dlg->close();
            }
        }
    });
    poll.start(100);
    playerui::CKVZPlayerApp app;
    EXPECT_EQ(0, app.Run(static_cast<int>(words.size()), argv.data()));
    // The responder holds a reference to the local boxes, so it is removed before this function
    // returns.
    ui::SetMessageBoxResponder(nullptr);
    EXPECT_TRUE(driven) << "the recording did not play";
    EXPECT_TRUE(boxes.empty()) << "a message box came up: "
                               << (boxes.empty() ? std::string() : QString::fromStdWString(boxes.front()).toStdString());
}

}  // namespace bptest
