#include "PlayerApp.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Artwork.h"
#include "MapperDlg.h"
#include "OpenWorker.h"
#include "PlayerDlg.h"
#include "PlayerLogFile.h"
#include "PlayerSettings.h"
#include "SessionEndSignals.h"
#include "StartupRules.h"
#include "com/Init.h"
#include "com/Library.h"
#include "dshow/ControlInterfaces.h"
#include "dshow/GraphClasses.h"
#include "dshowfilters/FilterIds.h"
#include "dshowfilters/PlaybackFilters.h"
#include "IKVZSourceFilter.h"
#include "log/FILELog.h"
#include "ui/ExitThreads.h"
#include "ui/MessageBox.h"
#include "ui/Window.h"
#include "win32/InstalledLocation.h"
#include "win32/Strings.h"

namespace playerui {
namespace {

constexpr wchar_t kAlreadyRunning[] =
    L"In instance of the Brevant Player is already running.\nPlease close the other instance before proceeding.";
constexpr wchar_t kSettingsNotRead[] =
    L"\n\nPicture settings, snapshot choices and the volume are the factory ones for now, and changes to them "
    L"are not kept until the file can be read.";
constexpr wchar_t kNoAudioDevice[] =
    L"Audio playback device not detected.\nSelect 'OK' to continue without audio or 'Cancel' to quit application.";
constexpr wchar_t kFileNameBlank[] = L"File name is blank. Unable to continue.";
constexpr wchar_t kMultiFileRefused[] =
    L"Continuous playback mode available only for KVZ and MKV files. Unable to continue.";

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

// Graph events reach the window named by the graph as a posted message.
void InstallGraphNotifyPoster() {
    SetGraphNotifyPoster([](OAHWND hwnd, LONG msg, LONG_PTR lParam) {
        PostMessage(reinterpret_cast<HWND>(hwnd), static_cast<UINT>(msg), 0, lParam);
    });
}

}  // namespace

CKVZPlayerApp::CKVZPlayerApp() {
    const std::filesystem::path exe = ExecutablePath();
    m_szExeFolder = Utf8ToWide(exe.parent_path().string() + "/");
}

bool CKVZPlayerApp::ProbeAudioDevice() {
    IBaseFilter* renderer = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        reinterpret_cast<void**>(&renderer));
    if (SUCCEEDED(hr) && renderer) {
        renderer->Release();
        return true;
    }
    return false;
}

void CKVZPlayerApp::CheckInstalled() {
    // Installed means run from an install prefix's bin folder, where the
    // filters are found through their registration.
    m_bInstalled = FALSE;
    if (!ProgramRunsFromInstalledLocation())
        return;
    IBaseFilter* source = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_KVZSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&source))) &&
        source) {
        source->Release();
        m_bInstalled = TRUE;
    }
}

bool CKVZPlayerApp::ReadFileList() {
    CmdLineArgs& args = m_cmdLineArgs;
    if (args.m_strFile.empty() && args.m_nFileOpen == 0) {
        ui::MessageBox(nullptr, kFileNameBlank, MB_OK | MB_SYSTEMMODAL);
        return false;
    }
    if (!args.m_strFile.empty()) {
        m_vecFiles = SplitFileList(Utf8ToWide(args.m_strFile), m_szExeFolder);
        m_nFileCount = static_cast<int>(m_vecFiles.size());
        m_bMultiFile = m_nFileCount > 1 ? TRUE : FALSE;
    }
    if (!m_vecFiles.empty()) {
        const FileClass c = ClassifyRecording(m_vecFiles.front(), args.m_nPlayLocal);
        m_bStreamingSource = c.streaming;
        // "display_speed" stays as given: the side panel turns it off for
        // each recording that carries no speeds, and on again for one that does.
        m_nFileVideoMode = c.mode;
    }
    if (m_bMultiFile && !MultiFileAllowed(m_nFileVideoMode)) {
        ui::MessageBox(nullptr, kMultiFileRefused, MB_OK | MB_SYSTEMMODAL);
        return false;
    }
    return true;
}

bool CKVZPlayerApp::StartLogging() {
    CPlayerLogFile log;
    LogHeaderFacts facts;
    facts.installed = m_bInstalled;
    facts.version = WideToUtf8(m_bstrVersion);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        DisplayMode mode;
        mode.width = static_cast<unsigned>(screen->geometry().width());
        mode.height = static_cast<unsigned>(screen->geometry().height());
        mode.bitsPerPixel = static_cast<unsigned>(screen->depth());
        mode.frequency = static_cast<unsigned>(screen->refreshRate() + 0.5);
        facts.primaryDisplay = mode;
    }
    const bool folder = log.CreateLogFolder();
    m_bstrLogName = log.LogName();
    const bool started = folder && log.StartLogging(facts);
    m_bstrBuildTime = Utf8ToWide(started ? log.BuildTime() : FormatBuildTime(__DATE__, __TIME__));
    if (started)
        return true;
    const std::filesystem::path name(WideToUtf8(m_bstrLogName));
    std::wstring text = L"Unable to initialize logging.\n\n";
    if (m_bstrLogName.empty()) {
        // No file to delete: the folder it goes in is what the user must mend.
        text += log.FolderFailure();
    } else if (!log.WriteFailure().empty()) {
        // Deleting the file would not help: the reason says what will.
        text += log.WriteFailure();
    } else {
        text += L"To fix the issue, have an admin login and use the player or delete the log file: ";
        text += Utf8ToWide(name.filename().string());
        text += L" located at: ";
        text += Utf8ToWide(name.parent_path().string());
    }
    text += L"\n\nSelect 'OK' to continue without logging or 'Cancel' to quit application.";
    return ui::MessageBox(nullptr, text, MB_OKCANCEL | MB_ICONWARNING | MB_SYSTEMMODAL) == IDOK;
}

bool CKVZPlayerApp::InitInstance(int argc, char** argv) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Message boxes go to the log once it is open; before that to standard error.
    ui::SetMessageBoxLogSink([](const std::wstring& text) { FILE_LOG(LOG_INFO) << WideToUtf8(text); });

    // Parsed first: it wipes a password from the process list, which every
    // user may read, before the waits and questions below (an "already
    // running" box waits as long as its reader).
    m_cmdLineArgs.ParseCommandLine(argc, argv);
    m_cmdLineArgs.ReadParams();

    if (!m_instanceLock.Acquire(kInstanceWaitMs)) {
        ui::MessageBox(nullptr, kAlreadyRunning, MB_OK);
        return false;
    }

    RegisterGraphClasses();
    RegisterPlaybackFilters();
    InstallGraphNotifyPoster();
    if (!ProbeAudioDevice()) {
        if (ui::MessageBox(nullptr, kNoAudioDevice, MB_OKCANCEL | MB_ICONWARNING | MB_SYSTEMMODAL) == IDCANCEL)
            return false;
        m_bAudioDevice = FALSE;
    }
    CheckInstalled();

    // Opening from the File menu is always allowed.
    if (m_cmdLineArgs.m_nFileOpen == 0)
        m_cmdLineArgs.m_nFileOpen = 1;
    if (!ReadFileList())
        return false;
    // The splash stands for the hidden window only while a recording named
    // on the command line opens. Arguments that name none (options alone, a
    // name given without "-file:") open the window at once, as no arguments
    // do: hidden behind a splash that never came, the player would run
    // unseen and hold the one-player lock.
    m_bShowSplash = m_vecFiles.empty() ? FALSE : TRUE;

    m_bstrVersion = Utf8ToWide(PlayerVersionText());
    if (!StartLogging())
        return false;
    m_bstrIniPath = CPlayerSettings::InitIniPath();
    const CPlayerSettings settings(m_bstrIniPath);
    // The reviewer's picture settings are in that file: without a word the
    // recordings would show with the factory settings, and what the reviewer
    // changes would be lost at closing.
    if (const std::wstring failure = settings.ReadFailure(); !failure.empty())
        ui::MessageBox(nullptr, failure + kSettingsNotRead, MB_OK | MB_ICONWARNING);
    m_nFtpMode = settings.LoadFtpMode();
    return true;
}

void CKVZPlayerApp::SetSplashProgress(int percent) {
    std::lock_guard lock(m_csSplashProgress);
    m_nSplashProgress = ClampSplashProgress(percent);
}

int CKVZPlayerApp::SplashProgress() {
    std::lock_guard lock(m_csSplashProgress);
    return m_nSplashProgress;
}

playergraph::GraphAppSettings CKVZPlayerApp::GraphSettings() const {
    playergraph::GraphAppSettings s;
    s.installed = m_bInstalled;
    s.showSplash = m_bShowSplash;
    s.useEVR = m_bUseEVR;
    s.streamingSource = m_bStreamingSource;
    s.multiFile = m_bMultiFile;
    s.ftpMode = m_nFtpMode;
    s.playLocal = m_cmdLineArgs.m_nPlayLocal;
    s.clearCache = m_cmdLineArgs.m_nClearCache != 0 ? TRUE : FALSE;
    s.logName = m_bstrLogName;
    return s;
}

int CKVZPlayerApp::Run(int argc, char** argv) {
    if (!InitInstance(argc, argv)) {
        CoUninitialize();
        return kStartupRefusedExitCode;
    }
    int exitCode = 0;
    {
        CKVZPlayerDlg dialog(*this, m_bAudioDevice);
        // Before the window's first steps: a logout while the recording
        // opens behind the splash closes the player as cleanly.
        const CSessionEndSignals sessionEnd(&dialog);
        dialog.OnInitDialog();
        exitCode = QApplication::exec();
    }
    SetGraphNotifyPoster(nullptr);
    ui::SetMessageBoxLogSink(nullptr);
    CoUninitialize();
    return exitCode;
}

int RunPlayer(int argc, char** argv) {
    PrepareMapBrowserSandbox();
    ui::AwaitEndingThreadsAtExit();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("BrevantPlayer"));
    QApplication::setWindowIcon(PlayerIcon());
    CKVZPlayerApp player;
    const int exitCode = player.Run(argc, argv);
    if (LeftOpenWorkers() > 0) {
        // An open that ignored its abort still runs on its own thread, in
        // the filter libraries, COM, the logger and the graph it builds. A
        // normal return would tear those down under it (static objects,
        // Qt, the libraries' own state) and could crash or hang the very
        // end of the program. Everything the run owes is already done: the
        // settings and the cache clean-up happened at closing, and the log
        // is written line by line. So the process ends here, at once,
        // without running a single destructor; the system takes back the
        // thread with the rest.
        FILE_LOG(LOG_WARNING) << "CKVZPlayerApp - an open worker is still running; ending the program without "
                                 "waiting for it";
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    return exitCode;
}

}  // namespace playerui
