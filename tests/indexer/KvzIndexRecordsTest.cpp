// The records of a KVZ ".idx" side file on their own, read from memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "IndexBuilder.h"
#include "KvzIndexRecords.h"
#include "ListSink.h"

using namespace indexertest;

namespace {

std::string Record(unsigned type, unsigned time, unsigned long long offset) {
    std::string r;
    for (int i = 3; i >= 0; --i) r.push_back(static_cast<char>((type >> (8 * i)) & 0xFF));
    for (int i = 3; i >= 0; --i) r.push_back(static_cast<char>((time >> (8 * i)) & 0xFF));
    for (int i = 7; i >= 0; --i) r.push_back(static_cast<char>((offset >> (8 * i)) & 0xFF));
    return r;
}

TEST(KvzIndexRecords, EachTypeToItsStreamAndTracePoints) {
    // Offsets past 4 GiB keep all their bits; times are 32-bit big-endian.
    const std::string records = Record(1, 90000, 0x1'2345'6789ULL) + Record(2, 90010, 200) +
                                Record(17, 93000, 300) + Record(18, 93010, 400) + Record(5, 1, 1) +
                                Record(6, 2, 2) + Record(1, 0xFFFFFFF0u, 500);
    struct Case {
        const char* name;
        std::string bytes;
        ULONGLONG base;
        bool aborted;
        std::vector<Found> found;
    } cases[] = {
        {"every type",
         records,
         0,
         false,
         {{0, 1, 90000, 0x1'2345'6789ULL},
          {1, 2, 90010, 200},
          {-1, 17, 93000, 300},
          {0, 17, 93000, 300},
          {-1, 18, 93010, 400},
          {1, 18, 93010, 400},
          {0, 1, 0xFFFFFFF0u, 500}}},
        {"a set's file moves every offset", Record(1, 5, 10) + Record(17, 6, 20), 1000, false,
         {{0, 1, 5, 1010}, {-1, 17, 6, 1020}, {0, 17, 6, 1020}}},
        {"half a record at the end is dropped", Record(2, 7, 30) + Record(1, 8, 40).substr(0, 9), 0, false,
         {{1, 2, 7, 30}}},
        // A record repeating its camera's latest names the same box again:
        // listed twice, the reviewer would step through one trace point twice.
        {"a repeated record is taken once",
         Record(1, 5, 10) + Record(1, 5, 10) + Record(17, 6, 20) + Record(18, 6, 25) + Record(17, 6, 20) +
             Record(17, 6, 20) + Record(18, 6, 25) + Record(17, 7, 20) + Record(1, 9, 30),
         0,
         false,
         {{0, 1, 5, 10},
          {-1, 17, 6, 20},
          {0, 17, 6, 20},
          {-1, 18, 6, 25},
          {1, 18, 6, 25},
          {-1, 17, 7, 20},
          {0, 17, 7, 20},
          {0, 1, 9, 30}}},
        {"aborted before the first record", records, 0, true, {}},
        {"nothing", "", 0, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.bytes;
        std::FILE* f = fmemopen(bytes.empty() ? nullptr : bytes.data(), bytes.size(), "rb");
        if (bytes.empty()) f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        ListSink sink;
        const std::atomic<bool> abort{c.aborted};
        bool aborted = false;
        const size_t repeats = ReadKvzIndexRecords(f, c.base, &abort, sink, &aborted);
        std::fclose(f);
        EXPECT_EQ(sink.found, c.found);
        EXPECT_EQ(aborted, c.aborted && !bytes.empty());
        EXPECT_EQ(repeats, std::string(c.name) == "a repeated record is taken once" ? 4u : 0u);
    }
}

TEST(KvzIndexRecords, ReadingStartsAtAKeyFrameNeverAtAPointMarkedInsideAGroup) {
    // A camera's entries as a recording gives them: key frames at 1 s and
    // 2 s, a trace point on the key frame at 2 s (its entry before the key
    // frame's), one inside each group (1.4 s, 2.5 s), two on one picture
    // inside the last group, and the clock wrapping before its points.
    auto entry = [](ULONG type, ULONG time, ULONGLONG offset) {
        INDEX_ENTRY e;
        e.ulType = type;
        e.ulTimeCTS = time;
        e.ullOffset = offset;
        return std::make_shared<INDEX_ENTRY>(e);
    };
    const ULONG wrapped = 0xFFFFFFFFu - 90'000;  // the 2 s key frame, half a second before the wrap
    const IndexDeque entries = {entry(17, 0, 0),             entry(1, 0, 10),
                                entry(1, wrapped - 90'000, 100), entry(17, wrapped - 54'000, 150),
                                entry(17, wrapped, 190),     entry(1, wrapped, 200),
                                entry(17, 45'000, 250),      entry(17, 54'000, 260),
                                entry(17, 54'000, 261)};
    struct Case {
        size_t chosen, start;
    } cases[] = {
        {0, 0},  // the first entry, a point on the first key frame
        {1, 1}, {2, 2},
        {3, 2},  // inside the first group: from its key frame
        {4, 4},  // on a key frame: from the point's own entry
        {5, 5},
        {6, 5},  // inside the last group, past the wrap
        {7, 5}, {8, 5},  // two points on one picture inside a group
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        EXPECT_EQ(ReadingStartAtOrBefore(entries, c.chosen), c.start);
    }
    // A seek past the last entry starts at the last key frame, with its time
    // as the seek's clock reads it.
    LONGLONG cts = 0;
    ULONGLONG offset = 0;
    const LastEntrySeek seek{entries, 4'294'967'295LL + 90'000, 0, 4'294'967'295LL + 54'000};
    ASSERT_EQ(IIndexBuilder::StartAtLastEntry(seek, &cts, &offset), S_OK);
    EXPECT_EQ(cts, static_cast<LONGLONG>(wrapped));
    EXPECT_EQ(offset, 200u);
}

}  // namespace

// A damaged or shuffled index would send seeks to bytes of another time.
TEST(KvzIndexRecords, EntriesRunForwardThroughTheFileAndTheClock) {
    struct E {
        ULONG type, time;
        ULONGLONG offset;
    };
    struct Case {
        const char* name;
        std::vector<E> entries;
        bool forward;
        size_t at;
    } cases[] = {
        {"key frames, a point before one", {{1, 100, 10}, {17, 200, 20}, {1, 200, 44}, {1, 300, 90}}, true, 0},
        {"the same box listed twice", {{1, 100, 10}, {1, 100, 10}, {1, 200, 50}}, true, 0},
        {"over the clock's wrap", {{1, 0xFFFFFF00u, 10}, {1, 0x100, 50}}, true, 0},
        {"a point on a picture shown before its group's key frame", {{1, 100, 10}, {17, 90, 60}}, true, 0},
        {"an offset back", {{1, 100, 10}, {1, 200, 50}, {1, 300, 40}}, false, 2},
        {"one box with two times", {{1, 100, 10}, {1, 200, 10}}, false, 1},
        {"a key frame's time back", {{1, 100, 10}, {1, 300, 50}, {1, 200, 90}}, false, 2},
        {"a key frame before a point's time is no step back", {{1, 100, 10}, {17, 300, 50}, {1, 200, 90}}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexDeque deque;
        for (const E& e : c.entries) {
            auto entry = std::make_shared<INDEX_ENTRY>();
            entry->ulType = e.type;
            entry->ulTimeCTS = e.time;
            entry->ullOffset = e.offset;
            deque.push_back(entry);
        }
        size_t at = 0;
        EXPECT_EQ(EntriesRunForward(deque, &at), c.forward);
        if (!c.forward) {
            EXPECT_EQ(at, c.at);
        }
    }
}
