#include "MapperDlg.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "log/FILELog.h"

namespace playerui {

namespace {

struct RefreshChoice {
    int id;
    const char* text;
    int periodMs;  // 0: "Auto Refresh" keeps the period running
};

constexpr std::array<RefreshChoice, 5> kRefreshChoices{{
    {IDC_MAP_AUTO_REFRESH, "Auto Refresh", 0},
    {IDC_MAP_EVERY_10_SECONDS, "Every 10 seconds", 10000},
    {IDC_MAP_EVERY_30_SECONDS, "Every 30 seconds", 30000},
    {IDC_MAP_ONCE_A_MINUTE, "Once a Minute", 60000},
    {IDC_MAP_EVERY_5_MINUTES, "Every 5 Minutes", 300000},
}};

// 646 x 391 dialog units of an 8-point dialog font at 96 DPI.
constexpr int kMapWidth = 969;
constexpr int kMapHeight = 635;

QString NoServiceMessage(const std::wstring& iniPath) {
    QString text = QStringLiteral("No map service is configured, so no position is sent anywhere.\n"
                                  "To show the map, set BaseUrl in the [Map] section of the settings file\n");
    text += QString::fromStdWString(iniPath);
    text += QStringLiteral("\nto the http or https address of a map service, without a user name or password.");
    return text;
}

constexpr char kNotThePictureText[] =
    "The marker is not the position of the picture shown: the picture has moved since (a seek, a step, a camera "
    "switch or another recording) and its own position is not on this map yet, or the recording holds no position "
    "for it (no GPS fix, no metadata there, or damaged coordinates). The map moves to the picture's position at the "
    "next refresh once there is one.";

constexpr int kMsPerSecond = 1000;

// Why a page did not load, in words; the engine's own code where it has
// no plainer one (its texts for HTTP statuses are page templates).
QString LoadFailureReason(const QWebEngineLoadingInfo& info) {
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
        return QStringLiteral("the map service answered with HTTP status %1").arg(info.errorCode());
    const QString code = info.errorString().startsWith(QStringLiteral("net::"))
                             ? info.errorString()
                             : QStringLiteral("error %1").arg(info.errorCode());
    if (info.errorDomain() == QWebEngineLoadingInfo::CertificateErrorDomain)
        return QStringLiteral("the map service's certificate was refused (%1)").arg(code);
    return QStringLiteral("the map service could not be reached (%1)").arg(code);
}

QString LoadFailedMessage(const std::string& baseUrl, const QString& reason) {
    return QStringLiteral("The map of the picture's position could not be loaded from %1: %2. The map may show an "
                          "earlier position or none. Check the network connection and the map service set as BaseUrl "
                          "in the [Map] section of the settings file; the map is asked for again at the next refresh.")
        .arg(QUrl(QString::fromStdString(baseUrl)).authority(), reason);
}

}  // namespace

QPoint MapWindowPlace(const QRect& player, const QSize& map, const QRect& screen) {
    if (screen.isEmpty()) return player.topLeft();
    const int top = std::clamp(player.top(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - map.height()));
    const int roomRight = screen.right() - player.right();
    const int roomLeft = player.left() - screen.left();
    // Without room beside it, the map goes to the screen's edge on the
    // roomier side, covering as little of the player as it can.
    if (roomRight >= roomLeft)
        return {std::max(screen.left(), std::min(player.right() + 1, screen.right() + 1 - map.width())), top};
    return {std::max(screen.left(), player.left() - map.width()), top};
}

bool PrepareMapBrowserSandbox() {
    if (geteuid() != 0) return false;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}

CMapperDlg::CMapperDlg(const CMapLocationStore& location, std::string baseUrl, const std::wstring& iniPath,
                       QWidget* owner)
    : QWidget(owner, Qt::Window), m_location(location), m_baseUrl(std::move(baseUrl)) {
    setWindowTitle(QStringLiteral("Map-It"));
    // Shown by a command of the player, the map never takes the keyboard from it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    resize(kMapWidth, kMapHeight);

    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    m_choices = new QButtonGroup(this);
    for (size_t i = 0; i < kRefreshChoices.size(); ++i) {
        auto* button = new QRadioButton(QString::fromLatin1(kRefreshChoices[i].text), this);
        button->setFocusPolicy(Qt::NoFocus);
        m_choices->addButton(button, kRefreshChoices[i].id);
        m_choiceButtons[i] = button;
        row->addWidget(button);
    }
    m_choiceButtons[kMapDefaultChoice]->setChecked(true);
    m_forceRefresh = new QPushButton(QStringLiteral("Force Refresh"), this);
    m_forceRefresh->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_forceRefresh);
    row->addStretch(1);
    layout->addLayout(row);

    m_notThePicture = new QLabel(QString::fromLatin1(kNotThePictureText), this);
    m_notThePicture->setWordWrap(true);
    m_notThePicture->setStyleSheet(QStringLiteral("QLabel { background: #fff3b0; color: #000; padding: 4px; }"));
    m_notThePicture->hide();
    layout->addWidget(m_notThePicture);

    m_loadFailed = new QLabel(this);
    m_loadFailed->setWordWrap(true);
    m_loadFailed->setStyleSheet(QStringLiteral("QLabel { background: #ffd0d0; color: #000; padding: 4px; }"));
    m_loadFailed->hide();
    layout->addWidget(m_loadFailed);

    if (!HasMapService()) {
        m_noService = new QLabel(NoServiceMessage(iniPath), this);
        m_noService->setAlignment(Qt::AlignCenter);
        m_noService->setWordWrap(true);
        layout->addWidget(m_noService, 1);
    }

    connect(m_choices, &QButtonGroup::idClicked, this, [this](int id) { OnRefreshChoice(id); });
    connect(m_forceRefresh, &QPushButton::clicked, this, [this] { OnForceRefresh(); });
    m_refreshTimer = new QTimer(this);
    connect(m_refreshTimer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_loadLimit = new QTimer(this);
    m_loadLimit->setSingleShot(true);
    connect(m_loadLimit, &QTimer::timeout, this, [this] { OnLoadTooLong(); });
    StartTimer(kRefreshChoices[kMapDefaultChoice].periodMs);
}

CMapperDlg::~CMapperDlg() {
    m_refreshTimer->stop();
    m_loadLimit->stop();
    // The page goes before the window's other children: a load still under
    // way must not report to a half-destroyed window.
    if (m_view != nullptr) {
        m_view->disconnect(this);
        m_view->page()->disconnect(this);
        delete m_view;
        m_view = nullptr;
    }
}

bool CMapperDlg::HasMapService() const { return IsUsableMapBaseUrl(m_baseUrl); }

void CMapperDlg::StartBrowser() {
    if (m_view != nullptr || !HasMapService()) return;
    if (geteuid() == 0) {
        FILE_LOG(LOG_INFO) << "CMapperDlg - running as root: the map browser runs without its sandbox";
    }
    m_view = new QWebEngineView(this);
    m_view->setFocusPolicy(Qt::NoFocus);
    // A map page may neither move the focus nor bring up script error boxes.
    m_view->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    m_view->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    connect(m_view->page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) { OnLoadingChanged(info); });
    static_cast<QVBoxLayout*>(layout())->addWidget(m_view, 1);
}

QRadioButton* CMapperDlg::Choice(int id) const {
    for (size_t i = 0; i < kRefreshChoices.size(); ++i)
        if (kRefreshChoices[i].id == id) return m_choiceButtons[i];
    return nullptr;
}

int CMapperDlg::TimerIntervalMs() const { return m_refreshTimer->interval(); }
int CMapperDlg::TimerRemainingMs() const { return m_refreshTimer->remainingTime(); }

void CMapperDlg::StartTimer(int periodMs) {
    m_periodMs = periodMs;
    m_refreshTimer->start(kMapFirstRefreshMs);
}

void CMapperDlg::OnTimer() {
    // The first tick comes a second after the start, the next at the period.
    if (m_refreshTimer->interval() != m_periodMs) m_refreshTimer->start(m_periodMs);
    Refresh();
}

void CMapperDlg::showEvent(QShowEvent* event) {
    // Shown, it needs its browser, whether or not the first picture came.
    StartBrowser();
    QWidget::showEvent(event);
}

void CMapperDlg::ShowLocation() {
    show();
    raise();
    Refresh();
}

void CMapperDlg::OnNewLocation() {
    if (m_bAutoRefresh) Refresh();
}

void CMapperDlg::OnLocationWithdrawn() {
    // Before any page nothing is marked; an empty query marks nothing either.
    if (!m_pageMarks) return;
    m_pageNotThePicture = true;
    // The page on screen is the last loaded, or the one before a load still
    // under way: either marks a position the picture no longer has.
    m_notThePicture->show();
}

void CMapperDlg::OnLoadingChanged(const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        m_loading = true;
        return;
    }
    m_loading = false;
    m_loadLimit->stop();
    const bool tooLong = std::exchange(m_stoppedTooLong, false);
    const bool dropped = std::exchange(m_refreshDropped, false);
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
        m_loadFailed->hide();
        m_notThePicture->setVisible(m_pageNotThePicture);
        // A refresh dropped while this page loaded asked for a position (or
        // its standing) this page may not show; no other may come for a
        // while (paused, or minutes to the next tick).
        if (dropped && !ShowsStoredPosition()) Refresh();
        return;
    }
    // The page on screen is still the one before, or none: the failure
    // notice says that it is not the picture's position.
    const QString reason =
        tooLong ? QStringLiteral("the map service did not answer within %1 seconds").arg(m_loadLimitMs / kMsPerSecond)
        : info.status() == QWebEngineLoadingInfo::LoadStoppedStatus ? QStringLiteral("the load was stopped")
                                                                    : LoadFailureReason(info);
    FILE_LOG(LOG_WARNING) << "CMapperDlg - the map could not be loaded: " << reason.toStdString();
    m_loadFailed->setText(LoadFailedMessage(m_baseUrl, reason));
    m_notThePicture->hide();
    m_loadFailed->show();
}

void CMapperDlg::OnLoadTooLong() {
    if (m_view == nullptr || !m_loading) return;
    m_stoppedTooLong = true;
    m_view->stop();
}

void CMapperDlg::OnRefreshChoice(int id) {
    for (const RefreshChoice& choice : kRefreshChoices) {
        if (choice.id != id) continue;
        if (choice.periodMs == 0) {
            m_bAutoRefresh = true;  // the timer keeps its period
            return;
        }
        m_bAutoRefresh = false;
        StartTimer(choice.periodMs);
        return;
    }
}

void CMapperDlg::OnForceRefresh() {
    FILE_LOG(LOG_INFO) << "CMapperDlg::OnForceRefresh() - Calling SetEvent(m_hForceUpdateEvent)";
    Refresh();
}

bool CMapperDlg::ShowsStoredPosition() const {
    bool current = false;
    const MapPosition position = m_location.Get(&current);
    const bool marks = !position.latitude.empty() || !position.longitude.empty();
    return BuildMapUrl(m_baseUrl, position) == m_pageUrl && (marks && !current) == m_pageNotThePicture;
}

void CMapperDlg::Refresh() {
    if (m_view == nullptr || !isVisible()) return;
    // A page still loading: this refresh is dropped; once the page has
    // loaded, the position stored by then is loaded if it is another.
    if (m_loading) {
        m_refreshDropped = true;
        return;
    }
    bool current = false;
    const MapPosition position = m_location.Get(&current);
    const std::optional<std::string> url = BuildMapUrl(m_baseUrl, position);
    if (!url) return;
    m_loading = true;
    m_pageUrl = url;
    // A withdrawn position is still loaded (the map keeps its place, also
    // when first shown after a seek), marked as not the picture's.
    m_pageMarks = !position.latitude.empty() || !position.longitude.empty();
    m_pageNotThePicture = m_pageMarks && !current;
    ++m_navigations;
    m_stoppedTooLong = false;
    m_loadLimit->start(m_loadLimitMs);
    m_view->load(QUrl(QString::fromStdString(*url)));
}

}  // namespace playerui
