#include "matroska/MkvSegmentEnd.h"

#include "matroska/EbmlNumber.h"
#include "matroska/MkvElementIds.h"

namespace {

// One EBML number at `at`, within `size` bytes; its length, or 0 when it
// runs past them or has no length marker.
int ReadNumber(const std::uint8_t* data, std::size_t size, std::size_t at, EBMLNumber& number) {
    if (at >= size) return 0;
    const int length = EBMLNumber::LengthFromFirstByte(data[at]);
    if (length == 0 || std::size_t(length) > size - at) return 0;
    number.Clear();
    for (int i = 0; i < length; ++i) number.AddByte(data[at + std::size_t(i)]);
    return length;
}

// A data size of all ones: the writer did not know it.
bool IsUnknownSize(const EBMLNumber& size) {
    const int bits = 7 * size.Length();
    return size.Value() == (std::uint64_t(1) << bits) - 1;
}

}  // namespace

std::optional<std::uint64_t> MkvDeclaredSegmentEnd(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr) return std::nullopt;
    std::size_t at = 0;
    EBMLId id;
    EBMLDataSize length;
    for (const std::uint64_t expected : {std::uint64_t(mkvid::ID_EBML), std::uint64_t(mkvid::ID_SEGMENT)}) {
        const int idLength = ReadNumber(data, size, at, id);
        if (idLength == 0 || !id.Equals(expected)) return std::nullopt;
        at += std::size_t(idLength);
        const int sizeLength = ReadNumber(data, size, at, length);
        if (sizeLength == 0 || IsUnknownSize(length)) return std::nullopt;
        at += std::size_t(sizeLength);
        if (expected == mkvid::ID_EBML) {
            // The header's body is skipped; a size beyond the bytes given
            // leaves the Segment out of reach.
            if (length.Value() > size - at) return std::nullopt;
            at += std::size_t(length.Value());
        }
    }
    const std::uint64_t body = length.Value();
    if (body > UINT64_MAX - at) return std::nullopt;
    return at + body;
}
