#include "mp4/Mp4Damage.h"

#include <array>

#include "mp4/BmffBox.h"

namespace mp4 {
namespace {

// A damaged file of many tiny boxes is not walked for ever.
constexpr int kMaxTopLevelBoxes = 4096;

std::string BoxName(const std::string& type) {
    if (type == "moov") return "movie box (moov";
    if (type == "mdat") return "media data box (mdat";
    return "box (" + type;
}

}  // namespace

std::string DescribeMp4Damage(IMp4ByteSource& source, std::uint64_t fileSize) {
    std::uint64_t offset = 0;
    bool moov = false;
    for (int i = 0; i < kMaxTopLevelBoxes && offset < fileSize; ++i) {
        std::array<std::uint8_t, kMaxBoxHeaderSize> head{};
        const std::size_t got = source.ReadAt(offset, head.data(), head.size());
        if (got < 8) break;  // the part of the file this source holds ends here
        BmffBoxHeader box;
        const ParseStatus result =
            ParseBoxHeader(std::span<const std::uint8_t>(head.data(), got), fileSize - offset, &box);
        if (result != ParseStatus::Ok)
            return "the box at byte " + std::to_string(offset) + " has no valid header";
        if (box.size > fileSize - offset)
            return "its " + BoxName(box.type) + ", at byte " + std::to_string(offset) + ") runs past the end of the file (" +
                   std::to_string(fileSize) + " bytes)";
        moov = moov || box.type == "moov";
        offset += box.size;
    }
    return moov ? std::string() : std::string("it has no movie box (moov)");
}

}  // namespace mp4
