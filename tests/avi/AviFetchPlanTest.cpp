// The fetch plan of an AVI file held only in part (a recording on a server):
// fetched round by round as it asks, every layout ends with the header
// reader and the OpenDML index reader reading, from the held bytes alone,
// what they read from the whole file, without the media data between; sizes
// no reader would accept fail the plan with a reason, or leave the OpenDML
// indexes to the idx1 as the readers do.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "avi/AviFetchPlan.h"
#include "avi/AviHeaderInfo.h"

#include "RiffBytes.h"

namespace {

using avi::AviFetchPlan;
using avi::ByteRange;

using riffbytes::Chunk;
using riffbytes::Le16;
using riffbytes::Le32;
using riffbytes::Le64;
using riffbytes::List;

// Media chunks larger than a head fetch takes with it, so that fetching
// them would show.
constexpr std::uint32_t kPictureSize = 150000;
constexpr int kPicturesPerPart = 2;

struct Layout {
    bool compactHead = true;  // a camera's; else a muxer's padding in and after the header list
    bool openDml = false;     // a second RIFF part and the OpenDML indexes
    bool idx1 = true;
    std::uint32_t idx1Claims = 0;       // a size the idx1 header gives instead of its own
    std::uint32_t headerListClaims = 0;  // likewise for the header list
    std::uint32_t standardIndexClaims = 0;
    std::uint64_t superIndexNames = 0;  // a place the super index names instead of the standard index's
    std::size_t cutBy = 0;              // bytes cut off its end, as a camera that lost power leaves it
    std::uint32_t riffClaims = 0;       // a size the first RIFF header gives instead of its own
    std::uint32_t namesOfEachIndex = 1;  // times the super index names each standard index
    std::uint32_t standardIndexPadding = 0;  // bytes after the entries, in the index's size
};

// An AVI file of the layout: Video 1 at 640x480, two pictures in each part.
std::string MakeAvi(const Layout& l) {
    std::string strh(56, '\0');
    strh.replace(0, 4, "vids");
    strh.replace(20, 8, Le32(1) + Le32(30));  // dwScale, dwRate
    strh.replace(32, 4, Le32(kPicturesPerPart * (l.openDml ? 2 : 1)));
    std::string strf(40, '\0');
    strf.replace(0, 12, Le32(40) + Le32(640) + Le32(480));
    const int parts = l.openDml ? 2 : 1;
    // Built twice: the super index's entries need the places the first build gives.
    std::vector<std::uint64_t> ixAt(std::size_t(parts), 0);
    std::string file;
    for (int pass = 0; pass < 2; ++pass) {
        std::string strl = Chunk("strh", strh) + Chunk("strf", strf);
        if (l.openDml) {
            std::string super = Le16(4) + std::string(1, '\0') + std::string(1, '\0') +
                                Le32(std::uint32_t(parts) * l.namesOfEachIndex) + "00dc" + std::string(12, '\0');
            for (const std::uint64_t at : ixAt) {
                for (std::uint32_t n = 0; n < l.namesOfEachIndex; ++n)
                    super += Le64(l.superIndexNames ? l.superIndexNames : at) + Le32(0) + Le32(0);
            }
            strl += Chunk("indx", super);
        }
        if (!l.compactHead) strl += Chunk("JUNK", std::string(4000, '\0'));
        std::string hdrl = List("hdrl", Chunk("avih", std::string(56, '\0')) + List("strl", strl));
        if (l.headerListClaims) hdrl.replace(4, 4, Le32(l.headerListClaims));
        std::string head = hdrl;
        if (!l.compactHead) head += Chunk("JUNK", std::string(3000, '\0')) + List("INFO", Chunk("ISFT", "muxer"));

        file = "RIFF" + Le32(0) + "AVI " + head;
        std::string idx1;
        for (int part = 0; part < parts; ++part) {
            if (part == 1) {
                // The first part ends here; the second opens with its RIFF header.
                file.replace(4, 4, Le32(std::uint32_t(file.size() - 8)));
                file += "RIFF" + Le32(0) + "AVIX";
            }
            const std::size_t partStart = part == 0 ? 0 : file.size() - 12;
            const std::size_t movi = file.size();
            std::string content;
            std::string entries;
            for (int p = 0; p < kPicturesPerPart; ++p) {
                const std::size_t at = movi + 12 + content.size();
                content += Chunk("00dc", std::string(kPictureSize, char('a' + p)));
                // idx1 offsets count from the list's type.
                if (part == 0) idx1 += "00dc" + Le32(0x10) + Le32(std::uint32_t(at - movi - 8)) + Le32(kPictureSize);
                entries += Le32(std::uint32_t(at + 8 - movi)) + Le32(kPictureSize | (p == 0 ? 0 : 0x80000000u));
            }
            if (l.openDml) {
                ixAt[std::size_t(part)] = movi + 12 + content.size();
                std::string ix = Le16(2) + std::string(1, '\0') + std::string(1, '\x01') +
                                 Le32(kPicturesPerPart) + "00dc" + Le64(movi) + Le32(0) + entries +
                                 std::string(l.standardIndexPadding, '\0');
                std::string chunk = Chunk("ix00", ix);
                if (l.standardIndexClaims) chunk.replace(4, 4, Le32(l.standardIndexClaims));
                content += chunk;
            }
            file += List("movi", content);
            if (part == 0 && l.idx1) {
                std::string chunk = Chunk("idx1", idx1);
                if (l.idx1Claims) chunk.replace(4, 4, Le32(l.idx1Claims));
                file += chunk;
            }
            file.replace(partStart + 4, 4, Le32(std::uint32_t(file.size() - partStart - 8)));
        }
    }
    file.resize(file.size() - std::min(l.cutBy, file.size()));
    if (l.riffClaims) file.replace(4, 4, Le32(l.riffClaims));
    return file;
}

// The part of a file fetched so far.
struct Held {
    explicit Held(const std::string& f) : file(f), held(f.size(), false) {}

    bool Holds(std::uint64_t offset, std::uint64_t length) const {
        if (offset > file.size() || length > file.size() - offset) return false;
        for (std::uint64_t i = offset; i < offset + length; ++i) {
            if (!held[i]) return false;
        }
        return true;
    }
    avi::AviReadAt Reader() const {
        return [this](std::uint64_t offset, void* buffer, std::uint32_t count) {
            if (!Holds(offset, count)) return false;
            file.copy(static_cast<char*>(buffer), count, offset);
            return true;
        };
    }
    avi::AviHolds Holder() const {
        return [this](std::uint64_t offset, std::uint64_t length) { return Holds(offset, length); };
    }
    // Asks and fetches until the plan is complete or fails; the times asked.
    int Fetch(AviFetchPlan* plan) {
        for (int round = 1; round <= 16; ++round) {
            *plan = avi::PlanAviFetch(Reader(), Holder(), file.size());
            if (plan->status != ParseStatus::NeedMore) return round;
            EXPECT_FALSE(plan->ranges.empty());
            for (const ByteRange& r : plan->ranges) {
                EXPECT_LE(r.End(), file.size());
                EXPECT_FALSE(Holds(r.offset, r.length)) << "asked again for bytes held";
                for (std::uint64_t i = r.offset; i < r.End(); ++i) held[i] = true;
            }
        }
        ADD_FAILURE() << "the plan never completed";
        return 0;
    }

    const std::string& file;
    std::vector<bool> held;
};

TEST(AviFetchPlan, EveryLayoutEndsWithTheReadersReadingFromTheHeldBytesWhatTheyReadFromTheFile) {
    const struct {
        const char* name;
        Layout layout;
        int asked;  // times the plan was asked, the last answering complete
    } cases[] = {
        // The head, then the idx1's header after the media data, then its entries.
        {"camera: compact head, idx1", {}, 4},
        // A header list past the first fetch takes the rest of the head with it.
        {"muxer: padded header list, INFO", {.compactHead = false}, 5},
        // Also the next part's header, then each standard index's header and body.
        {"OpenDML: two parts, idx1 of the first", {.compactHead = false, .openDml = true}, 7},
        {"OpenDML without idx1", {.openDml = true, .idx1 = false}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = MakeAvi(c.layout);
        const avi::AviReadAt whole = avi::ReadAtMemory(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
        Held held(file);
        AviFetchPlan plan;
        EXPECT_EQ(held.Fetch(&plan), c.asked);
        ASSERT_EQ(plan.status, ParseStatus::Ok) << plan.failure;
        EXPECT_EQ(plan.hasIdx1, c.layout.idx1);
        EXPECT_EQ(plan.openDml, c.layout.openDml);

        avi::AviHeaderInfo fromFile, fromHeld;
        ASSERT_TRUE(avi::ReadAviHeaderInfo(whole, file.size(), &fromFile));
        ASSERT_TRUE(avi::ReadAviHeaderInfo(held.Reader(), plan.headerEnd, &fromHeld));
        EXPECT_EQ(fromHeld.width, 640u);
        EXPECT_EQ(fromHeld.moviStart, fromFile.moviStart);
        EXPECT_EQ(fromHeld.indexPosition, fromFile.indexPosition);
        EXPECT_EQ(fromHeld.indexSize, fromFile.indexSize);
        if (plan.hasIdx1) {
            EXPECT_EQ(plan.idx1Position, fromFile.indexPosition);
            EXPECT_TRUE(held.Holds(plan.idx1Position, 8 + plan.idx1Size));
        }

        std::vector<avi::OpenDmlChunk> chunksFromFile, chunksFromHeld;
        EXPECT_EQ(avi::ReadOpenDmlChunks(whole, file.size(), &chunksFromFile), ParseStatus::Ok);
        EXPECT_EQ(avi::ReadOpenDmlChunks(held.Reader(), file.size(), &chunksFromHeld), ParseStatus::Ok);
        ASSERT_EQ(chunksFromHeld.size(), chunksFromFile.size());
        EXPECT_EQ(chunksFromHeld.size(), c.layout.openDml ? 2u * kPicturesPerPart : 0u);
        for (std::size_t i = 0; i < chunksFromFile.size(); ++i) {
            EXPECT_EQ(chunksFromHeld[i].headerPosition, chunksFromFile[i].headerPosition);
            EXPECT_EQ(chunksFromHeld[i].key, chunksFromFile[i].key);
            // No picture was fetched: the plan takes the indexes, never the media data.
            EXPECT_FALSE(held.Holds(chunksFromFile[i].headerPosition + 8 + kPictureSize / 2, 1));
        }
    }
}

// A recording the end of the file cuts before any idx1 (the camera lost
// power before it wrote the index, last): the plan fetches its movi list
// from its start to the end of the file, which the readers walk for every
// chunk the cut leaves whole, as from a disk. Before, it was refused.
TEST(AviFetchPlan, ARecordingCutBeforeItsIdx1IsFetchedWithItsMoviList) {
    const struct {
        const char* name;
        Layout layout;
    } cases[] = {
        {"cut inside its last picture", {.cutBy = 100}},
        // All ones is a size a writer never filled in: the movi list tells the cut.
        {"cut so, its RIFF size never filled in", {.cutBy = 100, .riffClaims = 0xFFFFFFFFu}},
        // The movi list whole: the RIFF header tells the cut.
        {"cut inside its idx1's header", {.cutBy = 2 * 16 + 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = MakeAvi(c.layout);
        Held held(file);
        AviFetchPlan plan;
        held.Fetch(&plan);
        ASSERT_EQ(plan.status, ParseStatus::Ok) << plan.failure;
        EXPECT_TRUE(plan.moviCut);
        EXPECT_FALSE(plan.hasIdx1);
        EXPECT_FALSE(plan.idx1Cut);
        avi::AviHeaderInfo fromFile, fromHeld;
        ASSERT_TRUE(avi::ReadAviHeaderInfo(avi::ReadAtMemory(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()),
                                           file.size(), &fromFile));
        ASSERT_TRUE(avi::ReadAviHeaderInfo(held.Reader(), plan.headerEnd, &fromHeld));
        EXPECT_EQ(fromHeld.moviStart, fromFile.moviStart);
        EXPECT_TRUE(held.Holds(fromFile.moviStart, file.size() - fromFile.moviStart)) << "the movi list to the cut";
    }
}

TEST(AviFetchPlan, SizesNoReaderAcceptsFailThePlanOrLeaveTheIndexToTheIdx1) {
    const struct {
        const char* name;
        Layout layout;
        const char* failure;  // nullptr: the plan completes, with the idx1 alone
    } cases[] = {
        {"header list over its limit", {.headerListClaims = 5u << 20}, "more than the 1048576 a header list may have"},
        {"idx1 over its limit", {.idx1Claims = 0x7FFFFFF0u}, "more than the 268435456 an index may have"},
        {"no idx1, no OpenDML", {.idx1 = false}, "it has no index: no idx1 chunk after its media data, and no OpenDML"},
        {"standard index larger than the file", {.openDml = true, .standardIndexClaims = 0x7FFFFFF0u}, nullptr},
        {"super index naming a place past the end", {.openDml = true, .superIndexNames = 1ull << 40}, nullptr},
        {"no idx1, super index naming a place past the end",
         {.openDml = true, .idx1 = false, .superIndexNames = 1ull << 40},
         "its OpenDML indexes cannot be used: a super index names byte 1099511627776, outside the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = MakeAvi(c.layout);
        Held held(file);
        AviFetchPlan plan;
        held.Fetch(&plan);
        if (c.failure == nullptr) {
            ASSERT_EQ(plan.status, ParseStatus::Ok) << plan.failure;
            EXPECT_TRUE(plan.hasIdx1);
            EXPECT_FALSE(plan.openDml);
        } else {
            EXPECT_EQ(plan.status, ParseStatus::Failed);
            EXPECT_NE(plan.failure.find(c.failure), std::string::npos) << plan.failure;
        }
    }
    const std::string text(5000, 'x');
    Held notAvi(text);
    AviFetchPlan plan;
    notAvi.Fetch(&plan);
    EXPECT_EQ(plan.failure, "it does not begin with an AVI header");
}

// Super indexes that name their standard indexes over and over, adding up to
// more bytes than an idx1 may have: the reader on a disk refuses them from
// their headers, before reading one, and the fetch plan of a recording on a
// server leaves them unfetched; both then take the idx1.
TEST(AviFetchPlan, IndexesNamedOverAndOverPastAnIdx1sBytesAreRefusedFromDiskAndFromAServer) {
    // Each standard index 64 KiB (its header, two entries and the padding),
    // and two of them: one name more of each than fits is too many.
    constexpr std::uint32_t kIndexSize = 64 * 1024;
    constexpr std::uint32_t kPadding = kIndexSize - 24 - kPicturesPerPart * 8;
    const struct {
        std::uint32_t names;
        bool used;
    } cases[] = {{1, true}, {std::uint32_t(avi::kMaxStandardIndexBytes / kIndexSize) / 2 + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        const std::string file = MakeAvi({.openDml = true, .namesOfEachIndex = c.names, .standardIndexPadding = kPadding});
        const avi::AviReadAt whole = avi::ReadAtMemory(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
        std::vector<avi::OpenDmlChunk> chunks;
        EXPECT_EQ(avi::ReadOpenDmlChunks(whole, file.size(), &chunks), c.used ? ParseStatus::Ok : ParseStatus::Damaged);
        EXPECT_EQ(chunks.size(), c.used ? 2u * kPicturesPerPart : 0u);
        // Held whole, the plan is complete at once: with the idx1 alone, or with the OpenDML indexes too.
        const AviFetchPlan plan =
            avi::PlanAviFetch(whole, [](std::uint64_t, std::uint64_t) { return true; }, file.size());
        ASSERT_EQ(plan.status, ParseStatus::Ok) << plan.failure;
        EXPECT_TRUE(plan.hasIdx1);
        EXPECT_EQ(plan.openDml, c.used);
    }
}

// A recording cut inside its idx1 (every picture there, the end of the
// index written last missing): the plan fetches what there is of the index
// and the media after its last whole entry (whose chunks the readers find
// there), not the pictures the entries list; the header reader takes the
// whole entries as the index, counted by the file's real size, never by the
// size the chunk gives. Media after them beyond what a plan fetches fails
// it, saying where the index is cut and how much would have to come.
TEST(AviFetchPlan, AnIdx1CutShortIsFetchedWithTheMediaAfterItsWholeEntries) {
    const std::size_t whole = MakeAvi({}).size();
    const std::size_t idx1At = whole - 8 - 2 * 16;  // the layout's idx1: two entries, last in the file
    const std::size_t secondPicture = idx1At - 8 - kPictureSize;  // its header's place
    const struct {
        const char* name;
        Layout layout;
        int wholeEntries;  // -1: no idx1 header to tell by, read by its movi list
    } cases[] = {
        {"inside its header", {.cutBy = 2 * 16 + 4}, -1},
        {"inside its first entry", {.cutBy = 2 * 16 - 5}, 0},
        {"between its entries and 8 bytes into the second", {.cutBy = 8}, 1},
        {"one byte short", {.cutBy = 1}, 1},
        // The size the chunk gives reaches far past the file: only the file counts.
        {"one byte short, its size claiming 2 GB", {.idx1Claims = 0x7FFFFFF0u, .cutBy = 1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = MakeAvi(c.layout);
        avi::AviHeaderInfo info;
        avi::CutIdx1 cut;
        const bool read = avi::ReadAviHeaderInfo(
            avi::ReadAtMemory(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), file.size(), &info, &cut);
        EXPECT_TRUE(read);
        Held held(file);
        AviFetchPlan plan;
        held.Fetch(&plan);
        if (c.wholeEntries < 0) {
            // As a recording cut before its idx1 (below).
            EXPECT_EQ(cut.fileSize, 0u);
            ASSERT_EQ(plan.status, ParseStatus::Ok) << plan.failure;
            EXPECT_TRUE(plan.moviCut);
            EXPECT_FALSE(plan.idx1Cut);
            continue;
        }
        EXPECT_EQ(info.indexPosition, idx1At);
        EXPECT_EQ(info.indexEntryCount, std::uint64_t(c.wholeEntries));
        EXPECT_EQ(info.indexSize, std::uint64_t(c.wholeEntries) * 16);
        EXPECT_EQ(cut.position, idx1At);
        EXPECT_EQ(cut.fileSize, file.size());
        EXPECT_EQ(cut.WholeEntries(), std::uint64_t(c.wholeEntries));
        // The plan's own limit on an index's size comes first.
        if (c.layout.idx1Claims != 0) {
            EXPECT_EQ(plan.status, ParseStatus::Failed);
            EXPECT_NE(plan.failure.find("more than the 268435456 an index may have"), std::string::npos) << plan.failure;
            continue;
        }
        ASSERT_EQ(plan.status, ParseStatus::Ok) << plan.failure;
        EXPECT_TRUE(plan.idx1Cut);
        EXPECT_FALSE(plan.hasIdx1);
        EXPECT_TRUE(held.Holds(idx1At, file.size() - idx1At)) << "what there is of the index";
        EXPECT_TRUE(held.Holds(secondPicture, idx1At - secondPicture)) << "the picture no whole entry lists";
        EXPECT_EQ(held.Holds(secondPicture - kPictureSize / 2, 1), c.wholeEntries == 0) << "the first picture";
        avi::AviHeaderInfo fromHeld;
        ASSERT_TRUE(avi::ReadAviHeaderInfo(held.Reader(), plan.headerEnd, &fromHeld));
        EXPECT_EQ(fromHeld.indexPosition, info.indexPosition);
        EXPECT_EQ(fromHeld.indexSize, info.indexSize);
    }
    const avi::CutIdx1 cut{idx1At, 2 * 16, whole - 1};
    const std::string told = "its index (idx1) at byte " + std::to_string(idx1At) + " is cut short at byte " +
                             std::to_string(whole - 1) +
                             ", where the file ends (a recording or copy that stopped before its end): 1 of the 2 "
                             "entries its header gives are whole";
    EXPECT_EQ(avi::CutIdx1Refusal(cut, 300000, 200000),
              told + "; the 300000 bytes of media after them would have to come before it plays over the network, "
                     "more than the 200000 allowed: a copy of it on this computer or a share plays");
    EXPECT_EQ(avi::CutIdx1Notice(cut), told + "; the chunks after them are read from its movi list");
}

}  // namespace
