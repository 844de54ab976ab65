// Finds the next KVZ box header in a buffer. Pure: the result belongs to the
// caller alone, so scans on different threads never see each other's box.
#pragma once

#include "win32/Types.h"

constexpr LONG kBoxHeaderSize = 24;
constexpr ULONG kMaxBoxSize = 819'200;  // larger sizes are damage, never a box

struct FoundBox {
    bool found = false;
    LONG consumed = 0;  // skipped bytes, plus the box itself when found
    LONG offset = 0;    // of the box from the start of the buffer
    ULONG size = 0;     // header included
    USHORT streamId = 0;
    ULONG flags = 0;
    ULONG time = 0;  // 90 kHz
};

FoundBox FindNextBox(const BYTE* buffer, LONG length);
