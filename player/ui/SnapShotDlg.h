// The snapshot dialog: format, comment and its place, destination and file
// name for the picture that was on screen. The picture reaches the dialog
// as a value; OK composes and delivers it, stores the choices only when
// that worked, and on a failure tells the user and stays open so the
// snapshot is not lost.
#pragma once

#include <QDialog>
#include <QImage>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "PlayerSettings.h"
#include "SnapshotDelivery.h"
#include "SnapshotName.h"
#include "SnapshotPicture.h"
#include "SnapshotWorkers.h"

class QButtonGroup;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace playerui {

constexpr int kSnapshotFormatCount = 5;

class CSnapShotDlg final : public QDialog {
public:
    // `choices` are the stored ones; `proposedName` already carries the
    // stored format's extension (empty: the path field starts empty).
    CSnapShotDlg(QImage picture, const std::string& proposedName, const SnapshotSettings& choices,
                 const CPlayerSettings& settings, QWidget* parent);

    // The choices shown now, and what the last OK delivered.
    SnapshotSettings Choices() const;
    const SnapshotOutcome& Outcome() const { return m_outcome; }

    QLineEdit* PathEdit() const { return m_path; }
    QPlainTextEdit* CommentEdit() const { return m_comment; }
    QPushButton* BrowseButton() const { return m_browse; }
    QPushButton* OkButton() const { return m_ok; }
    QRadioButton* FormatButton(int format) const { return m_formats.at(static_cast<size_t>(format)); }
    QRadioButton* CommentsButton(int location) const { return m_locations.at(static_cast<size_t>(location)); }
    QRadioButton* DestinationButton(int destination) const { return m_destinations.at(static_cast<size_t>(destination)); }

    void accept() override;

private:
    void OnFormat(int format);
    void OnBrowse();
    void UpdateEnabling();
    // After a save under another name than the one chosen: which, and why.
    void TellNameIfNotTheOneChosen();

    QImage m_picture;
    std::string m_proposedName;
    const CPlayerSettings& m_settings;
    SnapshotOutcome m_outcome;

    QLineEdit* m_path = nullptr;
    QPlainTextEdit* m_comment = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_ok = nullptr;
    QButtonGroup* m_formatGroup = nullptr;
    QButtonGroup* m_locationGroup = nullptr;
    QButtonGroup* m_destinationGroup = nullptr;
    std::array<QRadioButton*, kSnapshotFormatCount> m_formats{};
    std::array<QRadioButton*, 3> m_locations{};
    std::array<QRadioButton*, 2> m_destinations{};
};

// The path text with its extension (a dot and one to four letters or
// digits after the last folder separator) replaced by the format's, or the
// format's appended.
QString WithSnapshotExtension(const QString& path, int format);

// The Save Snapshot command on the GUI thread: the picture is fetched on a
// short worker (the filter's call may wait for a frame) and posted back by
// value; then the dialog runs modally over `owner`. A picture that could not
// be fetched is told in a message box naming `subject` (the recording and
// camera) and the reason `fetch` gave. `stored` is updated when a snapshot
// was delivered. `fetch` must stay valid until the worker ends; `done` runs
// on the GUI thread in every case, also when nothing was shown.
struct SnapshotCommand {
    std::function<std::optional<SnapshotPicture>(std::wstring* why)> fetch;
    std::wstring subject;  // CommandSubject: "rec.kvz, camera 2"
    SnapshotNameInputs nameInputs;  // pictureTime is filled from the picture
    std::optional<CPlayerSettings> settings;
    SnapshotSettings* stored = nullptr;
    std::function<void()> done;
};
// The worker runs under `workers`, which the owner keeps until it goes away.
void StartSnapshot(CSnapshotWorkers& workers, QWidget* owner, SnapshotCommand command);

// The dialog for a fetched picture, modal, on the GUI thread; true when a
// snapshot was delivered. Without the recording's start time no name is
// proposed, as it would carry a wrong time.
bool ShowSnapshotDialog(QWidget* owner, const SnapshotPicture& picture, SnapshotNameInputs nameInputs,
                        const CPlayerSettings& settings, SnapshotSettings& stored);

}  // namespace playerui
