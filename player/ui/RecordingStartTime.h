// The recording's start time and the start/end date texts of the main
// window, computed without a window: where the start comes from (the
// launcher's "startTime" option, else the recording's header), the date
// parsing and formatting helpers, and the two texts shown for a recording.
#pragma once

#include <optional>
#include <string>

#include "VideoMode.h"
#include "win32/Types.h"

namespace playerui {

// A text of the form "YYYY-MM-DD hh:mm:ss" (characters at fixed places; the
// separators are not checked) read as UTC into a file time (100 ns since
// 1601). Texts of 13 characters or fewer are refused; fields that lie past
// the end of a shorter text count as 0. An impossible date or time (month
// 13, 30 February, hour 24) is refused.
bool ParseDateTime(const std::string& text, REFERENCE_TIME* fileTime);

// "?" matches any one character, "*" any run, everything else itself.
bool WildcardMatch(const std::wstring& pattern, const std::wstring& text);

// "YYYY-MM-DD hh:mm:ss" of a file time, without any zone change.
std::wstring FormatDateTime(REFERENCE_TIME fileTime);

// The computer's local time, as a file time, of a moment given in UTC: the
// zone's offset at that moment, daylight saving included. The UTC time
// itself when the zone cannot be read.
REFERENCE_TIME LocalFileTime(REFERENCE_TIME utcFileTime);

// A header date text in one of the forms "YYYY-MM-DD hh:mm:ss",
// "YYYY-MM-DD hh:mm", "MM/DD/YYYY hh:mm" or 14 characters YYYYMMDDhhmmss,
// read as UTC into a file time. Nothing for a text of another form or an
// impossible date.
std::optional<REFERENCE_TIME> ParseHeaderDateTime(const std::wstring& text);
// The same, shown in the computer's zone as "YYYY-MM-DD hh:mm:ss".
std::optional<std::wstring> FormatLocalDateTime(const std::wstring& text);

// The 14-digit header text of a non-KVZ recording with its separators put
// in: "YYYY-MM-DD hh:mm:ss". Nothing for a text too short to hold the
// places the separators go.
std::optional<std::string> InsertDateSeparators(const std::string& digits);

// Where the start of the open recording came from, and its texts.
struct RecordingStartTime {
    bool fromCommandLine = false;
    bool fromMetadata = false;
    REFERENCE_TIME startTime = 0;  // UTC file time; 0 until one was parsed
    // A KVZ header's start is UTC and shown in the computer's zone; startTime
    // holds it as shown, utcStart as written. Each clock time of the
    // recording is converted on its own, so one that runs across a change
    // of the clocks shows the hour as it was after the change.
    bool shownInLocalZone = false;
    REFERENCE_TIME utcStart = 0;
    std::string startText;         // the "startTime" option as given
    std::string headerStart;       // the header's start text
    std::string startTextOther;    // the header's start, separated, for non-KVZ recordings
};

// After a successful open: the start from the "startTime" option when it
// parses, else from the header's start text (`mode` decides its form).
// `previous` keeps what the step does not replace, as the dialog kept its
// members from the last recording.
RecordingStartTime ResolveStartTime(const RecordingStartTime& previous, const std::string& startOption,
                                    const std::string& headerStart, VIDEO_MODE mode);

struct DateTexts {
    std::wstring start;
    std::optional<std::wstring> end;  // nothing: no end is known, the text is empty
    // What the clock of the time display counts from and never runs past
    // (start plus the rounded duration, when that is known), and whether
    // these are UTC to be shown in the computer's zone.
    REFERENCE_TIME clockStart = 0;
    REFERENCE_TIME clockEnd = 0;
    bool clockInLocalZone = false;
};

// The start and end texts for an open recording. Without a known start the
// start reads "00:00:00" and the end shows only its time of day.
DateTexts ComputeDateTexts(const RecordingStartTime& start, VIDEO_MODE mode, REFERENCE_TIME roundedDuration,
                           const std::string& endOption, const std::string& headerStop);

}  // namespace playerui
