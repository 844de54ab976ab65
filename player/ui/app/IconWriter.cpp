// Writes the program's icon, in every size the program draws it, as image
// files of the desktop's icon theme: <folder>/<N>x<N>/apps/<name>.png. The
// install runs it, so the desktop shows the icon the windows carry.
//
//   player_icon_writer FOLDER NAME
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "Artwork.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: player_icon_writer FOLDER NAME\n");
        return 2;
    }
    // Drawing needs no screen; the install may run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QIcon icon = playerui::PlayerIcon();
    const std::filesystem::path root(argv[1]);
    int written = 0;
    for (const QSize& size : icon.availableSizes()) {
        const std::filesystem::path folder =
            root / (std::to_string(size.width()) + "x" + std::to_string(size.height())) / "apps";
        const std::filesystem::path file = folder / (std::string(argv[2]) + ".png");
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec || !icon.pixmap(size).save(QString::fromStdString(file.string()), "PNG")) {
            std::fprintf(stderr, "player_icon_writer: the icon could not be written to %s\n", file.c_str());
            return 1;
        }
        std::printf("%s\n", file.c_str());
        ++written;
    }
    if (written == 0) {
        std::fprintf(stderr, "player_icon_writer: the program's icon has no sizes\n");
        return 1;
    }
    return 0;
}
