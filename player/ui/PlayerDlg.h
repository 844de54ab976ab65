// The player's main window: the video window, the transport buttons, the
// media-time and date/time texts, the seek slider, the status bar and the
// docked side panel column, with its menus and accelerators. It gives the
// graph manager its message queue, settings and video window
// (GraphHostParts.h) and hears playback as the manager's events, posted to
// its queue; whatever a worker thread calls on it only reads a value or
// posts a message. The playback state is the graph manager's; the window
// reads copies of it.
#pragma once

#include <QMargins>
#include <QPointer>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CacheCleaner.h"
#include "DialogGeometry.h"
#include "FilterGraphManager.h"
#include "GraphHostRelay.h"
#include "GraphHostParts.h"
#include "KVZBitmapButton.h"
#include "MapLocation.h"
#include "MapperDlg.h"
#include "OpenWorker.h"
#include "PlayerMessages.h"
#include "PlayerSettings.h"
#include "PlayerSliderCtrl.h"
#include "QualityPresets.h"
#include "SnapshotWorkers.h"
#include "RecordingStartTime.h"
#include "KVZPanelView.h"
#include "XMLData3.h"
#include "TransportEnabling.h"
#include "ui/MessageWindow.h"

class QAction;
class QGroupBox;
class QLabel;
class QMenuBar;
class QSlider;
class QStatusBar;
class QTimer;

namespace playerui {

class CKVZPlayerApp;
class CFullScreenMode;
class IFullScreenHost;
class CSplashWnd;

// Control ids of the main dialog.
enum DialogControlId : int {
    IDC_BEG = 245,
    IDC_PREV = 246,
    IDC_PAUSE = 249,
    IDC_STOP = 250,
    IDC_END = 252,
    IDC_TRACE = 253,
    IDC_NEXT = 254,
    IDC_FADV = 275,
    IDC_RADV = 276,
    IDC_PLAY = 293,
};

// Menu commands.
enum DialogCommandId : int {
    ID_HELP_TOPICS = 32768,
    ID_VIEW_FULLSCREEN = 32770,
    ID_APP_ABOUT = 32771,
    ID_FILE_OPEN = 32772,
    ID_VIEW_MAPIT = 32773,
    ID_IMAGE_SNAPSHOT = 32778,
    ID_IMAGE_DEINTERLACE = 32789,
    ID_IMAGE_QUALITY = 32795,
    ID_APP_EXIT = 57665,
};

constexpr UINT WM_UPDATE_VIDEO_MODE_UI = playergraph::kWmUser + 15;
using playergraph::WM_UPDATE_AVAILABLE_TIME;
using playergraph::WM_UPDATE_TIME_DISPLAY;
// Posted to the dialog once an opened recording's header, times and layout
// are in place, for whatever shows the recording's details.
constexpr UINT WM_RECORDING_OPENED = playergraph::kWmUser + 40;

constexpr int kTransportButtonCount = 10;
constexpr int kRecorderTypeUnknown = 8;

class CKVZPlayerDlg final : public ui::CMessageWindow,
                            public playergraph::IPlayerMessageQueue,
                            public playergraph::IGraphSettings,
                            public playergraph::IVideoDisplay,
                            public IPanelHost {
public:
    CKVZPlayerDlg(CKVZPlayerApp& app, BOOL audioDevice);
    ~CKVZPlayerDlg() override;

    // Builds the window's contents, shows it and starts the command line's recording.
    void OnInitDialog();

    // The graph manager's host parts: this window's message queue and
    // timers, the settings a build reads, the video window.
    void Post(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void Send(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void StartWindowTimer(UINT id, UINT milliseconds) override;
    void KillWindowTimer(UINT id) override;
    playergraph::GraphAppSettings AppSettings() override;
    bool IsWindow(HWND window) override;
    bool GetClientSize(HWND window, LONG* width, LONG* height) override;
    // The time display: `time`, or with -1 the graph's current time.
    void UpdateTimeDisplay(REFERENCE_TIME time);
    void UpdateAvailableTime();
    // The position jumped: the panels' metadata read-out is cleared, and the
    // map's position is withdrawn until the picture's own comes.
    void ResetMetadataDisplay();
    // IPanelHost: the graph manager's playback state.
    BOOL AudioDevice() override { return m_bAudioDevice; }
    VIDEO_MODE VideoMode() override { return State().videoMode; }
    BOOL IndexComplete() override { return State().indexComplete; }
    BOOL AudioStream1() override { return State().audioStream1; }
    BOOL AudioStream2() override { return State().audioStream2; }
    int CurrentPlayState() override { return State().playState; }
    void CommandFailed(const std::wstring& action, HRESULT code, const std::wstring& reason) override {
        TellFailedCommand(action, code, reason);
    }

    // The open recording's playback state as the graph manager holds it (a
    // copy; the defaults without a manager).
    playergraph::PlaybackState State() const;
    int PlayState() const { return State().playState; }
    BREVANT_MODE GetBrevantMode() const { return State().playerMode; }
    int RecorderType();
    void DetectRecorderType(VIDEO_MODE mode, const std::string& firmware);
    int SizeClass() const { return m_nSizeClass; }

    // Re-sizes the dialog for the size class of a video mode.
    void UpdateVideoModeUserInterface(int videoMode);
    // A command outside the transport row that failed (the camera, picture
    // in picture, deinterlacing), told as a transport command's failure is.
    void TellFailedCommand(const std::wstring& action, HRESULT code, const std::wstring& reason);
    // Enables the buttons and menu items for the present state.
    void OnKickIdle();

    // What tests look at and drive.
    CKVZBitmapButton* Button(int id) const;
    QWidget* VideoWindowWidget() const { return m_videoWindow; }
    HWND VideoWindowHandle() const { return m_hVideoWnd; }
    QLabel* StatusPane(int index) const { return m_statusPanes[index]; }
    // The status bar's passing notice (a failed command's), empty when none.
    QString StatusNotice() const;
    QAction* Action(int id) const;
    const CQualityPresets& Presets() const { return m_presets; }
    const SnapshotSettings& Snapshot() const { return m_snapshot; }
    int Volume() const { return m_nVolume; }
    QWidget* SidePanel() const { return m_sidePanel; }
    CKVZPanelView* PanelView() const { return m_pPanelView; }
    // Where the latest GPS position waits for the map.
    const CMapLocationStore& MapLocation() const { return m_mapLocation; }
    QWidget* ClientArea() const { return m_client; }
    QLabel* Logo() const { return m_logo; }
    playergraph::CFilterGraphManager* GraphManager() const { return m_pGraphManager.get(); }
    void ShowAboutBox();
    CPlayerSliderCtrl* SeekSlider() const { return m_seekSlider; }
    QLabel* CurrentTimeLabel() const { return m_currentTime; }
    QLabel* AvailableTimeLabel() const { return m_availableTime; }
    QLabel* TickLegend() const { return m_tickLabel; }
    QLabel* StartDateLabel() const { return m_startValue; }
    QLabel* EndDateLabel() const { return m_endValue; }
    // The open recording's start (UTC file time, 0 when it has none) and header.
    REFERENCE_TIME RecordingStart() const { return m_start.startTime; }
    const CXMLData3& HeaderData() const { return m_xmlData; }

    // Opens an open string (recordings, "?" and options) on the open
    // worker; the outcome comes back as WM_URL_OPENED.
    // `expectedMode`: the recording's kind by its name.
    void OpenUrl(const std::wstring& url, VIDEO_MODE expectedMode);
    // File > Open's choice; a file of no known kind is refused.
    void OpenFile(const std::wstring& path);
    bool Opening() const { return m_openWorker.Running(); }
    // How long a new open or closing waits for an open that ignores its
    // abort before leaving it running; tests shorten it.
    void SetOpenWorkerJoinLimit(DWORD milliseconds) { m_openWorker.SetJoinLimit(milliseconds); }
    CSplashWnd* Splash() const { return m_splash; }
    // The slider released at a position in seconds, as a drag would end.
    void OnSliderReleased(int positionSeconds);
    void SetSliderTracking(bool tracking) { m_bSliderTracking = tracking; }
    CKVZPlayerApp& App() const { return m_app; }
    CFullScreenMode* FullScreen() const { return m_fullScreen.get(); }

    // Map-It: shows the map window (made at start-up) and the current position.
    void OnViewMapIt();
    void CreateMapWindow();  // hidden; with the "mapper" option, at start-up
    // Map-It needs an open KVZ recording (the only one with positions) and
    // the map not already shown.
    bool MapItAvailable();
    // A new GPS sample's position for the map, by value; with "Auto
    // Refresh" the map loads it at once.
    void UpdateMapLocation(MapPosition position);
    // The picture shown has no known position (yet): the map's marker is
    // told as not the picture's.
    void WithdrawMapLocation();
    CMapperDlg* MapWindow() const { return m_pMapperDlg; }

    // Transport commands; each does nothing without an open recording.
    void OnPlay();
    void OnPause();
    void OnStop();
    void OnBeg();
    void OnEnd();
    void OnForwardAdvance();
    void OnReverseAdvance();
    void OnTrace();
    void OnPrev();
    void OnNext();

protected:
    void AfterMessage(UINT msg) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Keys pressed in `window` that the accelerators take: the dialog's own,
    // and in full screen its picture's and floating panels'.
    bool OwnsKeysOf(const QWidget* window) const;
    // The window a command's dialog belongs to.
    QWidget* DialogOwner();
    void CreateMenus();
    void CreateControls();
    void CreateStatusBar();
    void CreateVideoWindow();
    void InitControlLayout();
    void MeasureDialog();
    // The screen's work area less the window manager's frame: what the
    // dialog itself may take.
    bool ScreenArea(int* width, int* height) const;
    QMargins FrameMargins() const;
    // Sizes and centres the dialog for a size class and lays its controls
    // out; false when nothing changed or no size could be computed.
    bool PlaceDialog(int sizeClass);
    void RepositionControls();
    void OpenCommandLineRecording();
    LRESULT OnUrlOpened(WPARAM wParam, LPARAM lParam);
    void OnOpenSucceeded();
    void OnOpenFailed(HRESULT code);
    // Tells, in the status bar for as long as the recording is open, which
    // of its sound is not played and why; clears the notice without any.
    void ShowLeftOutSound(const std::vector<std::wstring>& leftOut);
    // The side files that did not come, what the graph manager left out of
    // the recording and the cameras none of whose pictures could be
    // decoded, beside the recording.
    void ShowNotesBesideRecording();
    // Stops the open worker. One left running keeps the graph manager it
    // builds in: the window then takes a new one, with its own relay.
    void EndOpenWorker();
    void TakeNewGraphManager();
    void UpdateSplash();
    void OnFileOpen();
    void ShowOpenFileDialog();
    // Ends the open and playback, cleans the download cache when the run
    // calls for it and saves the closing settings; once.
    void OnClose();
    void RunCommand(int id);
    // Enable Deinterlacing: whether the open graph deinterlaces a stream, and
    // the menu's state handed to each stream's deinterlacer.
    bool HasDeinterlacer() const;
    void ApplyDeinterlacing();
    void OnHelpTopics();

    LRESULT OnTimer(WPARAM id, LPARAM);
    LRESULT OnUpdateVideoModeUI(WPARAM, LPARAM);
    LRESULT OnUpdateTimeDisplay(WPARAM, LPARAM);
    // The manager's state has a new video mode (wParam the previous, lParam the new).
    LRESULT OnVideoModeChanged(WPARAM previous, LPARAM mode);
    void UpdateFileStartMarks(const std::vector<REFERENCE_TIME>& startTimes);

    // Graph notifications (GraphNotifications.cpp).
    void RegisterGraphNotifications();
    LRESULT OnIndexComplete(WPARAM complete, LPARAM failure);
    LRESULT OnGraphDisplayChanged(WPARAM, LPARAM);
    LRESULT OnGraphStateChanged(WPARAM state, LPARAM);
    LRESULT OnPlaybackComplete(WPARAM, LPARAM);
    LRESULT OnPlaybackFailed(WPARAM, LPARAM);
    LRESULT OnFileChanged(WPARAM index, LPARAM);
    LRESULT OnDamagedFrames(WPARAM count, LPARAM);
    LRESULT OnPicturesUndecodable(WPARAM pictures, LPARAM camera);

    // Runs one transport command inside the shared wait budget and tells a
    // command that ran out of it, or failed ("Could not ACTION (SUBJECT):
    // REASON"); the command's answer. `name` is the log's.
    template <typename Command>
    HRESULT RunTransportCommand(const char* name, const std::wstring& action, Command&& command);
    // The status bar's message of a failed command, logged with its code.
    void TellCommandFailure(const std::wstring& line, HRESULT code);
    // The file shown and, in a recording with two cameras, the camera shown.
    std::wstring CommandSubjectNow();
    // Pause, or with `forData` the pause near the end of what has been
    // downloaded (the status then says buffering once the graph has paused).
    void PauseCommand(bool forData);
    void ConnectTransportButtons();
    // The transport buttons' inputs now, and their enabling applied (Prev
    // and Next only when asked).
    TransportState CurrentTransportState();
    void ApplyTransportEnabling(const TransportEnabling& e, bool prevNext);
    // After a recording is open: slider range, ticks, legend, marks.
    void ShowRecordingTimes();
    void ShowNoRecording();
    void UpdateTracePointMarks();
    // The start time of the recording just opened, and the date texts.
    void TakeStartTime();
    void ShowDateTexts();
    void UpdateChapterText();
    // Moves to file `index` of the set; false when it could not.
    bool SeekToFile(int index);
    // Prev (-1) and Next (1): to the nearest file in that direction that has
    // a picture, telling each one passed over.
    void MoveToFile(int direction);
    // The name of file `index` of the set as it was given (empty outside it).
    std::wstring FileOfSet(int index) const;

    CKVZPlayerApp& m_app;
    const BOOL m_bAudioDevice;
    std::shared_ptr<playergraph::CFilterGraphManager> m_pGraphManager;
    // How m_pGraphManager reaches this window; shares its life.
    std::shared_ptr<playergraph::CGraphHostRelay> m_graphHost;

    // The recorder type and the layout's size class follow the mode
    // (user-interface thread).
    int m_nRecorderType = kRecorderTypeUnknown;
    int m_nSizeClass = 0;
    // The settings read at start: picture presets, snapshot choices, volume.
    CQualityPresets m_presets;
    SnapshotSettings m_snapshot;
    int m_nVolume = kDefaultVolume;
    bool m_bDeinterlace = true;
    bool m_bHasTracePoints = false;
    // Time display (user-interface thread).
    // What the time display's clock counts from and never runs past; UTC,
    // shown in the computer's zone, for a KVZ header's start.
    REFERENCE_TIME m_rtStartTime = 0, m_rtEndTime = 0, m_rtRoundedDuration = 0;
    bool m_bClockInLocalZone = false;
    bool m_bSliderTracking = false;
    int m_nAvailableSeconds = 0;
    std::vector<REFERENCE_TIME> m_vecTracePoints;
    RecordingStartTime m_start;
    CXMLData3 m_xmlData{};
    bool m_bCloseRequested = false;
    bool m_bUpdateLayout = true;

    // Layout (user-interface thread).
    DialogMeasures m_measures;
    int m_nScreenWidth = 0, m_nScreenHeight = 0;
    int m_nLastSizeClass = kSizeClassUndef, m_nLastDlgWidth = 0, m_nLastDlgHeight = 0, m_nLastPaneWidth = 0;
    SIZE m_szMinClient{0, 0}, m_szMinClientSmallLogo{0, 0}, m_szMinClientLargeLogo{0, 0};
    int m_nButtonRowWidth = 0;
    int m_artworkSet = 0;
    QPixmap m_bmpLogoLarge, m_bmpLogoSmall;

    // The video window's client size, kept for the open worker.
    std::atomic<LONG> m_videoWidth{0}, m_videoHeight{0};

    QMenuBar* m_menuBar = nullptr;
    QWidget* m_client = nullptr;
    QWidget* m_sidePanel = nullptr;
    CKVZPanelView* m_pPanelView = nullptr;
    QWidget* m_videoWindow = nullptr;
    HWND m_hVideoWnd = nullptr;
    QStatusBar* m_statusBar = nullptr;
    // Play state, chapter of a set, damaged frames skipped, and the sound
    // the graph left out (hidden while there is none).
    std::array<QLabel*, 4> m_statusPanes{};
    QGroupBox* m_mediaTimeGroup = nullptr;
    QGroupBox* m_dateTimeGroup = nullptr;
    QLabel* m_currentTime = nullptr;
    QLabel* m_availableTime = nullptr;
    QLabel* m_startLabel = nullptr;
    QLabel* m_endLabel = nullptr;
    QLabel* m_startValue = nullptr;
    QLabel* m_endValue = nullptr;
    QLabel* m_tickLabel = nullptr;
    CPlayerSliderCtrl* m_seekSlider = nullptr;
    QLabel* m_logo = nullptr;
    std::array<CKVZBitmapButton*, kTransportButtonCount> m_buttons{};
    std::vector<std::pair<int, QAction*>> m_actions;
    // Fetch the snapshot's picture; its dialog runs on this thread.
    CSnapshotWorkers m_snapshotWorkers;

    // Opening and closing (user-interface thread).
    COpenWorker m_openWorker;
    unsigned m_nOpenSequence = 0;
    std::wstring m_bstrOpenUrl;
    // Cameras of the recording open none of whose pictures could be decoded, as told.
    std::vector<std::wstring> m_undecodableNotes;
    // Why the open failed before its worker started (the graph manager's
    // reason then belongs to an earlier open).
    std::wstring m_strOpenSetupFailure;
    bool m_bOpenedFromMenu = false;
    bool m_bDualStreamFlag = false;  // handed to the transform filter at every Play
    bool m_bOpenFileTimer = false;
    bool m_bClosed = false;
    CSplashWnd* m_splash = nullptr;  // a child of the dialog
    QTimer* m_splashTimer = nullptr;
    CCacheCleaner m_cacheCleaner;
    // Full screen moves the video window; it goes first, putting it back.
    std::unique_ptr<IFullScreenHost> m_fullScreenHost;
    std::unique_ptr<CFullScreenMode> m_fullScreen;
    // The position the map shows; the map window is a child window of ours
    // so that it goes with the dialog.
    CMapLocationStore m_mapLocation;
    QPointer<CMapperDlg> m_pMapperDlg;
    bool m_bMapPlaced = false;
};

}  // namespace playerui
