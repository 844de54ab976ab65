// The walk of a movi list for the chunks a cut idx1 no longer lists (or, with
// no idx1, every chunk the end of the file leaves whole), on
// lists made in memory: every picture and sound chunk where it lies, "rec "
// lists entered, other chunks passed over, the walk stopped at a chunk the
// file or the list cuts, or at bytes that are no chunk header; and which
// pictures a decoder can start from, told from their first bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "avi/MoviScan.h"

#include "RiffBytes.h"

namespace {

using riffbytes::Chunk;
using riffbytes::Le32;
using riffbytes::List;

const std::string kSps = std::string("\0\0\0\1\x67\x42\0\x1e", 8);
const std::string kPps = std::string("\0\0\0\1\x68\xce\x38\x80", 8);
const std::string kIdr = std::string("\0\0\1\x65\x88\x84", 6);
const std::string kSlice = std::string("\0\0\1\x41\x9a\x02", 6);
const std::string kSei = std::string("\0\0\1\x06\x05\x10", 6) + std::string(40, '\x55');

struct Found {
    std::string id;
    std::size_t at;  // of its header in the bytes
    std::uint32_t size;
    bool key;
};

TEST(MoviScan, FindsEveryPictureAndSoundChunkWhereItLies) {
    const std::string picture1 = kSps + kPps + kIdr + std::string(30, 'p');
    const std::string picture2 = kSlice + std::string(21, 'q');  // odd: padded
    const std::string sound(64, 's');
    const std::string content = Chunk("00dc", picture1) + Chunk("01wb", sound) + Chunk("JUNK", std::string(10, 0)) +
                                List("rec ", Chunk("00dc", picture2) + Chunk("01wb", sound)) +
                                Chunk("ix00", std::string(24, 0)) + Chunk("00db", std::string(12, 'r'));
    const std::string head(40, 'h');  // the bytes before the list, as the headers
    const std::string whole = head + List("movi", content);
    const std::size_t first = head.size() + 12;
    const std::size_t listEnd = whole.size();
    const auto at = [&](const std::string& id, std::size_t from) { return whole.find(id, from); };
    const std::vector<Found> all = {
        {"00dc", first, std::uint32_t(picture1.size()), true},
        {"01wb", at("01wb", first), 64, true},
        {"00dc", at("00dc", first + 8), std::uint32_t(picture2.size()), false},
        {"01wb", at("01wb", at("rec ", 0)), 64, true},
        {"00db", at("00db", 0), 12, true},
    };
    const std::string garbage = "\x01\x02\x03\x04" + Le32(8);
    const struct {
        const char* name;
        std::string bytes;
        std::size_t from;
        std::size_t end;
        std::size_t most;
        ParseStatus status;
        std::size_t found;  // of `all`, from the first or from `firstFound`
        std::size_t stoppedAt;
        std::size_t firstFound = 0;
    } cases[] = {
        {"from the first chunk", whole, first, listEnd, 100, ParseStatus::Ok, 5, listEnd},
        {"from the third, inside a rec list", whole, all[2].at, listEnd, 100, ParseStatus::Ok, 3, listEnd, 2},
        {"from the rec list", whole, all[2].at - 12, listEnd, 100, ParseStatus::Ok, 3, listEnd, 2},
        {"the file cut inside the rec list's picture", whole.substr(0, all[2].at + 20), first, listEnd, 100,
         ParseStatus::NeedMore, 2, all[2].at},
        // The chunks of a rec list the cut leaves whole are found too.
        {"the file cut inside the rec list's sound", whole.substr(0, all[3].at + 20), first, listEnd, 100,
         ParseStatus::NeedMore, 3, all[3].at},
        {"the file cut inside a chunk header", whole.substr(0, all[1].at + 5), first, listEnd, 100,
         ParseStatus::NeedMore, 1, all[1].at},
        {"the file cut between chunks, the list's end past it", whole.substr(0, all[2].at - 12), first, listEnd, 100,
         ParseStatus::Ok, 2, all[2].at - 12},
        {"bytes that are no chunk header", whole.substr(0, all[2].at - 12) + garbage + whole.substr(all[2].at - 12),
         first, listEnd + garbage.size(), 100, ParseStatus::Damaged, 2, all[2].at - 12},
        {"a chunk running past the list's end", whole, first, all[1].at + 20, 100, ParseStatus::Damaged, 1, all[1].at},
        {"more chunks than the cap", whole, first, listEnd, 2, ParseStatus::Damaged, 2, all[2].at},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<avi::MoviChunk> found;
        std::uint64_t stoppedAt = 0;
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        EXPECT_EQ(avi::ScanMoviChunks(avi::ReadAtMemory(data, c.bytes.size()), c.bytes.size(), c.from, c.end, c.most,
                                      &found, &stoppedAt),
                  c.status);
        EXPECT_EQ(stoppedAt, c.stoppedAt);
        ASSERT_EQ(found.size(), c.found);
        for (std::size_t n = 0; n < found.size(); ++n) {
            const Found& want = all[c.firstFound + n];
            EXPECT_EQ(found[n].id, avi::Le32(reinterpret_cast<const std::uint8_t*>(want.id.data()))) << n;
            EXPECT_EQ(found[n].headerPosition, want.at) << n;
            EXPECT_EQ(found[n].size, want.size) << n;
            EXPECT_EQ(found[n].key, want.key) << n;
        }
    }
}

TEST(MoviScan, TellsAPictureADecoderCanStartFromByItsFirstBytes) {
    const std::string vop = std::string("\0\0\1\xb6", 4);
    const struct {
        const char* name;
        std::string bytes;
        bool key;
    } cases[] = {
        {"H.264 IDR after its parameter sets", kSps + kPps + kIdr, true},
        {"H.264 IDR after an SEI", kSei + kIdr, true},
        {"H.264 picture that refers to others", kSlice, false},
        {"H.264 picture with an SEI before it", kSei + kSlice, false},
        {"H.264 parameter sets, the slice past the probe", kSps + kPps + std::string(2000, '\x55'), true},
        {"MPEG-4 Part 2 intra VOP", vop + "\x10\x20", true},
        {"MPEG-4 Part 2 VOP header before its intra VOP", std::string("\0\0\1\xb0\x01\0\0\1\x20\x08", 10) + vop + "\x3f",
         true},
        {"MPEG-4 Part 2 predicted VOP", vop + "\x50\x20", false},
        {"no start code", std::string(100, '\x11'), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = std::min<std::size_t>(c.bytes.size(), avi::kKeyProbeBytes);
        EXPECT_EQ(avi::StartsKeyPicture(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), n), c.key);
    }
}

}  // namespace
