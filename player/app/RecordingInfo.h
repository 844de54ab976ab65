// The recording's identity as the side panel and the snapshot name show it:
// the command line's officer, unit and reason when given, else the
// recording header's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "CmdLineArgs.h"
#include "SnapshotName.h"
#include "XMLData3.h"

// Each text is empty-optional when its box keeps what it shows.
struct RecordingInfoTexts {
    std::optional<std::string> cause;    // "recReason"; "Microphone 1"/"Microphone 2" read "ZRT1"/"ZRT2"
    std::optional<std::string> officer;  // "officer", else the header's officer name
    std::optional<std::string> dvrName;  // "unitId", else the header's DVR id
};

RecordingInfoTexts MakeRecordingInfo(const CmdLineArgs& args, const CXMLData3& header);

// A header text field: up to its first NUL, never past the field.
std::string HeaderText(const char (&field)[XMLDATA3_TEXT_SIZE]);

// What the snapshot name is made of, for a picture `pictureTime` into a
// recording that started at `startFileTime`.
SnapshotNameInputs MakeSnapshotNameInputs(const CmdLineArgs& args, const CXMLData3& header, int64_t startFileTime,
                                          int64_t pictureTime);
