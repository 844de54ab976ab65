#include "BoxFinder.h"

#include "kvz/KvzBoxReader.h"

FoundBox FindNextBox(const BYTE* buffer, LONG length) {
    FoundBox box;
    if (length <= 0) return box;
    // Every position fits a LONG: the block is never longer than `length`.
    const kvz::FoundBox found = kvz::FindBox(buffer, static_cast<size_t>(length));
    box.consumed = static_cast<LONG>(found.consumed);
    if (!found.found) return box;
    box.found = true;
    box.offset = static_cast<LONG>(found.offset);
    box.size = found.header.size;
    box.streamId = found.header.streamId;
    box.flags = found.header.flags;
    box.time = found.header.time;
    return box;
}
