// The index scans' view of the KVZ box search of common/media/kvz, in the
// indexer's integer types. Pure: the result belongs to the caller alone, so
// scans on different threads never see each other's box.
#pragma once

#include "kvz/KvzBox.h"
#include "win32/Types.h"

constexpr LONG kBoxHeaderSize = static_cast<LONG>(kvz::kHeaderSize);
constexpr ULONG kMaxBoxSize = kvz::kMaxBoxSize;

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
