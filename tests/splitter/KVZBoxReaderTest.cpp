// The box reader against kvzgen's manifests: every well-formed box is read
// once with its header fields and payload, damage is stepped over, and
// hostile input always moves the reader forward.
#include <gtest/gtest.h>

#include <cstring>

#include "KVZFixtures.h"
#include "kvz/KvzBoxReader.h"
#include "kvz/Md5.h"

using kvz::ReadStatus;

namespace {

struct ScanResult {
    std::vector<kvz::ManifestEntry> boxes;
    int skipped = 0;
};

// Feeds the file as the input side does: blocks of `blockSize` bytes after
// the unconsumed rest, the last call flagged as end of stream.
ScanResult Scan(const std::vector<std::uint8_t>& file, std::size_t blockSize) {
    ScanResult result;
    std::vector<std::uint8_t> buffer;
    std::uint64_t bufferOffset = 0;  // file offset of buffer[0]
    std::size_t next = 0;
    for (bool endOfStream = false; !endOfStream;) {
        const std::size_t take = std::min(blockSize, file.size() - next);
        buffer.insert(buffer.end(), file.begin() + std::ptrdiff_t(next), file.begin() + std::ptrdiff_t(next + take));
        next += take;
        endOfStream = next == file.size();
        std::size_t pos = 0;
        for (int guard = 0;; ++guard) {
            if (guard > 10'000'000) ADD_FAILURE() << "reader does not advance";
            const kvz::BoxRead box = kvz::ReadBox(buffer.data() + pos, buffer.size() - pos, endOfStream);
            if (box.status == ReadStatus::NeedMore) {
                pos += box.consumed;
                break;
            }
            EXPECT_GT(box.consumed, 0u);
            if (box.status == ReadStatus::Damaged) ++result.skipped;
            if (box.status == ReadStatus::Ok) {
                kvz::ManifestEntry entry;
                entry.offset = bufferOffset + std::uint64_t(box.payload - buffer.data()) - 24;
                entry.streamId = box.header.streamId;
                entry.flags = box.header.flags;
                entry.time = box.header.time;
                entry.size = box.payloadSize + 24;
                entry.md5 = kvz::Md5Hex(box.payload, box.payloadSize);
                result.boxes.push_back(entry);
            }
            pos += box.consumed;
        }
        buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(pos));
        bufferOffset += pos;
    }
    return result;
}

// The boxes the reader must return: the manifest's well-formed boxes, less,
// while the reader looks ahead (not at end of stream), a media box followed
// by anything but a box header: its size cannot be trusted.
std::vector<kvz::ManifestEntry> ExpectedBoxes(const std::vector<kvz::ManifestEntry>& manifest, bool lookAhead) {
    std::vector<kvz::ManifestEntry> expected;
    for (std::size_t i = 0; i < manifest.size(); ++i) {
        if (manifest[i].kind != kvz::EntryKind::Box) continue;
        const bool followerDamaged = i + 1 < manifest.size() && (manifest[i + 1].kind == kvz::EntryKind::NoMagic ||
                                                                 manifest[i + 1].kind == kvz::EntryKind::Garbage);
        if (lookAhead && followerDamaged && (manifest[i].flags & 0x2)) continue;
        expected.push_back(manifest[i]);
    }
    return expected;
}

struct RecordingCase {
    const char* name;
    const char* fixtureOptions;
    const char* kvzgenOptions;
    int damagedEntries;  // manifest entries other than whole boxes
};

const RecordingCase kRecordings[] = {
    {"plain", "--two-cameras --two-audio", "", 0},
    {"wrap", "", "--wrap-at 1", 0},
    {"garbage", "", "--garbage 0.5:37", 1},
    {"oversize", "", "--oversize 0.7", 1},
    {"undersize", "", "--undersize 0.3 --undersize 0.9:0", 2},
    {"nomagic", "", "--no-magic-follower 1.0", 1},
    {"flags82", "", "--flags82 0.4", 0},
    {"cut", "", "--cut-last 5", 1},
    {"all-damage", "--two-cameras", "--garbage 0.2:5 --oversize 0.4 --undersize 0.6 --no-magic-follower 0.8 "
                                    "--flags82 1.0 --cut-last 3",
     4},
};

void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.name; }

class KVZBoxReaderRecordings : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(KVZBoxReaderRecordings, ReadsEveryWholeBoxOnceInAnyBlocking) {
    const RecordingCase& c = GetParam();
    const auto recording = splittertest::MakeRecording(std::string("box-") + c.name, c.fixtureOptions, c.kvzgenOptions);
    int damaged = 0;
    for (const auto& entry : recording.manifest) damaged += entry.kind != kvz::EntryKind::Box;
    ASSERT_GE(damaged, c.damagedEntries) << "the fixture lacks its damage";

    for (std::size_t blockSize : {recording.bytes.size(), std::size_t(4096 + 7), std::size_t(100)}) {
        SCOPED_TRACE(blockSize);
        // One block is the whole file at end of stream: no look-ahead at all.
        const auto expected = ExpectedBoxes(recording.manifest, blockSize != recording.bytes.size());
        const ScanResult scan = Scan(recording.bytes, blockSize);
        ASSERT_EQ(scan.boxes.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(scan.boxes[i], expected[i]) << "box " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, KVZBoxReaderRecordings, ::testing::ValuesIn(kRecordings),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) if (ch == '-') ch = '_';
                             return name;
                         });

std::vector<std::uint8_t> Header(std::uint32_t size, std::uint16_t id, std::uint32_t flags, std::uint32_t time) {
    std::vector<std::uint8_t> h(24, 0);
    auto be32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    };
    be32(0, size);
    std::memcpy(h.data() + 4, "qbox", 4);
    h[14] = std::uint8_t(id >> 8);
    h[15] = std::uint8_t(id);
    be32(16, flags);
    be32(20, time);
    return h;
}

TEST(KVZBoxReader, HostileHeadersAlwaysMoveForward) {
    struct Case {
        const char* name;
        std::uint32_t size;
        bool endOfStream;
        ReadStatus status;
        std::size_t consumed;
    };
    const Case cases[] = {
        {"size 0", 0, false, ReadStatus::Damaged, 24},
        {"size 23", 23, true, ReadStatus::Damaged, 24},
        {"size 819201", 819201, false, ReadStatus::Damaged, 24},
        {"size 0xFFFFFFFF", 0xFFFFFFFFu, true, ReadStatus::Damaged, 24},
        {"empty box at end", 24, true, ReadStatus::Ok, 24},
        {"empty box needs its follower", 24, false, ReadStatus::NeedMore, 0},
        {"box cut at end of stream", 40, true, ReadStatus::NeedMore, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = Header(c.size, 1, 6, 0);
        bytes.resize(31, 0xEE);  // a few bytes more, but never a whole follower
        const kvz::BoxRead box = kvz::ReadBox(bytes.data(), bytes.size(), c.endOfStream);
        EXPECT_EQ(box.status, c.status);
        EXPECT_EQ(box.consumed, c.consumed);
    }
}

TEST(KVZBoxReader, GarbageWithoutMagicIsConsumedUpToTheLastPossibleHeaderStart) {
    std::vector<std::uint8_t> bytes(100, 0);
    kvz::BoxRead box = kvz::ReadBox(bytes.data(), bytes.size(), false);
    EXPECT_EQ(box.status, ReadStatus::NeedMore);
    EXPECT_EQ(box.consumed, 100u - 23u);  // the last 23 bytes may begin a header

    // A payload size that is no box (follower without magic) skips size + 4.
    auto first = Header(30, 1, 2, 0);
    first.resize(30, 0);
    auto follower = Header(24, 1, 2, 0);
    std::memcpy(follower.data() + 4, "qbo!", 4);
    first.insert(first.end(), follower.begin(), follower.end());
    box = kvz::ReadBox(first.data(), first.size(), false);
    EXPECT_EQ(box.status, ReadStatus::Damaged);
    EXPECT_EQ(box.consumed, 34u);
}

}  // namespace
