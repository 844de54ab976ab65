// What the graph manager needs of the program around it, in three small
// parts, none of which carries playback state (the manager owns that:
// PlaybackState.h):
//
// - IPlayerMessageQueue: the window's posted-message queue and its timers.
//   The manager tells the window of playback only through its events
//   (CPlaybackEvents, PlaybackEvents.h), each delivered as one of the
//   player's private messages (PlayerMessages.h), so the window's handlers
//   run on its own thread and read what they show from the manager.
// - IGraphSettings: the application's settings and options a build reads.
// - IVideoDisplay: the video window the graph draws into.
//
// The main dialog implements all three (through CGraphHostRelay, which it
// can detach); tests implement them with a recording fake.
//
// Threads. Builds run on the open worker thread; transport, events and
// controls on the user-interface thread; the end-of-stream thread posts.
// Every method is safe from any thread, and Send from a thread other than
// the window's must not wait for the window (it may be waiting for the
// caller): it posts instead.
#pragma once

#include <string>

#include "win32/Types.h"

namespace playergraph {

class IPlayerMessageQueue {
public:
    // Queues the message to the window's thread.
    virtual void Post(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    // On the window's thread its handler runs at once; from any other
    // thread the message is posted.
    virtual void Send(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    // Window timers by id; starting a running timer or killing a stopped one does nothing.
    virtual void StartWindowTimer(UINT id, UINT milliseconds) = 0;
    virtual void KillWindowTimer(UINT id) = 0;

protected:
    ~IPlayerMessageQueue() = default;
};

// The application object's settings and the dialog's options that graph
// building reads, as one copy.
struct GraphAppSettings {
    BOOL installed = FALSE;        // filters created through their registration
    BOOL showSplash = FALSE;       // report build progress
    BOOL useEVR = FALSE;           // the enhanced renderer path (never taken here)
    BOOL streamingSource = FALSE;  // the recording came from a network or share location
    BOOL multiFile = FALSE;        // several files played as one recording
    BOOL clearCache = FALSE;       // the command line's "clear_cache": download again
    BOOL audioDevice = FALSE;      // a sound device was found at start-up
    int ftpMode = 0;               // non-zero: passive FTP
    int playLocal = 0;             // the command line's "play_local"
    std::wstring logName;          // log file handed to every filter
};

class IGraphSettings {
public:
    virtual GraphAppSettings AppSettings() = 0;

protected:
    ~IGraphSettings() = default;
};

class IVideoDisplay {
public:
    virtual bool IsWindow(HWND window) = 0;
    virtual bool GetClientSize(HWND window, LONG* width, LONG* height) = 0;

protected:
    ~IVideoDisplay() = default;
};

}  // namespace playergraph
