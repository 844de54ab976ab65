// One entry of the indexer's index: a key box, trace point or AVI chunk.
#pragma once

#include <cstdint>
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

// Whether reading a camera may start at its entry i. An entry a KVZ trace
// point made (type 17 or 18, kept so) marks a key frame only where that key
// frame's own entry follows it at its time; a point marked in the middle of
// a group of pictures has none, and reading from it would begin at pictures
// that cannot be decoded until the next group. The first entry always is a
// start: nothing lies before it.
inline bool IsReadingStart(const IndexDeque& entries, size_t i) {
    auto isTrace = [&](size_t k) { return entries[k]->ulType == 17 || entries[k]->ulType == 18; };
    if (i == 0 || !isTrace(i)) return true;
    // Past the other points marked on the same picture, to its key frame's entry.
    for (size_t k = i + 1; k < entries.size() && entries[k]->ulTimeCTS == entries[i]->ulTimeCTS; ++k)
        if (!isTrace(k)) return true;
    return false;
}
// Entry i, or the nearest before it that reading may start at.
inline size_t ReadingStartAtOrBefore(const IndexDeque& entries, size_t i) {
    while (i > 0 && !IsReadingStart(entries, i)) --i;
    return i;
}
// Whether a camera's entries run over the 32-bit clock's wrap: the latest
// time, followed over the steps forward, lies below the first. The last
// entry alone does not say: it may be a trace point marking a picture shown
// before the key frame listed ahead of it (an open group of pictures), which
// in the first group lies before the first entry without any wrap.
inline bool ClockWrapsOver(const IndexDeque& entries) {
    if (entries.size() < 2) return false;
    const ULONG first = entries.front()->ulTimeCTS;
    ULONG latest = first;
    for (const auto& entry : entries)
        if (static_cast<std::int32_t>(entry->ulTimeCTS - latest) > 0) latest = entry->ulTimeCTS;
    return latest < first;
}
