// The index builders on their own, without the indexer object: the factory's
// choice per video mode, and each format's load or build over a small
// recording, checked against what the recording holds.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

#include "FrameListBuilderFactory.h"
#include "IndexBuilderFactory.h"
#include "IndexerTestSupport.h"
#include "KvzIndexBuilder.h"
#include "KvzSetIndexBuilder.h"
#include "MkvFrameListBuilder.h"
#include "MkvSetIndexBuilder.h"
#include "MkvTracks.h"
#include "Mp4FrameListBuilder.h"
#include "matroska/MkvParser.h"
#include "mp4/IndexPoint.h"
#include "mp4/VttTracePoint.h"
#include "records/Mp4Track.h"

using namespace indexertest;
namespace fs = std::filesystem;

namespace {

// The source filter's records, as the MP4 and Matroska-set builders ask for them.
class FakeRecords final : public ISourceRecords {
public:
    bool available = true;
    Mp4FileInfo mp4;
    Mp4IndexData points;
    std::vector<MkvFileInfo> setInfos;

    bool Available() const override { return available; }
    HRESULT Mp4Records(Mp4FileInfo* info, Mp4IndexData* data) override {
        *info = mp4;
        *data = points;
        return S_OK;
    }
    HRESULT SetFileRecord(UINT index, MkvFileInfo* info) override {
        if (index >= setInfos.size()) return E_INVALIDARG;
        *info = setInfos[index];
        return S_OK;
    }
};

// What the indexer object holds for its builders.
struct World {
    IndexStore store;
    std::atomic<bool> abort{false};
    RurOvState rurOv;
    MkvIndexState mkv;
    Mp4IndexState mp4;
    InterviewRoomSet set;
    FakeRecords source;
    CMkvFrameTimesReader mkvReader{[](const std::string&) -> std::FILE* { return nullptr; }};
    KvzFrameListKeep kvzKeep;

    std::unique_ptr<IIndexBuilder> Builder(int mode, IndexScope scope = IndexScope::Recording) {
        return CreateIndexBuilder(mode, scope, {store, abort, rurOv, mkv, mp4, set, source});
    }
    std::vector<std::pair<ULONG, ULONGLONG>> Entries(int stream) {
        std::vector<std::pair<ULONG, ULONGLONG>> out;
        for (const auto& e : store.entries[stream]) out.emplace_back(e->ulTimeCTS, e->ullOffset);
        return out;
    }
};

// A recording that has fully arrived, in memory.
class BytesSource final : public IGrowingSource {
public:
    explicit BytesSource(std::string bytes) : m_bytes(std::move(bytes)) {}
    HRESULT Length(LONGLONG* total, LONGLONG* available) override {
        *total = *available = static_cast<LONGLONG>(m_bytes.size());
        return S_OK;
    }
    HRESULT SyncRead(LONGLONG pos, LONG length, BYTE* buffer) override {
        if (pos < 0 || length < 0 || pos + length > static_cast<LONGLONG>(m_bytes.size())) return E_INVALIDARG;
        std::memcpy(buffer, m_bytes.data() + pos, static_cast<size_t>(length));
        return S_OK;
    }

private:
    std::string m_bytes;
};

const char* KindOf(const IIndexBuilder* b) {
    if (!b) return "none";
    if (dynamic_cast<const CKvzIndexBuilder*>(b)) return "kvz";
    if (dynamic_cast<const CKvzSetIndexBuilder*>(b)) return "kvz-set";
    if (dynamic_cast<const CRurOvIndexBuilder*>(b)) return "rurov";
    if (dynamic_cast<const CMkvIndexBuilder*>(b)) return "mkv";
    if (dynamic_cast<const CMkvSetIndexBuilder*>(b)) return "mkv-set";
    if (dynamic_cast<const CMp4IndexBuilder*>(b)) return "mp4";
    return typeid(*b).name();
}

// A camera's key boxes and the trace points that mark it, in file order.
std::vector<ULONG> KeyTimes(const std::vector<ManifestBox>& boxes, unsigned camera) {
    std::vector<ULONG> times;
    for (const auto& b : boxes)
        if ((b.id == camera || b.id == camera + 16) && (b.flags & 0x4) && !(b.flags & 0x1))
            times.push_back(static_cast<ULONG>(b.time));
    return times;
}

std::vector<ULONG> TimesOf(const std::vector<std::pair<ULONG, ULONGLONG>>& entries) {
    std::vector<ULONG> times;
    for (const auto& e : entries) times.push_back(e.first);
    return times;
}

// A set of two 3 s Matroska files, the second going on from the first, with
// the source filter's records of their heads. With `soundFirst` each file's
// sound starts half a second before its first picture (files of 3.5 s).
void AddMatroskaSet(World& w, bool soundFirst = false) {
    fs::path dir = soundFirst
                       ? bptest::Fixture("indexer-mkv-set-sound-first",
                                         "mkdir -p \"$OUT\" && for i in 0 1; do ffmpeg -loglevel error -y "
                                         "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3.5 "
                                         "-itsoffset 0.5 -f lavfi -i testsrc2=size=160x120:rate=30:duration=3 "
                                         "-map 1:v -map 0:a -c:v libx264 -g 30 -bf 0 -c:a aac "
                                         "-output_ts_offset $((i*3)).$((i*5)) \"$OUT/rec-$i.mkv\"; done")
                       : bptest::Fixture("indexer-mkv-set",
                                         "mkdir -p \"$OUT\" && for i in 0 1; do ffmpeg -loglevel error -y -f lavfi "
                                         "-i testsrc2=size=160x120:rate=30:duration=3 -c:v libx264 -g 30 -bf 0 "
                                         "-output_ts_offset $((i*3)) \"$OUT/rec-$i.mkv\"; done");
    for (const char* name : {"rec-0.mkv", "rec-1.mkv"}) {
        const fs::path file = dir / name;
        w.set.files.push_back({fs::file_size(file), file.string()});
        auto parser = CreateMkvParser(PARSING_FOR_STARTUP);
        CMkvFile reader(std::fopen(file.string().c_str(), "rb"));
        ASSERT_TRUE(parser->ProcessFile(&reader, {.parseAudio = true, .parseVideo = true}));
        w.source.setInfos.push_back(parser->GetFileInfo());
    }
}

}  // namespace

TEST(IndexBuilders, OneBuilderPerContainerAndScope) {
    struct Case {
        int mode;
        const char* recording;
        const char* set;
    };
    const Case cases[] = {
        {IDX_KVZ_VIDEO_MODE, "kvz", "kvz-set"},          {IDX_KVZ_HD_VIDEO_MODE, "kvz", "kvz-set"},
        {IDX_RUROV2_VIDEO_MODE, "rurov", "none"},        {IDX_RUROV4_FHD_VIDEO_MODE, "rurov", "none"},
        {IDX_ZRT3_SD_VIDEO_MODE, "mkv", "mkv-set"},      {IDX_ZRT3_HD_VIDEO_MODE, "mkv", "mkv-set"},
        {IDX_MP4_SD_VIDEO_MODE, "mp4", "mkv-set"},       {IDX_MP4_FHD_VIDEO_MODE, "mp4", "mkv-set"},
        {IDX_UNDEF_VIDEO_MODE, "none", "none"},          {-1, "none", "none"},
        {99, "none", "none"},
    };
    World w;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_STREQ(KindOf(w.Builder(c.mode).get()), c.recording);
        EXPECT_STREQ(KindOf(w.Builder(c.mode, IndexScope::Set).get()), c.set);
    }
}

TEST(IndexBuilders, OneFrameListBuilderPerContainerAndScope) {
    World w;
    auto lists = [&](Container container, IndexScope scope, LONG camera = 0) {
        return CreateFrameListBuilder(container, scope, {w.store, w.abort, w.mkv, w.mp4, w.set, w.mkvReader, w.kvzKeep},
                                      {camera, "rec", "Test"});
    };
    auto kind = [](const IFrameListBuilder* b) -> std::string {
        if (!b) return "none";
        if (dynamic_cast<const CMkvFrameListBuilder*>(b)) return "mkv";
        if (dynamic_cast<const CMkvSetFrameListBuilder*>(b)) return "mkv-set";
        if (dynamic_cast<const CMp4FrameListBuilder*>(b)) return "mp4";
        return "kvz";
    };
    // MP4 lists come from the video track the source filter handed over.
    EXPECT_EQ(kind(lists(Container::Mp4, IndexScope::Recording).get()), "none");
    auto track = std::make_shared<Mp4Track>();
    w.mp4.fileInfo.m_mapTracks[0] = track;
    struct Case {
        Container container;
        IndexScope scope;
        LONG camera;
        const char* kind;
    };
    const Case cases[] = {
        {Container::Kvz, IndexScope::Recording, 0, "kvz"},       {Container::Kvz, IndexScope::Set, 1, "kvz"},
        {Container::Kvz, IndexScope::Recording, 2, "none"},      {Container::Kvz, IndexScope::Set, -1, "none"},
        {Container::Matroska, IndexScope::Recording, 0, "mkv"},  {Container::Matroska, IndexScope::Set, 0, "mkv-set"},
        {Container::Mp4, IndexScope::Recording, 0, "mp4"},       {Container::Mp4, IndexScope::Set, 0, "none"},
        {Container::RurOv, IndexScope::Recording, 0, "none"},    {Container::RurOv, IndexScope::Set, 0, "none"},
        {Container::Undefined, IndexScope::Recording, 0, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.container) * 10 + static_cast<int>(c.scope));
        EXPECT_EQ(kind(lists(c.container, c.scope, c.camera).get()), c.kind);
    }

    // A frame the source filter left out: no list, and nothing read through the hole.
    track->m_vecFrames = {std::make_shared<MP4_FRAME>(), nullptr};
    std::vector<FRAME_INFO> list;
    const auto mp4 = lists(Container::Mp4, IndexScope::Recording);
    EXPECT_EQ(mp4->PreviousFrames({0, 0}, &list), E_UNEXPECTED);
    EXPECT_EQ(mp4->NextFrames({0, 0}, &list), E_UNEXPECTED);
    EXPECT_TRUE(list.empty());
}

TEST(IndexBuilders, TheIndexedContentEndsWhereItsFormatSays) {
    World w;
    w.store.contentLength = 1000;
    w.store.lastBoxEnd = 700;
    w.rurOv.lastVideoChunkEnd = 600;
    w.rurOv.lastAudioChunkEnd = 500;
    struct Case {
        int mode;
        bool set;
        LONGLONG end;
    };
    const Case cases[] = {
        {IDX_KVZ_VIDEO_MODE, false, 700},    {IDX_KVZ_VIDEO_MODE, true, 1000}, {IDX_RUROV3_HD_VIDEO_MODE, false, 600},
        {IDX_ZRT3_SD_VIDEO_MODE, false, 1000}, {IDX_MP4_SD_VIDEO_MODE, false, 700}, {IDX_MP4_SD_VIDEO_MODE, true, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(IndexedContentEnd(c.mode, c.set, w.store, w.rurOv), c.end);
    }
}

TEST(IndexBuilders, AnIndexFileNamedForAnotherFormatIsRefused) {
    struct Case {
        int mode;
        const char* name;
        bool fits;
    };
    const Case cases[] = {
        {IDX_KVZ_VIDEO_MODE, "a/rec.idx", true},     {IDX_KVZ_VIDEO_MODE, "a/rec.IDX1", false},
        {IDX_KVZ_VIDEO_MODE, "a/rec.idx2", false},   {IDX_KVZ_VIDEO_MODE, "a/rec.kvz", true},
        {IDX_RUROV2_VIDEO_MODE, "rec.idx1", true},   {IDX_RUROV2_VIDEO_MODE, "rec.idx", false},
        {IDX_RUROV2_VIDEO_MODE, "rec.avi", true},    {IDX_ZRT3_HD_VIDEO_MODE, "rec.idx2", true},
        {IDX_ZRT3_HD_VIDEO_MODE, "rec.idx", false},  {IDX_ZRT3_HD_VIDEO_MODE, "rec.mkv", true},
        {IDX_MP4_SD_VIDEO_MODE, "rec.idx2", false},  {IDX_MP4_SD_VIDEO_MODE, "rec.mp4", true},
    };
    World w;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(w.Builder(c.mode)->IndexFileFits(c.name), c.fits);
    }
}

// The two ways to a KVZ index, a full scan and the ".idx" with the tail, agree
// with each other and with the recording.
TEST(IndexBuilders, KvzScanAndIndexFileGiveTheSameIndex) {
    const fs::path dir = RecordingFixture("indexer-two-cams", "--trace 17:2");
    const auto boxes = ReadManifest(dir / "rec.kvz.manifest");
    const LONGLONG size = static_cast<LONGLONG>(fs::file_size(dir / "rec.kvz"));

    // As the splitter opens a recording: the start times first.
    const std::string bytes = bptest::ReadFile(dir / "rec.kvz");
    World scanned;
    BytesSource scannedHead(bytes);
    ASSERT_TRUE(SUCCEEDED(CKvzIndexBuilder(scanned.store, scanned.abort, false).ParseStartTimes(scannedHead)));
    IndexRequest request;
    request.file = (dir / "rec.kvz").string();
    IndexOutcome created;
    ASSERT_EQ(scanned.Builder(IDX_KVZ_VIDEO_MODE)->GenerateIndex(request, &created), S_OK);
    EXPECT_EQ(created.event, IndexOutcome::Event::Created);
    EXPECT_GT(created.duration, 39'000'000);
    EXPECT_EQ(scanned.store.contentLength, size);
    EXPECT_EQ(TimesOf(scanned.Entries(0)), KeyTimes(boxes, 1));
    EXPECT_EQ(TimesOf(scanned.Entries(1)), KeyTimes(boxes, 2));
    EXPECT_FALSE(scanned.store.tracePoints.empty());

    World loaded;
    loaded.store.contentLength = size;
    CKvzIndexBuilder kvz(loaded.store, loaded.abort, false);
    BytesSource head(bytes);
    ASSERT_TRUE(SUCCEEDED(kvz.ParseStartTimes(head)));
    EXPECT_EQ(loaded.store.streams[1].streamType, VIDEO_STREAM2);
    request.file = (dir / "rec.idx").string();
    IndexOutcome outcome;
    ASSERT_EQ(loaded.Builder(IDX_KVZ_VIDEO_MODE)->LoadIndex(request, &outcome), S_OK);
    EXPECT_EQ(outcome.event, IndexOutcome::Event::Loaded);
    EXPECT_TRUE(outcome.loaded);
    for (int s : {0, 1}) EXPECT_EQ(loaded.Entries(s), scanned.Entries(s)) << s;
    EXPECT_EQ(loaded.store.streams[0].llLastCTS, scanned.store.streams[0].llLastCTS);
    EXPECT_EQ(loaded.store.streams[0].llLastIFrameOffset, scanned.store.streams[0].llLastIFrameOffset);
}

TEST(IndexBuilders, AnAbortedOrImpossibleKvzScanFiresNothing) {
    const fs::path dir = RecordingFixture("indexer-two-cams", "--trace 17:2");
    struct Case {
        std::string file;
        bool abort;
        HRESULT expected;
    };
    const Case cases[] = {
        {(dir / "rec.kvz").string(), true, E_ABORT},
        {(dir / "missing.kvz").string(), false, E_INVALIDARG},
        {"", false, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        World w;
        w.abort = c.abort;
        IndexRequest request;
        request.file = c.file;
        IndexOutcome outcome;
        EXPECT_EQ(w.Builder(IDX_KVZ_VIDEO_MODE)->GenerateIndex(request, &outcome), c.expected);
        EXPECT_EQ(outcome.event, IndexOutcome::Event::None);
    }
}

// Also with the middle file's ".idx" damaged between the records its check
// reads (the first, middle and last of four: its third points past the end):
// that file is indexed from its bytes, so no seek is sent past its end.
TEST(IndexBuilders, KvzSetIndexesEveryFileAtItsPlaceInTheJoinedContent) {
    const fs::path fixture = bptest::Fixture(
        "indexer-set-gop15",
        "mkdir -p \"$OUT\" && KVZGEN=" + bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) + " " +
            bptest::ShellQuote((bptest::SourceDir() / "tools/kvzgen/make-fixture.sh").string()) +
            " --duration 6 --gop 15 --size 160x120 \"$OUT/rec.kvz\" -- --idx --set 3");
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged index" : "intact indexes");
        bptest::TempDir copy;
        fs::copy(fixture, copy.path());
        const fs::path dir = copy.path();
        if (damaged) {
            std::string idx = bptest::ReadFile(dir / "rec-2.idx");
            ASSERT_EQ(idx.size(), 4 * 16u);
            for (size_t i = 2 * 16 + 8; i < 3 * 16; ++i) idx[i] = '\x7F';  // the third record's offset
            bptest::WriteFile(dir / "rec-2.idx", idx);
        }
    World w;
    std::vector<std::pair<ULONG, ULONGLONG>> expected;
    ULONGLONG base = 0;
    for (int i = 1; i <= 3; ++i) {
        const std::string stem = "rec-" + std::to_string(i);
        w.set.files.push_back({fs::file_size(dir / (stem + ".idx")), (dir / (stem + ".idx")).string()});
        for (const auto& b : ReadManifest(dir / (stem + ".kvz.manifest")))
            if (b.id == 1 && (b.flags & 0x4) && !(b.flags & 0x1)) expected.emplace_back(b.time, base + b.offset);
        base += fs::file_size(dir / (stem + ".kvz"));
    }
    w.store.contentLength = static_cast<LONGLONG>(base);
    w.set.active = true;
    IndexOutcome outcome;
    ASSERT_EQ(w.Builder(IDX_KVZ_VIDEO_MODE, IndexScope::Set)->LoadIndex({}, &outcome), S_OK);
    EXPECT_EQ(outcome.event, IndexOutcome::Event::Loaded);
    EXPECT_TRUE(outcome.loaded);
    EXPECT_EQ(w.Entries(0), expected);
    ASSERT_EQ(w.set.startTimes.size(), 3u);
    EXPECT_EQ(w.set.startTimes[0], 0);
    EXPECT_GT(w.set.startTimes[1], 0);
    EXPECT_GT(w.set.startTimes[2], w.set.startTimes[1]);
    EXPECT_EQ(w.set.filesInfo.size(), 3u);
    }
}

namespace {
void PutLe32(std::string& out, unsigned v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
}  // namespace

TEST(IndexBuilders, RurOvTableBecomesEntriesChunksAndRecords) {
    // Six pictures, a key frame every third, one audio chunk after each.
    std::string table = "idx1";
    PutLe32(table, 12 * 16);
    unsigned offset = 4;
    for (unsigned i = 0; i < 6; ++i) {
        table += "00dc";
        PutLe32(table, i % 3 == 0 ? 0x10u : 0u);
        PutLe32(table, offset);
        PutLe32(table, 1000);
        offset += 1008;
        table += "01wb";
        PutLe32(table, 0x10);
        PutLe32(table, offset);
        PutLe32(table, 400);
        offset += 408;
    }
    bptest::TempDir dir;
    bptest::WriteFile(dir / "rec.idx1", table);

    World w;
    w.rurOv.parameters = {30.0, 0, 1, 8000, 6000, 0};  // 6 audio chunks over 6000 samples
    IndexRequest request;
    request.file = (dir / "rec.idx1").string();
    IndexOutcome outcome;
    ASSERT_EQ(w.Builder(IDX_RUROV2_VIDEO_MODE)->LoadIndex(request, &outcome), S_OK);
    EXPECT_EQ(outcome.event, IndexOutcome::Event::Loaded);
    EXPECT_EQ(w.rurOv.chunks.size(), 12u);
    EXPECT_EQ(w.Entries(0).size(), 2u);
    EXPECT_EQ(w.Entries(2).size(), 6u);
    EXPECT_EQ(w.store.streams[0].streamType, VIDEO_STREAM1);
    EXPECT_EQ(w.store.streams[2].streamType, AUDIO_STREAM1);
    EXPECT_EQ(w.store.streams[1].streamType, UNDEF_STREAM);
    EXPECT_EQ(w.store.streams[3].streamType, UNDEF_STREAM);
    EXPECT_GT(w.rurOv.lastVideoChunkEnd, 0);

    // A file without a table: a failure, and no event.
    bptest::WriteFile(dir / "empty.idx1", std::string(64, '\0'));
    World none;
    request.file = (dir / "empty.idx1").string();
    IndexOutcome nothing;
    EXPECT_TRUE(FAILED(none.Builder(IDX_RUROV2_VIDEO_MODE)->LoadIndex(request, &nothing)));
    EXPECT_EQ(nothing.event, IndexOutcome::Event::None);
}

TEST(IndexBuilders, MatroskaCuesLoadAndClusterScanFindTheKeyFrames) {
    const fs::path mkv = MatroskaRecording();
    World w;
    w.mkv.startupFilename = mkv.string();
    w.store.contentLength = static_cast<LONGLONG>(fs::file_size(mkv));
    IndexRequest request;
    request.file = mkv.string();
    IndexOutcome outcome;
    ASSERT_EQ(w.Builder(IDX_ZRT3_SD_VIDEO_MODE)->LoadIndex(request, &outcome), S_OK);
    EXPECT_EQ(outcome.event, IndexOutcome::Event::Loaded);
    EXPECT_TRUE(outcome.loaded);
    EXPECT_GE(w.Entries(0).size(), 4u);  // a key frame a second
    EXPECT_EQ(w.store.streams[0].streamType, VIDEO_STREAM1);
    EXPECT_EQ(w.store.streams[2].streamType, AUDIO_STREAM1);
    EXPECT_EQ(w.store.streams[1].streamType, UNDEF_STREAM);
    EXPECT_TRUE(fs::exists(mkv));  // the user's recording is never deleted

    // A scan of the clusters, with the start-up record the load kept; in the
    // background the ".mkv" beside the name given is indexed.
    struct Case {
        std::string file;
        bool background;
        HRESULT expected;
    };
    const Case cases[] = {
        {mkv.string(), false, S_OK},
        {fs::path(mkv).replace_extension(".kvz").string(), true, S_OK},
        {fs::path(mkv).replace_extension(".kvz").string(), false, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        w.store.Clear(true);
        IndexRequest generate;
        generate.file = c.file;
        generate.background = c.background;
        IndexOutcome created;
        EXPECT_EQ(w.Builder(IDX_ZRT3_SD_VIDEO_MODE)->GenerateIndex(generate, &created), c.expected);
        if (c.expected != S_OK) {
            EXPECT_EQ(created.event, IndexOutcome::Event::None);
            continue;
        }
        EXPECT_EQ(created.event, IndexOutcome::Event::Created);
        EXPECT_TRUE(created.answerIsEvent);
        EXPECT_GE(w.Entries(0).size(), 4u);
    }
}

TEST(IndexBuilders, MatroskaSetPlacesTheSecondFileAfterTheFirst) {
    World w;
    ASSERT_NO_FATAL_FAILURE(AddMatroskaSet(w));
    const ULONGLONG firstSize = w.set.files[0].size;
    IndexOutcome outcome;
    ASSERT_EQ(w.Builder(IDX_ZRT3_HD_VIDEO_MODE, IndexScope::Set)->LoadIndex({}, &outcome), S_OK);
    EXPECT_EQ(outcome.event, IndexOutcome::Event::Loaded);
    const auto entries = w.Entries(0);
    ASSERT_GE(entries.size(), 6u);
    EXPECT_LT(entries.front().second, firstSize);
    EXPECT_GE(entries.back().second, firstSize);
    for (size_t i = 1; i < entries.size(); ++i) EXPECT_GT(entries[i].first, entries[i - 1].first) << i;
    ASSERT_EQ(w.set.startTimes.size(), 2u);
    EXPECT_NEAR(static_cast<double>(w.set.startTimes[1]), 30'000'000.0, 400'000.0);

    // Without the source filter's records there is no set to load.
    World unconnected;
    unconnected.source.available = false;
    unconnected.set.files = w.set.files;
    IndexOutcome nothing;
    EXPECT_EQ(unconnected.Builder(IDX_ZRT3_HD_VIDEO_MODE, IndexScope::Set)->LoadIndex({}, &nothing), E_NOINTERFACE);
    EXPECT_EQ(nothing.event, IndexOutcome::Event::None);
}

// The set's clock starts at its first picture, as a single recording's does
// (the splitter counts every time from there): sound that starts earlier
// makes the set no longer than its pictures and the sound after them.
TEST(IndexBuilders, MatroskaSetWithSoundFirstLastsFromItsFirstPicture) {
    World w;
    ASSERT_NO_FATAL_FAILURE(AddMatroskaSet(w, /*soundFirst=*/true));
    const auto [video, audio] = FindMkvTracks(w.source.setInfos[0]);
    ASSERT_TRUE(video && audio);
    ASSERT_NEAR(video->m_dFirstFrameTime - audio->m_dFirstFrameTime, 0.5, 0.05);
    // The start-up parse leaves the last file's last frames unknown; the
    // splitter reports them once it has read the file's end.
    const auto [lastVideo, lastAudio] = FindMkvTracks(w.source.setInfos[1]);
    ASSERT_TRUE(lastVideo && lastAudio);
    lastVideo->m_dLastFrameTime = 7.0 - 1.0 / 30;
    lastAudio->m_dLastFrameTime = 7.0 - 1024.0 / 48000;
    IndexOutcome outcome;
    ASSERT_EQ(w.Builder(IDX_ZRT3_HD_VIDEO_MODE, IndexScope::Set)->LoadIndex({}, &outcome), S_OK);
    // Pictures from 0.5 s to 7 s of the joined files.
    EXPECT_NEAR(static_cast<double>(w.store.streams[VIDEO_STREAM1].rtDuration), 65'000'000.0, 1'000'000.0);
    EXPECT_EQ(w.store.streams[AUDIO_STREAM1].rtDuration, w.store.streams[VIDEO_STREAM1].rtDuration);
}

// A record of absurd times (a damaged or hostile first file saying it ends
// 30 million years in) moves the second file past every time the index can
// hold: its times saturate as a single recording's do, instead of wrapping
// round to the start of the set.
TEST(IndexBuilders, MatroskaSetTimesSaturateOnAHostileRecord) {
    World w;
    ASSERT_NO_FATAL_FAILURE(AddMatroskaSet(w));
    MatroskaTrack* firstVideo = FindMkvTracks(w.source.setInfos[0]).video;
    MatroskaTrack* secondVideo = FindMkvTracks(w.source.setInfos[1]).video;
    ASSERT_TRUE(firstVideo && secondVideo);
    firstVideo->m_dLastFrameTime = 1e15;
    secondVideo->m_dLastFrameTime = 5.9;  // the start-up parse leaves it unknown
    IndexOutcome outcome;
    ASSERT_EQ(w.Builder(IDX_ZRT3_HD_VIDEO_MODE, IndexScope::Set)->LoadIndex({}, &outcome), S_OK);
    const ULONGLONG firstSize = w.set.files[0].size;
    size_t moved = 0;
    for (const auto& [time, offset] : w.Entries(0)) {
        if (offset < firstSize) continue;
        ++moved;
        EXPECT_EQ(time, 0xFFFFFFFFu) << offset;
    }
    EXPECT_GE(moved, 3u);
    ASSERT_EQ(w.set.startTimes.size(), 2u);
    EXPECT_GT(w.set.startTimes[1], w.set.startTimes[0]);
    EXPECT_GT(w.store.streams[VIDEO_STREAM1].rtDuration, 0);
}

// A single recording's final-frame values come from the splitter and are no
// more trusted than a set's records: an absurd last frame time saturates the
// stream records' duration instead of wrapping it negative, and a NaN leaves
// it to the store's own measure from the records' ticks.
TEST(IndexBuilders, MatroskaRecordingDurationSaturatesOnHostileFinalFrameValues) {
    const fs::path mkv = MatroskaRecording();
    constexpr LONGLONG kMax = std::numeric_limits<LONGLONG>::max();
    const struct {
        double lastFrame;
        bool saturates;
    } cases[] = {
        {1e15, true},
        {std::numeric_limits<double>::infinity(), true},
        {std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastFrame);
        World w;
        w.mkv.startupFilename = mkv.string();
        w.store.contentLength = static_cast<LONGLONG>(fs::file_size(mkv));
        w.mkv.updated[VIDEO_STREAM1].dFinalFrameTimestamp = c.lastFrame;
        IndexRequest request;
        request.file = mkv.string();
        IndexOutcome outcome;
        ASSERT_TRUE(SUCCEEDED(w.Builder(IDX_ZRT3_SD_VIDEO_MODE)->LoadIndex(request, &outcome)));
        const LONGLONG video = w.store.streams[VIDEO_STREAM1].rtDuration;
        const LONGLONG audio = w.store.streams[AUDIO_STREAM1].rtDuration;
        if (c.saturates) {
            EXPECT_EQ(video, kMax);
            EXPECT_EQ(audio, kMax);
        } else {
            EXPECT_GE(video, 0);
            EXPECT_LT(video, kMax);
            EXPECT_GE(audio, 0);
        }
    }
}

TEST(IndexBuilders, Mp4IndexComesFromTheSourceRecords) {
    auto track = [](uint64_t kind, LONGLONG first, LONGLONG step, int count, uint64_t offset) {
        auto t = std::make_shared<Mp4Track>();
        t->m_ullTrackKind = kind;
        t->m_llFrameDuration = step;
        for (int k = 0; k < count; ++k) {
            auto f = std::make_shared<MP4_FRAME>();
            f->time = first + k * step;
            f->duration = step;
            f->offset = offset + static_cast<uint64_t>(k) * 1000;
            f->frameType = k % 30 == 0 ? MP4_KEY_FRAME : MP4_DELTA_FRAME;
            t->m_vecFrames.push_back(f);
        }
        t->m_llFirstSampleTime = first;
        t->m_llSecondSampleTime = first + step;
        t->m_llLastSampleTime = first + (count - 1) * step;
        return t;
    };
    World w;
    w.store.contentLength = 100'000;
    w.source.mp4.m_mapTracks[0] = track(0, 0, 333'667, 60, 10'000);
    for (LONGLONG t : {0LL, 10'010'010LL}) {
        auto p = std::make_shared<IndexPoint>();
        p->time = t;
        p->offset = t == 0 ? 10'000 : 40'000;
        w.source.points.m_mapIndexPoints[t] = p;
    }
    IndexOutcome outcome;
    ASSERT_EQ(w.Builder(IDX_MP4_HD_VIDEO_MODE)->LoadIndex({}, &outcome), S_OK);
    EXPECT_EQ(outcome.event, IndexOutcome::Event::Loaded);
    EXPECT_TRUE(outcome.loaded);
    EXPECT_EQ(w.Entries(0), (std::vector<std::pair<ULONG, ULONGLONG>>{{0, 10'000}, {90'090, 40'000}}));
    EXPECT_EQ(w.store.streams[0].streamType, VIDEO_STREAM1);
    EXPECT_EQ(w.store.streams[2].streamType, UNDEF_STREAM);  // no audio track
    EXPECT_EQ(w.store.streams[0].rtDuration, 60 * 333'667);
    EXPECT_EQ(w.mp4.fileInfo.m_mapTracks.size(), 1u);

    // Trace points as the cues gave them, in seconds and in any order: each
    // on the tick its decimal time names (4.35 s and 1.4 s are binary
    // fractions a hair below it), a moment between ticks cut down, and the
    // list in time order, as the jumps between them take it.
    World traced;
    traced.store.contentLength = 100'000;
    traced.source.mp4 = w.source.mp4;
    traced.source.points.m_mapIndexPoints = w.source.points.m_mapIndexPoints;
    // A point before the clock's start or past its 32 bits (13 hours) is left
    // out: cut to the clock it would pass for a moment near the start.
    for (double seconds : {4.35, 1.4, 1.00001, -1.0, 2.28, 50'000.0}) {
        auto point = std::make_shared<VttTracePoint>();
        point->time = seconds;
        traced.source.points.m_vecTracePoints.push_back(point);
    }
    ASSERT_EQ(traced.Builder(IDX_MP4_HD_VIDEO_MODE)->LoadIndex({}, &outcome), S_OK);
    std::vector<ULONG> ticks;
    for (const auto& point : traced.store.tracePoints) ticks.push_back(point->ulTimeCTS);
    EXPECT_EQ(ticks, (std::vector<ULONG>{90'000, 126'000, 205'200, 391'500}));

    // Without the source filter: refused, and the load is reported as failed.
    World unconnected;
    unconnected.source.available = false;
    IndexOutcome failed;
    EXPECT_EQ(unconnected.Builder(IDX_MP4_HD_VIDEO_MODE)->LoadIndex({}, &failed), E_NOINTERFACE);
    EXPECT_EQ(failed.event, IndexOutcome::Event::Loaded);
    EXPECT_FALSE(failed.loaded);
}
