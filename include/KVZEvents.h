// Private graph events shared by the filters and the player. The parameters
// of each event are described beside it; pointer parameters point into the
// raising filter and stay valid while the graph exists.
#pragma once

#include "dshow/EventCodes.h"

// (stream index, pointer to the stream's first time as LONGLONG, or -1)
constexpr LONG EC_STREAM_DETECTED = EC_USER + 1;
// (stream index, pointer to LONGLONG time)
constexpr LONG EC_STREAM_PLAYING = EC_USER + 2;
// (low 32 bits of the record's time, high 32 bits)
constexpr LONG EC_METADATA_UPDATE = EC_USER + 3;
// (1 when the index is usable, 0 otherwise; 0)
constexpr LONG EC_INDEX_COMPLETE = EC_USER + 4;
// (0, 0)
constexpr LONG EC_MEDIA_TIME_SET = EC_USER + 5;
// (file index, pointer to LONGLONG time)
constexpr LONG EC_FILE_CHANGED = EC_USER + 6;
// (damaged frames skipped so far in this recording, 0): raised by the
// splitter for each newly skipped frame
constexpr LONG EC_DAMAGED_FRAMES = EC_USER + 7;
// (0, 0): the picture shown has no record of its own (the recording's
// records are missing around it): the record told before is not its
constexpr LONG EC_METADATA_NONE = EC_USER + 8;
