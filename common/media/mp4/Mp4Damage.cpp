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

// Walks the top-level boxes by their sizes; `visit` sees each whole box
// header and stops the walk by returning false. Answers the damage found, or
// "" when the part of the file the source holds is whole.
template <typename Visit>
std::string WalkTopLevel(IMp4ByteSource& source, std::uint64_t fileSize, Visit visit) {
    std::uint64_t offset = 0;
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
        if (!visit(box)) break;
        offset += box.size;
    }
    return std::string();
}

}  // namespace

std::string DescribeMp4Damage(IMp4ByteSource& source, std::uint64_t fileSize) {
    bool moov = false;
    const std::string damage = WalkTopLevel(source, fileSize, [&](const BmffBoxHeader& box) {
        moov = moov || box.type == "moov";
        return true;
    });
    if (!damage.empty()) return damage;
    return moov ? std::string() : std::string("it has no movie box (moov)");
}

bool HasMovieFragments(IMp4ByteSource& source, std::uint64_t fileSize) {
    bool fragments = false;
    WalkTopLevel(source, fileSize, [&](const BmffBoxHeader& box) {
        fragments = box.type == "moof";
        return !fragments;
    });
    return fragments;
}

}  // namespace mp4
