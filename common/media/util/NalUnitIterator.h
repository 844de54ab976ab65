// Walks the NAL units of a buffer framed either by Annex-B start codes or by
// big-endian length prefixes of 1, 2 or 4 bytes. Works in place on the
// caller's buffer.
//
// Use: set Data, Size and PrefixSize; in start-code mode call FindStartCode
// once, then NextNalUnit until it returns false. Each unit is the bytes from
// UnitHeader up to Position.
#pragma once

#include <cstddef>
#include <cstdint>

class CNalUnitIterator {
public:
    // Moves Position to the next start code at or after it.
    bool FindStartCode();
    // Advances to the next unit and sets the unit fields; false when none is left.
    bool NextNalUnit();

    // Header fields of the current unit.
    unsigned ForbiddenZeroBit = 0;
    unsigned NalRefIdc = 0;
    unsigned NalUnitType = 0;

    const std::uint8_t* Data = nullptr;
    std::size_t Size = 0;
    std::size_t Position = 0;    // where the next unit's search starts
    std::size_t UnitBegin = 0;   // the current unit's start code or length prefix
    std::size_t UnitHeader = 0;  // the current unit's header byte
    std::size_t UnitLimit = 0;   // length-prefixed mode: where the current unit ends
    unsigned PrefixSize = 0;     // 0 for start codes, else 1, 2 or 4

private:
    bool IsFourByteStartCode(std::size_t at) const;
    bool IsStartCode(std::size_t at) const;
    bool NextLengthPrefixed();
    bool NextStartCodeUnit();
};
