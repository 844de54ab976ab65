// The "Map-It" window: a web map of where the vehicle was at the picture on
// screen. The position comes from the main dialog's location store, copied
// at each refresh; the page is loaded on a timer, at once on "Force
// Refresh", and on every new sample with "Auto Refresh". A page whose marker
// is not the picture shown's (the picture moved since, or the page was
// loaded while its position was not known) stays, so the map keeps its
// place, under a notice saying so until a page of the picture's own position
// has loaded. Positions leave the machine only for a map service configured
// in the settings; without one the window says so and loads nothing.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <array>
#include <optional>
#include <string>

#include "MapLocation.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;
class QUrl;
class QWebEngineLoadingInfo;
class QWebEngineView;

namespace playerui {

// Control ids of the window's refresh choices and its button.
enum MapControlId : int {
    IDC_MAP_AUTO_REFRESH = 294,
    IDC_MAP_EVERY_10_SECONDS = 295,
    IDC_MAP_EVERY_30_SECONDS = 296,
    IDC_MAP_ONCE_A_MINUTE = 297,
    IDC_MAP_EVERY_5_MINUTES = 298,
    IDC_MAP_FORCE_REFRESH = 300,
};

// The first load comes this long after the timer is (re)started.
constexpr int kMapFirstRefreshMs = 1000;
constexpr int kMapDefaultChoice = 3;  // "Once a Minute"
// A map page still loading after this long is stopped and told as failed:
// while a page loads every refresh is dropped, so a service that never
// answers would otherwise hold the map at its old position for good.
constexpr int kMapLoadLimitMs = 30000;

// The browser's sandbox needs a user namespace that root does not get: the
// map browser runs without it only when the program runs as root. Call
// before the application object is made; true when the sandbox is off.
bool PrepareMapBrowserSandbox();

// Where the map window goes on its first showing: beside the player on
// the player's screen when there is room (right, else left), else at that
// screen's edge on the roomier side; its top level with the player's, and
// never off the screen.
QPoint MapWindowPlace(const QRect& player, const QSize& map, const QRect& screen);

class CMapperDlg final : public QWidget {
public:
    // `iniPath` is only named in the text shown when no service is set.
    CMapperDlg(const CMapLocationStore& location, std::string baseUrl, const std::wstring& iniPath,
               QWidget* owner = nullptr);
    ~CMapperDlg() override;

    // The web browser starts here, not with the window: its engine takes
    // about a second, which the player spends once the first picture is
    // shown rather than before it. Nothing without a map service; once.
    void StartBrowser();
    // Shown by the Map-It command: the window appears (without taking the
    // keyboard from the player) and the map loads at once.
    void ShowLocation();
    // A new position was stored: with "Auto Refresh" the map loads it now.
    void OnNewLocation();
    // The stored position was withdrawn: the marker of the page shown (or
    // being loaded) is no longer the picture's, and the notice says so.
    void OnLocationWithdrawn();
    // Loads the stored position unless hidden, a page is still loading or no
    // map service is configured.
    void Refresh();
    void OnRefreshChoice(int id);
    void OnForceRefresh();

    // What tests look at and drive.
    bool HasMapService() const;
    QLabel* NoServiceText() const { return m_noService; }
    // The notice over a page whose marker is not the picture shown's.
    QLabel* NotThePictureText() const { return m_notThePicture; }
    // The notice that the last page asked for did not load, and why.
    QLabel* LoadFailedText() const { return m_loadFailed; }
    void SetLoadLimitMs(int ms) { m_loadLimitMs = ms; }
    QRadioButton* Choice(int id) const;
    QPushButton* ForceRefreshButton() const { return m_forceRefresh; }
    QWebEngineView* View() const { return m_view; }
    int RefreshIntervalMs() const { return m_periodMs; }
    // The timer as it runs: a second to the first tick, then the period.
    int TimerIntervalMs() const;
    int TimerRemainingMs() const;
    bool Loading() const { return m_loading; }
    bool AutoRefresh() const { return m_bAutoRefresh; }
    long NavigationCount() const { return m_navigations; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void StartTimer(int periodMs);
    void OnTimer();
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    void OnLoadTooLong();
    // The page last asked for is of the stored position, with its standing.
    bool ShowsStoredPosition() const;

    const CMapLocationStore& m_location;
    const std::string m_baseUrl;
    QButtonGroup* m_choices = nullptr;
    std::array<QRadioButton*, 5> m_choiceButtons{};
    QPushButton* m_forceRefresh = nullptr;
    QWebEngineView* m_view = nullptr;
    QLabel* m_noService = nullptr;
    QLabel* m_notThePicture = nullptr;
    QLabel* m_loadFailed = nullptr;
    QTimer* m_refreshTimer = nullptr;
    QTimer* m_loadLimit = nullptr;
    int m_loadLimitMs = kMapLoadLimitMs;
    // The load under way was stopped for taking too long.
    bool m_stoppedTooLong = false;
    int m_periodMs = 60000;
    bool m_bAutoRefresh = false;
    bool m_loading = false;  // the browser is busy: refreshes meanwhile are dropped
    bool m_refreshDropped = false;
    // The page last asked for: whether it marks a position, and whether that
    // position is not (or no longer) the picture shown's. The notice follows
    // the page on screen, so it changes when the page has loaded.
    std::optional<std::string> m_pageUrl;
    bool m_pageMarks = false;
    bool m_pageNotThePicture = false;
    long m_navigations = 0;
};

}  // namespace playerui
