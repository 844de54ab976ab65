// A main dialog stand-in for the graph manager: answers its questions from
// plain fields and records every message, timer and dialog call. The
// playback state is the manager's own; the state fields here are only what
// a side-panel host built on this one answers.
#pragma once

#include <mutex>
#include <set>
#include <vector>

#include "GraphManagerHost.h"
#include "win32/Sync.h"

namespace playergraphtest {

struct DialogMessage {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    bool sent;
};

class FakeHost final : public playergraph::IGraphManagerHost {
public:
    FakeHost();
    ~FakeHost();

    playergraph::GraphAppSettings app;
    BOOL audioDevice = TRUE;
    // For a side-panel host.
    VIDEO_MODE videoMode = KVZ_VIDEO_MODE;
    BOOL audio1 = FALSE, audio2 = FALSE, indexComplete = FALSE;
    std::vector<int> splash;
    std::vector<std::pair<VIDEO_MODE, VIDEO_MODE>> videoModeChanges;  // previous, new
    HWND window = reinterpret_cast<HWND>(0x5150);

    std::vector<DialogMessage> Messages();
    std::vector<UINT> MessageIds();
    bool TimerRunning(UINT id);
    int ResetMetadataCount();

    playergraph::GraphAppSettings AppSettings() override { return app; }
    void SetSplashProgress(int percent) override { splash.push_back(percent); }
    BOOL ClearCache() override { return FALSE; }
    BOOL PlayLocal() override { return FALSE; }
    BOOL AudioDevice() override { return audioDevice; }
    void VideoModeChanged(VIDEO_MODE previous, VIDEO_MODE mode) override;
    void PostToDialog(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void SendToDialog(UINT msg, WPARAM wParam, LPARAM lParam) override;
    bool DialogTimerRunning(UINT id) override { return TimerRunning(id); }
    void StartDialogTimer(UINT id, UINT milliseconds) override;
    void KillDialogTimer(UINT id) override;
    HANDLE ResumeEvent() override { return m_resume; }
    void UpdateTimeDisplay(REFERENCE_TIME) override {}
    void UpdateAvailableTime() override {}
    void UpdateFileStartMarks(const std::vector<REFERENCE_TIME>&) override {}
    void ResetMetadataDisplay() override;
    bool IsWindow(HWND hwnd) override { return hwnd != nullptr && hwnd == window; }
    bool GetClientSize(HWND, LONG* width, LONG* height) override;

private:
    std::mutex m_lock;
    std::vector<DialogMessage> m_messages;
    std::set<UINT> m_timers;
    int m_resets = 0;
    HANDLE m_resume;
};

}  // namespace playergraphtest
