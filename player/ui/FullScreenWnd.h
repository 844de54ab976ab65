// Full screen: the video window moves out of the dialog into a frameless
// black popup covering the screen the dialog is on, with the picture fitted
// to the recording's frame shape, and back into the dialog at its old place
// and size. Playback is never touched: only the window moves.
//
// While in full screen, mouse movement over the picture brings up the two
// floating panels (transport bar and metadata panel). They come again only
// after a short pause once they have gone, so the movement that made the
// bar fade does not bring it straight back.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

namespace playerui {

class IFullScreenHost;
class CFullscreenVideoControlsDlg;
class CFullscreenMetadataPanelDlg;

// The popup; its keys leave full screen (Escape) or toggle it (Ctrl+F).
class CFullScreenWnd final : public QWidget {
public:
    CFullScreenWnd(QWidget* owner, std::function<void()> leave);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Closed as a window (Alt+F4, the window manager's close): full screen
    // ends, or the picture would be hidden with it.
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> m_leave;
};

// After the panels went, mouse movement brings them back only after this.
constexpr int kPanelsReshowDelayMs = 500;
// The bar's "Auto Hide Video Controls" box.
constexpr int kAutoHideOn = 1;
constexpr int kAutoHideOff = 2;

class CFullScreenMode final : public QObject {
public:
    explicit CFullScreenMode(IFullScreenHost& host);
    ~CFullScreenMode() override;

    // The Full Screen command: enters with an open recording; leaves always
    // (the recording may have closed under it: an open from it that failed,
    // or one still under way).
    void Toggle();
    // Toggle from an event handler of a window that the toggle may destroy.
    void PostToggle();
    bool InFullScreen() const { return m_popup != nullptr; }

    CFullScreenWnd* Popup() const { return m_popup; }
    CFullscreenVideoControlsDlg* Controls() const;
    CFullscreenMetadataPanelDlg* MetadataPanel() const;

    // Destroys the named panels and starts the pause before they come again.
    void HidePanels(bool controls, bool metadataPanel);
    // The bar's "Show Metadata Panel" box.
    void ShowMetadataPanel(bool show);
    bool MetadataPanelWanted() const { return m_bShowMetadataPanel; }
    bool MetadataAvailable() const;
    int AutoHide() const { return m_nAutoHide; }
    void SetAutoHide(int autoHide) { m_nAutoHide = autoHide; }
    // The picture's rectangle on the screen: the panels stay inside it.
    QRect PictureRect() const;
    // The dialog laid its video window out anew at `normal` (a recording of
    // another frame shape opened): in full screen the picture is fitted to
    // the new shape and goes back to `normal` when full screen ends.
    // False when not in full screen (the dialog places it itself).
    bool TakeDialogVideoRect(const QRect& normal);
    // Where the panels were last left, for the next ones.
    void SetControlsPos(QPoint pos) { m_ptControlsPos = pos; }
    void SetMetadataPanelPos(QPoint pos) { m_ptMetadataPanelPos = pos; }
    // Fills the metadata panel from the latest record (when it exists).
    void UpdateMetadata();
    // The idle pass: the panels' buttons and texts follow the dialog's.
    void OnKickIdle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Enter();
    void Leave();
    void OnMouseMove();
    void CreateMetadataPanel();
    void DestroyControls();
    void DestroyMetadataPanel();

    IFullScreenHost& m_host;
    QPointer<CFullScreenWnd> m_popup;
    QPointer<QWidget> m_videoParent;
    QRect m_rcVideoWnd;
    QPointer<CFullscreenVideoControlsDlg> m_controls;
    QPointer<CFullscreenMetadataPanelDlg> m_metadataPanel;
    QPoint m_ptControlsPos{-1, -1};
    QPoint m_ptMetadataPanelPos{-1, -1};
    QElapsedTimer m_sinceHidden;  // invalid: the panels may show at once
    int m_nAutoHide = kAutoHideOff;
    bool m_bShowMetadataPanel = true;
};

}  // namespace playerui
