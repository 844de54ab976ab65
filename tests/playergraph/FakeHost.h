// A main dialog stand-in for the graph manager: answers its questions from
// plain fields and records every message and timer. The events that were
// direct dialog calls before they became messages (mode changes, splash
// progress, metadata resets, time displays) are kept apart from the
// messages. The playback state is the manager's own; the state fields here
// are only what a side-panel host built on this one answers.
#pragma once

#include <mutex>
#include <set>
#include <vector>

#include "GraphHostParts.h"
#include "VideoMode.h"
#include "win32/Sync.h"

namespace playergraphtest {

struct DialogMessage {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    bool sent;
};

class FakeHost final : public playergraph::IPlayerMessageQueue,
                       public playergraph::IGraphSettings,
                       public playergraph::IVideoDisplay {
public:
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

    playergraph::GraphAppSettings AppSettings() override;
    void Post(UINT msg, WPARAM wParam, LPARAM lParam) override { Record({msg, wParam, lParam, false}); }
    void Send(UINT msg, WPARAM wParam, LPARAM lParam) override { Record({msg, wParam, lParam, true}); }
    void StartWindowTimer(UINT id, UINT milliseconds) override;
    void KillWindowTimer(UINT id) override;
    bool IsWindow(HWND hwnd) override { return hwnd != nullptr && hwnd == window; }
    bool GetClientSize(HWND, LONG* width, LONG* height) override;

private:
    void Record(const DialogMessage& message);

    std::mutex m_lock;
    std::vector<DialogMessage> m_messages;
    std::set<UINT> m_timers;
    int m_resets = 0;
};

}  // namespace playergraphtest
