// The player's private window messages and dialog timers that carry the
// graph manager's events (PlaybackEvents.h). Values are WM_USER-relative and
// shared with the main dialog, which handles them.
#pragma once

#include "win32/Types.h"

namespace playergraph {

constexpr UINT kWmUser = 0x0400;
constexpr UINT WM_STREAM_DETECTED = kWmUser + 1;
constexpr UINT WM_STREAM_PLAYING = kWmUser + 2;
constexpr UINT WM_METADATA_UPDATE = kWmUser + 3;
constexpr UINT WM_INDEX_COMPLETE = kWmUser + 4;
constexpr UINT WM_PLAYBACK_COMPLETE = kWmUser + 5;
constexpr UINT WM_GRAPH_STATE_CHANGED = kWmUser + 7;
constexpr UINT WM_URL_OPENED = kWmUser + 8;
constexpr UINT WM_GPS_UPDATE = kWmUser + 12;
constexpr UINT WM_GRAPH_NOTIFY = kWmUser + 13;
constexpr UINT WM_GRAPH_DISPLAY_CHANGED = kWmUser + 14;
constexpr UINT WM_FILE_CHANGED = kWmUser + 25;
// wParam: the damaged frames the splitter skipped so far in this recording.
constexpr UINT WM_DAMAGED_FRAMES = kWmUser + 35;
// wParam: the pictures a camera's decoder was given and could decode none of;
// lParam: the camera (0 or 1), -1 when not known.
constexpr UINT WM_PICTURES_UNDECODABLE = kWmUser + 36;
// Playback stopped on a read failure or a download that ended short; the
// graph is paused on its last picture and PlaybackFailure() says what and
// when. Posted once per open.
constexpr UINT WM_PLAYBACK_FAILED = kWmUser + 26;
// lParam: the time to show, -1 for the manager's current time.
constexpr UINT WM_UPDATE_TIME_DISPLAY = kWmUser + 30;
constexpr UINT WM_UPDATE_AVAILABLE_TIME = kWmUser + 31;
// wParam, lParam: the previous and the new video mode.
constexpr UINT WM_VIDEO_MODE_CHANGED = kWmUser + 41;
// wParam: the build's progress in percent.
constexpr UINT WM_OPEN_PROGRESS = kWmUser + 42;
constexpr UINT WM_METADATA_RESET = kWmUser + 43;
constexpr UINT WM_FILE_MARKS_CHANGED = kWmUser + 44;

// Dialog timers: the time display (four times a second) and the available
// time of a recording still downloading (twice a second).
constexpr UINT IDT_POSITION_UPDATE = 1;
constexpr UINT kPositionUpdateMs = 250;
constexpr UINT IDT_AVAILABLE_UPDATE = 5;
constexpr UINT kAvailableUpdateMs = 500;

}  // namespace playergraph
