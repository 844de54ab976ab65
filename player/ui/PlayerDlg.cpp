#include "PlayerDlg.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "AboutDlg.h"
#include "Artwork.h"
#include "DpiScaler.h"
#include "FullScreenHost.h"
#include "FullScreenWnd.h"
#include "TransportButtons.h"
#include "GraphText.h"
#include "HelpPage.h"
#include "ImageCommands.h"
#include "PlayerApp.h"
#include "PlayerModes.h"
#include "StartupRules.h"
#include "TransportEnabling.h"
#include "dshow/FilterGraph.h"
#include "log/FILELog.h"
#include "ui/MessageBox.h"
#include "win32/Strings.h"
#include "win32/Sync.h"

#include "VideoWindow.h"

namespace playerui {
namespace {

// Design layout at 96 DPI. Texts keep these offsets from their group's top
// left corner; the groups and the button row follow the bottom of the client area.
constexpr QSize kGroupSize(190, 62);
constexpr int kMediaAboveDate = 68;  // the Media Time group's top above the Date/Time group's
constexpr QRect kStartLabel(8, 18, 40, 16), kStartValue(50, 18, 134, 16);
constexpr QRect kEndLabel(8, 38, 40, 16), kEndValue(50, 38, 134, 16);
constexpr QRect kCurrentTime(8, 18, 176, 16), kAvailableTime(8, 38, 176, 16);
constexpr int kButtonsBelowMedia = 20;  // the buttons' top below the Media Time group's top
constexpr int kButtonGap = 4;
constexpr int kTickAboveButtons = 22;
constexpr int kTickHeight = 16;
constexpr int kSliderAboveTick = 8;
constexpr int kSliderHeight = 24;
constexpr int kBottomMargin = 5;

// The side panel column: its form width, the splitter beside it, and the
// height below which it needs a vertical scroll bar.
constexpr int kPaneWidth = 195;
constexpr int kSplitterWidth = 4;
constexpr int kPanelContentHeight = 655;
constexpr int kStatusPane0Width = 175;
// The widest the left-out sound's notice grows before it is cut (its tool
// tip holds it whole): the chapter and failure pane keeps the rest.
constexpr int kStatusSoundPaneMaxWidth = 400;
constexpr int kSeekRange = 3600;
constexpr int kSeekPageSize = 15;
// The media time and the tick legend while no recording is open.
constexpr char kNoCurrentTime[] = "Current Time 00:00:00";
constexpr char kNoAvailableTime[] = "Available Time 00:00:00";
constexpr char kNoTickLegend[] = "Tick Marks are 1 Minute Apart";
constexpr int kClientSideMargin = 3;  // the frame's share of the dialog width, each side

constexpr int kPrevIndex = 0, kBegIndex = 1, kEndIndex = 8, kNextIndex = 9;

int Sx(int v) { return DpiScaler().ScaleX(v); }
int Sy(int v) { return DpiScaler().ScaleY(v); }
QRect Scaled(const QRect& r) { return QRect(Sx(r.x()), Sy(r.y()), Sx(r.width()), Sy(r.height())); }

}  // namespace

CKVZPlayerDlg::CKVZPlayerDlg(CKVZPlayerApp& app, BOOL audioDevice)
    : ui::CMessageWindow(nullptr), m_app(app), m_bAudioDevice(audioDevice) {
    const CPlayerSettings settings(m_app.m_bstrIniPath);
    if (const std::wstring failure = settings.ReadFailure(); !failure.empty()) {
        FILE_LOG(LOG_WARNING) << "CKVZPlayerDlg::CKVZPlayerDlg() - " << WideToUtf8(failure);
    }
    settings.LoadPresets(m_presets);
    m_snapshot = settings.LoadSnapshot();
    m_nVolume = settings.LoadVolume();
    OnMessage(WM_TIMER, &CKVZPlayerDlg::OnTimer);
    OnMessage(WM_UPDATE_VIDEO_MODE_UI, &CKVZPlayerDlg::OnUpdateVideoModeUI);
    OnMessage(WM_UPDATE_TIME_DISPLAY, &CKVZPlayerDlg::OnUpdateTimeDisplay);
    OnMessage(WM_UPDATE_AVAILABLE_TIME, [this](WPARAM, LPARAM) {
        UpdateAvailableTime();
        return LRESULT{0};
    });
    OnMessage(playergraph::WM_VIDEO_MODE_CHANGED, &CKVZPlayerDlg::OnVideoModeChanged);
    OnMessage(playergraph::WM_OPEN_PROGRESS, [this](WPARAM percent, LPARAM) {
        m_app.SetSplashProgress(static_cast<int>(percent));
        return LRESULT{0};
    });
    OnMessage(playergraph::WM_METADATA_RESET, [this](WPARAM, LPARAM) {
        ResetMetadataDisplay();
        return LRESULT{0};
    });
    OnMessage(playergraph::WM_FILE_MARKS_CHANGED, [this](WPARAM, LPARAM) {
        if (m_pGraphManager)
            UpdateFileStartMarks(m_pGraphManager->FileStartTimes());
        return LRESULT{0};
    });
    RegisterGraphNotifications();
    OnMessage(playergraph::WM_URL_OPENED, &CKVZPlayerDlg::OnUrlOpened);
    OnMessage(playergraph::WM_GPS_UPDATE, [this](WPARAM, LPARAM) {
        // No record (withdrawn by a seek since, and the map's position with
        // it), or one without a position (no fix, damaged coordinates): the
        // map keeps its place, marked as not the picture's.
        if (auto position = LatestGpsPosition(*m_pGraphManager))
            UpdateMapLocation(std::move(*position));
        else
            WithdrawMapLocation();
        return LRESULT{0};
    });
    OnMessage(playergraph::WM_METADATA_UPDATE, [this](WPARAM, LPARAM) {
        m_pPanelView->UpdateMetadataDisplay();
        m_fullScreen->UpdateMetadata();
        return LRESULT{0};
    });
    OnMessage(playergraph::WM_STREAM_DETECTED, [this](WPARAM w, LPARAM l) { return m_pPanelView->OnStreamDetected(w, l); });
    OnMessage(playergraph::WM_STREAM_PLAYING, [this](WPARAM w, LPARAM l) { return m_pPanelView->OnStreamPlaying(w, l); });
}

CKVZPlayerDlg::~CKVZPlayerDlg() {
    EndOpenWorker();
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->disconnect(this);
    qApp->removeEventFilter(this);
    ::KillTimer(Hwnd(), playergraph::IDT_POSITION_UPDATE);
    ::KillTimer(Hwnd(), playergraph::IDT_AVAILABLE_UPDATE);
    m_snapshotWorkers.JoinAll();
    delete m_pMapperDlg;  // it reads m_mapLocation, a member that goes before our children
    // The graph goes before the video window it draws into.
    if (m_pGraphManager)
        m_pGraphManager->CloseGraph();
    // Nothing of ours is reachable through the relay any more, whoever
    // still holds a share of it.
    if (m_graphHost)
        m_graphHost->Detach();
    m_pGraphManager.reset();
    m_graphHost.reset();
}

// ---- start-up ----

void CKVZPlayerDlg::OnInitDialog() {
    setWindowTitle(QString::fromStdWString(m_app.m_bstrVersion));
    setWindowIcon(PlayerIcon());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    CreateMenus();
    outer->setMenuBar(m_menuBar);
    auto* frame = new QHBoxLayout;
    frame->setContentsMargins(kClientSideMargin, 0, kClientSideMargin, 0);
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    frame->addWidget(m_client);
    outer->addLayout(frame, 1);
    CreateStatusBar();
    outer->addWidget(m_statusBar);

    playergraph::HostedGraphManager hosted = playergraph::MakeHostedGraphManager(*this);
    m_pGraphManager = std::move(hosted.manager);
    m_graphHost = std::move(hosted.relay);
    m_pGraphManager->SetVolume(m_nVolume);
    CreateControls();
    InitControlLayout();
    m_pPanelView->SetGraphManager(m_pGraphManager.get());
    m_pPanelView->OnInitialUpdate(m_nVolume);

    // The window opens at the size of the smallest frames; the recording's
    // own size class applies once its graph is built.
    PlaceDialog(0);
    if (m_app.m_nFileVideoMode != UNDEF_VIDEO_MODE) {
        DetectRecorderType(m_app.m_nFileVideoMode, std::string());
        m_nSizeClass = SizeClassOfVideoMode(m_app.m_nFileVideoMode);
    }
    // Behind the splash the dialog stays hidden until its recording opened:
    // an empty window must not show behind the splash or a failure message.
    if (!m_app.m_bShowSplash)
        show();

    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { OnKickIdle(); });
    qApp->installEventFilter(this);
    OnKickIdle();
    CreateMapWindow();
    if (!m_app.m_vecFiles.empty())
        QMetaObject::invokeMethod(this, [this] { OpenCommandLineRecording(); }, Qt::QueuedConnection);
}

void CKVZPlayerDlg::CreateMenus() {
    // The menu stays in the window, whatever the desktop offers: the
    // layout counts its height, and its accelerators belong to this window.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    m_menuBar = new QMenuBar(this);
    const auto add = [this](QMenu* menu, int id, const QString& text, const QKeySequence& keys) {
        QAction* action = menu->addAction(text);
        action->setShortcut(keys);
        addAction(action);  // the accelerator works wherever the focus is in the window
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
        m_actions.emplace_back(id, action);
        return action;
    };
    QMenu* file = m_menuBar->addMenu(QStringLiteral("&File"));
    if (m_app.m_cmdLineArgs.m_nFileOpen != 0)
        add(file, ID_FILE_OPEN, QStringLiteral("&Open File"), QKeySequence(Qt::CTRL | Qt::Key_O));
    add(file, ID_APP_EXIT, QStringLiteral("E&xit"), QKeySequence(Qt::CTRL | Qt::Key_X));
    QMenu* image = m_menuBar->addMenu(QStringLiteral("&Image"));
    QAction* deinterlace =
        add(image, ID_IMAGE_DEINTERLACE, QStringLiteral("Enable &Deinterlacing"), QKeySequence(Qt::CTRL | Qt::Key_D));
    deinterlace->setCheckable(true);
    deinterlace->setChecked(m_bDeinterlace);
    add(image, ID_IMAGE_QUALITY, QStringLiteral("&Quality Settings"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    add(image, ID_IMAGE_SNAPSHOT, QStringLiteral("&Save Snapshot"), QKeySequence(Qt::CTRL | Qt::Key_S));
    QMenu* view = m_menuBar->addMenu(QStringLiteral("&View"));
    add(view, ID_VIEW_FULLSCREEN, QStringLiteral("&Full Screen"), QKeySequence(Qt::CTRL | Qt::Key_F));
    if (m_app.m_cmdLineArgs.m_nMapper != 0)
        add(view, ID_VIEW_MAPIT, QStringLiteral("&Map-It"), QKeySequence(Qt::CTRL | Qt::Key_M));
    QMenu* help = m_menuBar->addMenu(QStringLiteral("&Help"));
    add(help, ID_HELP_TOPICS, QStringLiteral("&Help Topics"), QKeySequence(Qt::CTRL | Qt::Key_H));
    help->addSeparator();
    add(help, ID_APP_ABOUT, QStringLiteral("&About Brevant Player"), QKeySequence(Qt::CTRL | Qt::Key_A));
}

void CKVZPlayerDlg::CreateStatusBar() {
    m_statusBar = new QStatusBar(this);
    m_statusBar->setSizeGripEnabled(false);
    m_statusPanes[0] = new QLabel(QStringLiteral("Video Mode: Ready"), m_statusBar);
    m_statusPanes[0]->setFixedWidth(Sx(kStatusPane0Width));
    m_statusPanes[1] = new QLabel(QStringLiteral(" "), m_statusBar);
    m_statusBar->addWidget(m_statusPanes[0]);
    m_statusBar->addWidget(m_statusPanes[1], 1);
    m_statusPanes[2] = new QLabel(QString(), m_statusBar);
    m_statusPanes[3] = new QLabel(QString(), m_statusBar);
    m_statusPanes[3]->setMaximumWidth(Sx(kStatusSoundPaneMaxWidth));
    m_statusPanes[3]->hide();
    // Left of the damaged-frames count, which it never hides.
    m_statusBar->addPermanentWidget(m_statusPanes[3]);
    m_statusBar->addPermanentWidget(m_statusPanes[2]);
    // A failure's notice can be longer than the bar is wide: whole in the
    // bar's tool tip for as long as it stands.
    connect(m_statusBar, &QStatusBar::messageChanged, m_statusBar,
            [bar = m_statusBar](const QString& message) { bar->setToolTip(message); });
}

void CKVZPlayerDlg::CreateControls() {
    m_sidePanel = new QWidget(m_client);
    m_sidePanel->setObjectName(QStringLiteral("sidePanel"));
    m_sidePanel->setAutoFillBackground(true);
    m_pPanelView = new CKVZPanelView(*this, m_app.m_cmdLineArgs, m_sidePanel);
    (new QVBoxLayout(m_sidePanel))->addWidget(m_pPanelView);
    m_sidePanel->layout()->setContentsMargins(0, 0, 0, 0);

    m_mediaTimeGroup = new QGroupBox(QStringLiteral("Media Time"), m_client);
    m_currentTime = new QLabel(QString::fromLatin1(kNoCurrentTime), m_mediaTimeGroup);
    m_availableTime = new QLabel(QString::fromLatin1(kNoAvailableTime), m_mediaTimeGroup);
    m_dateTimeGroup = new QGroupBox(QStringLiteral("Date/Time"), m_client);
    m_startLabel = new QLabel(QStringLiteral("Start"), m_dateTimeGroup);
    m_endLabel = new QLabel(QStringLiteral("End"), m_dateTimeGroup);
    m_startValue = new QLabel(m_dateTimeGroup);
    m_endValue = new QLabel(m_dateTimeGroup);
    m_startValue->setAlignment(Qt::AlignCenter);
    m_endValue->setAlignment(Qt::AlignCenter);
    m_currentTime->setGeometry(Scaled(kCurrentTime));
    m_availableTime->setGeometry(Scaled(kAvailableTime));
    m_startLabel->setGeometry(Scaled(kStartLabel));
    m_startValue->setGeometry(Scaled(kStartValue));
    m_endLabel->setGeometry(Scaled(kEndLabel));
    m_endValue->setGeometry(Scaled(kEndValue));

    m_tickLabel = new QLabel(QString::fromLatin1(kNoTickLegend), m_client);
    m_tickLabel->setAlignment(Qt::AlignCenter);
    m_seekSlider = new CPlayerSliderCtrl(palette().color(QPalette::Highlight), m_client);
    m_seekSlider->setRange(0, kSeekRange);
    m_seekSlider->setPageStep(kSeekPageSize);
    m_seekSlider->setTickPosition(QSlider::NoTicks);
    m_logo = new QLabel(m_client);
    m_logo->setObjectName(QStringLiteral("logo"));

    for (int i = 0; i < kTransportButtonCount; ++i) {
        auto* button = new CKVZBitmapButton(kButtons[i].id, m_client);
        button->setToolTip(QString::fromLatin1(kButtons[i].tooltip));
        m_buttons[i] = button;
    }
    ConnectTransportButtons();
    CreateVideoWindow();
}

// No recording is open (a new one is being opened, or failed to open): the
// last one's clock, dates, available part and marks do not stay on show as
// if they were those of the file asked for.
void CKVZPlayerDlg::ShowNoRecording() {
    m_currentTime->setText(QString::fromLatin1(kNoCurrentTime));
    m_availableTime->setText(QString::fromLatin1(kNoAvailableTime));
    m_startValue->clear();
    m_endValue->clear();
    m_tickLabel->setText(QString::fromLatin1(kNoTickLegend));
    const QSignalBlocker block(m_seekSlider);
    m_seekSlider->setRange(0, kSeekRange);
    m_seekSlider->setPageStep(kSeekPageSize);
    m_seekSlider->setTickPosition(QSlider::NoTicks);
    m_seekSlider->setValue(0);
    m_seekSlider->SetSelection(0, 0);
    m_seekSlider->SetTraceMarks({});
    m_seekSlider->SetFileMarks({});
}

void CKVZPlayerDlg::CreateVideoWindow() {
    auto* video = new CVideoWindow(m_client);
    video->SetGraphManager(m_pGraphManager.get());
    m_videoWindow = video;
    m_hVideoWnd = video->Hwnd();
    m_videoWindow->setObjectName(QStringLiteral("KVZPlayerWnd"));
    m_videoWindow->installEventFilter(this);
    m_videoWindow->setGeometry(QRect(QPoint(0, 0), QSize(1, 1)));
    m_fullScreenHost = MakeDialogFullScreenHost(*this);
    m_fullScreen = std::make_unique<CFullScreenMode>(*m_fullScreenHost);
}

void CKVZPlayerDlg::InitControlLayout() {
    m_artworkSet = ArtworkSetForDpi(DpiScaler().DpiX());
    m_bmpLogoLarge = DrawLargeLogo(LargeLogoSize(m_artworkSet));
    m_bmpLogoSmall = DrawSmallLogo(SmallLogoSize(m_artworkSet));
    const QSize buttonSize = ButtonSize(m_artworkSet);
    for (int i = 0; i < kTransportButtonCount; ++i) {
        m_buttons[i]->SetBitmaps(DrawButton(kButtons[i].glyph, ButtonLook::Normal, buttonSize),
                                 DrawButton(kButtons[i].glyph, ButtonLook::Pressed, buttonSize),
                                 DrawButton(kButtons[i].glyph, ButtonLook::Disabled, buttonSize));
        m_buttons[i]->resize(buttonSize);
    }
    // The tick-mark label fits its text, staying centred.
    m_tickLabel->resize(m_tickLabel->fontMetrics().horizontalAdvance(m_tickLabel->text()) + 11, Sy(kTickHeight));

    const int buttonCount = m_app.m_bMultiFile ? kTransportButtonCount : kTransportButtonCount - 2;
    m_nButtonRowWidth = buttonCount * buttonSize.width() + (buttonCount - 1) * Sx(kButtonGap);
    if (!m_app.m_bMultiFile) {
        m_buttons[kPrevIndex]->hide();
        m_buttons[kPrevIndex]->setEnabled(false);
        m_buttons[kNextIndex]->hide();
        m_buttons[kNextIndex]->setEnabled(false);
    }

    m_measures.paneWidth = Sx(kPaneWidth);
    m_measures.paneWidthScroll = m_measures.paneWidth + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_measures.splitterWidth = Sx(kSplitterWidth);
    m_measures.panelContentHeight = Sy(kPanelContentHeight);
    const int sliderTopAboveDate =
        Sy(kMediaAboveDate) - Sy(kButtonsBelowMedia) + Sy(kTickAboveButtons) + Sy(kSliderAboveTick) + Sy(kSliderHeight);
    m_measures.controlsHeight = Sy(kGroupSize.height()) + sliderTopAboveDate + 5;
}

// The dialog's frame and bars, and the smallest sizes its controls allow.
void CKVZPlayerDlg::MeasureDialog() {
    layout()->activate();
    m_measures.clientWidthOffset = width() - m_client->width();
    m_measures.clientHeightOffset = height() - m_client->height();
    const int h = m_measures.controlsHeight + 41;
    CDialogGeometry geometry(ScaledSizeClassTable(), m_measures);
    const int base = geometry.PaneWidthInUse(h) + 2 * m_measures.splitterWidth;
    const int w = Sx(kGroupSize.width());
    m_szMinClient = SIZE{w + 19 + base, h};
    m_szMinClientSmallLogo = SIZE{m_bmpLogoSmall.width() + w + 24 + base, h};
    m_szMinClientLargeLogo = SIZE{m_bmpLogoLarge.width() + w + 24 + base, h};
    m_measures.minDialog =
        SIZE{m_szMinClient.cx + m_measures.clientWidthOffset, m_szMinClient.cy + m_measures.clientHeightOffset};
}

bool CKVZPlayerDlg::ScreenArea(int* width, int* height) const {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    const QRect area = screen->availableGeometry();
    // The window manager's frame counts: the whole window, frame included,
    // stays inside the work area.
    const QMargins frame = FrameMargins();
    *width = area.width() - frame.left() - frame.right();
    *height = area.height() - frame.top() - frame.bottom();
    return *width > 0 && *height > 0;
}

QMargins CKVZPlayerDlg::FrameMargins() const {
    const QRect frame = frameGeometry(), inner = geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

void CKVZPlayerDlg::UpdateVideoModeUserInterface(int videoMode) {
    if (!m_bUpdateLayout)
        return;
    int c = SizeClassOfVideoMode(VideoMode());
    if (c == kSizeClassUndef && videoMode >= 0 && videoMode < UNDEF_VIDEO_MODE)
        c = SizeClassOfVideoMode(videoMode);
    // The player mode of a recording named as streaming is the graph
    // manager's to decide at the end of its open, not the layout's.
    PlaceDialog(c);
}

bool CKVZPlayerDlg::PlaceDialog(int c) {
    if (c < 0 || c >= kSizeClassCount)
        return false;  // no frame size to lay out for: the dialog keeps its size
    MeasureDialog();
    int screenWidth = 0, screenHeight = 0, dlgWidth = 0, dlgHeight = 0;
    RECT player{};
    const bool haveScreen = ScreenArea(&screenWidth, &screenHeight);
    m_nScreenWidth = screenWidth;
    m_nScreenHeight = screenHeight;
    const CDialogGeometry geometry(ScaledSizeClassTable(), m_measures);
    if (!haveScreen || !geometry.GetPlayerDimensions(c, screenWidth, screenHeight, &dlgWidth, &dlgHeight, &player)) {
        FILE_LOG(LOG_DEBUG) << "UpdateVideoModeUserInterface() - GetPlayerDimensions() returned FALSE";
    }
    if (dlgWidth <= 0 || dlgHeight <= 0)
        return false;  // nothing computed: a zero-size dialog would hide the player
    m_nSizeClass = c;
    const int paneWidth = geometry.PaneWidthInUse(dlgHeight - m_measures.clientHeightOffset);
    if (c == m_nLastSizeClass && dlgWidth == m_nLastDlgWidth && dlgHeight == m_nLastDlgHeight &&
        paneWidth == m_nLastPaneWidth)
        return false;

    const QRect area = screen() ? screen()->availableGeometry() : QRect(0, 0, screenWidth, screenHeight);
    m_nLastPaneWidth = paneWidth;
    setFixedSize(dlgWidth, dlgHeight);
    // The frame's top-left: the frame's width and height are in the screen
    // size that ScreenArea left for the dialog.
    move(area.x() + (screenWidth - dlgWidth) / 2, area.y() + (screenHeight - dlgHeight) / 2);
    layout()->activate();
    RepositionControls();
    return true;
}

void CKVZPlayerDlg::RepositionControls() {
    const int c = m_nSizeClass;
    const CDialogGeometry geometry(ScaledSizeClassTable(), m_measures);
    const double ar = geometry.AspectRatio(c);
    if (ar <= 0)
        return;
    const int clientWidth = m_client->width();
    const int clientHeight = m_client->height();
    const int paneWidth = geometry.PaneWidthInUse(clientHeight);
    const int L = paneWidth + m_measures.splitterWidth;
    const int R = clientWidth;
    const int B = clientHeight;
    m_sidePanel->setGeometry(0, 0, paneWidth, clientHeight);

    int videoLeft = L + 11, videoRight = R - 14;
    int videoBottom = 13 + static_cast<int>((videoRight - videoLeft) / ar + 0.5);

    // Logo, bottom right, in the size the width allows.
    if (clientWidth < m_szMinClientSmallLogo.cx) {
        m_logo->hide();
    } else {
        const QPixmap& bmp = clientWidth >= m_szMinClientLargeLogo.cx ? m_bmpLogoLarge : m_bmpLogoSmall;
        m_logo->setPixmap(bmp);
        const int right = R - 15;
        m_logo->setGeometry(right - bmp.width(), B - bmp.height(), bmp.width(), bmp.height() - 5);
        m_logo->show();
    }

    const QSize group(Sx(kGroupSize.width()), Sy(kGroupSize.height()));
    const int dateTop = B - kBottomMargin - group.height();
    m_dateTimeGroup->setGeometry(L + 4, dateTop, group.width(), group.height());
    const int mediaTop = dateTop - Sy(kMediaAboveDate);
    m_mediaTimeGroup->setGeometry(L + 4, mediaTop, group.width(), group.height());

    // Transport buttons, centred under the video but clear of the groups.
    const QSize buttonSize = ButtonSize(m_artworkSet);
    const int gap = Sx(kButtonGap);
    int rowX = (L + 11) + ((R - 14) - m_nButtonRowWidth - (L + 11)) / 2;
    rowX = std::max(rowX, (L + 4) + group.width() + 8);
    const int buttonTop = mediaTop + Sy(kButtonsBelowMedia);
    const int first = m_app.m_bMultiFile ? kPrevIndex : kBegIndex;
    const int last = m_app.m_bMultiFile ? kNextIndex : kEndIndex;
    const int count = last - first + 1;
    int width = buttonSize.width(), step = buttonSize.width() + gap;
    if (rowX + m_nButtonRowWidth + 15 > R) {
        width = std::max(1, (R - 15 - rowX - (count - 1)) / count);
        step = width + 1;
    }
    for (int i = first; i <= last; ++i)
        m_buttons[i]->setGeometry(rowX + (i - first) * step, buttonTop, width, buttonSize.height());
    const bool multi = m_app.m_bMultiFile;
    m_buttons[kPrevIndex]->setVisible(multi);
    m_buttons[kNextIndex]->setVisible(multi);

    const QRect beg = m_buttons[kBegIndex]->geometry();
    const QRect end = m_buttons[kEndIndex]->geometry();
    const int tickTop = beg.top() - Sy(kTickAboveButtons);
    m_tickLabel->move(beg.left() + (end.right() + 1 - beg.left() - m_tickLabel->width()) / 2, tickTop);
    const int sliderBottom = tickTop - Sy(kSliderAboveTick);
    m_seekSlider->setGeometry(L + 2, sliderBottom - Sy(kSliderHeight), (R - 6) - (L + 2), Sy(kSliderHeight));

    // A short client area shortens the video and centres it.
    const int sliderTop = m_seekSlider->geometry().top();
    if (videoBottom + 8 > sliderTop) {
        videoBottom = sliderTop - 8;
        const int w = static_cast<int>((videoBottom - 13) * ar + 0.5);
        if (videoLeft + w < videoRight) {
            videoLeft = (L + 11) + (R - L - 25 - w) / 2;
            videoRight = videoLeft + w;
        }
    }
    // In full screen the video window is the popup's: it comes back here.
    const QRect videoRect(videoLeft, 13, videoRight - videoLeft, videoBottom - 13);
    if (!m_fullScreen->TakeDialogVideoRect(videoRect)) {
        m_videoWindow->setGeometry(videoRect);
        m_videoWindow->show();
    }
    // A hidden dialog (behind the splash) gets no resize event until shown:
    // the open worker reads the size meanwhile.
    m_videoWidth = m_videoWindow->width();
    m_videoHeight = m_videoWindow->height();

    m_nLastDlgWidth = m_measures.clientWidthOffset + clientWidth;
    m_nLastDlgHeight = m_measures.clientHeightOffset + clientHeight;
    m_nLastSizeClass = c;
}

// ---- commands ----

void CKVZPlayerDlg::RunCommand(int id) {
    switch (id) {
    case ID_APP_EXIT:
        close();
        break;
    case ID_FILE_OPEN:
        OnFileOpen();
        break;
    case ID_APP_ABOUT:
        ShowAboutBox();
        break;
    case ID_HELP_TOPICS:
        OnHelpTopics();
        break;
    case ID_VIEW_FULLSCREEN:
        m_fullScreen->Toggle();
        break;
    case ID_IMAGE_DEINTERLACE:
        m_bDeinterlace = !m_bDeinterlace;
        ApplyDeinterlacing();
        break;
    case ID_IMAGE_SNAPSHOT:
        StartGraphSnapshot(m_snapshotWorkers, DialogOwner(), *m_pGraphManager, m_app.m_cmdLineArgs, m_start,
                           CPlayerSettings(m_app.m_bstrIniPath), m_snapshot, CommandSubjectNow());
        break;
    case ID_VIEW_MAPIT:
        OnViewMapIt();
        break;
    case ID_IMAGE_QUALITY:
        RunQualitySettingsCommand(DialogOwner(), *m_pGraphManager, m_presets, CPlayerSettings(m_app.m_bstrIniPath), RecorderType());
        break;
    default:
        FILE_LOG(LOG_DEBUG) << "CKVZPlayerDlg - command " << id << " is not available in this version";
        break;
    }
}

bool CKVZPlayerDlg::HasDeinterlacer() const { return m_pGraphManager && m_pGraphManager->HasDeinterlacer(); }

void CKVZPlayerDlg::ApplyDeinterlacing() {
    if (!m_pGraphManager)
        return;
    const HRESULT hr = m_pGraphManager->EnableDeinterlacing(m_bDeinterlace);
    if (FAILED(hr))
        TellFailedCommand(m_bDeinterlace ? L"turn deinterlacing on" : L"turn deinterlacing off", hr,
                                std::wstring());
}

void CKVZPlayerDlg::ShowAboutBox() {
    QString text = QString::fromStdWString(m_app.m_bstrVersion);
    text += QStringLiteral(" - ");
    text += QString::fromStdWString(m_app.m_bstrBuildTime);
    CAboutDlg about(text, DialogOwner());
    about.exec();
}

void CKVZPlayerDlg::OnHelpTopics() {
    const QString page = QString::fromStdWString(HelpPagePath(m_app.m_szExeFolder));
    if (!QFileInfo::exists(page)) {
        std::wstring text = L"The help page could not be found:\n";
        text += page.toStdWString();
        ui::MessageBox(DialogOwner(), text, MB_OK | MB_ICONWARNING);
        return;
    }
    // Without a program that shows HTML pages nothing would open and
    // nothing would say so: the user is told where the help file lies.
    QPointer<CKVZPlayerDlg> self(this);
    const auto tell = [self, page] {
        if (!self)
            return;
        std::wstring text = L"No program to show the help could be started. The help file is:\n";
        text += page.toStdWString();
        ui::MessageBox(self->DialogOwner(), text, MB_OK | MB_ICONWARNING);
    };
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
            tell();
        return;
    }
    // The desktop's opener answers whether anything took the page. Not the
    // dialog's child: closing the dialog must not end a viewer it started.
    auto* process = new QProcess();
    QObject::connect(process, &QProcess::finished, process, [process, tell](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0)
            tell();
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, tell](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        tell();
        process->deleteLater();
    });
    process->start(opener, {page});
}

// ---- idle-time enabling ----

void CKVZPlayerDlg::AfterMessage(UINT) { OnKickIdle(); }

void CKVZPlayerDlg::OnKickIdle() {
    if (m_bCloseRequested || !m_pGraphManager)
        return;
    const TransportState s = CurrentTransportState();
    ApplyTransportEnabling(ComputeTransportEnabling(s), true);
    // Without a recording (none yet, or an open that failed) a release could
    // seek nothing: the thumb would stay where it was dropped.
    m_seekSlider->setEnabled(s.graphOpen && s.indexComplete);
    // Commands that need an open recording.
    for (int id : {ID_VIEW_FULLSCREEN, ID_IMAGE_SNAPSHOT, ID_IMAGE_QUALITY})
        if (QAction* a = Action(id))
            a->setEnabled(s.graphOpen);
    // Full screen is left with or without a recording (Ctrl+F as Escape).
    if (QAction* a = Action(ID_VIEW_FULLSCREEN); a && m_fullScreen->InFullScreen())
        a->setEnabled(true);
    if (QAction* a = Action(ID_VIEW_MAPIT); a && m_pMapperDlg)
        a->setEnabled(MapItAvailable());
    if (QAction* a = Action(ID_IMAGE_DEINTERLACE)) {
        // Only a recording with an interlaced stream has anything to deinterlace.
        const bool interlaced = s.graphOpen && HasDeinterlacer();
        a->setEnabled(interlaced);
        a->setChecked(interlaced && m_bDeinterlace);
    }
    m_fullScreen->OnKickIdle();
    m_pPanelView->OnIdleUpdateCmdUI();
}

// ---- events ----

bool CKVZPlayerDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_videoWindow && event->type() == QEvent::Resize) {
        m_videoWidth = m_videoWindow->width();
        m_videoHeight = m_videoWindow->height();
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !OwnsKeysOf(widget->window()))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Escape never closes the player; in full screen it always leaves it,
    // wherever the focus is.
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
        if (m_fullScreen->InFullScreen())
            m_fullScreen->PostToggle();
        return true;
    }
    // Accelerators come before the focused control, so an edit field
    // does not take Ctrl+A, Ctrl+X or Ctrl+S for itself.
    const QKeySequence pressed(key->keyCombination());
    for (const auto& [id, action] : m_actions) {
        if (action->shortcut() == pressed) {
            if (action->isEnabled())
                action->trigger();
            return true;
        }
    }
    return false;
}

bool CKVZPlayerDlg::OwnsKeysOf(const QWidget* window) const {
    if (window == this)
        return true;
    // Full screen's picture and its floating panels take the accelerators
    // too; a dialog over them keeps its own keys.
    const QWidget* popup = m_fullScreen ? m_fullScreen->Popup() : nullptr;
    return popup && (window == popup || window->parentWidget() == popup) && !window->isModal();
}

QWidget* CKVZPlayerDlg::DialogOwner() {
    // In full screen a dialog belongs to the full-screen window, which keeps
    // it above the picture.
    if (m_fullScreen && m_fullScreen->InFullScreen())
        return m_fullScreen->Popup();
    return this;
}

void CKVZPlayerDlg::closeEvent(QCloseEvent* event) {
    OnClose();
    event->accept();
    // A dialog that never showed (its recording failed behind the splash)
    // ends no loop by closing: the program ends here all the same.
    if (!isVisible())
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

LRESULT CKVZPlayerDlg::OnTimer(WPARAM id, LPARAM) {
    if (id == playergraph::IDT_POSITION_UPDATE)
        UpdateTimeDisplay(-1);
    else if (id == playergraph::IDT_AVAILABLE_UPDATE)
        UpdateAvailableTime();
    return 0;
}

LRESULT CKVZPlayerDlg::OnUpdateVideoModeUI(WPARAM, LPARAM) {
    UpdateVideoModeUserInterface(VideoMode());
    return 0;
}

LRESULT CKVZPlayerDlg::OnUpdateTimeDisplay(WPARAM, LPARAM time) {
    UpdateTimeDisplay(static_cast<REFERENCE_TIME>(time));
    return 0;
}

// ---- the graph manager's host parts ----

playergraph::GraphAppSettings CKVZPlayerDlg::AppSettings() {
    playergraph::GraphAppSettings settings = m_app.GraphSettings();
    settings.audioDevice = m_bAudioDevice;
    return settings;
}

playergraph::PlaybackState CKVZPlayerDlg::State() const {
    return m_pGraphManager ? m_pGraphManager->State() : playergraph::PlaybackState{};
}

LRESULT CKVZPlayerDlg::OnVideoModeChanged(WPARAM previousMode, LPARAM newMode) {
    const auto previous = static_cast<VIDEO_MODE>(previousMode);
    const auto mode = static_cast<VIDEO_MODE>(newMode);
    const int sizeClass = SizeClassFor(mode);
    if (sizeClass != SizeClassOfVideoMode(previous)) {
        m_nSizeClass = sizeClass;
        UpdateVideoModeUserInterface(VideoMode());
    }
    if (RecorderType() == kRecorderTypeUnknown)
        DetectRecorderType(mode, std::string());
    return 0;
}

int CKVZPlayerDlg::RecorderType() { return m_nRecorderType; }

void CKVZPlayerDlg::DetectRecorderType(VIDEO_MODE mode, const std::string& firmware) {
    switch (mode) {
    case KVZ_VIDEO_MODE:
    case KVZ_HD_VIDEO_MODE:
        if (firmware.empty() || firmware[0] == '2')
            m_nRecorderType = 0;
        else if (firmware[0] == '3')
            m_nRecorderType = (firmware.find("HD") != std::string::npos ||
                               firmware.find("3.2.0.b22") != std::string::npos ||
                               firmware.find("3.2.0.b23") != std::string::npos)
                                  ? 2
                                  : 1;
        break;
    case RUROV2_VIDEO_MODE: m_nRecorderType = 3; break;
    case RUROV3_SD_VIDEO_MODE:
    case RUROV3_HD_VIDEO_MODE: m_nRecorderType = 4; break;
    case RUROV4_SD_VIDEO_MODE:
    case RUROV4_HD_VIDEO_MODE:
    case RUROV4_FHD_VIDEO_MODE: m_nRecorderType = 5; break;
    case ZRT3_SD_VIDEO_MODE:
    case ZRT3_HD_VIDEO_MODE: m_nRecorderType = 6; break;
    case MP4_SD_VIDEO_MODE:
    case MP4_HD_VIDEO_MODE:
    case MP4_FHD_VIDEO_MODE: m_nRecorderType = 7; break;
    default: break;
    }
}

void CKVZPlayerDlg::ResetMetadataDisplay() {
    m_pPanelView->ResetMetadataDisplay();
    m_fullScreen->UpdateMetadata();
    WithdrawMapLocation();
}

void CKVZPlayerDlg::Post(UINT msg, WPARAM wParam, LPARAM lParam) { ::PostMessage(Hwnd(), msg, wParam, lParam); }

void CKVZPlayerDlg::Send(UINT msg, WPARAM wParam, LPARAM lParam) { ::SendMessage(Hwnd(), msg, wParam, lParam); }

void CKVZPlayerDlg::StartWindowTimer(UINT id, UINT milliseconds) {
    if (!TimerRunning(id))
        ::SetTimer(Hwnd(), id, milliseconds, nullptr);
}

void CKVZPlayerDlg::KillWindowTimer(UINT id) { ::KillTimer(Hwnd(), id); }

bool CKVZPlayerDlg::IsWindow(HWND window) { return ::IsWindow(window) != FALSE; }

bool CKVZPlayerDlg::GetClientSize(HWND window, LONG* width, LONG* height) {
    if (window == m_hVideoWnd) {
        *width = m_videoWidth.load();
        *height = m_videoHeight.load();
        return true;
    }
    if (QThread::currentThread() != thread())
        return false;
    RECT rc{};
    if (!::GetClientRect(window, &rc))
        return false;
    *width = rc.right;
    *height = rc.bottom;
    return true;
}

// ---- lookups ----

CKVZBitmapButton* CKVZPlayerDlg::Button(int id) const {
    for (CKVZBitmapButton* b : m_buttons)
        if (b && b->Id() == id)
            return b;
    return nullptr;
}

QAction* CKVZPlayerDlg::Action(int id) const {
    for (const auto& [actionId, action] : m_actions)
        if (actionId == id)
            return action;
    return nullptr;
}

}  // namespace playerui
