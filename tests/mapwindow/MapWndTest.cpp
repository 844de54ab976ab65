// The map window: which address it asks the map service for and when, that
// it asks nothing without a configured service, that a page still loading
// drops a refresh, that a page that does not load is told and given up,
// and that it never takes the keyboard from the player.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEngineView>

#include <cstdio>
#include <memory>
#include <vector>

#include "MapperDlg.h"

using playerui::CMapperDlg;

namespace {

// A map service on the loopback interface: records each request target and
// answers with a tiny page, or keeps the page loading when told to hold, or
// fails it as told: closing the connection unanswered, or with an HTTP
// error status and no page.
class LoopbackMapService : public QObject {
public:
    LoopbackMapService() {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this] { Accept(); });
    }
    QString BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()); }
    // Only the map page counts; the browser's own side requests do not.
    std::vector<QString> MapRequests() const { return m_requests; }
    bool hold = false;
    enum class Failure { None, CloseUnanswered, ServerError } failure = Failure::None;
    // Answers the map pages held so far.
    void Release() {
        hold = false;
        for (const QPointer<QTcpSocket>& socket : m_held)
            if (socket) Answer(socket);
        m_held.clear();
    }

private:
    static void Answer(QTcpSocket* socket, const QByteArray& status = "200 OK",
                       const QByteArray& page = "<html><body>map</body></html>") {
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(page.size()) + "\r\n\r\n" + page);
        socket->disconnectFromHost();
    }
    void Accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                if (!buffer->contains("\r\n\r\n")) return;
                const QList<QByteArray> words = buffer->left(buffer->indexOf("\r\n")).split(' ');
                const QString target = words.size() >= 2 ? QString::fromLatin1(words[1]) : QString();
                buffer->clear();
                if (target.startsWith(QStringLiteral("/maps"))) m_requests.push_back(target);
                if (failure == Failure::CloseUnanswered && target.startsWith(QStringLiteral("/maps"))) {
                    socket->abort();
                    return;
                }
                if (failure == Failure::ServerError && target.startsWith(QStringLiteral("/maps"))) {
                    Answer(socket, "503 Service Unavailable", QByteArray());
                    return;
                }
                if (hold && target.startsWith(QStringLiteral("/maps"))) {
                    m_held.emplace_back(socket);
                    return;
                }
                Answer(socket);
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }
    QTcpServer m_server;
    std::vector<QString> m_requests;
    std::vector<QPointer<QTcpSocket>> m_held;
};

constexpr char kExpectedTarget[] = "/maps?q=32.123457,-97.006543&iwloc=A&hl=en";
// How long a test waits for a page to be asked for or to finish loading: a
// loaded machine may take many seconds to start the browser or to load a
// page, and a wait that is met returns at once.
constexpr int kPageWaitMs = 30000;
const std::wstring kIniPath = L"/home/officer/.config/Corvath/BrevantPlayer/BrevantPlayer.ini";

class MapWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Chromium has no GPU under Xvfb; as root it needs its sandbox off.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        playerui::PrepareMapBrowserSandbox();
    }
    void SetUp() override {
        location.Set(MapPosition{"32.123457", "-97.006543"});
        // The player's main window, with the keyboard in an edit field.
        player.setWindowTitle(QStringLiteral("player"));
        edit = new QLineEdit(&player);
        player.resize(400, 200);
        player.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
        player.activateWindow();
        edit->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, 2000));
    }
    std::unique_ptr<CMapperDlg> MakeMap(const std::string& baseUrl) {
        return std::make_unique<CMapperDlg>(location, baseUrl, kIniPath);
    }
    bool WaitForRequests(size_t count, int ms) {
        return QTest::qWaitFor([&] { return service.MapRequests().size() >= count; }, ms);
    }

    CMapLocationStore location;
    LoopbackMapService service;
    QWidget player;
    QLineEdit* edit = nullptr;
};

}  // namespace

TEST_F(MapWindow, MapItLoadsTheStoredPositionAndKeepsTheKeyboardInThePlayer) {
    auto map = MakeMap(service.BaseUrl().toStdString());
    ASSERT_TRUE(map->HasMapService());
    EXPECT_EQ(map->windowTitle(), QStringLiteral("Map-It"));
    EXPECT_TRUE(map->Choice(playerui::IDC_MAP_ONCE_A_MINUTE)->isChecked());
    EXPECT_EQ(map->RefreshIntervalMs(), 60000);

    map->ShowLocation();
    ASSERT_TRUE(WaitForRequests(1, 20000)) << "no request reached the map service";
    EXPECT_EQ(service.MapRequests()[0], QString::fromLatin1(kExpectedTarget));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !map->Loading(); }, 10000));
    QTest::qWait(300);  // the page settles; it may try to take the focus now
    EXPECT_EQ(QApplication::focusWidget(), edit) << "the map took the keyboard from the player";

    // Force Refresh asks again, for the position stored meanwhile.
    EXPECT_EQ(service.MapRequests().size(), 1u);
    location.Set(MapPosition{"-33.865123", "151.000000"});
    QTest::mouseClick(map->ForceRefreshButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitForRequests(2, 10000));
    EXPECT_EQ(service.MapRequests()[1], QStringLiteral("/maps?q=-33.865123,151.000000&iwloc=A&hl=en"));
    EXPECT_EQ(QApplication::focusWidget(), edit);
}

TEST_F(MapWindow, WithoutAConfiguredServiceNothingIsRequested) {
    // Empty, not http(s), without a host, or carrying a user name and
    // password (the live service's address otherwise): no service.
    const std::string withPassword = "http://officer:s3cret@" + service.BaseUrl().toStdString().substr(7);
    for (const std::string& base : {std::string(), std::string("file:///tmp/"), std::string("ftp://127.0.0.1/"),
                                    std::string("http:///maps"), withPassword}) {
        SCOPED_TRACE(base);
        auto map = MakeMap(base);
        EXPECT_FALSE(map->HasMapService());
        ASSERT_NE(map->NoServiceText(), nullptr);
        const QString text = map->NoServiceText()->text();
        EXPECT_TRUE(text.contains(QStringLiteral("[Map]")) && text.contains(QStringLiteral("BaseUrl")) &&
                    text.contains(QString::fromStdWString(kIniPath)))
            << text.toStdString();
        map->ShowLocation();
        QTest::mouseClick(map->ForceRefreshButton(), Qt::LeftButton);
        EXPECT_EQ(map->NavigationCount(), 0);
    }
    // The first timer tick would have come by now.
    QTest::qWait(1500);
    EXPECT_TRUE(service.MapRequests().empty());
}

TEST_F(MapWindow, RefreshChoicesHiddenWindowAndBusyPage) {
    auto map = MakeMap(service.BaseUrl().toStdString());
    // Hidden, the timer's first tick loads nothing.
    QTest::qWait(1500);
    EXPECT_EQ(map->NavigationCount(), 0);

    // "Every 10 seconds": the next load comes a second later, then every 10 s.
    map->show();
    QTest::mouseClick(map->Choice(playerui::IDC_MAP_EVERY_10_SECONDS), Qt::LeftButton);
    EXPECT_EQ(map->RefreshIntervalMs(), 10000);
    EXPECT_FALSE(map->AutoRefresh());
    EXPECT_EQ(map->TimerIntervalMs(), playerui::kMapFirstRefreshMs);
    ASSERT_TRUE(WaitForRequests(1, 20000));
    EXPECT_EQ(service.MapRequests()[0], QString::fromLatin1(kExpectedTarget));
    EXPECT_EQ(map->TimerIntervalMs(), 10000);
    EXPECT_GT(map->TimerRemainingMs(), 5000);

    // A new sample loads nothing until "Auto Refresh" is chosen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !map->Loading(); }, 10000));
    map->OnNewLocation();
    QTest::mouseClick(map->Choice(playerui::IDC_MAP_AUTO_REFRESH), Qt::LeftButton);
    EXPECT_TRUE(map->AutoRefresh());
    EXPECT_EQ(map->TimerIntervalMs(), 10000) << "the interval keeps running";
    QTest::qWait(300);
    EXPECT_EQ(map->NavigationCount(), 1);

    // With it, at once; while that page is still loading, every further
    // refresh is dropped.
    service.hold = true;
    location.Set(MapPosition{"1.000000", "2.000000"});
    map->OnNewLocation();
    ASSERT_TRUE(WaitForRequests(2, 10000));
    EXPECT_EQ(service.MapRequests()[1], QStringLiteral("/maps?q=1.000000,2.000000&iwloc=A&hl=en"));
    map->OnNewLocation();
    map->OnForceRefresh();
    QTest::qWait(500);
    EXPECT_EQ(map->NavigationCount(), 2);
    EXPECT_EQ(service.MapRequests().size(), 2u);
}

TEST_F(MapWindow, AThousandSamplesWhileThePageLoadsEndWithTheMapAtTheLastOne) {
    auto map = MakeMap(service.BaseUrl().toStdString());
    QTest::mouseClick(map->Choice(playerui::IDC_MAP_EVERY_10_SECONDS), Qt::LeftButton);
    service.hold = true;
    map->ShowLocation();
    ASSERT_TRUE(WaitForRequests(1, 20000));
    ASSERT_TRUE(map->Loading());
    QTest::mouseClick(map->Choice(playerui::IDC_MAP_AUTO_REFRESH), Qt::LeftButton);

    // Two seconds of samples, each stored and handed to the map the way the
    // player does for every GPS update; the page is still loading, so each
    // refresh they ask for is dropped, the first timer tick's as well.
    char latitude[32];
    for (int i = 0; i < 1000; ++i) {
        std::snprintf(latitude, sizeof latitude, "%.6f", 30.0 + i / 1e4);
        location.Set(MapPosition{latitude, "-97.006543"});
        map->OnNewLocation();
        if (i % 10 == 9) QTest::qWait(20);
    }
    const QString last = QStringLiteral("/maps?q=30.099900,-97.006543&iwloc=A&hl=en");
    EXPECT_EQ(map->NavigationCount(), 1);
    EXPECT_EQ(service.MapRequests().size(), 1u);

    // The page arrives; the last sample, dropped meanwhile, is loaded next.
    service.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !map->Loading(); }, 10000));
    ASSERT_TRUE(WaitForRequests(2, 12000)) << "the map stayed at the first position";
    EXPECT_EQ(service.MapRequests()[1], last);
    EXPECT_TRUE(QTest::qWaitFor([&] { return map->View()->url().toString(QUrl::FullyEncoded).endsWith(last); }, 5000))
        << map->View()->url().toString().toStdString();
    EXPECT_EQ(QApplication::focusWidget(), edit);
}

// The picture moves (a seek, a step back) and its own position is not known
// yet: the map keeps its page and its place, under a notice that the marker
// is not the picture's, until a page of the picture's own position has
// loaded. A refresh meanwhile loads the withdrawn position again, still
// marked so; nothing is marked before a page marks a position.
TEST_F(MapWindow, AWithdrawnPositionIsToldAsNotThePicturesUntilItsOwnHasLoaded) {
    auto map = MakeMap(service.BaseUrl().toStdString());
    QLabel* notice = map->NotThePictureText();
    ASSERT_NE(notice, nullptr);
    // No timer tick in the way: the first, a second after the choice, comes
    // while the window is hidden and loads nothing.
    QTest::mouseClick(map->Choice(playerui::IDC_MAP_EVERY_5_MINUTES), Qt::LeftButton);
    location.Withdraw();
    map->OnLocationWithdrawn();
    EXPECT_TRUE(notice->isHidden()) << "no page marks anything yet";
    ASSERT_TRUE(QTest::qWaitFor([&] { return map->TimerIntervalMs() == 300000; }, 5000));
    const auto loaded = [&](size_t requests) {
        return WaitForRequests(requests, 20000) && QTest::qWaitFor([&] { return !map->Loading(); }, 10000);
    };
    const auto pageUrl = [&] { return map->View()->url().toString(QUrl::FullyEncoded); };

    // First shown after a seek: the last position, told as not the picture's.
    map->ShowLocation();
    ASSERT_TRUE(loaded(1));
    EXPECT_EQ(service.MapRequests()[0], QString::fromLatin1(kExpectedTarget));
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().contains(QStringLiteral("not the position of the picture shown")))
        << notice->text().toStdString();

    // The picture's own position, loaded: no notice.
    location.Set(MapPosition{"1.000000", "2.000000"});
    QTest::mouseClick(map->ForceRefreshButton(), Qt::LeftButton);
    ASSERT_TRUE(loaded(2));
    EXPECT_FALSE(notice->isVisible());

    // A seek: told at once, over the same page, and nothing is asked for.
    location.Withdraw();
    map->OnLocationWithdrawn();
    EXPECT_TRUE(notice->isVisible());
    QTest::qWait(300);
    EXPECT_EQ(service.MapRequests().size(), 2u);
    EXPECT_TRUE(pageUrl().endsWith(QStringLiteral("/maps?q=1.000000,2.000000&iwloc=A&hl=en"))) << pageUrl().toStdString();
    // The new picture's position comes, but this page still marks the old one.
    location.Set(MapPosition{"3.000000", "4.000000"});
    map->OnNewLocation();
    EXPECT_TRUE(notice->isVisible());
    // With "Auto Refresh" it loads at once, and the notice goes with the page.
    QTest::mouseClick(map->Choice(playerui::IDC_MAP_AUTO_REFRESH), Qt::LeftButton);
    map->OnNewLocation();
    ASSERT_TRUE(loaded(3));
    EXPECT_EQ(service.MapRequests()[2], QStringLiteral("/maps?q=3.000000,4.000000&iwloc=A&hl=en"));
    EXPECT_FALSE(notice->isVisible());

    // A seek while the picture's page is still loading: that page is told
    // as not the picture's once it has loaded too.
    service.hold = true;
    location.Set(MapPosition{"5.000000", "6.000000"});
    map->OnNewLocation();
    ASSERT_TRUE(WaitForRequests(4, 10000));
    location.Withdraw();
    map->OnLocationWithdrawn();
    EXPECT_TRUE(notice->isVisible());
    service.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !map->Loading(); }, 10000));
    EXPECT_TRUE(pageUrl().endsWith(QStringLiteral("/maps?q=5.000000,6.000000&iwloc=A&hl=en"))) << pageUrl().toStdString();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), edit);
}

// A page that does not load (the service unreachable, failing, or never
// answering) leaves the last page on screen, or none: the reviewer is told
// over it that the map does not show the picture's position and why, and a
// page that never comes is given up after a limit, so later refreshes go
// through; the next page that loads takes the notice away.
TEST_F(MapWindow, APageThatDoesNotLoadIsToldAndNeverHoldsTheMap) {
    auto map = MakeMap(service.BaseUrl().toStdString());
    QTest::mouseClick(map->Choice(playerui::IDC_MAP_EVERY_5_MINUTES), Qt::LeftButton);
    QLabel* failed = map->LoadFailedText();
    ASSERT_NE(failed, nullptr);
    // No timer tick in the way: the first, a second after the choice, comes
    // while the window is hidden and loads nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return map->TimerIntervalMs() == 300000; }, 5000));
    const auto loaded = [&](size_t requests) {
        return WaitForRequests(requests, kPageWaitMs) && QTest::qWaitFor([&] { return !map->Loading(); }, kPageWaitMs);
    };
    // Only the case that never answers is about the limit: every other page
    // has far longer than any wait here to load.
    constexpr int kGenerousLimitMs = 2 * kPageWaitMs;
    map->SetLoadLimitMs(kGenerousLimitMs);
    map->ShowLocation();
    ASSERT_TRUE(loaded(1));
    EXPECT_FALSE(failed->isVisible());
    const QString host = QStringLiteral("127.0.0.1:%1").arg(QUrl(service.BaseUrl()).port());

    struct Case {
        LoopbackMapService::Failure failure;
        bool hold;
        const char* reason;
    };
    const Case cases[] = {
        {LoopbackMapService::Failure::CloseUnanswered, false, "could not be reached (net::ERR_EMPTY_RESPONSE)"},
        {LoopbackMapService::Failure::ServerError, false, "answered with HTTP status 503"},
        {LoopbackMapService::Failure::None, true, "did not answer within 3 seconds"},
    };
    size_t requests = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        service.failure = c.failure;
        service.hold = c.hold;
        // Short for the test where it is what the case is about; an error
        // answer itself may take the engine two seconds, and longer under load.
        map->SetLoadLimitMs(c.hold ? 3000 : kGenerousLimitMs);
        location.Set(MapPosition{"1.000000", std::to_string(requests) + ".000000"});
        map->OnForceRefresh();
        ASSERT_TRUE(loaded(++requests)) << "the map stays loading";
        EXPECT_TRUE(failed->isVisible());
        const QString text = failed->text();
        EXPECT_TRUE(text.contains(host) && text.contains(QString::fromLatin1(c.reason)) &&
                    text.contains(QStringLiteral("BaseUrl")))
            << text.toStdString();
    }

    // The service answers again: the next refresh loads and the notice goes.
    service.failure = LoopbackMapService::Failure::None;
    service.hold = false;
    map->SetLoadLimitMs(kGenerousLimitMs);
    location.Set(MapPosition{"5.000000", "6.000000"});
    map->OnForceRefresh();
    ASSERT_TRUE(loaded(++requests));
    EXPECT_TRUE(map->View()->url().toString(QUrl::FullyEncoded).endsWith(
        QStringLiteral("/maps?q=5.000000,6.000000&iwloc=A&hl=en")));
    EXPECT_FALSE(failed->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), edit);
}

// A sample that comes while the page of the one before is still loading is
// dropped then, but the map must not end on the earlier position as if it
// were the picture's (paused, no further sample comes; the next tick may be
// minutes away): once that page has loaded, the latest position is loaded.
TEST_F(MapWindow, ASampleDroppedWhileAPageLoadsIsLoadedOnceThatPageHasLoaded) {
    auto map = MakeMap(service.BaseUrl().toStdString());
    QTest::mouseClick(map->Choice(playerui::IDC_MAP_EVERY_5_MINUTES), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return map->TimerIntervalMs() == 300000; }, 5000));
    // The held page must not be given up while it is held, however slow the machine.
    map->SetLoadLimitMs(2 * kPageWaitMs);
    map->ShowLocation();
    ASSERT_TRUE(WaitForRequests(1, kPageWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !map->Loading(); }, kPageWaitMs));
    QTest::mouseClick(map->Choice(playerui::IDC_MAP_AUTO_REFRESH), Qt::LeftButton);

    service.hold = true;
    location.Set(MapPosition{"1.000000", "2.000000"});
    map->OnNewLocation();
    ASSERT_TRUE(WaitForRequests(2, kPageWaitMs));
    // The picture moves on by a frame while that page loads, then pauses.
    location.Set(MapPosition{"1.000010", "2.000010"});
    map->OnNewLocation();
    EXPECT_EQ(service.MapRequests().size(), 2u) << "a refresh while a page loads is dropped";
    service.hold = false;
    service.Release();
    const QString last = QStringLiteral("/maps?q=1.000010,2.000010&iwloc=A&hl=en");
    ASSERT_TRUE(WaitForRequests(3, kPageWaitMs)) << "the map stays on the position before the picture's";
    EXPECT_EQ(service.MapRequests()[2], last);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !map->Loading() && map->View()->url().toString(QUrl::FullyEncoded).endsWith(last); },
        kPageWaitMs));
    EXPECT_FALSE(map->NotThePictureText()->isVisible());
    // Nothing more was dropped: no further load.
    QTest::qWait(500);
    EXPECT_EQ(service.MapRequests().size(), 3u);
}
