// The about box: the version and build time line, a short second line, the
// logo of the screen's DPI centred, and OK.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

namespace playerui {

class CAboutDlg final : public QDialog {
public:
    // version: "Brevant Player a.b.c.d - <build date, time>".
    CAboutDlg(const QString& version, QWidget* parent);
    QLabel* VersionLabel() const { return m_version; }
    QLabel* SecondLine() const { return m_second; }
    QLabel* Logo() const { return m_logo; }

private:
    QLabel* m_version;
    QLabel* m_second;
    QLabel* m_logo;
};

}  // namespace playerui
