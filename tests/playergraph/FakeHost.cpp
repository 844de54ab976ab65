/*
 * Records what the graph manager tells its window, so that tests can ask for it later. Posted and
 * sent messages both go through Record, which sorts them by kind, and one mutex guards the records
 * and timers.
 */
#include "FakeHost.h"

#include "PlayerMessages.h"

namespace playergraphtest {

playergraph::GraphAppSettings FakeHost::AppSettings() {
    std::lock_guard<std::mutex> lock(m_lock);
    playergraph::GraphAppSettings settings = app;
    // The host's own field replaces whatever the app settings hold for the device.
    settings.audioDevice = audioDevice;
    return settings;
}

void FakeHost::Record(const DialogMessage& m) {
    std::lock_guard<std::mutex> lock(m_lock);
    switch (m.msg) {
        case playergraph::WM_VIDEO_MODE_CHANGED:
            videoModeChanges.emplace_back(VIDEO_MODE(m.wParam), VIDEO_MODE(m.lParam));
            break;
        case playergraph::WM_OPEN_PROGRESS: splash.push_back(int(m.wParam)); break;
        case playergraph::WM_METADATA_RESET: ++m_resets; break;
        // What the window shows of times it reads from the manager.
        case playergraph::WM_UPDATE_TIME_DISPLAY:
        case playergraph::WM_UPDATE_AVAILABLE_TIME:
        case playergraph::WM_FILE_MARKS_CHANGED: break;
        default: m_messages.push_back(m); break;
    }
}

std::vector<DialogMessage> FakeHost::Messages() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Returns a copy, so a caller can walk it while more messages arrive.
    return m_messages;
}

std::vector<UINT> FakeHost::MessageIds() {
    std::vector<UINT> ids;
    // Takes no lock itself: Messages() does, and locking this mutex twice on one thread would
    // hang.
    for (const DialogMessage& m : Messages()) ids.push_back(m.msg);
    return ids;
}

void FakeHost::StartWindowTimer(UINT id, UINT) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The interval is ignored and no timer fires; starting an id twice still needs only one kill.
    m_timers.insert(id);
}

void FakeHost::KillWindowTimer(UINT id) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_timers.erase(id);
}

bool FakeHost::TimerRunning(UINT id) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_timers.count(id) != 0;
}

int FakeHost::ResetMetadataCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_resets;
}

bool FakeHost::GetClientSize(HWND, LONG* width, LONG* height) {
    *width = 640;
    *height = 480;
    return true;
}

}  // namespace playergraphtest
