/*
 * Converts lengths laid out at 96 DPI to pixels by multiplying them by the screen's logical DPI
 * over 96 and rounding. The scaling calls first run the one-time DPI read, and callers of the
 * accessor at the end share one scaler, so their results agree.
 */
#include "DpiScaler.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace playerui {

int MulDiv(int value, int numerator, int denominator) {
    if (denominator == 0)
        return -1;
    const long long product = static_cast<long long>(value) * numerator;
    // Half the divisor is added to the magnitude before dividing: 15 * 120 / 96 becomes (1800 +
    // 48) / 96 = 19, and -15 gives -19.
    const long long half = (denominator > 0 ? denominator : -denominator) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const long long magnitude = ((product < 0 ? -product : product) + half) / (denominator > 0 ? denominator : -denominator);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// The first call fixes the values for good, so it must come after the QGuiApplication exists;
// without one, 96 stays and lengths pass unscaled.
void CDpiScaler::Init() {
    if (m_initialised)
        return;
    m_initialised = true;
    if (!qGuiApp)
        return;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        m_dpiX = static_cast<int>(std::lround(screen->logicalDotsPerInchX()));
        m_dpiY = static_cast<int>(std::lround(screen->logicalDotsPerInchY()));
        if (m_dpiX <= 0 || m_dpiY <= 0)
            m_dpiX = m_dpiY = 96;
    }
}

RECT CDpiScaler::ScaleRect(RECT rc) {
    Init();
    return RECT{MulDiv(rc.left, m_dpiX, 96), MulDiv(rc.top, m_dpiY, 96), MulDiv(rc.right, m_dpiX, 96),
                MulDiv(rc.bottom, m_dpiY, 96)};
}

int CDpiScaler::ScaleX(int value) {
    Init();
    return MulDiv(value, m_dpiX, 96);
}

int CDpiScaler::ScaleY(int value) {
    Init();
    return MulDiv(value, m_dpiY, 96);
}

int CDpiScaler::DpiX() {
    Init();
    return m_dpiX;
}

int CDpiScaler::DpiY() {
    Init();
    return m_dpiY;
}

CDpiScaler& DpiScaler() {
    static CDpiScaler scaler;
    return scaler;
}

}  // namespace playerui
