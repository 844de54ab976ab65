// The check of an idx1 against its movi list, and the chunks found in place
// of one whose entries do not match, on lists made in memory: an index whose
// entries follow one another end to end is taken without reading a chunk
// header between its first and its last; entries overwritten with other
// bytes are found, and every chunk is found by walking the list, on past a
// damaged chunk header from the next chunk a matching entry places.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avi/Idx1Check.h"

#include "RiffBytes.h"

namespace {

using riffbytes::Chunk;
using riffbytes::Le32;
using riffbytes::List;

const std::string kIdr = std::string("\0\0\1\x65\x88\x84", 6);
const std::string kSlice = std::string("\0\0\1\x41\x9a\x02", 6);

// A recording's movi list of eight chunks, pictures and sound, with its idx1
// entries (offsets from the "movi" code).
struct Movi {
    std::string bytes;
    std::uint64_t moviCode = 0;
    std::vector<avi::AviIdx1Entry> entries;
    std::vector<std::uint64_t> at;  // of each chunk's header

    Movi() {
        const std::string head(40, 'h');
        std::string content;
        std::vector<std::pair<std::string, std::string>> chunks;
        for (int n = 0; n < 4; ++n) {
            chunks.emplace_back("00dc", (n % 2 == 0 ? kIdr : kSlice) + std::string(std::size_t(20 + n), 'p'));
            chunks.emplace_back("01wb", std::string(32, 's'));
        }
        moviCode = head.size() + 8;
        for (const auto& [id, data] : chunks) {
            at.push_back(moviCode + 4 + content.size());
            entries.push_back({Le(id),
                               id == "00dc" && data.compare(0, kIdr.size(), kIdr) == 0 ? avi::kIdx1KeyFrame : 0u,
                               std::uint32_t(at.back() - moviCode), std::uint32_t(data.size())});
            content += Chunk(id, data);
        }
        bytes = head + List("movi", content) + Chunk("idx1", std::string(16, 'i'));
    }
    static std::uint32_t Le(const std::string& id) { return avi::Le32(reinterpret_cast<const std::uint8_t*>(id.data())); }

    avi::MoviSpan Span() const {
        avi::MoviSpan span;
        EXPECT_TRUE(avi::ReadMoviSpan(avi::ReadAtMemory(Data(), bytes.size()), bytes.size(), moviCode, &span));
        return span;
    }
    const std::uint8_t* Data() const { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }
};

}  // namespace

TEST(Idx1Check, EntriesThatDoNotPointAtTheirChunksAreFoundReadingOnlyWhereTheyDoNotFollowOneAnother) {
    const Movi movi;
    const struct {
        const char* name;
        std::vector<std::size_t> overwritten;  // entries replaced by other bytes
        std::vector<std::size_t> mismatched;
        std::size_t reads;  // of chunk headers
    } cases[] = {
        // The last entry has no next to fit: it alone is read.
        {"whole", {}, {}, 1},
        // Its neighbours no longer fit it: they are read, and match; it
        // points outside the list, which needs no read.
        {"one overwritten", {3}, {3}, 3},
        {"the first and two in a row", {0, 5, 6}, {0, 5, 6}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<avi::AviIdx1Entry> entries = movi.entries;
        for (const std::size_t n : c.overwritten) entries[n] = {0x9f3ac1u, 0x7b21u, 0x5e5e5e5eu + std::uint32_t(n), 0x1234u};
        std::size_t reads = 0;
        const avi::AviReadAt memory = avi::ReadAtMemory(movi.Data(), movi.bytes.size());
        const avi::AviReadAt counted = [&](std::uint64_t offset, void* buffer, std::uint32_t count) {
            ++reads;
            return memory(offset, buffer, count);
        };
        EXPECT_EQ(avi::MismatchedIdx1Entries(counted, movi.moviCode, movi.Span(), entries), c.mismatched);
        EXPECT_EQ(reads, c.reads);
    }
    // An entry moved a few bytes, onto the middle of its chunk, is read there and does not match.
    std::vector<avi::AviIdx1Entry> moved = movi.entries;
    moved[2].dwOffset += 2;
    EXPECT_EQ(avi::MismatchedIdx1Entries(avi::ReadAtMemory(movi.Data(), movi.bytes.size()), movi.moviCode, movi.Span(),
                                         moved),
              (std::vector<std::size_t>{2}));
}

TEST(Idx1Check, EveryChunkIsFoundInPlaceOfADamagedIndexAndADamagedHeaderLosesOnlyItsStretch) {
    const Movi movi;
    std::vector<avi::AviIdx1Entry> entries = movi.entries;
    for (const std::size_t n : {4u, 5u, 6u}) entries[n] = {0x11u, 0x22u, 0x7fffff00u, 0x33u};
    const std::vector<std::size_t> mismatched = {4, 5, 6};
    const struct {
        const char* name;
        std::size_t damagedHeader;  // a chunk whose header is overwritten; 8: none
        std::vector<std::size_t> found;
        std::vector<avi::LostStretch> lost;
    } cases[] = {
        {"whole list", 8, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
        // Entry 1's header is damaged: the walk goes on from entry 2's chunk,
        // which entry 2 places; entry 1's chunk stays listed, keeping its time.
        {"a damaged header before the damaged entries", 1, {0, 1, 2, 3, 4, 5, 6, 7}, {{movi.at[1], movi.at[2], 1}}},
        // After entry 3's header only entry 7 matches: the chunks entries 4 to 6 named are lost with it.
        {"a damaged header before the damaged entries", 3, {0, 1, 2, 3, 7}, {{movi.at[3], movi.at[7], 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.damagedHeader));
        std::string bytes = movi.bytes;
        if (c.damagedHeader < 8) bytes.replace(movi.at[c.damagedHeader], 8, std::string(8, '\xff'));
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        std::vector<avi::MoviChunk> out;
        const avi::Idx1Repair repair = avi::ChunksInPlaceOfIdx1(avi::ReadAtMemory(data, bytes.size()), bytes.size(),
                                                                movi.moviCode, movi.Span(), entries, mismatched, 100, &out);
        ASSERT_EQ(out.size(), c.found.size());
        EXPECT_EQ(repair.walked, c.found.size() - c.lost.size());
        for (std::size_t k = 0; k < out.size(); ++k) {
            const std::size_t n = c.found[k];
            EXPECT_EQ(out[k].headerPosition, movi.at[n]) << k;
            EXPECT_EQ(out[k].id, movi.entries[n].ckid) << k;
            EXPECT_EQ(out[k].size, movi.entries[n].dwSize) << k;
            // Key pictures as the index says, or, where it does not match, as the picture's bytes say.
            EXPECT_EQ(out[k].key, n % 2 == 1 || n % 4 == 0) << k;
        }
        ASSERT_EQ(repair.lost.size(), c.lost.size());
        for (std::size_t k = 0; k < c.lost.size(); ++k) {
            EXPECT_EQ(repair.lost[k].begin, c.lost[k].begin);
            EXPECT_EQ(repair.lost[k].end, c.lost[k].end);
            EXPECT_EQ(repair.lost[k].listedChunks, c.lost[k].listedChunks);
        }
    }
}
