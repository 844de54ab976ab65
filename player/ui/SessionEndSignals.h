// The signals that end the desktop session or the terminal the player was
// started from (SIGTERM at logout, SIGHUP when the terminal goes, SIGINT on
// Ctrl+C) close the main window as the user's close does, so that the
// downloaded copies go through the cache clean-up and the settings are
// written. The default action would end the program on the spot.
#pragma once

#include <memory>

class QSocketNotifier;
class QWidget;

namespace playerui {

class CSessionEndSignals {
public:
    // From now on until destruction these signals close `window` on the
    // thread that runs this (the user-interface thread). A signal the
    // program was started to ignore (nohup) stays ignored. A second signal
    // while the window closes ends the program at once.
    explicit CSessionEndSignals(QWidget* window);
    // The signals end the program at once again.
    ~CSessionEndSignals();
    CSessionEndSignals(const CSessionEndSignals&) = delete;
    CSessionEndSignals& operator=(const CSessionEndSignals&) = delete;

private:
    void OnSignal();

    QWidget* m_window;
    int m_readFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace playerui
