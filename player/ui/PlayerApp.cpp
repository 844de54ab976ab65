#include "PlayerApp.h"

#include <QApplication>
#include <QWidget>

namespace playerui {

int RunPlayer(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Brevant Player"));
    window.show();
    return app.exec();
}

}  // namespace playerui
