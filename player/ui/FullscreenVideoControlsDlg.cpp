#include "FullscreenVideoControlsDlg.h"

#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <iterator>

#include "Artwork.h"
#include "DpiScaler.h"
#include "FullScreenGeometry.h"
#include "FullScreenHost.h"
#include "FullScreenWnd.h"
#include "KVZBitmapButton.h"
#include "PlayerSliderCtrl.h"
#include "TransportButtons.h"
#include "PlayerDlg.h"

namespace playerui {
namespace {

constexpr int kBarHeightDlu = 79;
constexpr int kBarFontPoints = 12;
constexpr int kBoxFontPoints = 10;
constexpr int kVolumeLabelOffset = 5;
constexpr int kSideMarginDlu = 6;  // around the time texts and the volume group

constexpr int kFirstButtonDluX = 151, kButtonDluY = 40, kButtonDluW = 24, kButtonDluH = 17;

QFont BarFont(int points, bool bold) {
    QFont font(QStringLiteral("MS Shell Dlg"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// The Mute button's two pictures: a speaker, and the speaker crossed out.
QPixmap DrawSpeaker(QSize size, bool muted) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width(), h = size.height();
    QPolygonF speaker;
    speaker << QPointF(w * 0.15, h * 0.38) << QPointF(w * 0.32, h * 0.38) << QPointF(w * 0.52, h * 0.15)
            << QPointF(w * 0.52, h * 0.85) << QPointF(w * 0.32, h * 0.62) << QPointF(w * 0.15, h * 0.62);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPolygon(speaker);
    p.setPen(QPen(muted ? Qt::red : Qt::black, std::max(1.0, h / 10)));
    if (muted) {
        p.drawLine(QPointF(w * 0.62, h * 0.3), QPointF(w * 0.88, h * 0.7));
        p.drawLine(QPointF(w * 0.62, h * 0.7), QPointF(w * 0.88, h * 0.3));
    } else {
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(w * 0.4, h * 0.25, w * 0.35, h * 0.5), -60 * 16, 120 * 16);
    }
    return pixmap;
}

// Grows a text control to its text, keeping its right and bottom edges.
void FitKeepingBottomRight(QLabel* label) {
    const QSize text = label->fontMetrics().size(Qt::TextSingleLine, label->text());
    QRect r = label->geometry();
    if (r.width() < text.width())
        r.setLeft(r.right() + 1 - text.width());
    if (r.height() < text.height())
        r.setTop(r.bottom() + 1 - text.height());
    label->setGeometry(r);
}

// Grows a text control to its text, keeping its centre and bottom edge.
void FitKeepingCentre(QLabel* label) {
    const QSize text = label->fontMetrics().size(Qt::TextSingleLine, label->text());
    QRect r = label->geometry();
    if (r.width() < text.width()) {
        const int grow = text.width() - r.width();
        r.setLeft(r.left() - grow / 2);
        r.setRight(r.right() + (grow - grow / 2));
    }
    if (r.height() < text.height())
        r.setTop(r.bottom() + 1 - text.height());
    label->setGeometry(r);
}

void SetTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text)
        label->setText(text);
}

}  // namespace

CFullscreenVideoControlsDlg::CFullscreenVideoControlsDlg(IFullScreenHost& host, CFullScreenMode& mode, QWidget* popup,
                                                         QPoint initialPos)
    : CFloatingPanel(mode, popup), m_host(host) {
    setObjectName(QStringLiteral("FullscreenVideoControls"));
    const QRect picture = m_mode.PictureRect();
    const int popupWidth = popup ? popup->width() : picture.width();
    resize(FloatingBarWidth(popupWidth), PanelDluY(kBarHeightDlu));
    move(FloatingBarPosition(initialPos, picture, size()));
    ApplyShape();
    SetAlpha(kPanelAlpha);
    CreateControls();
    // Large fonts: the bar widens (within the screen) until the time texts
    // and the volume group fit beside the button row.
    if (const int needed = std::min(NeededWidth(), popupWidth); needed > width()) {
        resize(needed, height());
        move(FloatingBarPosition(initialPos, picture, size()));
        ApplyShape();
    }
    LayoutControls();
    ConnectControls();
    OnKickIdle();
    show();
    raise();
    // The pointer starts on the bar, so that it does not fade at once.
    QCursor::setPos(mapToGlobal(QPoint(width() * 15 / 16, height() * 3 / 4)));
}

void CFullscreenVideoControlsDlg::CreateControls() {
    static_assert(std::tuple_size_v<decltype(m_buttons)> == std::size(kButtons), "one bar button per dialog button");
    setFont(BarFont(kBarFontPoints, true));
    // File starts in white: the bar's background is dark.
    m_seekSlider = new CPlayerSliderCtrl(Qt::white, this);
    m_seekSlider->setGeometry(PanelDlu(10, 6, 523, 19));
    m_seekSlider->setTickPosition(QSlider::TicksAbove);
    m_tickLabel = new QLabel(QStringLiteral("Tick Marks are 1 Minute Apart"), this);
    m_tickLabel->setGeometry(PanelDlu(223, 29, 95, 8));
    m_tickLabel->setAlignment(Qt::AlignCenter);
    m_currentTime = new QLabel(QStringLiteral("Current Time: 00:00:00"), this);
    m_currentTime->setGeometry(PanelDlu(35, 33, 78, 9));
    m_availableTime = new QLabel(QStringLiteral("Available Time: 00:00:00"), this);
    m_availableTime->setGeometry(PanelDlu(31, 48, 82, 8));
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("notice"));
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->hide();

    const QSize buttonSize = PanelDlu(0, 0, kButtonDluW, kButtonDluH).size();
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const ButtonSpec& spec = kButtons[i];
        auto* button = new CKVZBitmapButton(spec.id, this);
        button->SetBitmaps(DrawButton(spec.glyph, ButtonLook::Normal, buttonSize),
                           DrawButton(spec.glyph, ButtonLook::Pressed, buttonSize),
                           DrawButton(spec.glyph, ButtonLook::Disabled, buttonSize));
        button->setToolTip(QString::fromLatin1(spec.tooltip));
        button->setGeometry(PanelDlu(kFirstButtonDluX + kButtonDluW * static_cast<int>(i), kButtonDluY, kButtonDluW, kButtonDluH));
        m_buttons[i] = button;
    }

    m_volumeLabel = new QLabel(QStringLiteral("Volume"), this);
    m_volumeLabel->setGeometry(PanelDlu(404, 32, 24, 8));
    m_volumeSlider = new QSlider(Qt::Horizontal, this);
    m_volumeSlider->setObjectName(QStringLiteral("volume"));
    m_volumeSlider->setGeometry(PanelDlu(397, 42, 98, 13));
    m_volumeSlider->setRange(0, 100);
    m_mute = new QPushButton(this);
    m_mute->setObjectName(QStringLiteral("mute"));
    m_mute->setGeometry(PanelDlu(495, 40, 19, 13));
    m_bmpVolume = DrawSpeaker(m_mute->size(), false);
    m_bmpMuted = DrawSpeaker(m_mute->size(), true);
    m_mute->setIconSize(m_mute->size());

    m_showMetadata = new QCheckBox(QStringLiteral("Show Metadata Panel"), this);
    m_autoHide = new QCheckBox(QStringLiteral("Auto Hide Video Controls"), this);
    for (QCheckBox* box : {m_showMetadata, m_autoHide}) {
        box->setFont(BarFont(kBoxFontPoints, false));
        box->resize(box->sizeHint());
    }
    m_showMetadata->move(PanelDlu(18, 62, 0, 0).topLeft());
    m_autoHide->move(PanelDlu(137, 62, 0, 0).topLeft());
    m_autoHide->setChecked(m_mode.AutoHide() == kAutoHideOn);

    if (m_host.AudioDevice()) {
        ShowHostSound();
    } else {
        SetMuteImage(false);
        m_volumeLabel->setEnabled(false);
        m_volumeSlider->setEnabled(false);
        m_mute->setEnabled(false);
    }

    for (QLabel* label : {m_currentTime, m_availableTime})
        FitKeepingBottomRight(label);
    for (QLabel* label : {m_tickLabel, m_volumeLabel})
        FitKeepingCentre(label);
    if (!m_host.MultiFile()) {
        for (int id : {IDC_PREV, IDC_NEXT}) {
            Button(id)->hide();
            Button(id)->setEnabled(false);
        }
    }
}

int CFullscreenVideoControlsDlg::NeededWidth() const {
    const bool multi = m_host.MultiFile();
    const int rowWidth = Button(multi ? IDC_NEXT : IDC_END)->geometry().right() + 1 -
                         Button(multi ? IDC_PREV : IDC_BEG)->geometry().left();
    const int times = std::max(m_currentTime->width(), m_availableTime->width());
    const int volume = m_mute->geometry().right() + 1 - m_volumeSlider->x();
    const int margin = PanelDluX(kSideMarginDlu);
    return rowWidth + 2 * (std::max(times, volume) + 2 * margin);
}

void CFullscreenVideoControlsDlg::LayoutControls() {
    const int cw = width();
    const bool multi = m_host.MultiFile();
    CKVZBitmapButton* first = Button(multi ? IDC_PREV : IDC_BEG);
    CKVZBitmapButton* last = Button(multi ? IDC_NEXT : IDC_END);
    const int rowWidth = last->geometry().right() + 1 - first->geometry().left();
    const int rowShift = (cw - rowWidth) / 2 - first->geometry().left();
    for (CKVZBitmapButton* b : m_buttons)
        b->move(b->x() + rowShift, b->y());
    const int rowLeft = first->x();
    const int rowEnd = last->geometry().right() + 1;

    const int availableRight = (rowLeft - m_availableTime->width()) / 2 + m_availableTime->width();
    m_availableTime->move(availableRight - m_availableTime->width(), m_availableTime->y());
    m_currentTime->move(availableRight - m_currentTime->width(), m_currentTime->y());

    m_tickLabel->move((cw - m_tickLabel->width()) / 2, m_tickLabel->y());
    const int sliderLeft = m_seekSlider->x();
    m_seekSlider->setGeometry(sliderLeft, m_seekSlider->y(), cw - 2 * sliderLeft, m_seekSlider->height());

    const int groupLeft = m_volumeSlider->x();
    const int groupWidth = m_mute->geometry().right() + 1 - groupLeft;
    const int sliderRight = m_seekSlider->geometry().right() + 1;
    const int volumeShift = rowEnd + (sliderRight - rowEnd - groupWidth) / 2 - groupLeft;
    m_volumeSlider->move(m_volumeSlider->x() + volumeShift, m_volumeSlider->y());
    m_mute->move(m_mute->x() + volumeShift, m_mute->y());
    m_volumeLabel->move(m_volumeSlider->x() + (m_volumeSlider->width() - m_volumeLabel->width()) / 2 +
                            kVolumeLabelOffset,
                        m_volumeLabel->y());

    // The metadata box only for recordings that have per-frame metadata.
    const bool metadata = m_mode.MetadataAvailable();
    m_showMetadata->setVisible(metadata);
    m_showMetadata->setEnabled(metadata);
    {
        // Shown as the reviewer left it, not a new choice: a recording
        // without metadata must not turn the panel off for the next one.
        const QSignalBlocker quiet(m_showMetadata);
        m_showMetadata->setChecked(metadata && m_mode.MetadataPanelWanted());
    }
    const int boxLeft = metadata ? m_showMetadata->x() : m_autoHide->x();
    const int boxWidth = m_autoHide->geometry().right() + 1 - boxLeft;
    const int boxShift = (cw - boxWidth) / 2 - boxLeft;
    m_showMetadata->move(m_showMetadata->x() + boxShift, m_showMetadata->y());
    m_autoHide->move(m_autoHide->x() + boxShift, m_autoHide->y());

    // The notice takes the legend's line, from the time texts to the volume
    // group, above the buttons.
    const int margin = PanelDluX(kSideMarginDlu);
    const int noticeLeft = std::max(m_currentTime->geometry().right(), m_availableTime->geometry().right()) + 1 + margin;
    const int noticeRight = std::min(m_volumeLabel->x(), m_volumeSlider->x()) - margin;
    m_notice->setGeometry(noticeLeft, m_tickLabel->y(), std::max(0, noticeRight - noticeLeft),
                          std::max(m_tickLabel->height(), m_notice->fontMetrics().height()));
}

void CFullscreenVideoControlsDlg::ConnectControls() {
    for (CKVZBitmapButton* b : m_buttons)
        connect(b, &QAbstractButton::clicked, this, [this, id = b->Id()] { m_host.RunTransportButton(id); });
    // A track posted just before the bar went (hidden, not yet deleted)
    // would start a drag that no release ends.
    m_seekSlider->OnThumbTrack([this](int) {
        if (isVisible())
            m_host.SliderTracking(true);
    });
    m_seekSlider->OnThumbPosition([this](int position) { m_host.SliderReleased(position); });
    connect(m_volumeSlider, &QSlider::valueChanged, this, [this](int v) { OnVolumeChanged(v); });
    connect(m_mute, &QPushButton::clicked, this, [this] { OnMute(); });
    connect(m_showMetadata, &QCheckBox::toggled, this, [this](bool on) {
        // Posted: showing the panel may raise it over this bar mid-click.
        QMetaObject::invokeMethod(&m_mode, [mode = &m_mode, on] { mode->ShowMetadataPanel(on); }, Qt::QueuedConnection);
    });
    connect(m_autoHide, &QCheckBox::toggled, this,
            [this](bool on) { m_mode.SetAutoHide(on ? kAutoHideOn : kAutoHideOff); });
    m_fadeTimer.setInterval(kFadeIntervalMs);
    connect(&m_fadeTimer, &QTimer::timeout, this, [this] { OnFadeTick(); });
}

void CFullscreenVideoControlsDlg::ShowNotice(const QString& notice) {
    const bool shown = !notice.isEmpty();
    if (shown) {
        SetTextIfChanged(m_notice, m_notice->fontMetrics().elidedText(notice, Qt::ElideRight, m_notice->width()));
        if (m_notice->toolTip() != notice)
            m_notice->setToolTip(notice);
    }
    m_notice->setVisible(shown);
    m_tickLabel->setVisible(!shown);
}

CKVZBitmapButton* CFullscreenVideoControlsDlg::Button(int id) const {
    for (CKVZBitmapButton* b : m_buttons)
        if (b->Id() == id)
            return b;
    return nullptr;
}

void CFullscreenVideoControlsDlg::OnKickIdle() {
    // The box for the metadata panel follows the kind of recording open,
    // which an open from full screen may change under this bar.
    if (m_showMetadata->isHidden() == m_mode.MetadataAvailable())
        LayoutControls();
    // Likewise Prev and Next: a single recording opened after a set has no
    // files to move between, and the dialog has dropped its own.
    const bool multi = m_host.MultiFile();
    if (Button(IDC_NEXT)->isHidden() == multi) {
        for (int id : {IDC_PREV, IDC_NEXT}) {
            Button(id)->setVisible(multi);
            Button(id)->setEnabled(false);
        }
        LayoutControls();
    }
    for (CKVZBitmapButton* b : m_buttons) {
        const bool shown = multi || (b->Id() != IDC_PREV && b->Id() != IDC_NEXT);
        if (shown)
            b->setEnabled(m_host.TransportButtonEnabled(b->Id()));
    }
    // The sound changed under the bar (a recording opened from full screen
    // starts with its sound on): the button must not go on saying muted.
    if (m_host.AudioDevice() && !m_volumeSlider->isSliderDown() &&
        m_bShowsMuted != (m_host.Volume() < 1 || !m_host.SoundOn()))
        ShowHostSound();
    TransportView view = m_host.Transport();
    SetTextIfChanged(m_currentTime, view.currentTime);
    SetTextIfChanged(m_availableTime, view.availableTime);
    ShowNotice(view.notice);
    if (m_tickLabel->text() != view.tickLegend) {
        // A longer legend ("1 Second Apart") grows its label, still centred.
        m_tickLabel->setText(view.tickLegend);
        FitKeepingCentre(m_tickLabel);
        m_tickLabel->move((width() - m_tickLabel->width()) / 2, m_tickLabel->y());
    }
    if (m_seekSlider->maximum() != view.sliderMaximum)
        m_seekSlider->setRange(0, view.sliderMaximum);
    m_seekSlider->setTickInterval(view.tickInterval);
    m_seekSlider->setPageStep(view.tickInterval);
    m_seekSlider->setEnabled(view.sliderEnabled);
    if (!m_seekSlider->Tracking() && m_seekSlider->value() != view.sliderValue) {
        const QSignalBlocker block(m_seekSlider);
        m_seekSlider->setValue(view.sliderValue);
    }
    m_seekSlider->SetSelection(view.selectionStart, view.selectionEnd);
    if (m_seekSlider->TraceMarks() != view.traceMarks)
        m_seekSlider->SetTraceMarks(std::move(view.traceMarks));
    if (m_seekSlider->FileMarks() != view.fileMarks)
        m_seekSlider->SetFileMarks(std::move(view.fileMarks));
}

void CFullscreenVideoControlsDlg::ShowHostSound() {
    const int volume = m_host.Volume();
    m_nSavedVolume = volume;
    // Muted in the side panel: shown as this bar's own Mute leaves it,
    // so that the button does not say the sound is on.
    const bool muted = volume < 1 || !m_host.SoundOn();
    const QSignalBlocker quiet(m_volumeSlider);
    m_volumeSlider->setValue(muted ? 0 : volume);
    SetMuteImage(muted);
}

void CFullscreenVideoControlsDlg::OnVolumeChanged(int volume) {
    m_host.SetVolume(volume);
    // Raised while the side panel keeps the sound muted, the volume is not
    // heard: the button goes on showing the sound muted, and Mute brings the
    // sound back at this volume, which the slider then shows.
    const bool soundOn = m_host.SoundOn();
    if (!soundOn) m_nSavedVolume = volume;
    SetMuteImage(volume <= 0 || !soundOn);
}

void CFullscreenVideoControlsDlg::OnMute() {
    const QSignalBlocker block(m_volumeSlider);
    if (m_host.SoundOn()) {
        m_nSavedVolume = m_host.Volume();
        m_volumeSlider->setValue(0);
        SetMuteImage(true);
    } else {
        m_volumeSlider->setValue(m_nSavedVolume);
        SetMuteImage(false);
    }
    m_host.ToggleMute();
}

void CFullscreenVideoControlsDlg::SetMuteImage(bool muted) {
    m_bShowsMuted = muted;
    m_mute->setIcon(QIcon(muted ? m_bmpMuted : m_bmpVolume));
}

void CFullscreenVideoControlsDlg::RememberPosition(QPoint pos) { m_mode.SetControlsPos(pos); }

void CFullscreenVideoControlsDlg::enterEvent(QEnterEvent* event) {
    CFloatingPanel::enterEvent(event);
    if (m_fadeTimer.isActive()) {
        m_fadeTimer.stop();
        m_nAlpha = kPanelAlpha;
        SetAlpha(m_nAlpha);
    }
}

void CFullscreenVideoControlsDlg::leaveEvent(QEvent* event) {
    CFloatingPanel::leaveEvent(event);
    if (m_mode.AutoHide() != kAutoHideOn)
        return;
    m_nAlpha = kPanelAlpha;
    if (!m_fadeTimer.isActive())
        m_fadeTimer.start();
}

void CFullscreenVideoControlsDlg::OnFadeTick() {
    // The pointer came back without an enter event (a child took it): stay.
    if (frameGeometry().contains(QCursor::pos())) {
        m_nAlpha = kPanelAlpha;
        SetAlpha(m_nAlpha);
        m_fadeTimer.stop();
        return;
    }
    m_nAlpha -= kFadeStep;
    if (m_nAlpha > 0) {
        SetAlpha(m_nAlpha);
        return;
    }
    SetAlpha(0);
    m_fadeTimer.stop();
    // Posted: the bar is destroyed by it.
    QMetaObject::invokeMethod(&m_mode, [mode = &m_mode] { mode->HidePanels(true, false); }, Qt::QueuedConnection);
}

}  // namespace playerui
