// The main window's side of opening a recording: the open string, the open
// worker, the outcome back on the user-interface thread (header, start
// time, date texts, the first Play, or the failure message), File > Open,
// the splash, and closing with the download cache's clean-up.
#include <QCloseEvent>
#include <QLabel>
#include <QSlider>
#include <QStatusBar>
#include <QStringList>
#include <QTimer>

#include <cwctype>

#include "FullScreenWnd.h"
#include "OpenFailureText.h"
#include "PlayerApp.h"
#include "PlayerDlg.h"
#include "RecordingInfo.h"
#include "SplashWnd.h"
#include "StartupRules.h"
#include "VideoWindow.h"
#include "dshow/FilterGraph.h"
#include "log/FILELog.h"
#include "ui/FileDialog.h"
#include "ui/MessageBox.h"
#include "win32/InstalledLocation.h"
#include "win32/KnownFolders.h"
#include "win32/Paths.h"
#include "win32/Strings.h"
#include "win32/Sync.h"

namespace playerui {
namespace {

constexpr int kProgressEntered = 90;
constexpr int kProgressComplete = 100;
constexpr int kSplashUpdateMs = 100;
// How long the failure text stays on the splash before the program ends.
constexpr int kFailedSplashMs = 4000;
// File > Open waits for its menu to close before the file dialog shows.
constexpr int kOpenFileDelayMs = 500;

// The kind of a recording chosen in File > Open, by its name's ending.
VIDEO_MODE ModeOfChosenFile(const std::wstring& path) {
    const auto endsWith = [&path](const wchar_t* ext) {
        const std::wstring e(ext);
        if (path.size() < e.size())
            return false;
        for (size_t i = 0; i < e.size(); ++i)
            if (static_cast<wchar_t>(std::towlower(static_cast<wint_t>(path[path.size() - e.size() + i]))) != e[i])
                return false;
        return true;
    };
    if (endsWith(L".mkv"))
        return ZRT3_SD_VIDEO_MODE;
    if (endsWith(L".avi"))
        return RUROV2_VIDEO_MODE;
    if (endsWith(L".kvz"))
        return KVZ_VIDEO_MODE;
    if (endsWith(L".mp4"))
        return MP4_SD_VIDEO_MODE;
    return UNDEF_VIDEO_MODE;
}

}  // namespace

// ---- opening ----

void CKVZPlayerDlg::OpenCommandLineRecording() {
    if (m_app.m_bShowSplash) {
        m_splash = new CSplashWnd(this);
        // Named as the player: it stands for the hidden dialog until the open ends.
        m_splash->setWindowTitle(windowTitle());
        m_splash->Show();
        m_splash->SetProgress(0, L"Initializing Player...");
        m_splashTimer = new QTimer(this);
        connect(m_splashTimer, &QTimer::timeout, this, [this] { UpdateSplash(); });
        m_splashTimer->start(kSplashUpdateMs);
    }
    const CmdLineArgs& args = m_app.m_cmdLineArgs;
    OpenUrl(BuildOpenString(m_app.m_vecFiles, args.m_strUser, args.m_strPassword, args.m_nClearCache,
                            args.m_nPlayLocal),
            m_app.m_nFileVideoMode);
}

void CKVZPlayerDlg::UpdateSplash() {
    if (!m_splash || !m_splash->isVisible() || !m_openWorker.Running())
        return;
    std::wstring text = L"Initializing Player";
    text.append(static_cast<size_t>(static_cast<CVideoWindow*>(m_videoWindow)->DotCount()), L'.');
    m_splash->SetProgress(m_app.SplashProgress(), text);
}

void CKVZPlayerDlg::OpenUrl(const std::wstring& url, VIDEO_MODE expectedMode) {
    m_bstrOpenUrl = url;
    if (!m_pGraphManager)
        return;
    // The open in progress ends before its graph is replaced.
    EndOpenWorker();
    ResetEvent(m_pGraphManager->ShutdownEvent());
    static_cast<CVideoWindow*>(m_videoWindow)->StartBusyAnimation();
    m_statusPanes[0]->setText(QStringLiteral("Video Mode: Initializing"));
    // What was told of the last recording (its reading or its index failed,
    // a command's message) does not name it: beside the next one, which may
    // take a while to open or fail to, it would read as that one's.
    m_statusPanes[1]->clear();
    m_statusBar->clearMessage();
    m_statusPanes[2]->clear();
    m_undecodableNotes.clear();
    ShowLeftOutSound({});
    if (m_pGraphManager->IsOpen())
        m_pGraphManager->CloseGraph();
    // A picture the old graph presented while it was being closed is not the new recording's.
    static_cast<CVideoWindow*>(m_videoWindow)->ForgetPicture();
    m_nAvailableSeconds = 0;
    m_pPanelView->OnOpenStarted();
    // The last recording's picture is gone, and its record with it: the
    // panels and the map do not go on showing it (an open that fails
    // leaves no picture to show one for).
    ResetMetadataDisplay();
    ShowNoRecording();

    const unsigned sequence = ++m_nOpenSequence;
    m_strOpenSetupFailure.clear();
    CFilterGraph* graph = nullptr;
    const HRESULT hr = CFilterGraph::Create(&graph);
    if (FAILED(hr) || !graph) {
        FILE_LOG(LOG_DEBUG) << "CFilterGraphManager::BuildKvzGraph(EXITING) - CoCreateInstance(IGraphBuilder) FAILED";
        m_strOpenSetupFailure = L"the media graph to play it in could not be created";
        // Told like any other failed open, rather than left initializing.
        ::PostMessage(Hwnd(), playergraph::WM_URL_OPENED, UrlOpenedWParam(sequence, false),
                      static_cast<LPARAM>(FAILED(hr) ? hr : E_FAIL));
        return;
    }
    m_pGraphManager->SetGraph(graph);
    graph->Release();

    OpenJob job;
    job.manager = m_pGraphManager;
    job.host = m_graphHost;
    job.url = url;
    job.expectedMode = expectedMode;
    job.videoWindow = m_hVideoWnd;
    job.notifyWindow = Hwnd();
    job.sequence = sequence;
    job.multiFile = m_app.m_bMultiFile != FALSE;
    job.progress = [host = m_graphHost](int percent) {
        host->Send(playergraph::WM_OPEN_PROGRESS, static_cast<WPARAM>(percent), 0);
    };
    m_openWorker.Start(std::move(job));
}

void CKVZPlayerDlg::EndOpenWorker() {
    if (m_openWorker.Stop())
        return;
    TakeNewGraphManager();
}

void CKVZPlayerDlg::TakeNewGraphManager() {
    // The old manager stays with the worker left running, which may still
    // be building in it: the window never touches it again. Its graph
    // was closed before that open began, so nothing plays in it.
    // The new manager goes on from the playback state of the one it replaces.
    playergraph::HostedGraphManager hosted = playergraph::MakeHostedGraphManager(*this, m_pGraphManager.get());
    m_pGraphManager = std::move(hosted.manager);
    m_graphHost = std::move(hosted.relay);
    m_pGraphManager->SetVolume(m_pPanelView ? m_pPanelView->VolumeSlider()->value() : m_nVolume);
    if (m_pPanelView)
        m_pPanelView->SetGraphManager(m_pGraphManager.get());
    if (m_videoWindow)
        static_cast<CVideoWindow*>(m_videoWindow)->SetGraphManager(m_pGraphManager.get());
}

LRESULT CKVZPlayerDlg::OnUrlOpened(WPARAM wParam, LPARAM lParam) {
    // The outcome of an open that a newer one or closing replaced.
    if (UrlOpenedSequence(wParam) != m_nOpenSequence || m_bCloseRequested)
        return 0;
    m_openWorker.Finish();
    const bool opened = UrlOpenedSucceeded(wParam);
    m_app.SetSplashProgress(kProgressEntered);
    if (m_splash)
        m_splash->SetProgress(kProgressEntered);
    FILE_LOG(LOG_INFO) << "CKVZPlayerDlg::OnUrlOpened(ENTERING) - Result: " << (opened ? "TRUE" : "FALSE");
    if (opened)
        OnOpenSucceeded();
    else
        OnOpenFailed(static_cast<HRESULT>(lParam));
    return 0;
}

void CKVZPlayerDlg::OnOpenSucceeded() {
    if (m_pGraphManager->FtpPassiveMode(&m_app.m_nFtpMode)) {
        const CPlayerSettings settings(m_app.m_bstrIniPath);
        if (!settings.SaveFtpMode(m_app.m_nFtpMode)) {
            FILE_LOG(LOG_WARNING) << "CKVZPlayerDlg::OnUrlOpened() - FTP mode not saved: "
                                  << WideToUtf8(settings.LastFailure());
        }
    }
    if (GetBrevantMode() == KVZ_MODE)
        m_bDualStreamFlag = m_pGraphManager->SlowDualStream();
    // A new graph's deinterlacers follow the menu's check mark.
    ApplyDeinterlacing();
    // The recording's own size class now decides the layout.
    m_bUpdateLayout = true;
    ::PostMessage(Hwnd(), WM_UPDATE_VIDEO_MODE_UI, 0, 0);
    TakeStartTime();
    ShowRecordingTimes();
    m_pPanelView->OnRecordingOpened();
    ShowNotesBesideRecording();
    // A full screen kept from the last recording must not go on showing its
    // record: the floating panel takes the side panel's cleared read-out.
    m_fullScreen->UpdateMetadata();
    ::PostMessage(Hwnd(), WM_RECORDING_OPENED, 0, 0);
    static_cast<CVideoWindow*>(m_videoWindow)->StopBusyAnimation();
    if (m_splash) {
        m_app.SetSplashProgress(kProgressComplete);
        m_splash->SetProgress(kProgressComplete);
        m_splash->Hide();
    }
    show();
    OnPlay();
}

void CKVZPlayerDlg::OnOpenFailed(HRESULT code) {
    // The idle screen no longer claims to be initializing.
    static_cast<CVideoWindow*>(m_videoWindow)->StopBusyAnimation();
    m_statusPanes[0]->setText(QStringLiteral("Video Mode: Ready"));
    // The reason the filters or the build gave, or without one what the
    // code says, with the recording's name (never its parameters or
    // credentials); the log keeps the code.
    const std::wstring reason = !m_strOpenSetupFailure.empty() ? m_strOpenSetupFailure
                                : m_pGraphManager                ? m_pGraphManager->OpenFailureReason()
                                                                 : std::wstring();
    const std::wstring line = OpenFailureReasonLine(code, m_bstrOpenUrl, reason);
    FILE_LOG(LOG_WARNING) << "CKVZPlayerDlg::OnUrlOpened() - open failed with 0x" << std::hex << static_cast<unsigned>(code)
                          << std::dec << ": " << WideToUtf8(line);
    // In full screen the box stands above the picture, not behind it.
    ui::MessageBox(DialogOwner(), OpenFailureMessage(code, line), MB_OK | MB_ICONWARNING);
    // A player started on a recording it cannot open has nothing to show.
    // Once its window showed (that recording opened), a later failure (File
    // > Open, the next file of a set) leaves it open for another try.
    if (!m_app.m_bShowSplash || isVisible())
        return;
    if (!m_splash)
        m_splash = new CSplashWnd(this);
    m_splash->Show();
    m_splash->SetProgress(kProgressComplete, std::wstring(kOpenFailedSplashText));
    QTimer::singleShot(kFailedSplashMs, this, [this] { close(); });
}

void CKVZPlayerDlg::ShowNotesBesideRecording() {
    std::vector<std::wstring> notes =
        m_pGraphManager ? m_pGraphManager->SideFileTrouble() : std::vector<std::wstring>();
    if (m_pGraphManager) {
        const std::vector<std::wstring> sound = m_pGraphManager->LeftOutSound();
        notes.insert(notes.end(), sound.begin(), sound.end());
    }
    notes.insert(notes.end(), m_undecodableNotes.begin(), m_undecodableNotes.end());
    ShowLeftOutSound(notes);
}

void CKVZPlayerDlg::ShowLeftOutSound(const std::vector<std::wstring>& leftOut) {
    QLabel* pane = m_statusPanes[3];
    QStringList texts;
    for (const std::wstring& text : leftOut) {
        texts.append(QString::fromStdWString(text));
        FILE_LOG(LOG_WARNING) << "CKVZPlayerDlg::ShowLeftOutSound() - " << WideToUtf8(text);
    }
    if (texts.isEmpty()) {
        pane->clear();
        pane->setToolTip(QString());
        pane->hide();
        return;
    }
    // Cut to the pane's width where it is longer; the tool tip keeps the
    // whole of every text.
    const QString whole = texts.join(QStringLiteral(" "));
    pane->setText(pane->fontMetrics().elidedText(whole, Qt::ElideRight, pane->maximumWidth()));
    pane->setToolTip(texts.join(QStringLiteral("\n")));
    pane->show();
}

// ---- start time and date texts ----

void CKVZPlayerDlg::TakeStartTime() {
    // Nothing of the recording open before survives: a recording without a
    // header has none, rather than the last one's start, stop and names.
    if (!m_pGraphManager || !m_pGraphManager->ReadRecordingHeader(&m_xmlData))
        m_xmlData = CXMLData3{};
    m_xmlData.szStart[XMLDATA3_TEXT_SIZE - 1] = '\0';
    m_start = ResolveStartTime(RecordingStartTime{}, m_app.m_cmdLineArgs.m_strStartTime, m_xmlData.szStart,
                               VideoMode());
}

void CKVZPlayerDlg::ShowDateTexts() {
    m_xmlData.szStop[XMLDATA3_TEXT_SIZE - 1] = '\0';
    const DateTexts texts =
        ComputeDateTexts(m_start, VideoMode(), m_rtRoundedDuration, m_app.m_cmdLineArgs.m_strEndTime, m_xmlData.szStop);
    m_rtStartTime = texts.clockStart;
    m_rtEndTime = texts.clockEnd;
    m_bClockInLocalZone = texts.clockInLocalZone;
    m_startValue->setText(QString::fromStdWString(texts.start));
    m_endValue->setText(texts.end ? QString::fromStdWString(*texts.end) : QString());
}

// ---- File > Open ----

void CKVZPlayerDlg::OnFileOpen() {
    if (m_bOpenFileTimer)
        return;
    m_bOpenFileTimer = true;
    QTimer::singleShot(kOpenFileDelayMs, this, [this] {
        ShowOpenFileDialog();
        m_bOpenFileTimer = false;
    });
}

void CKVZPlayerDlg::ShowOpenFileDialog() {
    const std::wstring path =
        ui::GetOpenFileName(DialogOwner(), L"Open", L"Corvath Files (*.kvz *.avi *.mkv *.mp4);;All Files (*)");
    if (!path.empty())
        OpenFile(path);
}

void CKVZPlayerDlg::OpenFile(const std::wstring& path) {
    const VIDEO_MODE mode = ModeOfChosenFile(path);
    if (mode == UNDEF_VIDEO_MODE) {
        // Opening it under the last recording's kind would fail in the
        // graph or, worse, misread it: refused, and the open recording stays.
        ui::MessageBox(DialogOwner(),
                       OpenFailureMessage(VFW_E_UNKNOWN_FILE_TYPE,
                                          playergraph::OpenFailureLine(
                                              path, L"its name does not end in .kvz, .avi, .mkv or .mp4, the kinds of "
                                                    L"recording this player opens")),
                       MB_OK | MB_ICONWARNING);
        return;
    }
    EndOpenWorker();
    const bool closed = m_pGraphManager && m_pGraphManager->IsOpen();
    if (closed) {
        m_pGraphManager->CloseGraph();
        static_cast<CVideoWindow*>(m_videoWindow)->ResetStatusTextX();
    }
    m_app.m_cmdLineArgs.m_strFile = WideToUtf8(path);
    m_app.m_vecFiles.assign(1, path);
    m_app.m_nFileCount = 1;
    m_app.m_nCurrentFile = 0;
    m_app.m_bMultiFile = FALSE;
    m_app.m_bStreamingSource = ClassifyRecording(path, 0).streaming;
    DetectRecorderType(mode, std::string());
    m_app.m_cmdLineArgs.m_nClearCache = 0;
    m_app.m_cmdLineArgs.m_nPlayLocal = 0;
    // The launcher's start time, officer and unit describe the first
    // recording opened (the one it named, or the first chosen when it named
    // none): kept, they would give this one a false clock and names.
    if (!m_bstrOpenUrl.empty())
        m_app.m_cmdLineArgs.ForgetRecordingDetails();
    m_nRecorderType = kRecorderTypeUnknown;
    OpenUrl(BuildOpenString(m_app.m_vecFiles, std::string(), std::string(), 0, 0), mode);
    m_bOpenedFromMenu = true;
}

// ---- closing ----

void CKVZPlayerDlg::OnClose() {
    if (m_bClosed)
        return;
    m_bClosed = true;
    m_bCloseRequested = true;
    if (m_splashTimer)
        m_splashTimer->stop();
    if (m_splash)
        m_splash->Hide();
    ::KillTimer(Hwnd(), playergraph::IDT_POSITION_UPDATE);
    ::KillTimer(Hwnd(), playergraph::IDT_AVAILABLE_UPDATE);
    if (!m_pGraphManager)
        return;
    // Abort first, so that an open or a download in progress ends soon.
    EndOpenWorker();
    m_pGraphManager->SetClosing(TRUE);
    m_pGraphManager->AbortFilters();
    if (m_pGraphManager->IsOpen())
        m_pGraphManager->StopKvz();
    m_snapshotWorkers.WaitAll(kClosingSnapshotWait);

    CacheCleanFacts facts;
    const playergraph::PlaybackState state = m_pGraphManager->State();
    facts.streaming = state.streaming != FALSE;
    facts.localFile = state.localFile != FALSE;
    facts.openedFromMenu = m_bOpenedFromMenu;
    facts.graphOpen = m_pGraphManager->IsOpen() != FALSE;
    facts.haveOpenString = !m_bstrOpenUrl.empty();
    if (ShouldCleanCache(facts))
        m_cacheCleaner.Run(m_app.m_bstrLogName, m_app.m_bInstalled != FALSE, GetProgramLibraryFolder(),
                           GetRecordingCacheFolder());

    // Without a sound device the graph never takes a volume: the stored one stays.
    const int volume = m_bAudioDevice ? m_pGraphManager->Volume() : m_nVolume;
    const CPlayerSettings settings(m_app.m_bstrIniPath);
    if (!settings.SaveClosing(volume, m_app.m_bstrLogName)) {
        FILE_LOG(LOG_WARNING) << "CKVZPlayerDlg::OnDestroy() - volume not saved: " << WideToUtf8(settings.LastFailure());
    }
    m_pGraphManager->CloseGraph();
}

}  // namespace playerui
