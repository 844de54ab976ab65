/*
 * Maps mouse points to slider positions and paints the seek slider, with both directions resting
 * on one measure: where the style puts the thumb's centre at the two ends of the range. A left
 * press starts tracking, moves follow only while it lasts, and the release ends it. Each change is
 * set on the slider first and then queued to the owner's callback. Painting uses the same span, so
 * marks, the available band and the thumb line up along the channel.
 */
#include "PlayerSliderCtrl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace playerui {

// ---- CKVZSliderCtrl ----

CKVZSliderCtrl::CKVZSliderCtrl(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

void CKVZSliderCtrl::InitStyle(QStyleOptionSlider* option) const { initStyleOption(option); }

// Asks the style for the thumb's rectangle at both ends of the range instead of assuming a thumb
// width, so the span fits whatever style is in use. The results are centres, which lie inside the
// widget's edges.
void CKVZSliderCtrl::ThumbCentreSpan(int* first, int* last) const {
    QStyleOptionSlider option;
    InitStyle(&option);
    const auto centre = [&](int position) {
        option.sliderPosition = position;
        option.sliderValue = position;
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        return orientation() == Qt::Horizontal ? handle.center().x() : handle.center().y();
    };
    *first = centre(minimum());
    *last = centre(maximum());
}

// Inverse of the thumb's placement, rounded to the nearest position. With a range of 0 to 10 and
// centres from 5 to 105, x = 42 gives f = 0.37, then 3.7 + 0.5 = 4.2, truncated to 4.
int CKVZSliderCtrl::PositionFromPoint(const QPoint& point) const {
    int first = 0, last = 0;
    ThumbCentreSpan(&first, &last);
    const int c = orientation() == Qt::Horizontal ? point.x() : point.y();
    // Centres that coincide leave nothing to measure and would make the division below one by
    // zero.
    if (last == first)
        return minimum();
    const double f = double(c - first) / double(last - first);
    // Worked out and clamped as doubles: the range's width may not fit an int, and a point far
    // outside the slider must be brought back into range before the cast.
    const double position = std::trunc(minimum() + f * (double(maximum()) - minimum()) + 0.5);
    return int(std::clamp(position, double(minimum()), double(maximum())));
}

bool CKVZSliderCtrl::SetPosFromPoint(const QPoint& point) {
    const int position = PositionFromPoint(point);
    if (position == value())
        return false;
    setValue(position);
    return true;
}

void CKVZSliderCtrl::Post(const Notify& notify) {
    if (!notify)
        return;
    // The callback and the position are copied now, so a later move or a replaced callback does
    // not alter this notice. With the slider as context, Qt drops the call if the slider is
    // destroyed first.
    QMetaObject::invokeMethod(this, [notify, position = value()] { notify(position); }, Qt::QueuedConnection);
}

void CKVZSliderCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QSlider::mousePressEvent(event);
        return;
    }
    // The slider's own paging by clicks is not used: the thumb jumps.
    m_bTracking = true;
    // Counts changes for this press alone; the release reads it to decide whether to report a
    // final position.
    m_bMoved = false;
    setFocus(Qt::MouseFocusReason);
    if (SetPosFromPoint(event->position().toPoint())) {
        m_bMoved = true;
        Post(m_onThumbTrack);
    }
    event->accept();
}

void CKVZSliderCtrl::mouseMoveEvent(QMouseEvent* event) {
    if (!m_bTracking) {
        QSlider::mouseMoveEvent(event);
        return;
    }
    // Mouse moves too small to reach another position are not reported.
    if (SetPosFromPoint(event->position().toPoint())) {
        m_bMoved = true;
        Post(m_onThumbTrack);
    }
    event->accept();
}

void CKVZSliderCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_bTracking || event->button() != Qt::LeftButton) {
        QSlider::mouseReleaseEvent(event);
        return;
    }
    // Cleared before anything is posted. The queued callbacks run later still, so on the last ones
    // the owner already finds Tracking() false.
    m_bTracking = false;
    if (SetPosFromPoint(event->position().toPoint())) {
        Post(m_onThumbTrack);
        m_bMoved = true;
    }
    // Also true when only the press moved the thumb, so a plain click that jumps still ends in a
    // final position. Queued calls keep their order: the last track notice arrives before it.
    if (m_bMoved) {
        Post(m_onThumbPosition);
        m_bMoved = false;
    }
    event->accept();
}

// ---- CPlayerSliderCtrl ----

CPlayerSliderCtrl::CPlayerSliderCtrl(const QColor& fileMarkColour, QWidget* parent)
    : CKVZSliderCtrl(Qt::Horizontal, parent), m_crFileMark(fileMarkColour) {
    // Sized in pixels, not points, so that the letter keeps to the 10-pixel dot whatever the
    // screen's resolution.
    m_font.setPixelSize(kDotSize);
    m_font.setWeight(QFont::Thin);
    m_font.setStyleHint(QFont::SansSerif);
}

// Stores the values as given; they are clamped only when drawn, so the range may be set after the
// selection. Unchanged values cost no repaint.
void CPlayerSliderCtrl::SetSelection(int start, int end) {
    if (start == m_nSelStart && end == m_nSelEnd)
        return;
    m_nSelStart = start;
    m_nSelEnd = end;
    update();
}

void CPlayerSliderCtrl::SetTraceMarks(std::vector<int> marks) {
    m_arrTraceMarks = std::move(marks);
    update();
}

void CPlayerSliderCtrl::SetFileMarks(std::vector<int> marks) {
    m_arrFileMarks = std::move(marks);
    update();
}

// Counts from 0, so it agrees with the thumb's centre for a slider whose minimum is 0. With
// centres from 5 to 605 and a maximum of 7200, position 3600 gives 5 + 600 * 3600 / 7200 = 305.
int CPlayerSliderCtrl::MarkCentreX(int position) const {
    int first = 0, last = 0;
    ThumbCentreSpan(&first, &last);
    const int max = maximum();
    if (max == 0)
        return first;
    // 64 bits: a long recording's seconds times the span's pixels.
    return first + static_cast<int>(static_cast<long long>(last - first) * position / max);
}

// Keeps the preferred height from falling below the raised minimum.
QSize CPlayerSliderCtrl::sizeHint() const {
    QSize size = CKVZSliderCtrl::sizeHint();
    size.setHeight(std::max(size.height(), minimumSizeHint().height()));
    return size;
}

QSize CPlayerSliderCtrl::minimumSizeHint() const {
    QSize size = CKVZSliderCtrl::minimumSizeHint();
    // Room for the dots above the channel and the file ticks below it.
    size.setHeight(std::max(size.height(), kDotSize + 16 + kFileTickHeight));
    return size;
}

// The style is called twice, with subControls choosing the parts, because the band has to go
// between channel and thumb. A single call would leave the band on top of the thumb.
void CPlayerSliderCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionSlider option;
    InitStyle(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);

    // Channel and ticks, then the available part over the channel, then the
    // thumb, then the marks over everything.
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
    DrawSelection(painter, groove);
    option.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
    DrawTraceMarks(painter, groove);
    DrawFileMarks(painter, groove);
}

void CPlayerSliderCtrl::DrawSelection(QPainter& painter, const QRect& groove) const {
    if (maximum() == 0 || m_nSelEnd <= m_nSelStart)
        return;
    const int left = MarkCentreX(std::clamp(m_nSelStart, minimum(), maximum()));
    const int right = MarkCentreX(std::clamp(m_nSelEnd, minimum(), maximum()));
    // Inside the channel, clear of its border.
    const int middle = groove.center().y();
    // A QRect made from two corners includes both, so the band is three pixels high.
    const QRect band(QPoint(left, middle - 1), QPoint(right, middle + 1));
    painter.fillRect(band, isEnabled() ? palette().color(QPalette::Dark) : palette().color(QPalette::Mid));
}

void CPlayerSliderCtrl::DrawTraceMarks(QPainter& painter, const QRect&) const {
    if (m_arrTraceMarks.empty() || maximum() == 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(m_font);
    const QColor yellow = QColor::fromRgb(kMarkColour);
    for (int v : m_arrTraceMarks) {
        // A point after the last picture names that picture (the Trace button
        // shows it): its dot sits at the end rather than off the slider.
        const int x = MarkCentreX(std::clamp(v, minimum(), maximum())) - kDotSize / 2;
        const QRect box(x, 0, kDotSize, kDotSize);
        // Set again for each dot, since the letter leaves the pen black and the next dot would get
        // a black outline.
        painter.setPen(yellow);
        painter.setBrush(yellow);
        // The outline adds a pixel to the right and below, so the ellipse is drawn one smaller to
        // stay within its box.
        painter.drawEllipse(box.adjusted(0, 0, -1, -1));
        painter.setPen(Qt::black);
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("T"));
    }
    painter.restore();
}

void CPlayerSliderCtrl::DrawFileMarks(QPainter& painter, const QRect&) const {
    if (m_arrFileMarks.empty() || maximum() == 0)
        return;
    for (int v : m_arrFileMarks) {
        // Half the tick's width to the left: a mark centred at 100 covers columns 99 and 100, in
        // the widget's bottom four rows.
        const int x = MarkCentreX(v) - kFileTickWidth / 2;
        painter.fillRect(QRect(x, height() - kFileTickHeight, kFileTickWidth, kFileTickHeight), m_crFileMark);
    }
}

}  // namespace playerui
