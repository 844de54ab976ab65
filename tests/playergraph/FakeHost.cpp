#include "FakeHost.h"

namespace playergraphtest {

BREVANT_MODE PlayerModeFor(VIDEO_MODE mode, BOOL streaming) {
    // Streaming modes are the even values of each pair, local ones the odd.
    static const int kStreaming[] = {KVZ_MODE, KVZ_HD_MODE, STREAMING_RUROV2_MODE, STREAMING_RUROV3_SD_MODE,
                                     STREAMING_RUROV3_HD_MODE, STREAMING_RUROV4_SD_MODE, STREAMING_RUROV4_HD_MODE,
                                     STREAMING_RUROV4_FHD_MODE, STREAMING_ZRT3_SD_MODE, STREAMING_ZRT3_HD_MODE,
                                     STREAMING_MP4_SD_MODE, STREAMING_MP4_HD_MODE, STREAMING_MP4_FHD_MODE};
    if (mode < 0 || mode >= UNDEF_VIDEO_MODE) return BREVANT_MODE_UNDEF;
    const int base = kStreaming[mode];
    if (mode <= KVZ_HD_VIDEO_MODE) return BREVANT_MODE(base);
    return BREVANT_MODE(streaming ? base : base + 1);
}

FakeHost::FakeHost() : m_resume(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
FakeHost::~FakeHost() { CloseHandle(m_resume); }

BREVANT_MODE FakeHost::SetVideoMode(VIDEO_MODE mode, BOOL isStreaming) {
    setVideoModeCalls.emplace_back(mode, isStreaming);
    videoMode = mode;
    playerMode = PlayerModeFor(mode, isStreaming);
    return playerMode;
}

void FakeHost::SetPlayState(int state) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_playState = state;
}

int FakeHost::PlayState() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_playState;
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
