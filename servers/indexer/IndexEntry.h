// One entry of the indexer's index: a key box, trace point or AVI chunk.
#pragma once

#include <deque>
#include <memory>

#include "win32/Types.h"

struct INDEX_ENTRY {
    ULONG ulType = 0;       // KVZ box stream id / ".idx" record type, or the AVI index flags
    ULONG ulTimeCTS = 0;    // 90 kHz
    ULONGLONG ullOffset = 0;
    ULONG ulChunkNumber = 0;  // AVI only
    ULONG ulChunkSize = 0;    // AVI only
};

using IndexDeque = std::deque<std::shared_ptr<INDEX_ENTRY>>;
