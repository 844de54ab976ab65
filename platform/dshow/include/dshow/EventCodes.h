// Graph event codes with their published numbers. Filters raise them through
// IMediaEventSink::Notify; private codes start at EC_USER.
#pragma once

#include "win32/Types.h"

constexpr LONG EC_COMPLETE = 0x01;
constexpr LONG EC_USERABORT = 0x02;
constexpr LONG EC_ERRORABORT = 0x03;
constexpr LONG EC_TIME = 0x04;
constexpr LONG EC_REPAINT = 0x05;
constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
constexpr LONG EC_PALETTE_CHANGED = 0x09;
constexpr LONG EC_VIDEO_SIZE_CHANGED = 0x0A;
constexpr LONG EC_QUALITY_CHANGE = 0x0B;
constexpr LONG EC_SHUTTING_DOWN = 0x0C;
constexpr LONG EC_CLOCK_CHANGED = 0x0D;
constexpr LONG EC_PAUSED = 0x0E;
constexpr LONG EC_OPENING_FILE = 0x10;
// (0,0) buffering started, (1,1) buffering complete, (1,0) buffering ended short.
constexpr LONG EC_BUFFERING_DATA = 0x11;
constexpr LONG EC_FULLSCREEN_LOST = 0x12;
constexpr LONG EC_ACTIVATE = 0x13;
constexpr LONG EC_NEED_RESTART = 0x14;
constexpr LONG EC_WINDOW_DESTROYED = 0x15;
constexpr LONG EC_DISPLAY_CHANGED = 0x16;
constexpr LONG EC_STARVATION = 0x17;
constexpr LONG EC_STREAM_CONTROL_STOPPED = 0x1A;
constexpr LONG EC_STREAM_CONTROL_STARTED = 0x1B;
constexpr LONG EC_END_OF_SEGMENT = 0x1C;
constexpr LONG EC_SEGMENT_STARTED = 0x1D;
constexpr LONG EC_LENGTH_CHANGED = 0x1E;
constexpr LONG EC_DEVICE_LOST = 0x1F;
constexpr LONG EC_STEP_COMPLETE = 0x24;
constexpr LONG EC_STATE_CHANGE = 0x32;
constexpr LONG EC_GRAPH_CHANGED = 0x50;
constexpr LONG EC_CLOCK_UNSET = 0x51;

constexpr LONG EC_USER = 0x8000;

// Private codes of this platform's own filters, far above those the player's
// libraries number from EC_USER + 1.
// (pictures newly lost, 0): the video decoder could not decode pictures it
// was given (damaged data), or gave them out only by patching over damage in
// their data; each picture is told once, however often it is decoded again.
constexpr LONG EC_VIDEO_PICTURES_LOST = EC_USER + 0x100;
// (frames newly lost, 0): the audio decoder could not decode sound frames it
// was given (damaged data) and skipped them; each frame is told once.
constexpr LONG EC_SOUND_FRAMES_LOST = EC_USER + 0x101;
// (pictures given, the decoder's IBaseFilter*, to be compared only): the video
// decoder was given that many pictures since it began or was flushed and
// could decode none of them; told once per connection.
constexpr LONG EC_VIDEO_UNDECODABLE = EC_USER + 0x102;
