/*
 * Decodes length-prefixed boxes; the child walk reuses the single-header decoder and throws on any
 * status other than Ok, since its span is all the data there will be.
 */
#include "mp4/BmffBox.h"

#include "mp4/BmffByteReader.h"

namespace mp4 {

ParseStatus ParseBoxHeader(std::span<const std::uint8_t> head, std::uint64_t spaceLeft, BmffBoxHeader* out) {
    // Asking for more bytes makes sense only while the enclosing space still has them: 5 bytes in
    // hand give NeedMore with 100 left, but Damaged with 5 left.
    if (head.size() < 8) return spaceLeft < 8 ? ParseStatus::Damaged : ParseStatus::NeedMore;
    CBmffByteReader reader(head);
    std::uint64_t size = reader.U32();
    std::string type = reader.FourCC();
    std::uint32_t headerSize = 8;
    if (size == 1) {
        if (head.size() < 16) return spaceLeft < 16 ? ParseStatus::Damaged : ParseStatus::NeedMore;
        size = reader.U64();
        headerSize = 16;
    } else if (size == 0) {
        size = spaceLeft;
    }
    if (size < headerSize) return ParseStatus::Damaged;
    out->type = std::move(type);
    out->size = size;
    out->headerSize = headerSize;
    return ParseStatus::Ok;
}

void ForEachChildBox(std::span<const std::uint8_t> bytes,
                     const std::function<void(const BmffBoxHeader&, std::span<const std::uint8_t>)>& visit) {
    std::size_t pos = 0;
    while (bytes.size() - pos >= 8) {
        auto rest = bytes.subspan(pos);
        BmffBoxHeader header;
        if (ParseBoxHeader(rest, rest.size(), &header) != ParseStatus::Ok) throw BmffError("malformed box header");
        if (header.size > rest.size()) throw BmffError("box larger than its parent");
        visit(header, rest.subspan(header.headerSize, header.size - header.headerSize));
        // The checked size is at least 8 and at most the rest, so the loop advances and the
        // unsigned subtraction in its condition cannot wrap.
        pos += header.size;
    }
}

}  // namespace mp4
