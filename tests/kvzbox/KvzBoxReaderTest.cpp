// The two box walks on the same hand-made blocks: where they agree (whole
// boxes, cut boxes, garbage) and where each keeps its own resynchronisation
// on a damaged header; what a box cut by the end of the file lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kvz/KvzBoxReader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Box(std::uint32_t size, std::uint16_t id, std::uint32_t flags, std::uint32_t time, std::size_t length) {
    Bytes b(length, 0xEE);
    auto be32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    };
    be32(0, size);
    std::memcpy(b.data() + 4, "qbox", 4);
    b[14] = std::uint8_t(id >> 8);
    b[15] = std::uint8_t(id);
    be32(16, flags);
    be32(20, time);
    return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(KvzBoxReader, PlaybackAndIndexWalksOnTheSameBlocks) {
    const Bytes box = Box(40, 2, 6, 12345, 40);
    const Bytes follower = Box(24, 1, 2, 1, 24);
    struct Case {
        const char* name;
        Bytes bytes;
        bool endOfStream;
        kvz::ReadStatus playback;
        std::size_t playbackConsumed;
        bool found;
        std::size_t indexConsumed;
    };
    const Case cases[] = {
        {"garbage then a box", Join({Bytes(100, 'x'), box, follower}), false, kvz::ReadStatus::Ok, 140, true, 140},
        {"last box at end of stream", box, true, kvz::ReadStatus::Ok, 40, true, 40},
        {"media box waits for its follower", box, false, kvz::ReadStatus::NeedMore, 0, true, 40},
        {"box cut short", Join({Bytes(8, 'x'), Bytes(box.begin(), box.begin() + 30)}), true, kvz::ReadStatus::NeedMore,
         8, false, 8},
        // Playback steps over the damaged header and reports it; the index
        // walk searches on, byte by byte, for the next plausible header.
        {"size 819,201", Join({Box(819201, 1, 6, 0, 24), box, follower}), false, kvz::ReadStatus::Damaged, 24, true,
         64},
        {"size below the header", Join({Box(16, 1, 6, 0, 24), box, follower}), false, kvz::ReadStatus::Damaged, 24,
         true, 64},
        {"follower without magic", Join({Box(30, 1, 2, 0, 30), Bytes{0, 0, 0, 24, 'q', 'b', 'o', '!'}}),
         false, kvz::ReadStatus::Damaged, 34, true, 30},
        {"fewer than 24 bytes", Bytes(23, 'x'), true, kvz::ReadStatus::NeedMore, 0, false, 0},
        // At the end of the stream a box whose size runs past the end is the
        // cut last box only when no whole box follows its header: then the
        // size is damaged, and playback reads on from that box. The index
        // walk still waits for the bytes the size claims.
        {"size past the end before whole boxes", Join({Box(800000, 1, 2, 0, 30), box, follower}), true,
         kvz::ReadStatus::Damaged, 30, false, 0},
        {"size past the end before a spurious header", Join({Box(800000, 1, 2, 0, 30), Bytes(box.begin(), box.begin() + 30)}),
         true, kvz::ReadStatus::NeedMore, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kvz::BoxRead read = kvz::ReadBox(c.bytes.data(), c.bytes.size(), c.endOfStream);
        EXPECT_EQ(read.status, c.playback);
        EXPECT_EQ(read.consumed, c.playbackConsumed);
        if (read.status == kvz::ReadStatus::Ok) {
            EXPECT_EQ(read.header.streamId, 2);
            EXPECT_EQ(read.header.time, 12345u);
            EXPECT_EQ(read.payloadSize, 16u);
            EXPECT_EQ(read.payload + read.payloadSize, c.bytes.data() + read.consumed);
        }
        const kvz::FoundBox found = kvz::FindBox(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(found.found, c.found);
        EXPECT_EQ(found.consumed, c.indexConsumed);
        if (found.found) {
            EXPECT_EQ(found.offset + found.header.size, found.consumed);
        }
    }
}

// What a file cut inside its last box lacks, from the bytes it ends on: the
// rest of the box its header sizes, or, with no size among fewer bytes than
// a header's, the rest of the header; a header's worth or more that start
// no box are no cut but bytes that hold none.
TEST(KvzBoxReader, TheBytesACutLastBoxLacks) {
    const Bytes box = Box(40, 2, 6, 12345, 40);
    const Bytes undersized = Box(16, 1, 6, 0, 24);
    const auto first = [&box](std::size_t n) { return Bytes(box.begin(), box.begin() + std::ptrdiff_t(n)); };
    const struct {
        const char* name;
        Bytes bytes;
        std::uint32_t missing;
        bool sizeRead;
        std::uint32_t noBoxBytes;
    } cases[] = {
        {"cut after 30 of 40 bytes", first(30), 10, true, 0},
        {"garbage before the cut box", Join({Bytes(8, 'x'), first(24)}), 16, true, 0},
        {"a whole box", box, 0, false, 0},
        {"cut inside the header", first(23), 17, true, 0},
        {"cut after the size and magic", first(8), 32, true, 0},
        {"garbage before a cut header", Join({Bytes(5, 'x'), first(10)}), 30, true, 0},
        {"cut inside the magic", first(6), 18, false, 0},
        {"cut inside the size", first(3), 21, false, 0},
        {"a cut header whose size is no box size", Bytes(undersized.begin(), undersized.begin() + 20), 4, false, 0},
        {"fewer bytes than a header, no box in them", Bytes(23, 'x'), 1, false, 0},
        {"size 819,201: no box", Box(819201, 1, 6, 0, 24), 0, false, 24},
        {"size below the header", undersized, 0, false, 24},
        {"a header's worth of bytes, no box in them", Bytes(24, 'x'), 0, false, 24},
        {"zeros after the recording", Bytes(4096, 0), 0, false, 4096},
        {"no bytes", Bytes{}, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const kvz::CutBox cut = kvz::MissingBytesOfCutBox(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(cut.missing, c.missing);
        EXPECT_EQ(cut.sizeRead, c.sizeRead);
        EXPECT_EQ(cut.noBoxBytes, c.noBoxBytes);
    }
}

// A file's last bytes, read from a point inside a box: the boxes are found
// by following their sizes, not by the first "qbox" met, so a payload that
// holds the magic does not pass for a header; bytes after the last whole box
// that start none are told as such, not as a cut.
TEST(KvzBoxReader, TheBytesAFileEndingInsideABoxLacksFromItsLastBytes) {
    const Bytes box = Box(40, 2, 6, 12345, 40);
    const Bytes after = Box(32, 1, 6, 1, 32);
    // A payload holding a header of a size that runs past the end.
    Bytes decoy = Box(60, 1, 6, 2, 60);
    const Bytes fake = Box(500, 1, 6, 0, 24);
    std::copy(fake.begin(), fake.end(), decoy.begin() + 30);
    const auto cutAfter = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(n)); };
    const auto tailFrom = [](const Bytes& b, std::size_t n) { return Bytes(b.begin() + std::ptrdiff_t(n), b.end()); };
    // Bytes appended after the last box: no header among them, or one
    // whose size is no box size.
    const Bytes junk = Join({Bytes(30, 'x'), Box(3, 1, 6, 0, 24), Bytes(6, 'x')});
    const struct {
        const char* name;
        Bytes bytes;
        bool startsTheFile;
        std::uint32_t missing;
        bool sizeRead;
        std::uint32_t noBoxBytes;
    } cases[] = {
        {"whole boxes, read from inside one", tailFrom(Join({box, box, after}), 10), false, 0, false, 0},
        {"cut inside the last box", tailFrom(Join({box, box, cutAfter(after, 20)}), 10), false, 12, true, 0},
        {"cut inside the last header", tailFrom(Join({box, box, cutAfter(after, 3)}), 10), false, 21, false, 0},
        {"read from before a decoy header in a payload", tailFrom(Join({box, decoy, box}), 50), false, 0, false, 0},
        {"a decoy header, the file cut after it", tailFrom(Join({box, decoy, box, cutAfter(box, 30)}), 50), false,
         10, true, 0},
        {"the whole file, its only box cut", cutAfter(box, 30), true, 10, true, 0},
        {"the whole file, whole", Join({box, after}), true, 0, false, 0},
        {"one header and no whole box: nothing told", tailFrom(Join({box, cutAfter(after, 20)}), 30), false, 0,
         false, 0},
        {"no header at all", Bytes(100, 'x'), false, 0, false, 100},
        {"no bytes", Bytes{}, true, 0, false, 0},
        {"a header's worth of bytes after the last box", tailFrom(Join({box, box, after, Bytes(24, 0)}), 10), false,
         0, false, 24},
        {"junk after the last box", tailFrom(Join({box, decoy, box, junk}), 10), false, 0, false,
         std::uint32_t(junk.size())},
        {"the whole file, junk after its boxes", Join({box, after, junk}), true, 0, false, std::uint32_t(junk.size())},
        {"the whole file, no box in it", junk, true, 0, false, std::uint32_t(junk.size())},
        {"junk, then a box cut inside it", tailFrom(Join({box, box, junk, cutAfter(after, 20)}), 10), false, 0, false,
         std::uint32_t(junk.size() + 20)},
        {"fewer bytes than a box header's after the last box: its cut header",
         tailFrom(Join({box, box, Bytes(7, 'x')}), 10), false, 17, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const kvz::CutBox cut = kvz::CutAtTheEndOfFile(c.bytes.data(), c.bytes.size(), c.startsTheFile);
        EXPECT_EQ(cut.missing, c.missing);
        EXPECT_EQ(cut.sizeRead, c.sizeRead);
        EXPECT_EQ(cut.noBoxBytes, c.noBoxBytes);
    }
}

}  // namespace
