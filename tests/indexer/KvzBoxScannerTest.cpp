// The KVZ box walks on their own, over a kvzgen recording in memory, fed as
// the indexer feeds them: whole, or in pieces that cut boxes apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IndexerTestSupport.h"
#include "KvzBoxScanner.h"
#include "ListSink.h"

using namespace indexertest;
namespace fs = std::filesystem;

namespace {

enum class Walk { StartTimes, Index, StopTimes };

struct Result {
    ListSink sink;
    StreamWorkingValues work[4];
    LONGLONG lastBoxEnd = 0;
    int samples = 0;
};

// Feeds `bytes` in pieces of `chunk`, each starting where the walk stopped
// consuming, as the indexer's read loops do.
void Feed(Walk walk, const std::string& bytes, size_t chunk, LONGLONG extraOffset, Result* r) {
    CKvzBoxScanner scanner(r->work, r->lastBoxEnd, r->sink);
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    size_t pos = 0;
    while (pos < bytes.size()) {
        const LONG length = static_cast<LONG>(std::min(chunk, bytes.size() - pos));
        LONG consumed = 0;
        switch (walk) {
        case Walk::StartTimes: consumed = scanner.ScanBoxes(data + pos, length, static_cast<LONGLONG>(pos)); break;
        case Walk::Index:
            consumed = scanner.ScanBoxesForIndex(data + pos, length, static_cast<LONGLONG>(pos), extraOffset);
            break;
        case Walk::StopTimes:
            consumed = scanner.ScanBoxesForStopTimes(data + pos, length, static_cast<LONGLONG>(pos), &r->samples);
            break;
        }
        ASSERT_GE(consumed, 0);
        if (consumed == 0) break;  // the rest is shorter than a box
        pos += static_cast<size_t>(consumed);
    }
}

TEST(KvzBoxScanner, KeyBoxesTracePointsAndStreamValuesAsTheManifestSays) {
    const fs::path dir = RecordingFixture("indexer-two-cams", "--trace 17:2");
    const std::string bytes = bptest::ReadFile(dir / "rec.kvz");
    const auto boxes = ReadManifest(dir / "rec.kvz.manifest");

    // What the index walk must find, in file order.
    std::vector<Found> expected;
    const ManifestBox* firstVideo = nullptr;
    const ManifestBox* lastVideo = nullptr;
    const ManifestBox* lastSample = nullptr;
    int samples = 0;
    for (const auto& b : boxes) {
        const bool key = (b.flags & 0x4) != 0;
        if ((b.id == 17 || b.id == 18) && key) {
            expected.push_back({-1, b.id, static_cast<ULONG>(b.time), b.offset});
            // The camera's entry keeps the trace type: reading starts there
            // only where the key box of its time follows.
            expected.push_back({b.id == 17 ? 0 : 1, b.id, static_cast<ULONG>(b.time), b.offset});
        } else if ((b.id == 1 || b.id == 2) && key) {
            expected.push_back({static_cast<int>(b.id) - 1, b.id, static_cast<ULONG>(b.time), b.offset});
        }
        if (b.id >= 1 && b.id <= 4 && (b.flags & 0x2) && !(b.flags & 0x1)) {
            ++samples;
            lastSample = &b;
            if (b.id == 1) {
                if (!firstVideo) firstVideo = &b;
                lastVideo = &b;
            }
        }
    }
    ASSERT_TRUE(firstVideo && lastVideo && lastSample);
    ASSERT_GT(samples, 400);

    for (size_t chunk : {bytes.size(), size_t{65'536}, size_t{9'000}}) {
        SCOPED_TRACE("pieces of " + std::to_string(chunk));
        Result index;
        Feed(Walk::Index, bytes, chunk, 0, &index);
        EXPECT_EQ(index.sink.found, expected);
        EXPECT_EQ(index.work[0].firstSampleCTS, static_cast<LONGLONG>(firstVideo->time));
        EXPECT_EQ(index.work[0].prevSampleCTS, static_cast<LONGLONG>(lastVideo->time));
        EXPECT_EQ(index.work[0].lastSampleOffset, static_cast<LONGLONG>(lastVideo->offset));
        EXPECT_EQ(index.lastBoxEnd, static_cast<LONGLONG>(lastSample->offset + lastSample->size));

        Result stop;
        Feed(Walk::StopTimes, bytes, chunk, 0, &stop);
        EXPECT_EQ(stop.samples, samples);
        EXPECT_TRUE(stop.sink.found.empty());
        EXPECT_EQ(stop.lastBoxEnd, index.lastBoxEnd);
        EXPECT_EQ(stop.work[0].prevSampleCTS, index.work[0].prevSampleCTS);

        // The start-time walk lists the cameras' key boxes and keeps each
        // camera's configuration and first payload.
        Result start;
        Feed(Walk::StartTimes, bytes, chunk, 0, &start);
        std::vector<Found> cameraKeys;
        for (const auto& b : boxes)
            if ((b.id == 1 || b.id == 2) && (b.flags & 0x4))
                cameraKeys.push_back({static_cast<int>(b.id) - 1, b.id, static_cast<ULONG>(b.time), b.offset});
        std::vector<Found> startKeys;
        for (const auto& f : start.sink.found)
            if (f.stream == 0 || f.stream == 1) startKeys.push_back(f);
        EXPECT_EQ(startKeys, cameraKeys);
        EXPECT_GT(start.work[0].configDataSize, 0);
        EXPECT_GT(start.work[1].configDataSize, 0);
        EXPECT_EQ(start.work[0].firstSampleCTS, index.work[0].firstSampleCTS);
    }

    // A set's second file: every offset moves by the files before it.
    Result shifted;
    Feed(Walk::Index, bytes, bytes.size(), 1'000'000, &shifted);
    ASSERT_EQ(shifted.sink.found.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(shifted.sink.found[i].offset, expected[i].offset + 1'000'000);
}

// The head of an interview-room set, read as one stream, may run on into
// its second file, whose sound was recorded at another rate: each stream
// keeps the configuration of the first file, which playback starts with.
TEST(KvzBoxScanner, AStartScanRunningIntoTheNextFileKeepsTheFirstConfiguration) {
    const std::string kvzgen = bptest::ShellQuote((bptest::BinDir() / "kvzgen").string());
    const auto recording = [&](const std::string& rate) {
        return "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=30:duration=1 -f lavfi -i "
               "sine=sample_rate=" + rate + ":duration=1 -c:v libx264 -preset ultrafast -bf 0 -g 15 -pix_fmt yuv420p "
               "-c:a aac -ac 1 -ar " + rate + " \"$OUT/" + rate + ".mp4\" && " + kvzgen + " -i \"$OUT/" + rate +
               ".mp4\" -o \"$OUT/" + rate + ".kvz\" > /dev/null";
    };
    const fs::path dir =
        bptest::Fixture("indexer-set-sound-rates", "mkdir -p \"$OUT\" && " + recording("48000") + " && " + recording("16000"));
    const std::string first = bptest::ReadFile(dir / "48000.kvz");
    const std::string second = bptest::ReadFile(dir / "16000.kvz");
    Result alone, other, joined;
    Feed(Walk::StartTimes, first, first.size(), 0, &alone);
    Feed(Walk::StartTimes, second, second.size(), 0, &other);
    Feed(Walk::StartTimes, first + second, first.size() + second.size(), 0, &joined);
    ASSERT_GT(alone.work[2].configDataSize, 0);
    ASSERT_NE(alone.work[2].configData, other.work[2].configData) << "the two files' sound differs";
    for (int s : {0, 2}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(joined.work[s].configDataSize, alone.work[s].configDataSize);
        EXPECT_EQ(joined.work[s].configData, alone.work[s].configData);
    }
}

}  // namespace
