// The child window of the main dialog in which the pictures of the open
// recording appear. Until the first recording has opened (and again during
// every later opening) it paints its idle screen: the product title and a
// status line, which while opening reads "Initializing Player" with a
// growing row of dots. Afterwards it paints the newest picture of its video
// surface, which the renderer finds by this window's handle.
//
// Graph events arrive here as window messages and are handled on the
// user-interface thread. Full screen and its floating panels are not part of
// the windowed player: they attach to this class later.
#pragma once

#include <functional>

#include "VideoSurface.h"
#include "ui/MessageWindow.h"

namespace playergraph {
class CFilterGraphManager;
}

namespace playerui {

// The busy animation's timer on this window.
constexpr UINT IDT_BUSY_ANIMATION = 4;
constexpr UINT kBusyAnimationMs = 100;
constexpr int kMaxBusyDots = 10;

// Its handle (Hwnd) is what the graph manager gives the renderer and the graph.
class CVideoWindow : public ui::CMessageWindow {
public:
    explicit CVideoWindow(QWidget* parent);
    ~CVideoWindow() override;

    // The dialog's graph manager (not owned). Its graph must be closed
    // before this window is destroyed: the renderer draws on the surface.
    void SetGraphManager(playergraph::CFilterGraphManager* manager) { m_pGraphManager = manager; }
    // Places the window in the dialog (client coordinates of the parent).
    void SetVideoRect(const QRect& rect);

    // Idle screen, as the dialog's opening steps drive it.
    void SetShowIdleScreen(BOOL show);
    BOOL ShowIdleScreen() const { return m_bShowIdleScreen; }
    void SetShowTitle(BOOL show);
    // The opening begins: idle screen with the busy line, dots from none
    // (the animation keeps running when it already does).
    void StartBusyAnimation();
    // The opening ended: the animation stops and the idle screen goes.
    void StopBusyAnimation();
    // The next opening centres the busy line afresh.
    void ResetStatusTextX() { m_nStatusTextX = 0; }
    int DotCount() const { return m_nDotCount; }
    // The recording shown so far is gone: its pictures, on screen or still
    // on their way, are dropped, and the window shows its empty background
    // until the next recording's first picture. An opening begins with this;
    // the dialog repeats it once the old graph is closed, which may present
    // until then.
    void ForgetPicture();

    // Message handlers (WM_GRAPH_NOTIFY, WM_TIMER). A graph event is queued:
    // the graph manager handles it here, on the user-interface thread. A
    // timer tick moves the busy dots.
    LRESULT OnGraphNotify(WPARAM wParam, LPARAM lParam);
    LRESULT OnTimer(WPARAM wParam, LPARAM lParam);

    CVideoSurface& Surface() { return m_surface; }
    // Runs `done` once, on this thread, after the first picture was painted.
    void OnFirstPicture(std::function<void()> done) { m_firstPicture = std::move(done); }
    // Pictures painted so far and the stream time of the one shown now.
    long PaintedPictureCount() const { return m_paintedCount; }
    REFERENCE_TIME ShownPictureTime() const { return m_shown.start; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PaintIdleScreen(QPainter& painter);
    void PaintPicture(QPainter& painter);

    playergraph::CFilterGraphManager* m_pGraphManager = nullptr;
    CVideoSurface m_surface;
    CVideoSurface::Picture m_shown;  // the picture on screen, user-interface thread only
    long m_paintedCount = 0;
    std::function<void()> m_firstPicture;

    BOOL m_bShowIdleScreen = TRUE;
    BOOL m_bOpening = FALSE;
    BOOL m_bShowTitle = TRUE;
    int m_nDotCount = 0;
    int m_nStatusTextX = 0;
};

}  // namespace playerui
