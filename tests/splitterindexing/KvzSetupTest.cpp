// The KVZ set-up with the real indexer: the index file the source fetched is
// loaded, or the recording indexed when that file is missing, empty or bad;
// the stream records, duration and audio switch follow from the indexer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "SplitterIndexer.h"
#include "SplitterIndexingTestSupport.h"
#include "win32/KnownFolders.h"

using namespace splitidxtest;
using splitterindexing::CtsToRefTime;

namespace {

fs::path TwoCameras() { return KvzRecording("splitidx-two-cams", "--two-cameras", "--idx --trace 17:2"); }

// A connected filter's view of one recording.
struct Connection {
    // `current`: the name the source reports, when not the file read.
    explicit Connection(const fs::path& kvz, const fs::path& current = {})
        : file(current.empty() ? kvz : current), reader(kvz), indexing(&host, bptest::BinDir() / "kvzgen") {
        host.source = &source;
        host.fileLength = static_cast<LONGLONG>(fs::file_size(kvz));
    }
    HRESULT Initialize() { return indexing.InitializeIndexer(&file, &reader); }

    TestHost host;
    FakeSource source;
    FakeFileSource file;
    indexertest::FileReader reader;
    CSplitterIndexer indexing;
};

// The duration the first camera's boxes give: last frame end less first start.
LONGLONG ManifestDuration(const fs::path& manifest) {
    auto video = Boxes(manifest, 1);
    const LONGLONG frame = static_cast<LONGLONG>(video[1].time - video[0].time);
    return static_cast<LONGLONG>(static_cast<double>(video.back().time - video.front().time + frame) / 9.0 * 1000.0);
}

// The recording's own side index (16-byte big-endian records {type, time,
// offset}) made unfit for it: "another" is another recording's of the same
// layout but another clock (every time moved); "longer" also lists a key
// frame past the end of this file; "hole" is damaged, a record in its middle
// pointing past the end; "reversed" lists its records last first; "short"
// stops at the recording's second second, as one written before the file grew.
std::string UnfitIndex(const std::string& own, const std::string& how, LONGLONG fileSize) {
    constexpr size_t kRecord = 16;
    std::vector<std::string> records;
    for (size_t at = 0; at + kRecord <= own.size(); at += kRecord) records.push_back(own.substr(at, kRecord));
    auto field = [](const std::string& r, size_t at) {
        std::uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(r[at + i]);
        return v;
    };
    auto put = [](std::string& r, size_t at, std::uint64_t v, size_t width) {
        for (size_t i = 0; i < width; ++i) r[at + i] = static_cast<char>(v >> (8 * (width - 1 - i)));
    };
    const std::uint64_t pastTheEnd = static_cast<std::uint64_t>(fileSize) + 100000;
    if (how == "another" || how == "longer")
        for (std::string& r : records) put(r, 4, field(r, 4) + 4500, 4);
    if (how == "longer") {
        std::string extra(kRecord, '\0');
        put(extra, 0, 1, 4);
        put(extra, 4, field(records.back(), 4) + 90000, 4);
        put(extra, 8, pastTheEnd, 8);
        records.push_back(extra);
    }
    if (how == "hole") put(records[records.size() / 2], 8, pastTheEnd, 8);
    if (how == "reversed") std::reverse(records.begin(), records.end());
    if (how == "short")
        records.erase(std::find_if(records.begin(), records.end(),
                                   [&](const std::string& r) { return field(r, 4) >= field(records[0], 4) + 90000 * 2; }),
                      records.end());
    std::string bytes;
    for (const std::string& r : records) bytes += r;
    return bytes;
}

}  // namespace

TEST(KvzSetup, IndexFileOrGenerationGiveTheSameStreams) {
    const fs::path rec = TwoCameras();
    struct Case {
        const char* name;
        const char* indexBytes;  // null: no index file; "copy": the recording's own
        const char* expectedLine;
        const char* absentLine;
    };
    const Case cases[] = {
        {"index file", "copy", "InitializeIndexerForKVZ() - Have Index: 1", "Generation"},
        {"no index file", nullptr, "Synchronous Index File Generation SUCCEEDED", "Corrupt"},
        {"empty index file", "", "Synchronous Index File Generation SUCCEEDED", "Corrupt"},
        {"garbage index file", "garbage", "Corrupt Index Detected", "Corrupt KVZ"},
        // Left beside a recording whose file was replaced: its entries name
        // other bytes, and what it lists past a shorter file is no cut.
        {"another recording's index", "another", "does not fit this recording", "Corrupt"},
        {"a longer recording's index", "longer", "does not fit this recording", "cut short"},
        // Damaged: a seek would go past the end, or to bytes of another time.
        {"an index with an entry past the end in its middle", "hole", "does not fit this recording", "Corrupt"},
        {"an index listed last first", "reversed", "does not fit this recording", "Corrupt"},
        // Short: the point at 2 s and every seek past 1 s would lack their key frames.
        {"an index that stops before the recording", "short", "does not fit this recording", "Corrupt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bptest::TempDir dir;
        fs::copy_file(rec / "rec.kvz", dir / "rec.kvz");
        if (c.indexBytes != nullptr) {
            std::string bytes = c.indexBytes;
            if (bytes == "copy") bytes = bptest::ReadFile(rec / "rec.idx");
            if (bytes == "another" || bytes == "longer" || bytes == "hole" || bytes == "reversed" || bytes == "short")
                bytes = UnfitIndex(bptest::ReadFile(rec / "rec.idx"), bytes,
                                   static_cast<LONGLONG>(fs::file_size(rec / "rec.kvz")));
            if (bytes == "garbage") {
                bytes.clear();
                for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 7919 + 13) & 0xFF));
            }
            bptest::WriteFile(dir / "rec.idx", bytes);
        }
        LogCapture log;
        Connection conn(dir / "rec.kvz");
        conn.source.indexFile = dir / "rec.idx";
        EXPECT_EQ(conn.Initialize(), S_OK);
        EXPECT_TRUE(log.Contains(c.expectedLine)) << log.Text();
        EXPECT_FALSE(log.Contains(c.absentLine));
        EXPECT_TRUE(log.Contains("CKVZSplitterFilter::InitializeIndexerForKVZ(EXITING) - SUCCESS"));

        EXPECT_TRUE(conn.indexing.IsIndexComplete());
        const auto events = conn.host.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().code, EC_INDEX_COMPLETE);
        EXPECT_EQ(events.back().param1, 1);
        EXPECT_TRUE(conn.host.Present(VIDEO_STREAM1));
        EXPECT_TRUE(conn.host.Present(VIDEO_STREAM2));
        EXPECT_TRUE(conn.host.Present(AUDIO_STREAM1));
        EXPECT_FALSE(conn.host.Present(AUDIO_STREAM2));
        EXPECT_EQ(conn.host.audioEnabled, TRUE);
        const auto video = Boxes(rec / "rec.kvz.manifest", 1);
        EXPECT_EQ(conn.host.records[VIDEO_STREAM1].info.llStartCTS, static_cast<LONGLONG>(video.front().time));
        EXPECT_EQ(conn.host.records[VIDEO_STREAM1].info.llLastCTS, static_cast<LONGLONG>(video.back().time));
        EXPECT_EQ(conn.host.GetDuration(), ManifestDuration(rec / "rec.kvz.manifest"));
        // Media time, counted from the first picture as the reader counts its
        // frames; the last frame lasts to the end of the recording.
        EXPECT_EQ(conn.indexing.StreamEnds().rtLastFrameTime[VIDEO_STREAM1],
                  CtsToRefTime(static_cast<LONGLONG>(video.back().time)) -
                      CtsToRefTime(static_cast<LONGLONG>(video.front().time)));
        EXPECT_EQ(conn.indexing.StreamEnds().rtLastFrameTime[VIDEO_STREAM1] +
                      conn.indexing.StreamEnds().rtLastFrameDuration[VIDEO_STREAM1],
                  conn.host.GetDuration());
        const auto listed = conn.indexing.ListedPastTheEnd();
        EXPECT_TRUE(!listed || listed->offset < conn.host.fileLength) << "the recording is whole, nothing is cut";
        // Every seek starts at the key box of its time.
        for (const auto& key : Boxes(rec / "rec.kvz.manifest", 1)) {
            if (!(key.flags & 0x4) || (key.flags & 0x1)) continue;
            LONGLONG cts = 0;
            ULONGLONG offset = 0;
            EXPECT_EQ(conn.indexing.Indexer()->GetNearestTimeEntry(VIDEO1, key.time, &cts, &offset), S_OK);
            EXPECT_EQ(offset, key.offset) << key.time;
        }
        SAFEARRAY* points = nullptr;
        ASSERT_EQ(conn.indexing.Indexer()->GetTracePoints(&points), S_OK);
        LONG upper = -1;
        SafeArrayGetUBound(points, 1, &upper);
        SafeArrayDestroy(points);
        EXPECT_EQ(upper, 0) << "the one trace point, at 2 s";
    }
}

TEST(KvzSetup, RecordingWithoutAudioSwitchesAudioOff) {
    const fs::path rec = KvzRecording("splitidx-no-audio", "--no-audio", "--idx");
    Connection conn(rec / "rec.kvz");
    conn.source.indexFile = rec / "rec.idx";
    EXPECT_EQ(conn.Initialize(), S_FALSE);
    EXPECT_EQ(conn.host.audioEnabled, FALSE);
    EXPECT_TRUE(conn.host.Present(VIDEO_STREAM1));
}

TEST(KvzSetup, AbortAndWrongModeEndTheSetUp) {
    const fs::path rec = TwoCameras();
    {
        LogCapture log;
        Connection conn(rec / "rec.kvz");
        conn.source.indexFile = rec / "rec.idx";
        conn.host.abort = true;
        EXPECT_EQ(conn.Initialize(), E_FAIL);
        EXPECT_TRUE(log.Contains("CKVZSplitterFilter::InitializeIndexerForKVZ(EXITING) - Abort Event Detected, returning E_FAIL"));
        EXPECT_TRUE(log.Contains("CKVZSplitterFilter::InitializeIndexer(EXITING) - InitializeIndexerForKVZ() FAILED"));
        EXPECT_FALSE(conn.host.Present(VIDEO_STREAM1));
    }
    {
        // An interview-room set of MP4 files exists only for the two smaller sizes.
        LogCapture log;
        Connection conn(rec / "rec.kvz");
        conn.host.mode = MP4_FHD_VIDEO_MODE;
        conn.host.interviewRoom = TRUE;
        EXPECT_EQ(conn.Initialize(), E_UNEXPECTED);
        EXPECT_TRUE(log.Contains(
            "CKVZSplitterFilter::InitializeIndexerForInterviewRoomModeMP4(EXITING) - Invalid Video Mode: MP4_FHD_VIDEO_MODE"));
    }
}

TEST(KvzSetup, OneIndexerAndOneSinkPerFilter) {
    const fs::path rec = TwoCameras();
    Connection conn(rec / "rec.kvz");
    conn.source.indexFile = rec / "rec.idx";
    ASSERT_EQ(conn.Initialize(), S_OK);
    IKVZIndexer* first = conn.indexing.Indexer();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(conn.host.Events().size(), 1u);

    // A second connection reuses the indexer and its single sink.
    ASSERT_EQ(conn.Initialize(), S_OK);
    EXPECT_EQ(conn.indexing.Indexer(), first);
    EXPECT_EQ(conn.host.Events().size(), 2u);

    // After a disconnect the events come again, still once per load.
    conn.indexing.ResetConnection();
    EXPECT_FALSE(conn.indexing.IsIndexComplete());
    ASSERT_EQ(conn.Initialize(), S_OK);
    EXPECT_EQ(conn.indexing.Indexer(), first);
    EXPECT_EQ(conn.host.Events().size(), 3u);
    EXPECT_TRUE(conn.indexing.IsIndexComplete());
}

TEST(KvzSetup, UncRecordingIsIndexedOnTheIndexersThread) {
    const fs::path rec = TwoCameras();
    LogCapture log;
    Connection conn(rec / "rec.kvz");
    conn.source.indexFile = rec / "missing.idx";
    conn.source.streaming = S_OK;
    conn.source.smb = S_OK;
    conn.source.local = S_FALSE;
    EXPECT_EQ(conn.Initialize(), S_OK);
    EXPECT_TRUE(log.Contains("Asynchronous Index File Generation Set for SMB Content"));
    // Streams and duration already come from the stop-time scan.
    EXPECT_TRUE(conn.host.Present(VIDEO_STREAM1));
    EXPECT_EQ(conn.host.GetDuration(), ManifestDuration(rec / "rec.kvz.manifest"));
    for (int i = 0; i < 200 && !conn.indexing.IsIndexComplete(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(conn.indexing.IsIndexComplete());
    EXPECT_EQ(conn.indexing.StartIndexing(TRUE), S_FALSE);
}

// A recording downloaded over HTTP with play_local off is indexed from its
// copy in the cache, never from its URL: at once when the download is
// complete, else when the player asks once it is.
TEST(KvzSetup, DownloadWithoutPlayLocalIsIndexedFromItsCacheCopy) {
    const fs::path rec = TwoCameras();
    bptest::ScopedXdgHome home;
    const fs::path cache(WideToUtf8(GetRecordingCacheFolder()));
    for (const bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "complete download" : "download under way");
        const std::string bytes = bptest::ReadFile(rec / "rec.kvz");
        bptest::WriteFile(cache / "rec.kvz", complete ? bytes : bytes.substr(0, bytes.size() / 2));
        Connection conn(rec / "rec.kvz", "http://127.0.0.1:8080/dir/rec.kvz");
        conn.source.indexFile = cache / "rec.idx";
        conn.source.streaming = S_OK;
        conn.source.local = S_FALSE;
        conn.host.baseDirectory = Utf8ToWide(cache.string()) + L"/";
        EXPECT_EQ(conn.Initialize(), S_OK);
        EXPECT_EQ(conn.indexing.IsIndexComplete(), complete);
        if (!complete) {
            bptest::WriteFile(cache / "rec.kvz", bytes);
            EXPECT_EQ(conn.indexing.StartIndexing(TRUE), S_OK);
            for (int i = 0; i < 400 && !conn.indexing.IsIndexComplete(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            EXPECT_TRUE(conn.indexing.IsIndexComplete());
        }
        EXPECT_EQ(conn.indexing.AsyncIndexFilename(), Utf8ToWide((cache / "rec.kvz").string()));
    }
}

// The player asks for generation from its own thread (download complete)
// while the input's set-up may be naming the file to index.
TEST(KvzSetup, StartIndexingOnThePlayersThreadWhileTheSetUpNamesTheFile) {
    const fs::path rec = TwoCameras();
    bptest::ScopedXdgHome home;
    const fs::path cache(WideToUtf8(GetRecordingCacheFolder()));
    const std::string bytes = bptest::ReadFile(rec / "rec.kvz");
    bptest::WriteFile(cache / "rec.kvz", bytes.substr(0, bytes.size() / 2));
    Connection conn(rec / "rec.kvz", "http://127.0.0.1:8080/dir/rec.kvz");
    conn.source.indexFile = cache / "rec.idx";
    conn.source.streaming = S_OK;
    conn.source.local = S_FALSE;
    conn.host.baseDirectory = Utf8ToWide(cache.string()) + L"/";
    ASSERT_EQ(conn.Initialize(), S_OK);
    ASSERT_FALSE(conn.indexing.IsIndexComplete());
    // Names of files that are not there: every generation fails at once and
    // the index never completes, so each request is really started.
    const std::wstring missing[] = {Utf8ToWide((cache / "gone-a.kvz").string()),
                                    Utf8ToWide((cache / "gone-b.kvz").string())};
    conn.indexing.SetAsyncIndexFilename(missing[0]);
    constexpr int kRequests = 40;
    std::thread player([&conn] {
        for (int i = 0; i < kRequests; ++i) EXPECT_EQ(conn.indexing.StartIndexing(TRUE), S_OK);
    });
    for (int i = 0; i < kRequests; ++i) conn.indexing.SetAsyncIndexFilename(missing[i % 2]);
    player.join();
    EXPECT_FALSE(conn.indexing.IsIndexComplete());
}

// The continuation part of a downloaded recording is removed after use, but
// only as a file of the download cache: never beside a local recording.
TEST(KvzSetup, ContinuationFileIsDeletedOnlyAsACachedDownload) {
    const fs::path rec = TwoCameras();
    bptest::ScopedXdgHome home;
    const fs::path cache(WideToUtf8(GetRecordingCacheFolder()));
    bptest::TempDir outside;
    struct Case {
        const char* name;
        fs::path folder;
        HRESULT local;
        bool deleted;
    };
    const Case cases[] = {
        {"download in the cache", cache, S_FALSE, true},
        {"download kept outside the cache", outside.path(), S_FALSE, false},
        {"local recording in the cache folder", cache, S_OK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::copy_file(rec / "rec.kvz", c.folder / "rec.kvz", fs::copy_options::overwrite_existing);
        fs::copy_file(rec / "rec.idx", c.folder / "rec.idx", fs::copy_options::overwrite_existing);
        bptest::WriteFile(c.folder / "rec-post.kvz", "tail");
        Connection conn(c.folder / "rec.kvz");
        conn.source.indexFile = c.folder / "rec.idx";
        conn.source.streaming = S_OK;
        conn.source.local = c.local;
        conn.source.playLocalOption = TRUE;
        EXPECT_EQ(conn.Initialize(), S_OK);
        EXPECT_EQ(fs::exists(c.folder / "rec-post.kvz"), !c.deleted);
        EXPECT_TRUE(fs::exists(c.folder / "rec.kvz"));
        EXPECT_TRUE(fs::exists(c.folder / "rec.idx"));
    }
}
