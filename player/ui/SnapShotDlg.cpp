/*
 * Lets the user turn one fetched picture into a snapshot, as a file or on the clipboard.
 * StartSnapshot hands the fetch to the workers and queues the result back to the application
 * object's thread, where ShowSnapshotDialog proposes a name and runs the dialog. The radio buttons
 * hold the choices while the dialog is open: their group ids are the numbers kept in
 * SnapshotSettings, so they also serve as indexes into the tables below. OK runs accept(), which
 * delivers the picture first and commits the choices only when that worked; after a failure the
 * dialog stays open for another try. The caller's stored choices change only after the dialog was
 * accepted.
 */
#include "SnapShotDlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "CommandFailureText.h"
#include "FloatingPanel.h"
#include "RecordingStartTime.h"
#include "ui/MessageBox.h"
#include "ui/FileDialog.h"

namespace playerui {
namespace {

constexpr int kPathWidthDlu = 212, kPathHeightDlu = 14, kBrowseWidthDlu = 17;
// Indexed by the format number, like kFormatFilters: both tables must keep the order of the
// SNAPSHOT_ values, because the button's index is what gets stored and passed on as the format.
constexpr const char* kFormatNames[kSnapshotFormatCount] = {"JPG", "GIF", "PNG", "TIF", "BMP"};
constexpr const char* kFormatFilters[kSnapshotFormatCount] = {
    "JPEG KVZ Snapshot (*.jpg)", "GIF KVZ Snapshot (*.gif)", "PNG KVZ Snapshot (*.png)",
    "TIFF KVZ Snapshot (*.tif)", "Bitmap KVZ Snapshot (*.bmp)"};
constexpr const char* kLocationNames[3] = {"None", "Comments on Top", "Comments on Bottom"};
constexpr const char* kDestinationNames[2] = {"Save to File", "Clipboard"};

// A value out of range becomes the fallback, not the nearest bound: Clamped(7, 5, 0) gives 0, not
// 4. This keeps a bad stored number from indexing past the button arrays.
int Clamped(int value, int count, int fallback) { return value >= 0 && value < count ? value : fallback; }

}  // namespace

// Swaps the ending for the one of the given format, or appends it when there is none. A dot
// followed by one to four letters or digits at the very end counts as an ending, whatever it says.
// SnapshotExtension's text is joined on directly, so it has to bring its own dot.
QString WithSnapshotExtension(const QString& path, int format) {
    const int slash = static_cast<int>(path.lastIndexOf(QLatin1Char('/')));
    static const QRegularExpression extension(QStringLiteral("\\.[A-Za-z0-9]{1,4}$"));
    const QRegularExpressionMatch match = extension.match(path);
    QString stem = path;
    // The dot must come after at least one character of the file name. In "/pics/.jpg" the slash
    // is at 5 and the dot at 6, which is not above 6, so the name is kept whole; "/pics/a.jpg" has
    // its dot at 7 and is cut to "/pics/a".
    if (match.hasMatch() && match.capturedStart() > slash + 1) stem.truncate(match.capturedStart());
    return stem + QString::fromLatin1(SnapshotExtension(format));
}

CSnapShotDlg::CSnapShotDlg(QImage picture, const std::string& proposedName, const SnapshotSettings& choices,
                           const CPlayerSettings& settings, QWidget* parent)
    : QDialog(parent), m_picture(std::move(picture)), m_proposedName(proposedName), m_settings(settings) {
    setWindowTitle(QStringLiteral("Snapshot"));
    auto* top = new QVBoxLayout(this);

    auto* choiceRow = new QHBoxLayout;
    auto* locationBox = new QGroupBox(QStringLiteral("Comments Location"), this);
    auto* locationLayout = new QVBoxLayout(locationBox);
    m_locationGroup = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        m_locations[static_cast<size_t>(i)] = new QRadioButton(QString::fromLatin1(kLocationNames[i]), locationBox);
        // The loop index becomes the group id, so checkedId() later yields the comments location
        // without a lookup; the format and destination groups work the same way.
        m_locationGroup->addButton(m_locations[static_cast<size_t>(i)], i);
        locationLayout->addWidget(m_locations[static_cast<size_t>(i)]);
    }
    auto* formatBox = new QGroupBox(QStringLiteral("Snapshot Format"), this);
    auto* formatLayout = new QGridLayout(formatBox);
    m_formatGroup = new QButtonGroup(this);
    for (int i = 0; i < kSnapshotFormatCount; ++i) {
        m_formats[static_cast<size_t>(i)] = new QRadioButton(QString::fromLatin1(kFormatNames[i]), formatBox);
        m_formatGroup->addButton(m_formats[static_cast<size_t>(i)], i);
        // Fills each column downwards, three to a column: index 3 (TIF) lands in row 0 of the
        // second column.
        formatLayout->addWidget(m_formats[static_cast<size_t>(i)], i % 3, i / 3);
    }
    choiceRow->addWidget(locationBox);
    choiceRow->addWidget(formatBox);
    top->addLayout(choiceRow);

    top->addWidget(new QLabel(QStringLiteral("Comments:"), this));
    m_comment = new QPlainTextEdit(this);
    m_comment->setObjectName(QStringLiteral("comment"));
    top->addWidget(m_comment);

    auto* destinationBox = new QGroupBox(QStringLiteral("Snapshot Destination"), this);
    auto* destinationLayout = new QGridLayout(destinationBox);
    m_destinationGroup = new QButtonGroup(this);
    for (int i = 0; i < 2; ++i) {
        m_destinations[static_cast<size_t>(i)] =
            new QRadioButton(QString::fromLatin1(kDestinationNames[i]), destinationBox);
        m_destinationGroup->addButton(m_destinations[static_cast<size_t>(i)], i);
        destinationLayout->addWidget(m_destinations[static_cast<size_t>(i)], 0, i);
    }
    m_path = new QLineEdit(destinationBox);
    m_path->setObjectName(QStringLiteral("path"));
    // The designed sizes in dialog units: the field holds a proposed name whole.
    m_path->setMinimumSize(PanelDluX(kPathWidthDlu), PanelDluY(kPathHeightDlu));
    m_browse = new QPushButton(QStringLiteral("..."), destinationBox);
    // The designed height gives way to the button's own minimum where the style needs more room.
    m_browse->setFixedSize(PanelDluX(kBrowseWidthDlu), std::max(PanelDluY(kPathHeightDlu), m_browse->minimumSizeHint().height()));
    destinationLayout->addWidget(m_path, 1, 0, 1, 2);
    destinationLayout->addWidget(m_browse, 1, 2);
    top->addWidget(destinationBox);

    auto* buttons = new QHBoxLayout;
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    buttons->addStretch();
    top->addLayout(buttons);

    // Exactly one button per group is checked from here on, so checkedId() does not return -1,
    // which OnBrowse relies on when it indexes the filter table.
    m_formats[static_cast<size_t>(Clamped(choices.format, kSnapshotFormatCount, SNAPSHOT_JPG))]->setChecked(true);
    m_locations[static_cast<size_t>(Clamped(choices.commentsLocation, 3, COMMENTS_NONE))]->setChecked(true);
    m_destinations[static_cast<size_t>(Clamped(choices.destination, 2, DESTINATION_FILE))]->setChecked(true);
    if (!m_proposedName.empty()) m_path->setText(QString::fromStdString(m_proposedName));
    // The path stays usable whatever the stored destination; only a change
    // of destination in this dialog switches it.
    m_comment->setEnabled(choices.commentsLocation != COMMENTS_NONE);

    // idClicked reports clicks by the user, not setChecked(), so the selections made above run
    // none of these handlers.
    connect(m_locationGroup, &QButtonGroup::idClicked, this, [this](int) { UpdateEnabling(); });
    connect(m_destinationGroup, &QButtonGroup::idClicked, this, [this](int) {
        const bool toFile = m_destinationGroup->checkedId() == DESTINATION_FILE;
        m_path->setEnabled(toFile);
        m_browse->setEnabled(toFile);
    });
    connect(m_formatGroup, &QButtonGroup::idClicked, this, [this](int format) { OnFormat(format); });
    connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    // accept is virtual, so this reaches the override below, which may refuse to close the dialog.
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

SnapshotSettings CSnapShotDlg::Choices() const {
    return SnapshotSettings{m_formatGroup->checkedId(), m_locationGroup->checkedId(), m_destinationGroup->checkedId()};
}

void CSnapShotDlg::UpdateEnabling() { m_comment->setEnabled(m_locationGroup->checkedId() != COMMENTS_NONE); }

void CSnapShotDlg::OnFormat(int format) {
    // An empty field stays empty; otherwise it would turn into a bare extension that looks like a
    // name.
    if (!m_path->text().isEmpty()) m_path->setText(WithSnapshotExtension(m_path->text(), format));
}

// Starts from the proposed name on the desktop, with the ending of the format selected now, and
// not from what was typed into the field. Without a proposed name the start is empty. Cancelling
// returns an empty path and leaves the field as it was.
void CSnapShotDlg::OnBrowse() {
    const int format = m_formatGroup->checkedId();
    std::wstring start;
    if (!m_proposedName.empty()) {
        const QString name = WithSnapshotExtension(QString::fromStdString(m_proposedName), format);
        start = (QString::fromStdString(SnapshotDesktopFolder().string()) + QLatin1Char('/') + name).toStdWString();
    }
    // A snapshot never replaces a file (an existing name gets "-N"): asking
    // whether to replace one would promise what the save does not do.
    const std::wstring chosen = ui::GetSaveFileName(nullptr, L"Snapshot File Save", start,
                                                    QString::fromLatin1(kFormatFilters[format]).toStdWString(),
                                                    /*confirmOverwrite=*/false);
    if (!chosen.empty()) m_path->setText(QString::fromStdWString(chosen));
}

// Delivery comes before closing, so a failure is shown while the comment and path are still there
// to correct.
void CSnapShotDlg::accept() {
    SnapshotRequest request;
    request.path = m_path->text().toStdString();
    request.comment = m_comment->toPlainText().toStdString();
    request.choices = Choices();
    m_outcome = DeliverSnapshot(m_picture, request, SnapshotDesktopFolder());
    if (m_outcome.ok && request.choices.destination == DESTINATION_CLIPBOARD) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setImage(m_outcome.composed);
        // setImage() returns no result, so reading the image back is how a refused clipboard is
        // noticed.
        if (clipboard->image().isNull()) {
            m_outcome.ok = false;
            m_outcome.error = "The snapshot could not be put on the clipboard.";
        }
    }
    if (!m_outcome.ok) {
        ui::MessageBox(this, QString::fromStdString(m_outcome.error).toStdWString(), MB_OK | MB_ICONWARNING);
        return;
    }
    CommitSnapshotChoices(m_settings, request, m_outcome);
    // Shown before QDialog::accept() hides this dialog, which is the message's parent.
    TellNameIfNotTheOneChosen();
    QDialog::accept();
}

void CSnapShotDlg::TellNameIfNotTheOneChosen() {
    const std::filesystem::path& chosen = m_outcome.requestedPath;
    const std::filesystem::path& saved = m_outcome.savedPath;
    if (saved.empty() || saved == chosen) return;
    // Otherwise an earlier file under the chosen name would pass for this snapshot.
    std::error_code ec;
    const QString chosenName = QString::fromStdString(chosen.filename().string());
    // symlink_status does not follow links, so a dangling link under the chosen name still counts
    // as existing. With the error code it does not throw: a name too long for the file system
    // yields "not existing" and so the second text.
    const QString why = std::filesystem::exists(std::filesystem::symlink_status(chosen, ec))
                            ? QStringLiteral("\"%1\" already exists there and was left as it was.").arg(chosenName)
                            : QStringLiteral("the name \"%1\" does not fit there.").arg(chosenName);
    // The three values go in with one arg() call, which replaces them in a single pass: a "%2"
    // inside a file name is left alone.
    const QString text = QStringLiteral("The snapshot was saved as \"%1\" in %2: %3")
                             .arg(QString::fromStdString(saved.filename().string()),
                                  QString::fromStdString(saved.parent_path().string()), why);
    ui::MessageBox(this, text.toStdWString(), MB_OK | MB_ICONINFORMATION);
}

bool ShowSnapshotDialog(QWidget* owner, const SnapshotPicture& picture, SnapshotNameInputs nameInputs,
                        const CPlayerSettings& settings, SnapshotSettings& stored) {
    nameInputs.pictureTime = picture.pictureTime;
    if (nameInputs.utcStartFileTime > 0) {
        // The zone's offset is taken at the picture's moment, not at the recording's start, so a
        // picture from after a clock change gets the new offset. Times are in 100 ns units: two
        // hours ahead of UTC gives 72,000,000,000. Without a known start the caller's offset
        // stays.
        const int64_t moment = nameInputs.utcStartFileTime + picture.pictureTime;
        nameInputs.localOffsetAtPicture = LocalFileTime(moment) - moment;
    }
    const std::string proposed = ProposeSnapshotName(nameInputs, stored.format);
    CSnapShotDlg dialog(picture.picture, proposed, stored, settings, owner);
    if (dialog.exec() != QDialog::Accepted) return false;
    stored = dialog.Choices();
    return true;
}

void StartSnapshot(CSnapshotWorkers& workers, QWidget* owner, SnapshotCommand command) {
    QPointer<QWidget> guard(owner);
    // A null guard alone is ambiguous: this tells an owner that has since been destroyed from a
    // call made without one, which still gets its dialog.
    const bool owned = owner != nullptr;
    workers.Start([guard, owned, command = std::move(command)]() mutable {
        // This text stands when there is no fetch function; otherwise the fetch can replace it
        // with its own reason.
        std::wstring why = L"the player has no picture to fetch";
        std::optional<SnapshotPicture> picture = command.fetch ? command.fetch(&why) : std::nullopt;
        QMetaObject::invokeMethod(
            qApp,
            [guard, owned, command = std::move(command), picture = std::move(picture), why = std::move(why)]() {
                // An owner closed meanwhile gets no dialog and no message.
                if (guard || !owned) {
                    if (!picture) {
                        // The user asked for a file or the clipboard: silence would
                        // read as a snapshot saved.
                        ui::MessageBox(guard, SnapshotFetchFailureLine(command.subject, why), MB_OK | MB_ICONWARNING);
                    } else if (command.settings && command.stored) {
                        ShowSnapshotDialog(guard, *picture, command.nameInputs, *command.settings, *command.stored);
                    }
                }
                // Runs on every path, and after a dialog or message has been closed, since both
                // block until then.
                if (command.done) command.done();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace playerui
