/*
 * Gives the text for an error code by a bounds-checked lookup in a table indexed by the VTT_ERROR
 * value, so the entries must stay in the enum's order.
 */
#include "sidefiles/WebVttError.h"

namespace {

// A text split over two source lines is one entry, joined because no comma stands between its
// halves. Leaving an entry out would still compile, with a null pointer at the end of the table.
constexpr const char* kTexts[kVttErrorCount] = {
    "error allocating object",
    "malformed 'WEBVTT' tag",
    "expected newline",
    "expected whitespace",
    "very long tag-comment",
    "webvtt-cue-id truncated",
    "malformed webvtt-timestamp",
    "expected webvtt-timestamp",
    "missing webvtt-cuetime-separator `-->'",
    "missing whitespace before webvtt-cuesetting",
    "webvtt-cue end-time must have value greater than start-time",
    "unrecognized webvtt-cue-setting",
    "'vertical' cue-setting already used",
    "'vertical' setting must have a value of either 'lr' or 'rl'",
    "'line' cue-setting already used",
    "'line' cue-setting must have a value that is an integer (signed) line number, or percentage (%) from top of video "
    "display",
    "'position' cue-setting already used",
    "'position' cue-setting must be a percentage (%) value representing the position in the direction orthogonal to the "
    "'line' setting",
    "'size' cue-setting already used",
    "'size' cue-setting must have percentage (%) value",
    "'align' cue-setting already used",
    "'align' cue-setting must have a value of either 'start', 'middle', or 'end'",
    "cue-text line contains unescaped timestamp separator '-->'",
    "cue contains cue-id, but is missing cuetimes or cue text",
};

}  // namespace

// Codes -1 and 24 give an empty text, not null, so the result can go straight to a "%s".
const char* VttErrorText(int code) { return code >= 0 && code < kVttErrorCount ? kTexts[code] : ""; }
