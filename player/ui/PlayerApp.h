// The application object: start-up checks, the command line, the log and the
// settings, then the main dialog run as the program's main loop.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "CmdLineArgs.h"
#include "GraphHostParts.h"
#include "SingleInstance.h"
#include "VideoMode.h"
#include "win32/Types.h"

namespace playerui {

// Exit code of a start-up the checks refused.
constexpr int kStartupRefusedExitCode = 1;
// How long a second player waits for a closing first one to go.
constexpr int kInstanceWaitMs = 3000;

class CKVZPlayerApp {
public:
    CKVZPlayerApp();

    // The start-up checks and settings; false when the program must end
    // without a window (the user saw why).
    bool InitInstance(int argc, char** argv);
    // InitInstance, then the main dialog until it closes; the exit code.
    int Run(int argc, char** argv);

    // Any thread: start-up progress, limited to 0-100.
    void SetSplashProgress(int percent);
    int SplashProgress();

    playergraph::GraphAppSettings GraphSettings() const;

    BOOL m_bInstalled = FALSE;
    BOOL m_bShowSplash = FALSE;
    BOOL m_bAudioDevice = TRUE;
    BOOL m_bUseEVR = FALSE;
    BOOL m_bStreamingSource = FALSE;
    BOOL m_bMultiFile = FALSE;
    int m_nFileCount = 0;
    int m_nCurrentFile = 0;
    int m_nFtpMode = 0;
    VIDEO_MODE m_nFileVideoMode = UNDEF_VIDEO_MODE;
    std::vector<std::wstring> m_vecFiles;
    CmdLineArgs m_cmdLineArgs;
    std::wstring m_bstrVersion;    // "Brevant Player a.b.c.d"
    std::wstring m_bstrBuildTime;  // build date and time as the log header shows it
    std::wstring m_bstrLogName;
    std::wstring m_bstrIniPath;
    std::wstring m_szExeFolder;  // with a trailing separator

private:
    bool ProbeAudioDevice();
    void CheckInstalled();
    bool ReadFileList();
    bool StartLogging();

    CSingleInstanceLock m_instanceLock;
    std::mutex m_csSplashProgress;
    int m_nSplashProgress = 0;
};

// Runs the player; the process's exit code (0 after a normal close).
int RunPlayer(int argc, char** argv);

}  // namespace playerui
