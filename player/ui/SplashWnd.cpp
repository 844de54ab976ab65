/*
 * A picture painted once into a pixmap forms the window's ground; the progress bar is a child
 * widget and the status text is painted over the picture. SetProgress moves the bar and asks for a
 * repaint only when the text changes, and paintEvent then draws the picture and the text. A close
 * request goes on to the owner, while Hide only takes the window off the screen.
 */
#include "SplashWnd.h"

#include <QCloseEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>

#include <algorithm>

#include "Artwork.h"

namespace playerui {
namespace {

constexpr int kMargin = 6;
constexpr int kBarHeight = 16;
constexpr int kFontPixels = 15;
constexpr int kTextAboveBar = 26;  // the text's top above the picture's bottom, besides margin and font
const QColor kTextColour(192, 192, 192);
const QColor kBarColour(229, 20, 55);

// The picture is drawn here rather than stored: the product's logo on a
// dark ground.
QPixmap DrawSplashPicture() {
    // A new pixmap's contents are undefined, so the gradient has to cover all of it before
    // anything else is drawn.
    QPixmap picture(kSplashWidth, kSplashHeight);
    QPainter p(&picture);
    QLinearGradient ground(0, 0, 0, kSplashHeight);
    ground.setColorAt(0.0, QColor(40, 44, 52));
    ground.setColorAt(1.0, QColor(8, 10, 14));
    p.fillRect(picture.rect(), ground);
    const QPixmap logo = DrawLargeLogo(QSize(kSplashWidth / 2, kSplashHeight / 3));
    p.drawPixmap((kSplashWidth - logo.width()) / 2, kSplashHeight / 6, logo);
    QFont title = p.font();
    title.setPixelSize(28);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(230, 230, 230));
    p.drawText(QRect(0, kSplashHeight / 2 + 10, kSplashWidth, 40), Qt::AlignCenter, QStringLiteral("Brevant Player"));
    return picture;
}

}  // namespace

CSplashWnd::CSplashWnd(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint), m_owner(owner), m_picture(DrawSplashPicture()) {
    setObjectName(QStringLiteral("SplashWnd"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kSplashWidth, kSplashHeight);
    setCursor(Qt::BusyCursor);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_bar->setGeometry(kMargin, kSplashHeight - kMargin - kBarHeight, kSplashWidth - 2 * kMargin, kBarHeight);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { background: #202020; border: 1px solid #606060; }"
                                        "QProgressBar::chunk { background: %1; }")
                             .arg(kBarColour.name()));
}

void CSplashWnd::Show() {
    if (isVisible())
        return;
    // Centred on the owner's frame, title bar included: an owner at left 100 and 1000 wide puts
    // the splash at 100 + (1000 - 480) / 2 = 360. Without an owner the position is left alone.
    if (m_owner) {
        const QRect r = m_owner->frameGeometry();
        move(r.left() + (r.width() - kSplashWidth) / 2, r.top() + (r.height() - kSplashHeight) / 2);
    }
    show();
    raise();
}

void CSplashWnd::Hide() { hide(); }

void CSplashWnd::closeEvent(QCloseEvent* event) {
    // The splash stays up until the owner has decided about its own closing. Hide does not come
    // through here, as hiding a widget sends no close event.
    event->ignore();
    if (m_owner)
        m_owner->close();
}

// An absent text leaves the status as it is; a present but empty one replaces it, and paintEvent
// then draws the picture alone.
void CSplashWnd::SetProgress(int percent, const std::optional<std::wstring>& text) {
    if (text)
        m_queue.push_back(QString::fromStdWString(*text));
    // QProgressBar ignores a value outside its range, so without the clamp 140 would leave the bar
    // where it was instead of filling it.
    m_bar->setValue(std::clamp(percent, 0, 100));
    if (m_queue.empty())
        return;
    const QString next = m_queue.front();
    m_queue.pop_front();
    if (next != m_status) {
        m_status = next;
        update();
    }
}

int CSplashWnd::Position() const { return m_bar->value(); }

void CSplashWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, m_picture);
    if (m_status.isEmpty())
        return;
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(kFontPixels);
    font.setBold(true);
    p.setFont(font);
    p.setPen(kTextColour);
    // The text's top is 270 - 26 - 6 - 15 = 223, above the bar, which starts at 270 - 6 - 16 =
    // 248. Drawing at a point takes the baseline, hence the ascent added below.
    const int top = kSplashHeight - kTextAboveBar - kMargin - kFontPixels;
    p.drawText(QPoint(kMargin, top + QFontMetrics(font).ascent()), m_status);
}

}  // namespace playerui
