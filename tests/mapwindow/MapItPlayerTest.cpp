// Map-It in the running player: the map window exists from the start but
// its browser starts only once the first picture is shown; the command is
// there only for an open KVZ recording whose map is not already shown, the
// map opens beside the player, and a seek tells its marker as not the
// picture's.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <algorithm>
#include <filesystem>
#include <string>

#include "MapperDlg.h"
#include "PlayerDlg.h"
#include "PlayerDriver.h"
#include "PlayerSettings.h"
#include "TestSupport.h"
#include "VideoWindow.h"
#include "win32/Profile.h"

namespace fs = std::filesystem;

namespace {

using namespace playerui;

TEST(MapItInThePlayer, BrowserStartsAfterTheFirstPictureAndMapItFollowsTheRecording) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    PrepareMapBrowserSandbox();
    bptest::ScopedXdgHome home;
    const std::wstring ini = CPlayerSettings::InitIniPath();
    fs::create_directories(fs::path(ini).parent_path());
    // A service nobody answers: the map page never loads, nothing leaves the machine.
    WritePrivateProfileStringW(L"Map", L"BaseUrl", L"http://127.0.0.1:9/", ini.c_str());
    const fs::path dir =
        bptest::KvzFixture("mapit-kvz", "--duration 3 --size 160x120 --no-audio \"$OUT/rec.kvz\" -- --idx --xml");
    const std::string mkv = bptest::Fixture(
        "mapit.mkv", "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -t 2 -c:v libx264 "
                     "-preset veryfast -pix_fmt yuv420p -g 15 -bf 0 -f matroska \"$OUT.src.mkv\" && "
                     "mkvmerge -q -o \"$OUT\" \"$OUT.src.mkv\" && rm -f \"$OUT.src.mkv\"").string();

    // Watches the start: the map window exists before any picture, its browser does not.
    bool mapBeforePicture = false, browserBeforePicture = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = dynamic_cast<CKVZPlayerDlg*>(w);
            if (!dlg || !dlg->MapWindow())
                continue;
            auto* video = static_cast<CVideoWindow*>(dlg->VideoWindowWidget());
            if (video->PaintedPictureCount() > 0)
                continue;
            mapBeforePicture = true;
            browserBeforePicture = browserBeforePicture || dlg->MapWindow()->View() != nullptr;
        }
    });
    watch.start(5);

    bptest::DriveOpenRecording({"-file:" + (dir / "rec.kvz").string()}, [&](CKVZPlayerDlg& dlg) {
        watch.stop();
        EXPECT_TRUE(mapBeforePicture);
        EXPECT_FALSE(browserBeforePicture) << "the web engine started before the first picture";
        CMapperDlg* map = dlg.MapWindow();
        ASSERT_NE(nullptr, map);
        EXPECT_TRUE(QTest::qWaitFor([&] { return map->View() != nullptr; }, 5000)) << "no browser after the picture";
        EXPECT_FALSE(map->isVisible());

        QAction* mapIt = dlg.Action(ID_VIEW_MAPIT);
        dlg.OnKickIdle();
        EXPECT_TRUE(mapIt->isEnabled());
        QTest::keyClick(dlg.VideoWindowWidget(), Qt::Key_M, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(map));
        dlg.OnKickIdle();
        EXPECT_FALSE(mapIt->isEnabled()) << "the map is already shown";
        // On the player's screen, covering no more of the player than the
        // room beside it forces.
        const QRect screen = dlg.screen()->availableGeometry();
        const QRect mapArea = map->frameGeometry(), player = dlg.frameGeometry();
        const int room = std::max(screen.right() - player.right(), player.left() - screen.left());
        EXPECT_TRUE(screen.contains(mapArea));
        EXPECT_LE(mapArea.intersected(player).width(), std::max(0, mapArea.width() - room))
            << "map at " << mapArea.x() << "," << mapArea.y() << ", player at " << player.x() << "," << player.y();
        EXPECT_EQ(player.top(), mapArea.top());
        // A seek takes the picture from the position the map marks: the map
        // keeps its page, told as not the picture's (its next refresh is a
        // minute away), as the panels are cleared.
        ASSERT_TRUE(QTest::qWaitFor([&] { return map->NavigationCount() > 0 && !map->Loading(); }, 10000));
        EXPECT_FALSE(map->NotThePictureText()->isVisible());
        dlg.OnBeg();
        EXPECT_TRUE(QTest::qWaitFor([&] { return map->NotThePictureText()->isVisible(); }, 3000))
            << "the map marks a position the picture shown no longer has";
        map->hide();
        dlg.OnKickIdle();
        EXPECT_TRUE(mapIt->isEnabled());

        // A Matroska recording has no positions.
        dlg.OpenFile(std::wstring(mkv.begin(), mkv.end()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Opening() && dlg.PlayState() == 5; }, 30000));
        dlg.OnKickIdle();
        EXPECT_FALSE(mapIt->isEnabled());
    });
}

}  // namespace
