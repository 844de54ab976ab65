// The RurOv AVI set-up with the real indexer on a hand-made idx1 table, and
// the backward step over the AVI chunk list it yields.
#include <gtest/gtest.h>

#include "FrameStepQueries.h"
#include "SplitterIndexer.h"
#include "SplitterIndexingTestSupport.h"

using namespace splitidxtest;

namespace {

std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// 40 video chunks at 29.97 frames a second, a key frame every 10, and an
// audio chunk after every second video chunk.
std::string Idx1Table() {
    std::string entries;
    // Offsets in idx1 count from the 'movi' list type, whose four bytes come before the first
    // chunk.
    uint32_t offset = 4;
    for (uint32_t n = 0; n < 40; ++n) {
        // An entry is 16 bytes: chunk id, flags, offset, payload size. Flag 0x10 marks a key
        // frame, here frames 0, 10, 20 and 30.
        entries += std::string("00dc", 4) + Le32(n % 10 == 0 ? 0x10 : 0) + Le32(offset) + Le32(500);
        // The next chunk lies past an 8-byte chunk header and the 500-byte payload. Both payload
        // sizes are even, so no pad byte is needed.
        offset += 508;
        if (n % 2 == 1) {
            entries += std::string("01wb", 4) + Le32(0) + Le32(offset) + Le32(100);
            offset += 108;
        }
    }
    // The size field leaves out its own 8-byte header: 40 video and 20 audio entries make 60 * 16
    // = 960, and the whole table is 968 bytes.
    return "idx1" + Le32(static_cast<uint32_t>(entries.size())) + entries;
}

// The host must be declared before the indexer, which is built with its address; members are
// constructed in declaration order.
struct RurOvConnection {
    explicit RurOvConnection(const fs::path& index)
        : file(index.parent_path() / "rec.avi"), indexing(&host, bptest::BinDir() / "kvzgen") {
        host.mode = RUROV3_SD_VIDEO_MODE;
        host.source = &source;
        // Larger than the table needs: its last chunk ends at offset 22484, which stays inside
        // even with the 1000 of moviOffset added.
        host.fileLength = 60'000;
        // The host's default is E_POINTER, which would end the AVI set-up at once.
        host.aviParser = S_OK;
        host.moviOffset = 1000;
        host.xml.dFrameRate = 29.0;  // 30000/1001
        host.xml.nAudioScale = 1;
        host.xml.nAudioRate = 8000;
        host.xml.nAudioLength = 2;
        source.indexFile = index;
    }
    TestHost host;
    FakeSource source;
    FakeFileSource file;
    CSplitterIndexer indexing;
};

// List order is kept, so with a list sorted by time, element k is the start of frame k.
std::vector<LONGLONG> VideoTimes(const std::vector<AVI_CHUNK_INFO>& chunks) {
    std::vector<LONGLONG> times;
    for (const auto& c : chunks)
        if (c.streamType == VIDEO_STREAM1) times.push_back(c.llMediaTime);
    return times;
}

}  // namespace

TEST(RurOvSetup, IndexFileOrIndexInsideTheRecordingGiveTheChunkList) {
    struct Case {
        const char* name;
        const char* file;
        bool inside;  // the table lies inside the recording at "aviIdx"
    };
    const Case cases[] = {
        {"side file", "rec.idx1", false},
        {"inside the recording", "rec.avi", true},
        {"inside, extension in capitals", "REC.AVI", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bptest::TempDir dir;
        const std::string table = Idx1Table();
        const std::string padding(2048, 'm');
        bptest::WriteFile(dir / c.file, c.inside ? padding + table : table);
        RurOvConnection conn(dir / c.file);
        conn.source.deleteIndex = TRUE;  // a local file: never deleted
        if (c.inside) {
            // The table begins right after the padding, at byte 2048.
            conn.host.xml.nAviIdx = static_cast<uint32_t>(padding.size());
            conn.host.xml.nAviIdxSize = static_cast<uint32_t>(table.size());  // the chunk with its header
        }
        LogCapture log;
        ASSERT_EQ(conn.indexing.InitializeIndexer(&conn.file, nullptr), S_OK) << log.Text();
        EXPECT_TRUE(log.Contains("CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) - SUCCESS"));
        EXPECT_TRUE(conn.indexing.IsIndexComplete());
        const auto& chunks = conn.indexing.AviChunks();
        ASSERT_EQ(chunks.size(), 60u);
        // Times must not fall, and at equal times the lower stream number comes first. Starting at
        // 1 gives each entry a predecessor.
        for (size_t k = 1; k < chunks.size(); ++k) {
            const bool ordered = chunks[k - 1].llMediaTime < chunks[k].llMediaTime ||
                                 (chunks[k - 1].llMediaTime == chunks[k].llMediaTime &&
                                  chunks[k - 1].streamType <= chunks[k].streamType);
            EXPECT_TRUE(ordered) << k;
        }
        const auto video = VideoTimes(chunks);
        ASSERT_EQ(video.size(), 40u);
        // One frame at 30000/1001 a second lasts 333666.67 units of 100 ns. Adding up a truncated
        // 333666 would be about 26 units short by frame 39, so the tolerance of 1 catches
        // accumulated rounding.
        EXPECT_NEAR(static_cast<double>(video[39]), 39 * 333666.67, 1.0);
        ASSERT_TRUE(conn.host.Present(VIDEO_STREAM1));
        EXPECT_EQ(conn.host.records[VIDEO_STREAM1].rtStreamStop, conn.host.records[VIDEO_STREAM1].info.rtDuration);
        // The last frame has a length of its own, so the duration must lie beyond its start.
        EXPECT_GT(conn.host.GetDuration(), video[39]);
        EXPECT_TRUE(fs::exists(dir / c.file));
    }
}

TEST(RurOvSetup, StepBackOverTheChunkList) {
    bptest::TempDir dir;
    bptest::WriteFile(dir / "rec.idx1", Idx1Table());
    RurOvConnection conn(dir / "rec.idx1");
    ASSERT_EQ(conn.indexing.InitializeIndexer(&conn.file, nullptr), S_OK);
    conn.host.records[VIDEO_STREAM1].rtStreamStop = conn.host.GetDuration();
    const auto video = VideoTimes(conn.indexing.AviChunks());
    CFrameStepQueries queries(&conn.host, &conn.indexing);

    REFERENCE_TIME prev = 0, duration = 0;
    // 10 is a key frame, so its predecessor belongs to the key frame before; 15 lies between key
    // frames, and 1 steps to the very first frame. 39 has to stay last because the armed durations
    // are checked against it below.
    for (size_t shown : {15u, 10u, 1u, 39u}) {
        SCOPED_TRACE(shown);
        ASSERT_EQ(queries.GetPrevFrameInfo(0, video[shown], &prev, &duration), S_OK);
        EXPECT_EQ(prev, video[shown - 1]);
        EXPECT_EQ(duration, video[shown] - video[shown - 1]);
    }
    ASSERT_EQ(queries.ApplyPrevFrameInfo(), S_OK);
    EXPECT_EQ(conn.host.armed.at(video[38]), video[39] - video[38]);
    // Only the exact start of a frame can be stepped back from.
    EXPECT_EQ(queries.GetPrevFrameInfo(0, video[15] + 1, &prev, &duration), E_UNEXPECTED);

    // Forward: the first frame after the time, from anywhere within a frame;
    // the last frame has no successor to give it a duration.
    REFERENCE_TIME next = 0;
    // 16 comes from the durations 15 gathered.
    for (size_t shown : {38u, 15u, 16u, 0u}) {
        SCOPED_TRACE(shown);
        ASSERT_EQ(queries.GetNextFrameInfo(0, video[shown] + 1, &next, &duration), S_OK);
        EXPECT_EQ(next, video[shown + 1]);
        // For 38 the next frame is 39, and the condition also keeps video[40] from being read.
        EXPECT_EQ(duration, shown + 1 == 39 ? 0 : video[shown + 2] - video[shown + 1]);
    }
    ASSERT_EQ(queries.ApplyNextFrameInfo(), S_OK);
    EXPECT_FALSE(conn.host.armedPrevious);
    EXPECT_EQ(conn.host.armed.count(video[1]), 1u);
    EXPECT_EQ(queries.GetNextFrameInfo(0, video[39], &next, &duration), E_FAIL);
}

TEST(RurOvSetup, RefusedWithoutParserOrIndex) {
    bptest::TempDir dir;
    bptest::WriteFile(dir / "rec.idx1", Idx1Table());
    bptest::WriteFile(dir / "empty.idx1", "");
    struct Case {
        const char* name;
        fs::path index;
        HRESULT parser;
        HRESULT expected;
        const char* line;
    };
    // Three cases share E_INVALIDARG, so only the log line proves which check refused. The first
    // has a good index file, which leaves the parser as the sole cause.
    const Case cases[] = {
        {"no AVI parser", dir / "rec.idx1", E_POINTER, E_POINTER,
         "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) pAviParser is NULL"},
        {"empty index file", dir / "empty.idx1", S_OK, E_INVALIDARG,
         "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) - Zero File Size Detected"},
        {"missing index file", dir / "missing.idx1", S_OK, E_INVALIDARG,
         "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) FileExists() FAILED"},
        {"no index file", fs::path(), S_OK, E_INVALIDARG, "CKVZSplitterFilter::InitializeIndexerForAVI(EXITING) Length() FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RurOvConnection conn(c.index);
        conn.host.aviParser = c.parser;
        LogCapture log;
        EXPECT_EQ(conn.indexing.InitializeIndexer(&conn.file, nullptr), c.expected);
        EXPECT_TRUE(log.Contains(c.line));
    }
}
