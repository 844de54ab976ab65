// The start-up window of a player started on a recording: a picture with a
// progress bar and a one-line status text, shown while the recording opens.
// It lives on the user-interface thread like every other window; other
// threads only raise the application's progress number, which the window
// owner passes on.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <deque>
#include <optional>
#include <string>

class QProgressBar;

namespace playerui {

constexpr int kSplashWidth = 480;
constexpr int kSplashHeight = 270;

class CSplashWnd final : public QWidget {
public:
    // A frameless top-level window owned by `owner`, centred on it when shown.
    explicit CSplashWnd(QWidget* owner);

    // Shows the window without taking the focus; showing a shown splash does nothing.
    void Show();
    void Hide();
    // Moves the bar (0-100; more shows a full bar). A text is queued, and
    // each update shows the oldest queued text, so texts appear in order
    // even when they come faster than updates.
    void SetProgress(int percent, const std::optional<std::wstring>& text = std::nullopt);

    int Position() const;
    QString StatusText() const { return m_status; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // While the player opens its recording the splash is its only window:
    // closing it closes the player.
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* m_owner;
    QPixmap m_picture;
    QProgressBar* m_bar;
    std::deque<QString> m_queue;
    QString m_status;
};

}  // namespace playerui
