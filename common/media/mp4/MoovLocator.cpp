#include "mp4/MoovLocator.h"

#include <algorithm>

#include "mp4/BmffBox.h"

namespace {

// Enough for any real file's ftyp/free/skip/uuid prefix; keeps a file of
// forged tiny boxes from being walked for long.
constexpr int kMaxBoxesWalked = 4096;

bool ReadHeader(mp4::IMp4ByteSource& source, std::uint64_t pos, std::uint64_t spaceLeft, mp4::BmffBoxHeader* box) {
    std::uint8_t head[mp4::kMaxBoxHeaderSize];
    std::size_t got = source.ReadAt(pos, head, sizeof head);
    return mp4::ParseBoxHeader(std::span<const std::uint8_t>(head, got), spaceLeft, box) == ParseStatus::Ok;
}

}  // namespace

bool LocateMoov(mp4::IMp4ByteSource& source, std::int64_t totalLength, MoovLocation* out,
                std::uint64_t* pHeadNeeded) {
    if (pHeadNeeded != nullptr) *pHeadNeeded = 0;
    const std::uint64_t fileLength = source.Size();
    if (fileLength == 0) return false;
    // Sizes are judged against the whole recording when the file is its head.
    const std::uint64_t end = totalLength > 0 && static_cast<std::uint64_t>(totalLength) > fileLength
                                  ? static_cast<std::uint64_t>(totalLength)
                                  : fileLength;
    // The header at `pos` lies (partly) past the head: a longer one has it.
    const auto needHeadTo = [&](std::uint64_t pos) {
        if (pHeadNeeded != nullptr && fileLength < end && fileLength - std::min(pos, fileLength) < mp4::kMaxBoxHeaderSize)
            *pHeadNeeded = std::min<std::uint64_t>(pos + mp4::kMaxBoxHeaderSize, end);
        return false;
    };
    std::uint64_t pos = 0;
    int walked = 0;
    for (; walked < kMaxBoxesWalked && pos < fileLength; ++walked) {
        mp4::BmffBoxHeader box;
        if (!ReadHeader(source, pos, end - pos, &box)) return needHeadTo(pos);
        if (box.type == "mdat") {
            if (box.size > end - pos) return false;
            MoovLocation found;
            found.mdatFirst = true;
            found.moovOffset = pos + box.size;
            found.dataOffset = pos + box.headerSize;
            mp4::BmffBoxHeader moov;
            if (found.moovOffset < fileLength && ReadHeader(source, found.moovOffset, end - found.moovOffset, &moov)) {
                found.moovSize = moov.size;
            } else if (found.moovOffset < end) {
                found.moovSize = end - found.moovOffset;
            } else {
                return false;  // the media data runs to the end: there is no movie box after it
            }
            *out = found;
            return true;
        }
        if (box.type == "moov") {
            MoovLocation found;
            found.moovOffset = pos;
            found.moovSize = box.size;
            found.dataOffset = pos + box.size + 8;
            // The media data follows, perhaps behind a free box: where its
            // payload starts, when that part of the file is there.
            std::uint64_t after = pos + box.size;
            for (int more = walked; more < kMaxBoxesWalked && after < fileLength && after < end; ++more) {
                mp4::BmffBoxHeader next;
                if (!ReadHeader(source, after, end - after, &next)) break;
                if (next.type == "mdat") {
                    found.dataOffset = after + next.headerSize;
                    break;
                }
                if (next.size > end - after) break;
                after += next.size;
            }
            *out = found;
            return true;
        }
        if (box.size > end - pos) return false;
        pos += box.size;
    }
    if (walked < kMaxBoxesWalked && pos < end) return needHeadTo(pos);
    return false;
}
