#include "BoxFinder.h"

#include <cstring>

namespace {

ULONG ReadBe32(const BYTE* p) {
    return (ULONG{p[0]} << 24) | (ULONG{p[1]} << 16) | (ULONG{p[2]} << 8) | ULONG{p[3]};
}

// A size below the header's own can never be a box: accepting it would make a
// scan consume nothing and loop forever, so it counts as damage.
bool IsBoxHeader(const BYTE* p) {
    if (std::memcmp(p + 4, "qbox", 4) != 0) return false;
    ULONG size = ReadBe32(p);
    return size >= static_cast<ULONG>(kBoxHeaderSize) && size <= kMaxBoxSize;
}

}  // namespace

FoundBox FindNextBox(const BYTE* buffer, LONG length) {
    FoundBox box;
    LONG pos = 0;
    while (length - pos >= kBoxHeaderSize && !IsBoxHeader(buffer + pos)) ++pos;
    box.consumed = pos;
    if (length - pos < kBoxHeaderSize) return box;
    const BYTE* header = buffer + pos;
    box.size = ReadBe32(header);
    if (static_cast<ULONG>(length - pos) < box.size) return box;  // incomplete: read it again with the next buffer
    box.found = true;
    box.offset = pos;
    box.consumed = pos + static_cast<LONG>(box.size);
    box.streamId = static_cast<USHORT>((header[14] << 8) | header[15]);
    box.flags = ReadBe32(header + 16);
    box.time = ReadBe32(header + 20);
    return box;
}
