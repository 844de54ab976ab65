#include "util/NalUnitIterator.h"

bool CNalUnitIterator::IsFourByteStartCode(std::size_t at) const {
    return at + 4 <= Size && Data[at] == 0 && Data[at + 1] == 0 && Data[at + 2] == 0 && Data[at + 3] == 1;
}

bool CNalUnitIterator::IsStartCode(std::size_t at) const {
    if (IsFourByteStartCode(at)) return true;
    return at + 3 <= Size && Data[at] == 0 && Data[at + 1] == 0 && Data[at + 2] == 1;
}

bool CNalUnitIterator::FindStartCode() {
    if (Data == nullptr || Size < 4) return false;
    // A start code that begins in the last four bytes would frame no unit.
    for (std::size_t i = Position; i < Size - 4; ++i) {
        if (IsStartCode(i)) {
            Position = i;
            return true;
        }
    }
    Position = Size;
    return false;
}

bool CNalUnitIterator::NextLengthPrefixed() {
    if (Position != UnitLimit) return false;
    if (Position + PrefixSize >= Size) return false;
    if (PrefixSize != 1 && PrefixSize != 2 && PrefixSize != 4) return false;

    std::uint64_t length = 0;
    for (unsigned i = 0; i < PrefixSize; ++i) length = (length << 8) | Data[Position + i];
    UnitBegin = Position;
    UnitHeader = Position + PrefixSize;
    std::uint64_t limit = static_cast<std::uint64_t>(UnitLimit) + PrefixSize + length;
    // A length pointing past the buffer ends the unit at the end of the data.
    UnitLimit = limit < Size ? static_cast<std::size_t>(limit) : Size;
    Position = UnitLimit;
    return true;
}

bool CNalUnitIterator::NextStartCodeUnit() {
    while (Position < Size && Data[Position] == 0 && !IsStartCode(Position)) ++Position;
    if (Position >= Size) return false;

    UnitBegin = Position;
    Position += IsFourByteStartCode(Position) ? 4 : 3;
    if (Position >= Size) {
        Position = Size;
        return false;
    }
    UnitHeader = Position;
    FindStartCode();
    if (Position < UnitHeader) Position = Size;  // defensive: never move backwards
    return true;
}

bool CNalUnitIterator::NextNalUnit() {
    if (Data == nullptr || Position >= Size) return false;
    bool found = PrefixSize != 0 ? NextLengthPrefixed() : NextStartCodeUnit();
    if (!found) return false;

    // An empty unit (a zero length prefix) has no header byte: the byte
    // there is the next unit's length, and read as a header it could name
    // any type, an IDR slice or a parameter set included.
    std::uint8_t header = Position > UnitHeader ? Data[UnitHeader] : 0;
    ForbiddenZeroBit = header >> 7;
    NalRefIdc = (header >> 5) & 3;
    NalUnitType = header & 0x1F;
    return true;
}
