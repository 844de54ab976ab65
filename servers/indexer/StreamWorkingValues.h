// Per-stream values gathered by the box scans (or set by the other loaders),
// from which the indexer completes its stream records.
#pragma once

#include <array>

#include "win32/Types.h"

struct StreamWorkingValues {
    LONGLONG initialDelta = 0;       // first nonzero step
    LONGLONG firstSampleCTS = -1;    // none yet
    LONGLONG prevSampleCTS = 0;      // latest sample time
    LONGLONG firstSampleOffset = 0;
    LONGLONG lastSampleOffset = 0;
    LONGLONG firstKeyOffset = 0;
    LONGLONG lastKeyOffset = 0;
    LONGLONG lastDelta = 0;          // latest step
    ULONG lastFlags = 0;
    ULONG lastKeyCTS = 0;
    INT maxPayload = 0;
    INT configDataSize = 0;
    std::array<BYTE, 330> configData{};
    std::array<BYTE, 8> firstPayload{};
};

