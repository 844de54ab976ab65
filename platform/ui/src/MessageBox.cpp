/*
 * Shows a modal message box and reports the answer as IDOK or IDCANCEL. Two process-wide hooks
 * come first: the sink receives the text, and a responder, when set, answers in place of the
 * dialog. One mutex guards both hooks.
 */
#include "ui/MessageBox.h"

#include <QMessageBox>

#include <mutex>

namespace ui {
namespace {

std::mutex g_lock;
std::function<void(const std::wstring&)> g_logSink;
std::function<int(const std::wstring&, UINT)> g_responder;

}  // namespace

void SetMessageBoxLogSink(std::function<void(const std::wstring&)> sink) {
    std::lock_guard lock(g_lock);
    g_logSink = std::move(sink);
}

void SetMessageBoxResponder(std::function<int(const std::wstring&, UINT)> responder) {
    std::lock_guard lock(g_lock);
    g_responder = std::move(responder);
}

int MessageBox(QWidget* owner, const std::wstring& text, UINT type) {
    std::function<void(const std::wstring&)> sink;
    std::function<int(const std::wstring&, UINT)> responder;
    {
        // Copied under the lock but called after it is released, so a hook may itself call
        // MessageBox or a setter without deadlock.
        std::lock_guard lock(g_lock);
        sink = g_logSink;
        responder = g_responder;
    }
    if (sink)
        sink(text);
    if (responder)
        return responder(text, type);

    // The low four bits choose the buttons and the higher ones the icon and modality: 0x31 & 0x0F
    // gives 1, OK and Cancel.
    const bool okCancel = (type & 0x0F) == MB_OKCANCEL;
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromWCharArray(kMessageBoxCaption));
    box.setText(QString::fromStdWString(text));
    if (type & MB_ICONWARNING)
        box.setIcon(QMessageBox::Warning);
    else if (type & MB_ICONINFORMATION)
        box.setIcon(QMessageBox::Information);
    box.setStandardButtons(okCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    if (type & MB_SYSTEMMODAL)
        box.setWindowModality(Qt::ApplicationModal);
    const int answer = box.exec();
    return answer == QMessageBox::Cancel ? IDCANCEL : IDOK;
}

}  // namespace ui
