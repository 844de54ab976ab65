// A main dialog stand-in for the graph manager: answers its questions from
// plain fields and records every message, timer and dialog call.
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
    VIDEO_MODE videoMode = KVZ_VIDEO_MODE;
    BREVANT_MODE playerMode = BREVANT_MODE_UNDEF;
    BOOL audioDevice = TRUE;
    BOOL localFile = FALSE, streaming = FALSE, audio1 = FALSE, audio2 = FALSE;
    BOOL deinterlace1 = FALSE, deinterlace2 = FALSE, indexComplete = FALSE;
    int startCts = -1;
    std::vector<int> splash;
    std::vector<std::pair<VIDEO_MODE, BOOL>> setVideoModeCalls;
    HWND window = reinterpret_cast<HWND>(0x5150);

    std::vector<DialogMessage> Messages();
    std::vector<UINT> MessageIds();
    bool TimerRunning(UINT id);
    int PlayState();
    int ResetMetadataCount();

    playergraph::GraphAppSettings AppSettings() override { return app; }
    void SetSplashProgress(int percent) override { splash.push_back(percent); }
    VIDEO_MODE VideoMode() override { return videoMode; }
    BREVANT_MODE SetVideoMode(VIDEO_MODE mode, BOOL isStreaming) override;
    BREVANT_MODE GetBrevantMode() override { return playerMode; }
    BOOL IndexComplete() override { return indexComplete; }
    void SetIndexComplete(BOOL complete) override { indexComplete = complete; }
    void SetPlayState(int state) override;
    void SetAutoPaused(BOOL) override {}
    BOOL ClearCache() override { return FALSE; }
    BOOL PlayLocal() override { return FALSE; }
    BOOL AudioDevice() override { return audioDevice; }
    void SetLocalFile(BOOL local) override { localFile = local; }
    void SetStreaming(BOOL value) override { streaming = value; }
    BOOL Streaming() override { return streaming; }
    void SetStartCTS(int value) override { startCts = value; }
    void SetAudioStream1(BOOL present) override { audio1 = present; }
    void SetAudioStream2(BOOL present) override { audio2 = present; }
    BOOL AudioStream2() override { return audio2; }
    void SetDeinterlace1(BOOL value) override { deinterlace1 = value; }
    BOOL Deinterlace1() override { return deinterlace1; }
    void SetDeinterlace2(BOOL value) override { deinterlace2 = value; }
    BOOL Deinterlace2() override { return deinterlace2; }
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
    int m_playState = 0;
    int m_resets = 0;
    HANDLE m_resume;
};

}  // namespace playergraphtest
