// Message boxes as the user sees them.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/MessageBox.h"

namespace {

TEST(MessageBoxTest, ShowsTheProgramCaptionAndLogsItsText) {
    std::vector<std::wstring> logged;
    ui::SetMessageBoxLogSink([&](const std::wstring& text) { logged.push_back(text); });
    QString title, text;
    // The box is modal, so ui::MessageBox returns only once it is closed; the timer, armed
    // beforehand, fires inside the box's own event loop, reads what it shows and clicks Cancel to
    // end the call.
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(nullptr, box);
        title = box->windowTitle();
        text = box->text();
        box->button(QMessageBox::Cancel)->click();
    });
    EXPECT_EQ(IDCANCEL, ui::MessageBox(nullptr, L"Line one\nLine two", MB_OKCANCEL | MB_ICONWARNING));
    // The sink holds a reference to the local vector, so it is removed before that vector goes
    // away.
    ui::SetMessageBoxLogSink(nullptr);
    EXPECT_EQ("Brevant Player", title.toStdString());
    EXPECT_EQ("Line one\nLine two", text.toStdString());
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(L"Line one\nLine two", logged[0]);
}

}  // namespace
