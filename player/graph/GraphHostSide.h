// What the graph code (builders, transport, events) reaches as its host: the
// playback state, which the manager owns, and for everything else the
// window's host. The state is one value under one lock; each call here reads
// or writes it whole or field by field under that lock, and a changed video
// mode is told to the window after the lock is let go.
#pragma once

#include <mutex>
#include <vector>

#include "GraphManagerHost.h"
#include "PlaybackState.h"

namespace playergraph {

class CGraphHostSide {
public:
    explicit CGraphHostSide(IGraphManagerHost* host) : m_host(host) {}
    CGraphHostSide(const CGraphHostSide&) = delete;
    CGraphHostSide& operator=(const CGraphHostSide&) = delete;

    // ---- the playback state ----
    PlaybackState State() const;
    // Takes over the state a replaced manager held.
    void Restore(const PlaybackState& state);
    VIDEO_MODE VideoMode() const { return State().videoMode; }
    // The mode a recording is expected in, before its build reads its own.
    void ExpectVideoMode(VIDEO_MODE mode);
    // Derives the player mode from the video mode and the streaming flag
    // and stores both; returns the player mode (the stored one, unchanged,
    // for a mode that has none).
    BREVANT_MODE SetVideoMode(VIDEO_MODE mode, BOOL streaming);
    BREVANT_MODE GetBrevantMode() const { return State().playerMode; }
    BOOL IndexComplete() const { return State().indexComplete; }
    void SetIndexComplete(BOOL complete) { Set(&PlaybackState::indexComplete, complete); }
    void SetPlayState(int state) { Set(&PlaybackState::playState, state); }
    void SetAutoPaused(BOOL paused) { Set(&PlaybackState::autoPaused, paused); }
    void SetLocalFile(BOOL local) { Set(&PlaybackState::localFile, local); }
    void SetStreaming(BOOL streaming) { Set(&PlaybackState::streaming, streaming); }
    BOOL Streaming() const { return State().streaming; }
    void SetStartCTS(int startCts) { Set(&PlaybackState::startCts, startCts); }
    void SetAudioStream1(BOOL present) { Set(&PlaybackState::audioStream1, present); }
    void SetAudioStream2(BOOL present) { Set(&PlaybackState::audioStream2, present); }
    BOOL AudioStream2() const { return State().audioStream2; }
    void SetDeinterlace1(BOOL interlaced) { Set(&PlaybackState::deinterlace1, interlaced); }
    BOOL Deinterlace1() const { return State().deinterlace1; }
    void SetDeinterlace2(BOOL interlaced) { Set(&PlaybackState::deinterlace2, interlaced); }
    BOOL Deinterlace2() const { return State().deinterlace2; }

    // ---- the window's host ----
    GraphAppSettings AppSettings() { return m_host->AppSettings(); }
    void SetSplashProgress(int percent) { m_host->SetSplashProgress(percent); }
    BOOL ClearCache() { return m_host->ClearCache(); }
    BOOL PlayLocal() { return m_host->PlayLocal(); }
    BOOL AudioDevice() { return m_host->AudioDevice(); }
    void PostToDialog(UINT msg, WPARAM wParam, LPARAM lParam) { m_host->PostToDialog(msg, wParam, lParam); }
    void SendToDialog(UINT msg, WPARAM wParam, LPARAM lParam) { m_host->SendToDialog(msg, wParam, lParam); }
    bool DialogTimerRunning(UINT id) { return m_host->DialogTimerRunning(id); }
    void StartDialogTimer(UINT id, UINT milliseconds) { m_host->StartDialogTimer(id, milliseconds); }
    void KillDialogTimer(UINT id) { m_host->KillDialogTimer(id); }
    HANDLE ResumeEvent() { return m_host->ResumeEvent(); }
    void UpdateTimeDisplay(REFERENCE_TIME time) { m_host->UpdateTimeDisplay(time); }
    void UpdateAvailableTime() { m_host->UpdateAvailableTime(); }
    void UpdateFileStartMarks(const std::vector<REFERENCE_TIME>& startTimes) {
        m_host->UpdateFileStartMarks(startTimes);
    }
    void ResetMetadataDisplay() { m_host->ResetMetadataDisplay(); }
    bool IsWindow(HWND window) { return m_host->IsWindow(window); }
    bool GetClientSize(HWND window, LONG* width, LONG* height) { return m_host->GetClientSize(window, width, height); }

private:
    template <typename T> void Set(T PlaybackState::*field, T value) {
        std::lock_guard lock(m_lock);
        m_state.*field = value;
    }

    IGraphManagerHost* m_host;  // the dialog; outlives this object
    mutable std::mutex m_lock;
    PlaybackState m_state;
};

}  // namespace playergraph
