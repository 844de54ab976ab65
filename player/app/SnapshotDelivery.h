// One snapshot from the chosen options to its destination: the final file
// name, the composed image and the file, or the image for the clipboard.
// The snapshot dialog shows the outcome's error text when it failed and
// stores the dialog's choices only when it succeeded.
#pragma once

#include <QImage>

#include <filesystem>
#include <string>

#include "PlayerSettings.h"

struct SnapshotRequest {
    std::string path;     // as typed or browsed in the dialog, UTF-8
    std::string comment;  // UTF-8
    SnapshotSettings choices;
};

struct SnapshotOutcome {
    bool ok = false;
    std::filesystem::path savedPath;      // the file written (file destination)
    std::filesystem::path requestedPath;  // the name chosen, with the format's extension; taken already
                                          // (or too long) when savedPath differs
    QImage composed;                  // the image saved, or to put on the clipboard
    std::string error;                // what went wrong, for the user
};

// The user's desktop folder (XDG), or the home folder when there is none.
std::filesystem::path SnapshotDesktopFolder();

// Composes the picture with its caption and, for the file destination,
// writes it under a name no existing file has. Needs a QGuiApplication.
SnapshotOutcome DeliverSnapshot(const QImage& picture, const SnapshotRequest& request,
                                const std::filesystem::path& desktopFolder);

// Writes the snapshot choices to the settings when the snapshot succeeded;
// true when they were written.
bool CommitSnapshotChoices(const CPlayerSettings& settings, const SnapshotRequest& request,
                           const SnapshotOutcome& outcome);
