/*
 * Runs full screen by moving the host's video window into a black popup and back, and creates and
 * destroys the floating panels over it. Event filters on the dialog and the video window supply
 * closing, double clicks and mouse movement; the popup supplies its keys and its own closing.
 * Whether full screen is on is decided solely by the popup pointer. The video window has to be
 * back under its old parent before the popup is deleted, since a QWidget deletes its children.
 */
#include "FullScreenWnd.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "FullScreenGeometry.h"
#include "FullScreenHost.h"
#include "FullscreenMetadataPanelDlg.h"
#include "FullscreenVideoControlsDlg.h"
#include "PlayerSliderCtrl.h"
#include "VideoMode.h"
#include "log/FILELog.h"

namespace playerui {

CFullScreenWnd::CFullScreenWnd(QWidget* owner, std::function<void()> leave)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_leave(std::move(leave)) {
    setObjectName(QStringLiteral("Full Screen Window"));
    setWindowTitle(QStringLiteral("Full Screen Window"));
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
}

// Modifiers must match exactly, so Shift+Escape or Ctrl+Shift+F goes on to the base class.
void CFullScreenWnd::keyPressEvent(QKeyEvent* event) {
    const bool escape = event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
    const bool ctrlF = event->key() == Qt::Key_F && event->modifiers() == Qt::ControlModifier;
    if (escape || ctrlF) {
        m_leave();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The leave callback only queues a toggle, so the popup is still set when that toggle runs and it
// takes the leaving branch. Accepting the close in the meantime just hides the popup.
void CFullScreenWnd::closeEvent(QCloseEvent* event) {
    m_leave();
    QWidget::closeEvent(event);
}

CFullScreenMode::CFullScreenMode(IFullScreenHost& host) : m_host(host) {
    if (QWidget* video = m_host.VideoWindow())
        video->installEventFilter(this);
    // Closing the dialog ends full screen first, so no popup outlives it on screen.
    if (QWidget* dialog = m_host.DialogWindow())
        dialog->installEventFilter(this);
}

CFullScreenMode::~CFullScreenMode() {
    // The dialog is going: the video window must be its child again before
    // the popup goes, or the popup would take it along.
    DestroyControls();
    DestroyMetadataPanel();
    if (m_popup) {
        if (QWidget* video = m_host.VideoWindow(); video && m_videoParent)
            video->setParent(m_videoParent);
        // Deleted at once rather than through deleteLater, as nothing of the popup may outlast
        // this object, which its leave callback points to.
        delete m_popup.data();
    }
}

CFullscreenVideoControlsDlg* CFullScreenMode::Controls() const { return m_controls.data(); }

CFullscreenMetadataPanelDlg* CFullScreenMode::MetadataPanel() const { return m_metadataPanel.data(); }

void CFullScreenMode::Toggle() {
    if (InFullScreen())
        Leave();
    else if (m_host.RecordingOpen())
        Enter();
}

// The queued call runs from the event loop after the current handler has returned. With this
// object as its context, it is dropped if the object is destroyed first. Two posts before the loop
// runs toggle twice.
void CFullScreenMode::PostToggle() { QMetaObject::invokeMethod(this, [this] { Toggle(); }, Qt::QueuedConnection); }

void CFullScreenMode::Enter() {
    QWidget* dialog = m_host.DialogWindow();
    QWidget* video = m_host.VideoWindow();
    if (!dialog || !video)
        return;
    // The screen the dialog is on, wherever it lies among the monitors.
    QScreen* screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        FILE_LOG(LOG_WARNING) << "CKVZPlayerDlg::OnFullScreen() - no screen information, full screen not entered";
        return;
    }
    const QRect area = screen->geometry();
    // Geometry and parent are saved before setParent, because the rectangle is relative to the old
    // parent and Leave puts both back.
    m_rcVideoWnd = video->geometry();
    m_videoParent = video->parentWidget();

    m_popup = new CFullScreenWnd(dialog, [this] { PostToggle(); });
    m_popup->setGeometry(area);
    video->setParent(m_popup);
    video->setGeometry(FullScreenVideoRect(m_host.SizeClass(), area.size()));
    // Without tracking, Qt sends moves only while a button is held, and plain movement would never
    // bring up the panels.
    video->setMouseTracking(true);
    // setParent hides a widget, so it has to be shown again here and likewise in Leave.
    video->show();
    m_popup->showFullScreen();
    m_popup->activateWindow();
    m_popup->setFocus();
    // The first movement over the picture shows the panels at once.
    m_sinceHidden.invalidate();
}

void CFullScreenMode::Leave() {
    QWidget* video = m_host.VideoWindow();
    if (video && m_videoParent) {
        // First the video window goes home, then the panels and the popup go. Reparenting also
        // drops its place in the stacking order, hence the raise over its siblings.
        video->setParent(m_videoParent);
        video->setMouseTracking(false);
        video->setGeometry(m_rcVideoWnd);
        video->show();
        video->raise();
    }
    DestroyControls();
    DestroyMetadataPanel();
    if (m_popup) {
        m_popup->hide();
        // Deletion is deferred so that events in progress can finish, but the pointer is cleared
        // at once and InFullScreen is false from here on.
        m_popup->deleteLater();
        m_popup = nullptr;
    }
    if (QWidget* dialog = m_host.DialogWindow())
        dialog->activateWindow();
}

bool CFullScreenMode::TakeDialogVideoRect(const QRect& normal) {
    if (!InFullScreen())
        return false;
    // Replaces the rectangle saved by Enter, so Leave restores the new layout and not the old one.
    m_rcVideoWnd = normal;
    if (QWidget* video = m_host.VideoWindow())
        video->setGeometry(FullScreenVideoRect(m_host.SizeClass(), m_popup->size()));
    return true;
}

bool CFullScreenMode::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_host.DialogWindow()) {
        // Leaves directly instead of posting, so the picture is back in the dialog before the
        // dialog handles its own close. The event is passed on either way.
        if (event->type() == QEvent::Close && InFullScreen())
            Leave();
        return false;
    }
    if (watched != m_host.VideoWindow())
        return false;
    // Works in both states: in the dialog a double click enters full screen, in the popup it
    // leaves. The event is consumed, while mouse moves are passed on to the video window.
    if (event->type() == QEvent::MouseButtonDblClick) {
        PostToggle();
        return true;
    }
    if (event->type() == QEvent::MouseMove && InFullScreen())
        OnMouseMove();
    return false;
}

QRect CFullScreenMode::PictureRect() const {
    QWidget* video = m_host.VideoWindow();
    if (!video)
        return QRect();
    // In screen coordinates, as the panels are top-level windows placed in those.
    return QRect(video->mapToGlobal(QPoint(0, 0)), video->size());
}

bool CFullScreenMode::MetadataAvailable() const { return ContainerOf(m_host.VideoMode()) == Container::Kvz; }

void CFullScreenMode::OnMouseMove() {
    // An invalid timer lets the panels show at once. After a hide, movement at exactly 500 ms is
    // still ignored and at 501 ms it counts.
    if (m_sinceHidden.isValid() && m_sinceHidden.elapsed() <= kPanelsReshowDelayMs)
        return;
    if (!m_controls)
        m_controls = new CFullscreenVideoControlsDlg(m_host, *this, m_popup, m_ptControlsPos);
    // The bar is made first because the metadata panel's first place is worked out from the bar's
    // top edge.
    if (m_bShowMetadataPanel && MetadataAvailable() && !m_metadataPanel)
        CreateMetadataPanel();
}

void CFullScreenMode::CreateMetadataPanel() {
    // With no bar up, the picture's bottom stands in for the bar's top, and the panel is centred
    // over the full height.
    const int barTop = m_controls ? m_controls->geometry().top() : PictureRect().bottom();
    m_metadataPanel = new CFullscreenMetadataPanelDlg(m_host, *this, m_popup, m_ptMetadataPanelPos, barTop);
    UpdateMetadata();
}

void CFullScreenMode::HidePanels(bool controls, bool metadataPanel) {
    // The pause starts only if a named panel really exists. Repeated calls with nothing to hide
    // would otherwise keep restarting it and hold the panels back.
    const bool counts = (controls && m_controls) || (metadataPanel && m_metadataPanel);
    if (!counts)
        return;
    if (controls)
        DestroyControls();
    if (metadataPanel)
        DestroyMetadataPanel();
    m_sinceHidden.start();
}

void CFullScreenMode::ShowMetadataPanel(bool show) {
    // The wish is kept even when the recording has no metadata, so a later one that has it gets
    // the panel on the next mouse movement. Turning it on here skips the reshow pause, and turning
    // it off does not start one.
    m_bShowMetadataPanel = show;
    if (show && MetadataAvailable()) {
        if (!m_metadataPanel && InFullScreen())
            CreateMetadataPanel();
        return;
    }
    DestroyMetadataPanel();
}

void CFullScreenMode::DestroyControls() {
    if (m_controls) {
        // A thumb held as the bar goes gets no release: the dialog would
        // keep its own thumb still for good, waiting for the drag to end.
        if (m_controls->SeekSlider()->Tracking())
            m_host.SliderTracking(false);
        // Hidden now and deleted later, so a call that comes from the panel's own handler can
        // still return into it. Clearing the pointer lets the next movement create a fresh bar.
        m_controls->hide();
        m_controls->deleteLater();
        m_controls = nullptr;
    }
}

void CFullScreenMode::DestroyMetadataPanel() {
    if (m_metadataPanel) {
        m_metadataPanel->hide();
        m_metadataPanel->deleteLater();
        m_metadataPanel = nullptr;
    }
}

void CFullScreenMode::UpdateMetadata() {
    if (m_metadataPanel)
        m_metadataPanel->UpdateValues();
}

void CFullScreenMode::OnKickIdle() {
    // A recording without per-frame metadata opened from full screen: the
    // last one's panel has nothing of this one to show.
    if (m_metadataPanel && !MetadataAvailable())
        DestroyMetadataPanel();
    if (m_controls)
        m_controls->OnKickIdle();
    if (m_metadataPanel)
        m_metadataPanel->OnKickIdle();
}

}  // namespace playerui
