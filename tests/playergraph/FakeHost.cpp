#include "FakeHost.h"

namespace playergraphtest {

FakeHost::FakeHost() : m_resume(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
FakeHost::~FakeHost() { CloseHandle(m_resume); }

void FakeHost::VideoModeChanged(VIDEO_MODE previous, VIDEO_MODE mode) {
    std::lock_guard<std::mutex> lock(m_lock);
    videoModeChanges.emplace_back(previous, mode);
}

void FakeHost::PostToDialog(UINT msg, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_messages.push_back({msg, wParam, lParam, false});
}

void FakeHost::SendToDialog(UINT msg, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_messages.push_back({msg, wParam, lParam, true});
}

std::vector<DialogMessage> FakeHost::Messages() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages;
}

std::vector<UINT> FakeHost::MessageIds() {
    std::vector<UINT> ids;
    for (const DialogMessage& m : Messages()) ids.push_back(m.msg);
    return ids;
}

void FakeHost::StartDialogTimer(UINT id, UINT) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_timers.insert(id);
}

void FakeHost::KillDialogTimer(UINT id) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_timers.erase(id);
}

bool FakeHost::TimerRunning(UINT id) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_timers.count(id) != 0;
}

void FakeHost::ResetMetadataDisplay() {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_resets;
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
