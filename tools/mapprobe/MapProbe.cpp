// Times the "Map-It" window against a map service on the loopback interface:
// making the window (the web engine starts), then from the Map-It command
// (the window shown) to the service seeing the map request, then the same
// for "Force Refresh". Prints "window-made-ms N", "map-it-to-request-ms N"
// and "force-refresh-to-request-ms N", or "no-request" when nothing arrives
// within a minute (exit status 1).
#include <QApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "MapLocation.h"
#include "MapperDlg.h"

namespace {

constexpr int kGiveUpMs = 60000;

class MapService : public QObject {
public:
    explicit MapService(QElapsedTimer& clock) : m_clock(clock) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] { Accept(); });
    }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/"; }
    int requests = 0;
    qint64 lastRequestMs = -1;

private:
    void Accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const QByteArray head = socket->peek(4096);
                if (!head.contains("\r\n\r\n")) return;
                socket->readAll();
                if (head.contains(" /maps?")) {
                    ++requests;
                    lastRequestMs = m_clock.elapsed();
                }
                const QByteArray page = "<html><body>map</body></html>";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                              QByteArray::number(page.size()) + "\r\n\r\n" + page);
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }
    QElapsedTimer& m_clock;
    QTcpServer m_server;
};

// Runs the event loop until `count` requests arrived; the time it took, or -1.
qint64 WaitForRequest(MapService& service, int count, const QElapsedTimer& clock, qint64 from) {
    while (service.requests < count && clock.elapsed() - from < kGiveUpMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return service.requests < count ? -1 : service.lastRequestMs - from;
}

}  // namespace

int main(int argc, char** argv) {
    playerui::PrepareMapBrowserSandbox();
    QApplication app(argc, argv);
    QElapsedTimer clock;
    clock.start();
    MapService service(clock);
    CMapLocationStore location;
    location.Set(MapPosition{"32.123457", "-97.006543"});

    // The player makes the window, hidden, when it starts; Map-It shows it.
    const qint64 made = clock.elapsed();
    auto map = std::make_unique<playerui::CMapperDlg>(location, service.BaseUrl(), L"(settings file)");
    std::printf("window-made-ms %lld\n", static_cast<long long>(clock.elapsed() - made));
    const qint64 mapIt = clock.elapsed();
    map->ShowLocation();
    const qint64 first = WaitForRequest(service, 1, clock, mapIt);
    if (first < 0) {
        std::puts("no-request");
        return 1;
    }
    while (map->Loading() && clock.elapsed() - mapIt < kGiveUpMs) QApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 force = clock.elapsed();
    map->OnForceRefresh();
    const qint64 again = WaitForRequest(service, 2, clock, force);
    std::printf("map-it-to-request-ms %lld\nforce-refresh-to-request-ms %lld\n", static_cast<long long>(first),
                static_cast<long long>(again));
    return again < 0 ? 1 : 0;
}
