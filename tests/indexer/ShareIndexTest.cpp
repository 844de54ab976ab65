// Recordings read in place on a share reach the indexer by their share
// names: loading and generating the index must read them there and agree
// with the same recording on a local disk.
#include <filesystem>

#include "IndexerTestSupport.h"
#include "NetServers.h"
#include "mp4/Mp4Parser.h"
#include "records/Mp4FileInfo.h"
#include "records/Mp4IndexData.h"
#include "smb/UncFileProvider.h"
#include "smb/UncPath.h"
#include "win32/UncFiles.h"

using namespace indexertest;
namespace fs = std::filesystem;

namespace {

fs::path KvzRecording() { return RecordingFixture("indexer-two-cams", "--trace 17:2"); }

struct Entry {
    HRESULT hr;
    LONGLONG cts;
    ULONGLONG offset;
    bool operator==(const Entry&) const = default;
};

// The answers of every camera every tenth of a second.
std::vector<Entry> SeekPoints(IKVZIndexer* indexer) {
    std::vector<Entry> points;
    for (VIDEO_STREAM stream : {VIDEO1, VIDEO2}) {
        for (LONGLONG t = 0; t <= 5 * 90000; t += 9000) {
            Entry e{};
            e.hr = indexer->GetNearestTimeEntry(stream, t, &e.cts, &e.offset);
            points.push_back(e);
        }
    }
    return points;
}

size_t Found(const std::vector<Entry>& points) {
    size_t n = 0;
    for (const Entry& e : points) n += e.hr == S_OK;
    return n;
}

void ParseKvzHead(IKVZIndexer* indexer, const fs::path& kvz) {
    FileReader reader(kvz);
    ASSERT_EQ(indexer->ResetIndexer(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(SUCCEEDED(indexer->ParseStartTimesFromReader(&reader)));
}

// The KVZ index as loaded from its ".idx" and as generated from the
// recording, for one name of each.
std::vector<Entry> KvzIndex(const fs::path& localKvz, const std::string& idx, const std::string& kvz, bool generate) {
    AdvisedIndexer indexer;
    ParseKvzHead(indexer.indexer, localKvz);
    const auto size = static_cast<LONGLONG>(fs::file_size(localKvz));
    const HRESULT hr = generate ? indexer->GenerateIndex(Bstr(kvz), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE)
                                : indexer->LoadIndex(Bstr(idx), VARIANT_FALSE, size, 0, IDX_KVZ_VIDEO_MODE);
    EXPECT_EQ(hr, S_OK) << (generate ? kvz : idx);
    return SeekPoints(indexer.indexer);
}

std::vector<Entry> MatroskaIndex(const std::string& mkv, LONGLONG size, bool generate) {
    AdvisedIndexer indexer;
    EXPECT_EQ(indexer->SetMKVParameters(Bstr(mkv), 4.0), S_OK);
    EXPECT_EQ(indexer->LoadIndex(Bstr(mkv), VARIANT_FALSE, size, 0, IDX_ZRT3_SD_VIDEO_MODE), S_OK) << mkv;
    if (generate) {
        // Generation sweeps the clusters with the track information the load
        // took from the start-up file.
        EXPECT_EQ(indexer->ResetIndexer(VARIANT_FALSE), S_OK);
        EXPECT_EQ(indexer->GenerateIndex(Bstr(mkv), VARIANT_TRUE, IDX_ZRT3_SD_VIDEO_MODE), S_OK) << mkv;
    }
    std::vector<Entry> points = SeekPoints(indexer.indexer);
    // The frames leading up to a frame 1.5 s in come from the recording itself.
    SAFEARRAY* list = nullptr;
    EXPECT_EQ(indexer->GetPreviousMKVFrames(Bstr(mkv), 0, 135000, &list), S_OK) << mkv;
    LONG ub = -1;
    if (list != nullptr) {
        SafeArrayGetUBound(list, 1, &ub);
        SafeArrayDestroy(list);
    }
    points.push_back(Entry{S_OK, ub, 0});
    return points;
}

fs::path Mp4Recording() {
    fs::path dir = bptest::Fixture(
        "indexer-share-mp4",
        "mkdir -p \"$OUT\" && ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=30:duration=2 "
        "-f lavfi -i sine=duration=2 -c:v libx264 -g 15 -bf 0 -c:a aac \"$OUT/rec.mp4\"");
    return dir / "rec.mp4";
}

// What the source filter hands the indexer for an MP4 recording: the
// indexing parse's file information, index points and frames, then the
// start-up parse's movie box place.
struct Mp4Records {
    bool indexed = false, started = false;
    std::int64_t duration = 0;
    std::uint64_t moovOffset = 0, moovSize = 0;
    std::vector<std::pair<std::int64_t, std::uint64_t>> points;
    std::vector<std::pair<std::int64_t, std::uint64_t>> frames;
    bool operator==(const Mp4Records&) const = default;
};

Mp4Records ParseMp4(const std::string& name, std::int64_t size) {
    Mp4Records r;
    std::unique_ptr<Mp4Parser> parser;
    CreateMp4Parser(parser, PARSING_FOR_INDEXING);
    r.indexed = parser->Open(name.c_str(), {.ppsOnKeyFrames = true}, size);
    Mp4FileInfo info;
    Mp4IndexData points;
    std::vector<MP4_FRAME> frames;
    parser->GetFileInfo(&info);
    parser->GetIndexPoints(&points);
    parser->GetFrames(&frames);
    r.duration = info.m_llDuration;
    for (const auto& [time, point] : points.m_mapIndexPoints) r.points.emplace_back(time, point ? point->offset : 0);
    for (const MP4_FRAME& f : frames) r.frames.emplace_back(f.time, f.offset);
    parser->SetParsingMode(PARSING_FOR_STARTUP);
    r.started = parser->Open(name.c_str(), {.ppsOnKeyFrames = true}, size);
    parser->GetFileInfo(&info);
    r.moovOffset = info.m_uiMoovOffset;
    r.moovSize = info.m_ullMoovSize;
    return r;
}

}  // namespace

TEST(ShareIndex, RecordingsOnAShareAreIndexedInPlace) {
    bptest::ScopedXdgHome home;
    bptest::TempDir dir;
    const fs::path kvzDir = KvzRecording();
    const fs::path mkv = MatroskaRecording();
    fs::create_directories(dir / "root" / "kvz");
    for (const char* name : {"rec.kvz", "rec.idx"}) fs::copy_file(kvzDir / name, dir / "root" / "kvz" / name);
    fs::copy_file(mkv, dir / "root" / "rec.mkv");
    bptest::CSambaServer samba;
    if (!samba.Start(dir / "root", dir / "samba")) GTEST_SKIP() << "smbd could not start";
    // The indexer library finds the share's port in the settings.
    const fs::path ini = fs::path(getenv("XDG_CONFIG_HOME")) / "Corvath" / "BrevantPlayer" / "BrevantPlayer.ini";
    fs::create_directories(ini.parent_path());
    bptest::WriteFile(ini, "[Network]\nSmbPort=" + std::to_string(samba.port()) + "\n");

    const fs::path kvz = kvzDir / "rec.kvz";
    for (bool generate : {false, true}) {
        SCOPED_TRACE(generate ? "kvz generated" : "kvz loaded");
        const auto local = KvzIndex(kvz, (kvzDir / "rec.idx").string(), kvz.string(), generate);
        const auto share = KvzIndex(kvz, samba.Unc("kvz\\rec.idx"), samba.Unc("kvz\\rec.kvz"), generate);
        EXPECT_GT(Found(local), 20u);
        EXPECT_EQ(share, local);
    }
    const auto mkvSize = static_cast<LONGLONG>(fs::file_size(mkv));
    for (bool generate : {false, true}) {
        SCOPED_TRACE(generate ? "matroska generated" : "matroska loaded");
        const auto local = MatroskaIndex(mkv.string(), mkvSize, generate);
        const auto share = MatroskaIndex(samba.Unc("rec.mkv"), mkvSize, generate);
        EXPECT_GT(Found(local), 10u);
        EXPECT_EQ(share, local);
    }

    // A name that is not on the share fails; it is never looked for locally.
    AdvisedIndexer missing;
    EXPECT_NE(missing->GenerateIndex(Bstr(samba.Unc("kvz\\none.kvz")), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE), S_OK);
    EXPECT_EQ(bptest::ReadFile(dir / "root" / "kvz" / "rec.kvz"), bptest::ReadFile(kvz));
    EXPECT_EQ(bptest::ReadFile(dir / "root" / "rec.mkv"), bptest::ReadFile(mkv));
}

// The MP4 reader takes share names too: both parses of a share recording
// give what they give for the same file on a local disk.
TEST(ShareIndex, Mp4RecordsOfAShareRecordingEqualTheLocalOnes) {
    bptest::TempDir dir;
    const fs::path mp4 = Mp4Recording();
    fs::create_directories(dir / "root");
    fs::copy_file(mp4, dir / "root" / "rec.mp4");
    bptest::CSambaServer samba;
    if (!samba.Start(dir / "root", dir / "samba")) GTEST_SKIP() << "smbd could not start";
    smb::SetServerPort(samba.port());
    smb::RegisterUncFiles();
    const auto size = static_cast<std::int64_t>(fs::file_size(mp4));

    const Mp4Records local = ParseMp4(mp4.string(), size);
    ASSERT_TRUE(local.indexed);
    ASSERT_TRUE(local.started);
    EXPECT_GT(local.frames.size(), 50u);
    EXPECT_FALSE(local.points.empty());
    EXPECT_GT(local.moovOffset, 0u);
    EXPECT_EQ(ParseMp4(samba.Unc("rec.mp4"), size), local);

    const Mp4Records missing = ParseMp4(samba.Unc("none.mp4"), size);
    EXPECT_FALSE(missing.indexed);
    EXPECT_FALSE(missing.started);
    win32::SetUncFileProvider(nullptr);
}
