/*
 * Shows Qt's file dialogs to callers that use wide strings: texts are converted to QString, the
 * call blocks until the user is done, and a cancelled dialog comes back as an empty string.
 */
#include "ui/FileDialog.h"

#include <QFileDialog>

namespace ui {

std::wstring GetOpenFileName(QWidget* owner, const std::wstring& title, const std::wstring& filter) {
    const QString name = QFileDialog::getOpenFileName(owner, QString::fromStdWString(title), QString(),
                                                      QString::fromStdWString(filter));
    return name.toStdWString();
}

std::wstring GetSaveFileName(QWidget* owner, const std::wstring& title, const std::wstring& startPath,
                             const std::wstring& filter, bool confirmOverwrite) {
    // Qt asks before replacing an existing file by default, so an option is set only to suppress
    // that question.
    const QFileDialog::Options options =
        confirmOverwrite ? QFileDialog::Options() : QFileDialog::Options(QFileDialog::DontConfirmOverwrite);
    const QString name = QFileDialog::getSaveFileName(owner, QString::fromStdWString(title),
                                                      QString::fromStdWString(startPath),
                                                      QString::fromStdWString(filter), nullptr, options);
    return name.toStdWString();
}

}  // namespace ui
