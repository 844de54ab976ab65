/*
 * Takes a snapshot request through naming, caption check, composing and delivery, and reports each
 * failure as a sentence in the outcome. DeliverSnapshot checks the input, then either returns the
 * composed image for the clipboard or lets SaveToFile encode and write it. CommitSnapshotChoices
 * comes afterwards, with the outcome of that delivery. The caption holds the file's name, so the
 * name must be settled before the image can be made.
 */
#include "SnapshotDelivery.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "SnapshotImage.h"
#include "SnapshotName.h"
#include "SnapshotWriter.h"
#include "log/FILELog.h"
#include "win32/Strings.h"

namespace {

// A name taken between the search and the write is searched again.
constexpr int kMaxWriteAttempts = 5;

SnapshotOutcome Failed(const char* what, const std::string& detail = {}) {
    SnapshotOutcome outcome;
    outcome.error = what;
    outcome.error += detail;
    return outcome;
}

// Nothing the user wrote may be cut off the picture without a word.
SnapshotOutcome CaptionTooLong(int width) {
    return Failed("The file name and the comment do not fit in the caption band of the snapshot (",
                  std::to_string(width) + " x " + std::to_string(kCaptionBandHeight) +
                      " pixels) and would be cut off: shorten the comment (or choose None to leave it out) or the "
                      "file name.");
}

// The whole sequence is repeated on each attempt because the picture carries its own file name:
// when another name has to be used, the caption must be measured, drawn and encoded again, or the
// image would show a name the file does not have.
SnapshotOutcome SaveToFile(const QImage& picture, const SnapshotRequest& request,
                           const std::filesystem::path& finalPath) {
    std::string error;
    for (int attempt = 0; attempt < kMaxWriteAttempts; ++attempt) {
        const std::optional<std::filesystem::path> path = UniqueSnapshotPath(finalPath);
        if (!path) return Failed("No free file name was found for ", finalPath.string());
        // Checked with the name actually found, since it may be longer than the one requested and
        // no longer fit.
        if (!CaptionFits(picture.width(), path->filename().string(), request.comment, request.choices.commentsLocation))
            return CaptionTooLong(picture.width());
        QImage composed = ComposeSnapshot(picture, path->filename().string(), request.comment,
                                          request.choices.commentsLocation);
        const std::optional<QByteArray> bytes = EncodeSnapshot(composed, request.choices.format, error);
        if (!bytes) return Failed("The snapshot could not be encoded: ", error);
        bool exists = false;
        if (WriteNewFile(*path, *bytes, error, exists)) {
            SnapshotOutcome outcome;
            outcome.ok = true;
            outcome.savedPath = *path;
            // Kept beside savedPath so the caller can tell that the file got another name than the
            // one asked for.
            outcome.requestedPath = finalPath;
            outcome.composed = std::move(composed);
            return outcome;
        }
        // Only a name that was taken meanwhile is worth another search. Any other write error ends
        // the attempt at once.
        if (!exists) return Failed("The snapshot could not be saved: ", error);
    }
    // Reached when all five attempts lost their name to another file; the text is that of the last
    // one.
    return Failed("The snapshot could not be saved: ", error);
}

}  // namespace

std::filesystem::path SnapshotDesktopFolder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Qt can name a desktop location that does not exist, so the folder itself is checked before
    // it is used.
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir()) return desktop.toStdString();
    return QDir::homePath().toStdString();
}

SnapshotOutcome DeliverSnapshot(const QImage& picture, const SnapshotRequest& request,
                                const std::filesystem::path& desktopFolder) {
    if (picture.isNull()) return Failed("There is no picture to save.");
    // Only the file destination needs a typed name; a clipboard image may go without one.
    if (request.choices.destination == DESTINATION_FILE && TypedSnapshotFileName(request.path).empty()) {
        return Failed("Please enter a file name for the snapshot.");
    }
    const std::filesystem::path finalPath = FinalSnapshotPath(request.path, request.choices.format, desktopFolder);
    if (request.choices.destination == DESTINATION_CLIPBOARD) {
        // The emptiness of the typed name is tested, not that of finalPath, so that without a
        // typed name the caption's first line stays blank.
        const std::string name =
            TypedSnapshotFileName(request.path).empty() ? std::string() : finalPath.filename().string();
        if (!CaptionFits(picture.width(), name, request.comment, request.choices.commentsLocation))
            return CaptionTooLong(picture.width());
        SnapshotOutcome outcome;
        // savedPath and requestedPath stay empty, as no file is written for the clipboard.
        outcome.ok = true;
        outcome.composed = ComposeSnapshot(picture, name, request.comment, request.choices.commentsLocation);
        return outcome;
    }
    return SaveToFile(picture, request, finalPath);
}

bool CommitSnapshotChoices(const CPlayerSettings& settings, const SnapshotRequest& request,
                           const SnapshotOutcome& outcome) {
    // A failed snapshot leaves the stored choices as they were.
    if (!outcome.ok) return false;
    if (!settings.SaveSnapshot(request.choices)) {
        FILE_LOG(LOG_WARNING) << "CKVZPlayerDlg::OnImageSaveSnapshot() - snapshot choices not saved: "
                              << WideToUtf8(settings.LastFailure());
    }
    return true;
}
