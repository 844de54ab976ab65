#include "VideoWindow.h"

#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QScreen>

#include "FilterGraphManager.h"
#include "PlayerMessages.h"

namespace playerui {

namespace {

// A picture waits in the surface's mailbox: repaint from it.
const QEvent::Type kPictureEvent = QEvent::Type(QEvent::User + 108);

const QColor kIdleTextColour(255, 255, 0);
const char* const kTitle = "Brevant Player";
const char* const kBusyText = "Initializing Player";
const char* const kNotice = "Copyright \xC2\xA9 Corvath. All rights reserved.";
// The idle screen's fonts are sized relative to a 432-unit wide window.
constexpr int kIdleFontWidthBase = 432;
constexpr int kTitlePoints = 24;
constexpr int kStatusPoints = 12;

// n * numerator / denominator, rounded half away from zero.
int MulDiv(int n, int numerator, int denominator) {
    if (denominator == 0) return -1;
    const long long product = static_cast<long long>(n) * numerator;
    const long long half = (denominator < 0 ? -denominator : denominator) / 2;
    const long long rounded = (product < 0) == (denominator < 0) ? product + half : product - half;
    return static_cast<int>(rounded / denominator);
}

}  // namespace

CVideoWindow::CVideoWindow(QWidget* parent)
    : ui::CMessageWindow(parent), m_surface([this] { QCoreApplication::postEvent(this, new QEvent(kPictureEvent)); }) {
    setObjectName("KVZPlayerWnd");
    // Every pixel is painted here: the idle screen, or black around the picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
    OnMessage(WM_TIMER, &CVideoWindow::OnTimer);
    OnMessage(playergraph::WM_GRAPH_NOTIFY, &CVideoWindow::OnGraphNotify);
    // Before any open: the renderer binds the surface when the graph gives it this window.
    RegisterVideoSurface(reinterpret_cast<LONG_PTR>(Hwnd()), &m_surface);
}

CVideoWindow::~CVideoWindow() {
    // The renderer holds the surface until its graph is closed, so the
    // dialog closes the graph before this window goes (the graph manager
    // itself may already be gone here).
    m_surface.Detach();
    UnregisterVideoSurface(reinterpret_cast<LONG_PTR>(Hwnd()));
}

void CVideoWindow::SetVideoRect(const QRect& rect) { setGeometry(rect); }

void CVideoWindow::SetShowIdleScreen(BOOL show) {
    m_bShowIdleScreen = show;
    update();
}

void CVideoWindow::SetShowTitle(BOOL show) {
    m_bShowTitle = show;
    update();
}

void CVideoWindow::ForgetPicture() {
    m_surface.Forget();
    m_shown = {};
    update();
}

void CVideoWindow::StartBusyAnimation() {
    // Otherwise the last picture of the recording before would show, under
    // the new recording's name, until the new one's first picture replaced it.
    ForgetPicture();
    if (!m_bOpening) {
        StopTimer(IDT_BUSY_ANIMATION);
        m_nDotCount = 0;
        StartTimer(IDT_BUSY_ANIMATION, kBusyAnimationMs);
    }
    m_bOpening = TRUE;
    m_bShowIdleScreen = TRUE;
    update();
}

void CVideoWindow::StopBusyAnimation() {
    StopTimer(IDT_BUSY_ANIMATION);
    m_bOpening = FALSE;
    m_bShowIdleScreen = FALSE;
    update();
}

LRESULT CVideoWindow::OnTimer(WPARAM, LPARAM) {
    if (++m_nDotCount > kMaxBusyDots) m_nDotCount = 0;
    update();
    return 0;
}

LRESULT CVideoWindow::OnGraphNotify(WPARAM, LPARAM) {
    if (m_pGraphManager != nullptr) m_pGraphManager->HandleGraphEvent();
    return 0;
}

bool CVideoWindow::event(QEvent* event) {
    if (event->type() != kPictureEvent) return ui::CMessageWindow::event(event);
    m_surface.RepaintHandled();
    update();
    return true;
}

void CVideoWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The renderer's picture fills the whole window.
    if (m_pGraphManager != nullptr && m_pGraphManager->IsOpen()) m_pGraphManager->ResizeVideoWindow();
}

void CVideoWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_bShowIdleScreen) {
        PaintIdleScreen(painter);
        return;
    }
    PaintPicture(painter);
}

void CVideoWindow::PaintPicture(QPainter& painter) {
    if (std::optional<CVideoSurface::Picture> newest = m_surface.TakeNewest()) {
        m_shown = std::move(*newest);
        if (++m_paintedCount == 1 && m_firstPicture)
            QMetaObject::invokeMethod(this, std::exchange(m_firstPicture, nullptr), Qt::QueuedConnection);
    }
    const QRect target = m_surface.Position();
    const bool picture = m_surface.Visible() && !m_shown.image.isNull() && target.isValid();
    // Only the borders around the picture are cleared, so that it does not flicker.
    QRegion border(rect());
    if (picture) border -= target;
    for (const QRect& r : border) painter.fillRect(r, Qt::black);
    if (picture) painter.drawImage(target, m_shown.image);
}

void CVideoWindow::PaintIdleScreen(QPainter& painter) {
    const QRect client = rect();
    painter.fillRect(client, Qt::black);
    // Points to pixels: through the screen's DPI, then the paint device's.
    const int screenDpi = screen() != nullptr ? int(screen()->logicalDotsPerInchY()) : 96;
    const auto deviceSize = [&](int points) { return MulDiv(MulDiv(points, 96, screenDpi), logicalDpiY(), 72); };
    const auto idleFont = [&](int points, int weight, bool italic) {
        QFont font(QStringLiteral("Roman"));
        font.setStyleHint(QFont::SansSerif);
        font.setPixelSize(std::max(1, client.width() * deviceSize(points) / kIdleFontWidthBase));
        font.setWeight(QFont::Weight(weight));
        font.setItalic(italic);
        return font;
    };
    painter.setPen(kIdleTextColour);
    const int centreX = (client.left() + client.right() + 1) / 2;
    if (m_bShowTitle) {
        painter.setFont(idleFont(kTitlePoints, 500, false));
        const QString title = QString::fromUtf8(kTitle);
        const int y = (client.top() + client.bottom() + 1) / 2;
        painter.drawText(QPoint(centreX - painter.fontMetrics().horizontalAdvance(title) / 2, y), title);
    }
    const int statusY = (client.top() + client.bottom() + 1) * 2 / 3;
    if (m_bOpening) {
        painter.setFont(idleFont(kStatusPoints, 400, true));
        const QString text = QString::fromUtf8(kBusyText) + QString(m_nDotCount, QChar('.'));
        // Placed once per opening, so the dots grow to the right of a fixed text.
        if (m_nStatusTextX == 0) m_nStatusTextX = (client.width() - painter.fontMetrics().horizontalAdvance(text)) / 2;
        painter.drawText(QPoint(m_nStatusTextX, statusY), text);
        return;
    }
    painter.setFont(idleFont(kStatusPoints, 400, false));
    const QString notice = QString::fromUtf8(kNotice);
    painter.drawText(QPoint(centreX - painter.fontMetrics().horizontalAdvance(notice) / 2, statusY), notice);
}

}  // namespace playerui
