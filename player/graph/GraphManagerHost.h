// What the graph manager needs of the program around it: the application's
// start-up settings, the main dialog's modes and flags, its private window
// messages and timers, and the few dialog operations the graph drives. The
// main dialog implements it; tests implement it with a recording fake.
//
// Threads. Builds run on the open worker thread; transport, events and
// controls on the user-interface thread; the end-of-stream thread calls
// PostToDialog, SendToDialog, KillDialogTimer, UpdateTimeDisplay and
// SetPlayState. An implementation makes those safe from any thread, and a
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

    // Dialog modes, each read or written under the dialog's own lock.
    virtual VIDEO_MODE VideoMode() = 0;
    // Derives the player mode from the video mode and the streaming flag and
    // stores both; returns the player mode.
    virtual BREVANT_MODE SetVideoMode(VIDEO_MODE mode, BOOL streaming) = 0;
    virtual BREVANT_MODE GetBrevantMode() = 0;
    virtual BOOL IndexComplete() = 0;
    virtual void SetIndexComplete(BOOL complete) = 0;
    // 1 = stopped; written by the end of a recording.
    virtual void SetPlayState(int state) = 0;
    virtual void SetAutoPaused(BOOL paused) = 0;

    // Dialog options and flags a build reads and writes.
    virtual BOOL ClearCache() = 0;
    virtual BOOL PlayLocal() = 0;
    virtual BOOL AudioDevice() = 0;
    virtual void SetLocalFile(BOOL local) = 0;
    virtual void SetStreaming(BOOL streaming) = 0;
    virtual BOOL Streaming() = 0;
    virtual void SetStartCTS(int startCts) = 0;
    virtual void SetAudioStream1(BOOL present) = 0;
    virtual void SetAudioStream2(BOOL present) = 0;
    virtual BOOL AudioStream2() = 0;
    virtual void SetDeinterlace1(BOOL interlaced) = 0;
    virtual BOOL Deinterlace1() = 0;
    virtual void SetDeinterlace2(BOOL interlaced) = 0;
    virtual BOOL Deinterlace2() = 0;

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
