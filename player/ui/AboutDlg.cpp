/*
 * Builds the about box in its constructor from fixed rectangles at 96 DPI, each scaled to the
 * screen's DPI, and fills it with pictures drawn by the artwork functions. The version line, the
 * second line and the logo are kept as members for the accessors; the icon and the OK button are
 * reachable only as children of the dialog.
 */
#include "AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "Artwork.h"
#include "DpiScaler.h"

namespace playerui {
namespace {

// The box's layout at 96 DPI, in pixels.
constexpr QSize kBoxSize(369, 192);
constexpr QRect kIconBox(11, 146, 32, 32);
constexpr QRect kVersionBox(54, 135, 300, 14);
constexpr QRect kSecondBox(54, 159, 220, 14);
constexpr QRect kOkBox(284, 154, 75, 26);
constexpr int kLogoTop = 45;

// Position and size are scaled apart, x and width by the horizontal factor, y and height by the
// vertical one.
QRect Scaled(const QRect& r) {
    CDpiScaler& s = DpiScaler();
    return QRect(s.ScaleX(r.x()), s.ScaleY(r.y()), s.ScaleX(r.width()), s.ScaleY(r.height()));
}

}  // namespace

CAboutDlg::CAboutDlg(const QString& version, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Brevant Player"));
    setFixedSize(DpiScaler().ScaleX(kBoxSize.width()), DpiScaler().ScaleY(kBoxSize.height()));

    auto* icon = new QLabel(this);
    icon->setGeometry(Scaled(kIconBox));
    icon->setPixmap(PlayerIcon().pixmap(Scaled(kIconBox).size()));

    // The dialog is the Qt parent of the labels and the button and deletes them, so the members
    // are plain pointers without ownership.
    m_version = new QLabel(version, this);
    m_version->setObjectName(QStringLiteral("version"));
    m_version->setGeometry(Scaled(kVersionBox));

    m_second = new QLabel(QStringLiteral("Evidence recording player"), this);
    m_second->setObjectName(QStringLiteral("secondLine"));
    m_second->setGeometry(Scaled(kSecondBox));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(Scaled(kOkBox));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // The logo of the screen's DPI, centred across the box.
    const QSize logoSize = LargeLogoSize(ArtworkSetForDpi(DpiScaler().DpiX()));
    m_logo = new QLabel(this);
    m_logo->setObjectName(QStringLiteral("logo"));
    m_logo->setPixmap(DrawLargeLogo(logoSize));
    // width() is already the scaled box width because setFixedSize ran first. The logo's size
    // comes from the artwork set, not from scaling: at 96 DPI the left edge is (369 - 178) / 2 =
    // 95.
    m_logo->setGeometry((width() - logoSize.width()) / 2, DpiScaler().ScaleY(kLogoTop), logoSize.width(),
                        logoSize.height());
}

}  // namespace playerui
