// The player's sliders. CKVZSliderCtrl jumps to the point the user clicks and
// follows the mouse while the button is held, telling its owner of every
// change (thumb track) and, once the button is released after a change, of
// the final position (thumb position); a click that changes nothing says
// nothing. The owner hears of them after the mouse event, as of a posted
// message, with the position at the time of the change. CPlayerSliderCtrl is the seek slider on top of it: besides the
// position it shows the part of the recording already available (the
// selection), a yellow "T" dot above the channel for every trace point and a
// small tick below it where each file of a set begins.
#pragma once

#include <QColor>
#include <QFont>
#include <QSlider>

#include <functional>
#include <vector>

class QStyleOptionSlider;

namespace playerui {

class CKVZSliderCtrl : public QSlider {
public:
    using Notify = std::function<void(int position)>;

    explicit CKVZSliderCtrl(Qt::Orientation orientation, QWidget* parent = nullptr);

    void OnThumbTrack(Notify notify) { m_onThumbTrack = std::move(notify); }
    void OnThumbPosition(Notify notify) { m_onThumbPosition = std::move(notify); }

    // The position that a point on the slider stands for; points beyond the
    // ends give the ends.
    int PositionFromPoint(const QPoint& point) const;
    // The left button is held on the slider: its owner keeps the thumb where
    // the user put it.
    bool Tracking() const { return m_bTracking; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    // The span the thumb's centre travels, in the slider's coordinates
    // along its orientation: position minimum at `first`, maximum at `last`.
    void ThumbCentreSpan(int* first, int* last) const;
    void InitStyle(QStyleOptionSlider* option) const;

private:
    // Moves the thumb to the point; true when the position changed.
    bool SetPosFromPoint(const QPoint& point);
    void Post(const Notify& notify);

    bool m_bTracking = false;
    bool m_bMoved = false;
    Notify m_onThumbTrack, m_onThumbPosition;
};

class CPlayerSliderCtrl final : public CKVZSliderCtrl {
public:
    // fileMarkColour: the file-start ticks' colour (the main window passes
    // the highlight colour, the full-screen bar white).
    CPlayerSliderCtrl(const QColor& fileMarkColour, QWidget* parent = nullptr);

    // The available part, in slider units.
    void SetSelection(int start, int end);
    int SelectionStart() const { return m_nSelStart; }
    int SelectionEnd() const { return m_nSelEnd; }
    // Trace points and file starts, in slider units (whole seconds).
    void SetTraceMarks(std::vector<int> marks);
    void SetFileMarks(std::vector<int> marks);
    const std::vector<int>& TraceMarks() const { return m_arrTraceMarks; }
    const std::vector<int>& FileMarks() const { return m_arrFileMarks; }
    // The x of a mark's centre, as drawn.
    int MarkCentreX(int position) const;

    static constexpr QRgb kMarkColour = qRgb(255, 255, 0);
    static constexpr int kDotSize = 10;
    static constexpr int kFileTickWidth = 2;
    static constexpr int kFileTickHeight = 4;

protected:
    void paintEvent(QPaintEvent* event) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void DrawSelection(QPainter& painter, const QRect& groove) const;
    void DrawTraceMarks(QPainter& painter, const QRect& groove) const;
    void DrawFileMarks(QPainter& painter, const QRect& groove) const;

    int m_nSelStart = 0, m_nSelEnd = 0;
    std::vector<int> m_arrTraceMarks;
    std::vector<int> m_arrFileMarks;
    QColor m_crFileMark;
    QFont m_font;
};

}  // namespace playerui
