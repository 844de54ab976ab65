// What the graph manager needs of the program around it: the application's
// start-up settings and options, the main dialog's private window messages
// and timers, and the few dialog operations the graph drives. The playback
// state (modes, flags, play state) is the manager's own (PlaybackState.h).
// The main dialog implements it; tests implement it with a recording fake.
//
// Threads. Builds run on the open worker thread; transport, events and
// controls on the user-interface thread; the end-of-stream thread calls
// PostToDialog, SendToDialog, KillDialogTimer and UpdateTimeDisplay. An
// implementation makes those safe from any thread, and a
// SendToDialog from a thread other than the user-interface thread must not
// wait for that thread (it may be waiting for the caller).
#pragma once

#include <string>
#include <vector>

#include "IKVZTransformFilter.h"
#include "VideoMode.h"
#include "win32/Types.h"

namespace playergraph {

// The application object's settings that graph building reads.
struct GraphAppSettings {
    BOOL installed = FALSE;        // filters created through their registration
    BOOL showSplash = FALSE;       // report build progress
    BOOL useEVR = FALSE;           // the enhanced renderer path (never taken here)
    BOOL streamingSource = FALSE;  // the recording came from a network or share location
    BOOL multiFile = FALSE;        // several files played as one recording
    int ftpMode = 0;               // non-zero: passive FTP
    int playLocal = 0;             // the command line's "play_local"
    std::wstring logName;          // log file handed to every filter
};

class IGraphManagerHost {
public:
    // Application object.
    virtual GraphAppSettings AppSettings() = 0;
    virtual void SetSplashProgress(int percent) = 0;

    // Dialog options a build reads.
    virtual BOOL ClearCache() = 0;
    virtual BOOL PlayLocal() = 0;
    virtual BOOL AudioDevice() = 0;

    // The recording's mode changed from `previous` (the manager's playback
    // state already holds the new one); any thread.
    virtual void VideoModeChanged(VIDEO_MODE previous, VIDEO_MODE mode) = 0;

    // Private window messages to the dialog (PlayerMessages.h).
    virtual void PostToDialog(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    virtual void SendToDialog(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    // Dialog timers by id; starting a running timer or killing a stopped one does nothing.
    virtual bool DialogTimerRunning(UINT id) = 0;
    virtual void StartDialogTimer(UINT id, UINT milliseconds) = 0;
    virtual void KillDialogTimer(UINT id) = 0;

    // Manual-reset event set by every user action that continues playback.
    virtual HANDLE ResumeEvent() = 0;
    // Dialog operations.
    virtual void UpdateTimeDisplay(REFERENCE_TIME time) = 0;  // -1: ask the manager
    virtual void UpdateAvailableTime() = 0;
    virtual void UpdateFileStartMarks(const std::vector<REFERENCE_TIME>& startTimes) = 0;
    virtual void ResetMetadataDisplay() = 0;

    // The video window the graph draws into.
    virtual bool IsWindow(HWND window) = 0;
    virtual bool GetClientSize(HWND window, LONG* width, LONG* height) = 0;

protected:
    ~IGraphManagerHost() = default;
};

}  // namespace playergraph
