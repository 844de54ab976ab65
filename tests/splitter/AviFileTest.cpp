// The AVI file reader: structure, chunk tables from idx1 and OpenDML
// indexes, the index side file of a cut recording, hostile sizes and the
// read cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "AviFile.h"
#include "avi/AviFetchPlan.h"
#include "AviTestSupport.h"
#include "TestSupport.h"
#include "win32/Strings.h"

using namespace kvzparse;
using namespace avitest;
namespace fs = std::filesystem;

namespace {

constexpr HRESULT kInvalidIndex = static_cast<HRESULT>(0x80070585);

struct Packet {
    int stream;
    std::int64_t time;  // 100 ns
    std::uint32_t size;
    std::int64_t pos;   // of the chunk's data
    bool key;
};

// An H.264 + PCM recording as ffmpeg writes it (idx1, no OpenDML index), with
// ffprobe's packet list beside it.
fs::path FfmpegRecording() {
    return bptest::Fixture(
        "splitter-avi-h264-pcm",
        "mkdir -p \"$OUT\" && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=30:duration=1 "
        "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 -c:v libx264 -preset ultrafast -bf 0 -g 10 "
        "-c:a pcm_s16le -ac 1 \"$OUT/rec.avi\" && ffprobe -v error -show_entries "
        "packet=stream_index,dts_time,size,pos,flags -of csv=p=0 \"$OUT/rec.avi\" > \"$OUT/packets.csv\"");
}

std::vector<Packet> ReadPackets(const fs::path& csv) {
    std::vector<Packet> packets;
    std::istringstream lines(bptest::ReadFile(csv));
    std::string line;
    while (std::getline(lines, line)) {
        Packet p{};
        char flags[8] = {};
        double time = 0;
        long long pos = 0;
        if (std::sscanf(line.c_str(), "%d,%lf,%u,%lld,%7s", &p.stream, &time, &p.size, &pos, flags) != 5) continue;
        p.time = std::int64_t(time * 1e7 + 0.5);
        p.pos = pos;
        p.key = flags[0] == 'K';
        packets.push_back(p);
    }
    return packets;
}

struct Opened {
    explicit Opened(std::string bytes, AviIndexSideFile side = {}) : source(std::move(bytes)) {
        file = std::make_unique<CAviFile>(source, side, &hr);
    }
    MemorySource source;
    HRESULT hr = E_UNEXPECTED;
    std::unique_ptr<CAviFile> file;
};

void ExpectTableMatchesPackets(const CAviFile& file, const std::vector<Packet>& packets) {
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        const auto& chunks = file.Streams()[std::size_t(s)].chunks;
        std::size_t n = 0;
        std::uint64_t total = 0;
        for (const Packet& p : packets) {
            if (p.stream != s) continue;
            ASSERT_LT(n, chunks.size());
            EXPECT_EQ(chunks[n].dwSize, p.size) << n;
            EXPECT_EQ(chunks[n].IsKeyFrame(), p.key) << n;
            EXPECT_TRUE(chunks[n].HasHeader());
            EXPECT_EQ(chunks[n].llPos + 8, p.pos) << n;
            EXPECT_EQ(chunks[n].SizeBefore(), total) << n;
            total += p.size;
            ++n;
        }
        EXPECT_EQ(n, chunks.size());
        EXPECT_EQ(file.Streams()[std::size_t(s)].totalSize, total);
    }
}

TEST(AviFile, FfmpegRecordingTablesMatchFfprobe) {
    const fs::path dir = FfmpegRecording();
    const auto packets = ReadPackets(dir / "packets.csv");
    ASSERT_EQ(packets.size(), 38u);
    Opened avi(bptest::ReadFile(dir / "rec.avi"));
    ASSERT_EQ(avi.hr, S_OK);
    const CAviFile& file = *avi.file;

    EXPECT_EQ(file.MainHeaderFourcc(), AviFourcc("avih"));
    EXPECT_EQ(file.MainHeader().dwStreams, 2u);
    EXPECT_EQ(file.MainHeader().dwWidth, 160u);
    ASSERT_EQ(file.Streams().size(), 2u);
    EXPECT_EQ(file.Streams()[0].strh.fccType, AviFourcc("vids"));
    EXPECT_EQ(file.Streams()[1].strh.fccType, AviFourcc("auds"));
    EXPECT_EQ(file.Streams()[1].wFormatTag, 1);
    EXPECT_TRUE(file.HasIdx1());
    EXPECT_EQ(file.Idx1().size(), 38u);
    ASSERT_EQ(file.MoviLists().size(), 1u);
    EXPECT_EQ(file.MoviOffset(), file.MoviLists()[0] + 8);
    EXPECT_EQ(file.InfoTexts().count(AviFourcc("ISFT")), 1u) << "ffmpeg names itself in the INFO list";
    EXPECT_TRUE(file.IsComplete());
    ExpectTableMatchesPackets(file, packets);

    // Times the chunk list does not hold come from the stream's rate.
    EXPECT_EQ(file.GetChunkTime(0, {}, 3), 1'000'000);
}

// A recording over the network before its download: only the parts the AVI
// fetch plan names are there, and a read of anything else fails.
class HeldSource : public MemorySource {
public:
    explicit HeldSource(std::string bytes) : MemorySource(std::move(bytes)) { available = 0; }
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* pBuffer) override {
        const auto inside = [&](const avi::ByteRange& r) {
            return std::uint64_t(position) >= r.offset && std::uint64_t(position) + std::uint64_t(length) <= r.End();
        };
        if (std::none_of(held.begin(), held.end(), inside)) return S_FALSE;
        return MemorySource::SyncRead(position, length, pBuffer);
    }
    // Asks the plan and fetches what it names until it completes or fails.
    avi::AviFetchPlan FetchAsPlanned() {
        const auto holds = [&](std::uint64_t offset, std::uint64_t length) {
            std::vector<std::uint8_t> scratch(length);
            return SyncRead(LONGLONG(offset), LONG(length), scratch.data()) == S_OK;
        };
        const avi::AviReadAt read = [&](std::uint64_t offset, void* buffer, std::uint32_t count) {
            return SyncRead(LONGLONG(offset), LONG(count), static_cast<BYTE*>(buffer)) == S_OK;
        };
        avi::AviFetchPlan plan;
        for (int round = 0; round < 16 && plan.status == ParseStatus::NeedMore; ++round) {
            plan = avi::PlanAviFetch(read, holds, data.size());
            held.insert(held.end(), plan.ranges.begin(), plan.ranges.end());
        }
        return plan;
    }
    std::vector<avi::ByteRange> held;
};

// The recording cut inside its idx1 (a camera that lost power while it wrote
// the index, last): the chunk tables are the whole recording's, pictures'
// key flags included, from the entries left and the movi list after them,
// wherever the cut falls, from the file and, over the network, from only the
// bytes the fetch plan names before the download; the cut is kept to be told.
TEST(AviFile, AnIdx1CutShortListsEveryChunkOfTheMoviList) {
    const fs::path dir = FfmpegRecording();
    const auto packets = ReadPackets(dir / "packets.csv");
    const std::string whole = bptest::ReadFile(dir / "rec.avi");
    const std::size_t idx1 = whole.rfind("idx1");
    ASSERT_NE(idx1, std::string::npos);
    const std::size_t entries = (whole.size() - idx1 - 8) / 16;
    ASSERT_EQ(entries, 38u);
    const struct {
        const char* name;
        std::size_t keep;  // bytes of entries left
        std::size_t wholeEntries;
    } cases[] = {
        {"one byte short", entries * 16 - 1, 37},
        {"half way, inside an entry", 19 * 16 + 7, 19},
        {"before its first entry", 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cut = whole.substr(0, idx1 + 8 + c.keep);
        HeldSource held(cut);
        const avi::AviFetchPlan plan = held.FetchAsPlanned();
        ASSERT_EQ(plan.status, ParseStatus::Ok) << plan.failure;
        EXPECT_TRUE(plan.idx1Cut);
        HRESULT hr = E_UNEXPECTED;
        const CAviFile fromHeld(held, {}, &hr);
        ASSERT_EQ(hr, S_OK);
        Opened avi(cut);
        ASSERT_EQ(avi.hr, S_OK);
        for (const CAviFile* file : {static_cast<const CAviFile*>(avi.file.get()), &fromHeld}) {
            ASSERT_TRUE(file->CutIdx1().has_value());
            EXPECT_EQ(file->CutIdx1()->position, idx1);
            EXPECT_EQ(file->Idx1().size(), c.wholeEntries);
            EXPECT_EQ(file->ChunksAfterCutIdx1().chunks, entries - c.wholeEntries);
            EXPECT_EQ(file->ChunksAfterCutIdx1().status, ParseStatus::Ok);
            ExpectTableMatchesPackets(*file, packets);
        }
    }
    Opened uncut(whole);
    ASSERT_EQ(uncut.hr, S_OK);
    EXPECT_FALSE(uncut.file->CutIdx1().has_value());
}

// The recording cut off in its movi list, as a camera that stopped leaves
// it; its idx1 went to the side file.
struct CutRecording {
    CutRecording() {
        const std::string whole = bptest::ReadFile(FfmpegRecording() / "rec.avi");
        const std::size_t idx1 = whole.rfind("idx1");
        idx1Size = std::int64_t(std::uint8_t(whole[idx1 + 4])) | std::int64_t(std::uint8_t(whole[idx1 + 5])) << 8 |
                   std::int64_t(std::uint8_t(whole[idx1 + 6])) << 16;
        sideFile = whole.substr(idx1);
        cut = whole.substr(0, 40000);
    }
    bptest::TempDir dir;
    std::string cut;
    std::string sideFile;
    std::int64_t idx1Size = 0;

    std::wstring WriteSide(std::size_t bytes) {
        const fs::path p = dir / "rec.idx1";
        bptest::WriteFile(p, sideFile.substr(0, bytes));
        return Utf8ToWide(p.string());
    }
};

TEST(AviFile, CutRecordingTakesItsEntriesFromTheSideFile) {
    CutRecording rec;
    ASSERT_EQ(rec.idx1Size, 38 * 16);
    const auto path = rec.WriteSide(rec.sideFile.size());
    Opened avi(rec.cut, {rec.idx1Size, path});
    ASSERT_EQ(avi.hr, S_OK);
    EXPECT_TRUE(avi.file->HasIdx1());
    ExpectTableMatchesPackets(*avi.file, ReadPackets(FfmpegRecording() / "packets.csv"));
}

// Each way the side file gives no index: the code the open answers and what
// the reviewer is told (how the recording ends, which file was looked for and
// why it gave none), never only that the container could not be read.
TEST(AviFile, CutRecordingSideFileFailures) {
    CutRecording rec;
    const std::wstring side = Utf8ToWide((rec.dir / "rec.idx1").string());
    const std::wstring missing = Utf8ToWide((rec.dir / "missing.idx1").string());
    const std::wstring ends = L"it ends early, at byte 40000 of the " +
                              std::to_wstring(bptest::ReadFile(FfmpegRecording() / "rec.avi").size()) +
                              L" bytes its RIFF header announces (a recording or copy that stopped before its end), "
                              L"so the index (idx1) written at its end is missing; ";
    const std::wstring entries = std::to_wstring(rec.idx1Size);
    enum class Path { Side, Missing, Folder, Recording, None };
    struct Case {
        const char* what;
        std::int64_t expected;
        std::size_t sideBytes;
        Path path;
        HRESULT hr;
        std::wstring told;  // after `ends`; empty: opened
    } cases[] = {
        {"exactly the entries after the 8-byte header", rec.idx1Size, std::size_t(rec.idx1Size + 8), Path::Side, S_OK,
         L""},
        {"one byte short", rec.idx1Size, std::size_t(rec.idx1Size + 7), Path::Side, kInvalidIndex,
         L"its index side file " + side + L" holds " + std::to_wstring(rec.idx1Size + 7) + L" bytes, too few for the " +
             entries + L" bytes of index the camera parameters give and its 8-byte header"},
        {"XML size far beyond the side file", 1ll << 40, rec.sideFile.size(), Path::Side, kInvalidIndex,
         L"its index side file " + side + L" holds " + std::to_wstring(rec.sideFile.size()) +
             L" bytes, too few for the 1099511627776 bytes of index the camera parameters give and its 8-byte header"},
        {"no size in the XML", 0, rec.sideFile.size(), Path::Side, E_INVALIDARG,
         L"the camera parameters give no size for its index (aviIdxSize), so its index side file " + side +
             L" cannot be read in its place"},
        {"negative size", -16, rec.sideFile.size(), Path::Side, E_INVALIDARG,
         L"the camera parameters give no size for its index (aviIdxSize), so its index side file " + side +
             L" cannot be read in its place"},
        {"no side file", rec.idx1Size, 0, Path::Missing, E_INVALIDARG,
         L"it plays only with its index side file, which was looked for at " + missing + L" and is not there"},
        {"a folder of the side file's name", rec.idx1Size, 0, Path::Folder, E_INVALIDARG,
         L"it plays only with its index side file, which was looked for at " + missing + L" and is not there"},
        // A recording read where it lies names itself as its index: it has
        // none, and plays by the chunks of its movi list (below).
        {"the recording itself, no size", 0, 0, Path::Recording, S_OK, L""},
        {"none named", rec.idx1Size, 0, Path::None, E_INVALIDARG, L"no index side file was named to play it by"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(rec.dir / "missing.idx1");
        std::wstring path;
        switch (c.path) {
            case Path::Side: path = rec.WriteSide(c.sideBytes); break;
            case Path::Folder: fs::create_directory(rec.dir / "missing.idx1"); [[fallthrough]];
            case Path::Missing: path = missing; break;
            case Path::Recording: path = Utf8ToWide((rec.dir / "Rec.AVI").string()); break;
            case Path::None: break;
        }
        Opened avi(rec.cut, {c.expected, path});
        EXPECT_EQ(avi.hr, c.hr);
        if (c.told.empty()) {
            EXPECT_FALSE(avi.file->MissingIndex());
        } else {
            ASSERT_TRUE(avi.file->MissingIndex());
            EXPECT_EQ(MissingIndexRefusal(*avi.file->MissingIndex()), ends + c.told);
        }
    }
}

// The recording cut inside its movi list with no idx1 (a camera that lost
// power before it wrote the index, last), read where it lies or, over the
// network, from only the bytes the fetch plan names before the download: the
// chunk tables list every chunk the cut leaves whole, key flags and sizes as
// ffprobe gives them, found by walking the list from its start; where the
// walk stopped is kept to tell the cut. A damaged chunk header ends the walk
// as the cut does. Cut before any whole picture, the open is refused saying
// so. Before, every such recording was refused.
TEST(AviFile, ARecordingCutInItsMoviListListsEveryWholeChunk) {
    const fs::path dir = FfmpegRecording();
    const auto packets = ReadPackets(dir / "packets.csv");
    ASSERT_EQ(packets.size(), 38u);
    const std::string whole = bptest::ReadFile(dir / "rec.avi");
    const auto header = [&](std::size_t n) { return std::size_t(packets.at(n).pos) - 8; };
    std::string damaged = whole.substr(0, header(30) + 8 + packets[30].size / 2);
    damaged.replace(header(25), 4, "\x01\x02\x03\x04");
    const struct {
        const char* name;
        std::string bytes;
        ParseStatus status;
        std::size_t stop;  // the packet whose header the walk stops at
    } cases[] = {
        {"cut halfway into a chunk", whole.substr(0, header(20) + 8 + packets[20].size / 2), ParseStatus::NeedMore, 20},
        {"cut inside a chunk header", whole.substr(0, header(25) + 3), ParseStatus::NeedMore, 25},
        {"cut between two chunks", whole.substr(0, header(25)), ParseStatus::Ok, 25},
        {"a damaged chunk header before the cut", damaged, ParseStatus::Damaged, 25},
    };
    const AviIndexSideFile itself{0, L"/ev/rec.avi"};
    for (const auto& c : cases) {
        for (const bool fromServer : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromServer ? ", from a server" : ""));
            HeldSource held(c.bytes);
            if (fromServer) {
                const avi::AviFetchPlan plan = held.FetchAsPlanned();
                ASSERT_EQ(plan.status, ParseStatus::Ok) << plan.failure;
                ASSERT_TRUE(plan.moviCut);
            } else {
                held.held = {{0, c.bytes.size()}};
            }
            HRESULT hr = E_UNEXPECTED;
            const CAviFile file(held, itself, &hr);
            ASSERT_EQ(hr, S_OK);
            EXPECT_TRUE(file.ChunksFromMoviWalk());
            EXPECT_FALSE(file.MissingIndex());
            EXPECT_FALSE(file.HasIdx1());
            const CAviFile::CutIdx1Scan& scan = file.ChunksAfterCutIdx1();
            EXPECT_EQ(scan.status, c.status);
            EXPECT_EQ(scan.chunks, c.stop);
            EXPECT_EQ(scan.stoppedAt, header(c.stop));
            // Past the cut chunk's data by its header; past its 8 bytes when the header itself is cut.
            const std::size_t cutData = c.bytes.size() - header(c.stop) >= 8 ? packets[c.stop].size : 0;
            EXPECT_EQ(scan.cutChunkEnd, c.status == ParseStatus::NeedMore ? header(c.stop) + 8 + cutData : 0u);
            ExpectTableMatchesPackets(file, std::vector<Packet>(packets.begin(), packets.begin() + long(c.stop)));
        }
    }

    Opened beforeAnyPicture(whole.substr(0, header(0) + 8 + packets[0].size - 1), itself);
    EXPECT_EQ(beforeAnyPicture.hr, E_INVALIDARG);
    EXPECT_FALSE(beforeAnyPicture.file->ChunksFromMoviWalk());
    ASSERT_TRUE(beforeAnyPicture.file->MissingIndex());
    const std::wstring told = MissingIndexRefusal(*beforeAnyPicture.file->MissingIndex());
    const std::wstring tail = L"so the index (idx1) written at its end is missing; its media list (movi), read in its "
                              L"place, holds no whole picture before the cut: only a whole copy of it plays";
    EXPECT_EQ(told.rfind(tail), told.size() - tail.size()) << WideToUtf8(told);
}

// How a recording without its idx1 is told to end: short of what its RIFF
// header announces, or (a header the writer never filled in) with a list
// that runs on past the file's end.
TEST(AviFile, ACutRecordingIsToldByHowItEnds) {
    CutRecording rec;
    // The file's own length, and the all-ones a writer to a stream leaves
    // (which announces no length, not 4 GB).
    for (const std::uint32_t riffSize : {40000u - 8, 0xFFFFFFFFu}) {
        SCOPED_TRACE(riffSize);
        std::string unannounced = rec.cut;
        for (int i = 0; i < 4; ++i) unannounced[std::size_t(4 + i)] = char((riffSize >> (8 * i)) & 0xFF);
        Opened avi(unannounced, {});
        EXPECT_EQ(avi.hr, E_INVALIDARG);
        ASSERT_TRUE(avi.file->MissingIndex());
        EXPECT_EQ(MissingIndexRefusal(*avi.file->MissingIndex()),
                  L"its lists run on past its end at byte 40000 (a recording or copy that stopped before its end), so "
                  L"the index (idx1) written at its end is missing; no index side file was named to play it by");
    }

    // What damage before the end is told as: no cut is claimed.
    AviMissingIndex damaged;
    damaged.endsInsideAList = false;
    damaged.fileLength = 5000;
    damaged.announcedLength = 9000;
    damaged.side = AviMissingIndex::Side::Unreadable;
    damaged.sideFile = L"/ev/rec.idx1";
    damaged.error = E_ACCESSDENIED;
    const std::wstring told = MissingIndexRefusal(damaged);
    EXPECT_EQ(told.find(L"its lists could not be read to its end (byte 5000), and it has no index (idx1); its index "
                        L"side file /ev/rec.idx1 could not be read: "),
              0u)
        << WideToUtf8(told);
    EXPECT_NE(told.find(L"0x80070005"), std::wstring::npos) << WideToUtf8(told);
}

TEST(AviFile, Idx1OffsetsRelativeOrAbsolute) {
    for (bool absolute : {false, true}) {
        SCOPED_TRACE(absolute);
        SimpleAvi layout;
        layout.chunks = InterleavedChunks(6);
        layout.absoluteIdx1 = absolute;
        Opened avi(layout.Build());
        ASSERT_EQ(avi.hr, S_OK);
        const auto& video = avi.file->Streams()[0].chunks;
        const auto& audio = avi.file->Streams()[1].chunks;
        ASSERT_EQ(video.size(), 6u);
        ASSERT_EQ(audio.size(), 2u);
        EXPECT_EQ(video[1].llPos, layout.headerPositions[1]);
        EXPECT_EQ(audio[1].llPos, layout.headerPositions[7]);
        EXPECT_TRUE(video[0].IsKeyFrame());
        EXPECT_FALSE(video[1].IsKeyFrame());
        EXPECT_TRUE(video[5].IsKeyFrame());
        EXPECT_TRUE(audio[1].IsKeyFrame()) << "every audio chunk is a key frame";
        EXPECT_EQ(avi.file->Streams()[0].strn, "video");
    }
}

TEST(AviFile, FirstChunkOfAStreamIsAKeyFrame) {
    SimpleAvi layout;
    layout.chunks = {{"00dc", 50, false}, {"00dc", 50, false}};
    Opened avi(layout.Build());
    ASSERT_EQ(avi.hr, S_OK);
    EXPECT_TRUE(avi.file->Streams()[0].chunks[0].IsKeyFrame());
    EXPECT_FALSE(avi.file->Streams()[0].chunks[1].IsKeyFrame());
}

TEST(AviFile, AudioSizesCountInWholeBlocks) {
    SimpleAvi layout;
    layout.audioFormat = WaveFormat(0x11, 1, 8000, 1024, 4);
    layout.chunks = {{"01wb", 1000, true}, {"01wb", 1024, true}, {"01wb", 1025, true}};
    Opened avi(layout.Build());
    ASSERT_EQ(avi.hr, S_OK);
    const AVI_STREAM& audio = avi.file->Streams()[1];
    ASSERT_EQ(audio.chunks.size(), 3u);
    EXPECT_EQ(audio.chunks[1].SizeBefore(), 1024u);
    EXPECT_EQ(audio.chunks[2].SizeBefore(), 2048u);
    EXPECT_EQ(audio.totalSize, 4096u);
}

TEST(AviFile, Mp3WithByteTimingGetsFrameTiming) {
    struct Case {
        std::uint16_t blockAlign;
        std::uint32_t scale, rate;
        std::uint32_t wantScale, wantRate;
    } cases[] = {
        {1152, 1, 128000, 1152, 44100},
        {1152, 1, 44100, 1, 44100},   // already in samples
        {1, 1, 16000, 1, 16000},      // not frame-aligned
        {1152, 2, 128000, 2, 128000},
    };
    for (const Case& c : cases) {
        SimpleAvi layout;
        layout.audioFormat = WaveFormat(0x55, 2, 44100, c.blockAlign, 0);
        layout.audioHeader = StreamHeader("auds", std::string(4, '\0'), c.scale, c.rate);
        layout.chunks = {{"00dc", 10, true}};
        Opened avi(layout.Build());
        ASSERT_EQ(avi.hr, S_OK);
        const AviStreamHeader& h = avi.file->Streams()[1].strh;
        EXPECT_EQ(h.dwScale, c.wantScale) << c.blockAlign << " " << c.rate;
        EXPECT_EQ(h.dwRate, c.wantRate) << c.blockAlign << " " << c.rate;
    }
}

// Two RIFFs (AVI and AVIX), each movi list closed by a standard index per
// stream, and a super index in each stream list; an idx1 in the first RIFF
// when asked for.
struct OpenDmlAvi {
    struct Expect {
        std::int64_t data;
        std::uint32_t size;
        bool key;
    };
    std::vector<Expect> expected[2];
    std::string bytes;

    // `repeats` more super index entries of the video stream name the first
    // RIFF's standard index again, which holds `duplicates` more entries and
    // `padding` bytes after them.
    explicit OpenDmlAvi(bool withIdx1, int repeats = 0, int duplicates = 0, std::size_t padding = 0) {
        std::string& f = bytes;
        auto open = [&](const std::string& id, const std::string& type) {
            const std::size_t at = f.size();
            f += id + Le32(0) + type;
            return at;
        };
        auto close = [&](std::size_t at) { f.replace(at + 4, 4, Le32(std::uint32_t(f.size() - at - 8))); };
        auto super = [](const std::string& id, int extra) {
            return Le16(4) + std::string(1, '\0') + std::string(1, '\0') + Le32(std::uint32_t(2 + extra)) + id +
                   std::string(12, '\0') + std::string(std::size_t(2 + extra) * 16, '\0');
        };
        std::size_t riff = open("RIFF", "AVI ");
        f += List("hdrl", Chunk("avih", MainHeader(33333, 2, 160, 120)) +
                              List("strl", Chunk("strh", StreamHeader("vids", "H264", 1, 30)) +
                                               Chunk("strf", BitmapHeader(160, 120, "H264", 24, 57600)) +
                                               Chunk("indx", super("00dc", repeats))) +
                              List("strl", Chunk("strh", StreamHeader("auds", std::string(4, '\0'), 1, 8000)) +
                                               Chunk("strf", WaveFormat(1, 1, 8000, 2, 16)) + Chunk("indx", super("01wb", 0))) +
                              List("odml", Chunk("dmlh", Le32(8) + std::string(244, '\0'))));
        const std::size_t indx[2] = {f.find("indx"), f.find("indx", f.find("indx") + 4)};
        std::string idx1;
        for (int r = 0; r < 2; ++r) {
            if (r == 1) {
                close(riff);
                riff = open("RIFF", "AVIX");
            }
            const std::size_t movi = open("LIST", "movi");
            std::string entries[2];
            std::uint32_t count[2] = {};
            const int pattern[] = {0, 0, 1, 0, 0, 1};
            for (int i = 0; i < 6; ++i) {
                const int s = pattern[i];
                const std::uint32_t size = s == 0 ? 200 + std::uint32_t(i) : 800;
                const bool key = s == 1 || i == 0;
                const std::int64_t data = std::int64_t(f.size()) + 8;
                f += Chunk(s == 0 ? "00dc" : "01wb", std::string(size, char(i)));
                entries[s] += Le32(std::uint32_t(data - std::int64_t(movi))) + Le32(size | (key ? 0 : 0x80000000u));
                ++count[s];
                expected[s].push_back({data, size, key});
                if (r == 0) {
                    idx1 += std::string(s == 0 ? "00dc" : "01wb") + Le32(key ? 0x10 : 0) +
                            Le32(std::uint32_t(data - 8 - std::int64_t(movi + 8))) + Le32(size);
                }
            }
            if (r == 0) {
                const std::string first = entries[0].substr(0, 8);
                for (int k = 0; k < duplicates; ++k) entries[0] += first;
                count[0] += std::uint32_t(duplicates);
            }
            for (int s = 0; s < 2; ++s) {
                const std::size_t ix = f.size();
                const std::string id = s == 0 ? "00dc" : "01wb";
                f += Chunk(s == 0 ? "ix00" : "ix01", Le16(2) + std::string(1, '\0') + std::string(1, '\1') +
                                                         Le32(count[s]) + id + Le64(movi) + Le32(0) + entries[s] +
                                                         std::string(s == 0 && r == 0 ? padding : 0, '\0'));
                const std::string entry = Le64(ix) + Le32(std::uint32_t(f.size() - ix));
                f.replace(indx[s] + 8 + 24 + std::size_t(r) * 16, 12, entry);
                for (int k = 0; s == 0 && r == 0 && k < repeats; ++k) f.replace(indx[s] + 8 + 24 + std::size_t(2 + k) * 16, 12, entry);
            }
            close(movi);
            if (r == 0 && withIdx1) f += Chunk("idx1", idx1);
        }
        close(riff);
    }
};

TEST(AviFile, OpenDmlIndexesAcrossRiffs) {
    for (bool withIdx1 : {false, true}) {
        SCOPED_TRACE(withIdx1);
        OpenDmlAvi layout(withIdx1);
        Opened avi(layout.bytes);
        ASSERT_EQ(avi.hr, S_OK);
        EXPECT_EQ(avi.file->MoviLists().size(), 2u);
        EXPECT_EQ(avi.file->OpenDmlTotalFrames(), 8u);
        EXPECT_EQ(avi.file->HasIdx1(), withIdx1);
        for (int s = 0; s < 2; ++s) {
            const auto& chunks = avi.file->Streams()[std::size_t(s)].chunks;
            ASSERT_EQ(chunks.size(), layout.expected[s].size());
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                SCOPED_TRACE(i);
                const auto& e = layout.expected[s][i];
                EXPECT_EQ(chunks[i].llPos, withIdx1 ? e.data - 8 : e.data);
                EXPECT_EQ(chunks[i].HasHeader(), withIdx1);
                EXPECT_EQ(chunks[i].dwSize, e.size);
                EXPECT_EQ(chunks[i].IsKeyFrame(), e.key);
            }
        }
    }
}

// Writes a 32-bit value into a copy of `bytes` at the position of the first
// `marker` plus `offset`.
std::string Patch(std::string bytes, const std::string& marker, std::ptrdiff_t offset, std::uint32_t value) {
    const std::ptrdiff_t at = std::ptrdiff_t(bytes.find(marker)) + offset;
    return bytes.replace(std::size_t(at), 4, Le32(value));
}

std::string Simple(const std::function<void(SimpleAvi&)>& change = {}) {
    SimpleAvi layout;
    layout.chunks = InterleavedChunks(6);
    if (change) change(layout);
    return layout.Build();
}

TEST(AviFile, RefusesWhatIsNotAnAviWithMedia) {
    const std::string good = Simple();
    struct Case {
        const char* what;
        std::string bytes;
        HRESULT hr;
    } cases[] = {
        {"a WAVE file", Patch(good, "AVI ", 0, AviFourcc("WAVE")), E_FAIL},
        {"not RIFF", Patch(good, "RIFF", 0, AviFourcc("RIFX")), E_FAIL},
        {"shorter than a RIFF header", good.substr(0, 11), E_FAIL},
        {"empty", "", E_FAIL},
        {"no movi list", Patch(good, "movi", 0, AviFourcc("rmov")), E_FAIL},
        {"more streams announced than listed", Patch(good, "avih", 8 + 24, 3), E_FAIL},
        {"no stream count takes the lists", Patch(good, "avih", 8 + 24, 0), S_OK},
        {"an AVIX-typed first RIFF", Patch(good, "AVI ", 0, AviFourcc("AVIX")), S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Opened avi(c.bytes);
        EXPECT_EQ(avi.hr, c.hr);
    }
}

TEST(AviFile, HostileSizesAreBounded) {
    const std::string good = Simple();
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep = List("deep", deep);
    std::string manyStreams;
    for (int i = 0; i < 150; ++i) manyStreams += List("strl", Chunk("strh", StreamHeader("vids", "H264", 1, 30)));

    struct Case {
        const char* what;
        std::string bytes;
        HRESULT hr;
        std::size_t videoChunks;
    } cases[] = {
        // A size running past the end of the file stops the parse before
        // idx1; with no side file there is then no index.
        {"strf past the end of the file: no movi found", Patch(good, "strf", 4, 0xFFFFFFF0u), E_FAIL, 0},
        // An idx1 claiming more than the file holds is one the end of the
        // file cuts: its whole entries are read, nothing for the size claimed.
        {"idx1 past the end of the file", Patch(good, "idx1", 4, 0x7FFFFFF0u), S_OK, 6},
        {"RIFF size past the end, idx1 read", Patch(good, "RIFF", 4, 0xFFFFFF00u), S_OK, 6},
        {"strh larger than its list", Patch(good, "strh", 4, 200), S_OK, 6},
        // The rest of the header list then reads as chunks of random sizes.
        {"strl list smaller than its strh", Patch(good, "strl", 4 - 8, 20), E_FAIL, 0},
        {"LIST without a type", Patch(good, "strl", 4 - 8, 2), E_FAIL, 0},
        {"odd-sized strn", Patch(good, "strn", 4, 5), S_OK, 6},
        {"5000 nested lists", Simple([&](SimpleAvi& s) { s.extraRiffChunks = deep; }), S_OK, 6},
        {"150 stream lists", Simple([&](SimpleAvi& s) { s.extraHeaderChunks = manyStreams; }), E_FAIL, 0},
        {"idx1 entries of unknown streams", Simple([](SimpleAvi& s) { s.chunks.push_back({"07dc", 8, true}); s.chunks.push_back({"rec ", 8, true}); }), S_OK, 6},
        // The probe for absolute offsets cannot read there: no table.
        {"idx1 entry beyond the file", Patch(good, "idx1", 8 + 8, 0x7FFFFF00u), S_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Opened avi(c.bytes);
        EXPECT_EQ(avi.hr, c.hr);
        if (SUCCEEDED(avi.hr)) {
            ASSERT_GE(avi.file->Streams().size(), 1u);
            EXPECT_EQ(avi.file->Streams()[0].chunks.size(), c.videoChunks);
        }
    }
}

TEST(AviFile, AHeaderAcrossItsListsEndEndsTheList) {
    // Six bytes at the end of hdrl cannot hold a chunk header: the header
    // list ends there, and its stream lists, the movi list and idx1 are read
    // as in a file without them (the bytes are not read as a header whose
    // size runs on into the movi list).
    const std::string bytes = Simple([](SimpleAvi& s) { s.extraHeaderChunks = "JUNKab"; });
    Opened avi(bytes);
    ASSERT_EQ(avi.hr, S_OK);
    ASSERT_EQ(avi.file->Streams().size(), 2u);
    EXPECT_EQ(avi.file->Streams()[0].chunks.size(), 6u);
    ASSERT_EQ(avi.file->MoviLists().size(), 1u);
    EXPECT_EQ(avi.file->MoviLists()[0], std::int64_t(bytes.find("LIST", bytes.find("JUNKab"))));
}

// A recording without idx1 whose walk cannot end (its last RIFF part claims
// more bytes than there are, as one still coming over the network, whose
// later parts have not come yet) takes every chunk from its OpenDML indexes;
// before, the failed walk sent the open after an idx1 side file and it failed.
TEST(AviFile, OpenDmlIndexesListTheChunksOfARecordingWhoseWalkCannotEnd) {
    const OpenDmlAvi layout(false);
    std::string bytes = layout.bytes;
    const std::size_t avix = bytes.find("AVIX") - 8;
    const std::uint32_t size = avi::Le32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + avix + 4);
    bytes.replace(avix + 4, 4, Le32(size + 100000));
    Opened avi(bytes);
    ASSERT_EQ(avi.hr, S_OK);
    EXPECT_FALSE(avi.file->HasIdx1());
    for (int s = 0; s < 2; ++s) EXPECT_EQ(avi.file->Streams()[std::size_t(s)].chunks.size(), layout.expected[s].size());
}

// A recording over the network before its download: only the parts the AVI
// fetch plan names are there (the head, the idx1, the standard indexes), and
// a read of anything else fails. It opens with every chunk of both parts, as
// the whole file does; before, its walk sent it after an idx1 side file, and
// the read cache's reads past an index into bytes not there failed.
TEST(AviFile, ARecordingHeldOnlyInThePartsItsFetchPlanNamesOpensWithEveryChunk) {
    for (bool withIdx1 : {false, true}) {
        SCOPED_TRACE(withIdx1);
        const OpenDmlAvi layout(withIdx1);
        HeldSource source(layout.bytes);
        const avi::AviFetchPlan plan = source.FetchAsPlanned();
        ASSERT_EQ(plan.status, ParseStatus::Ok) << plan.failure;
        ASSERT_TRUE(plan.openDml);
        HRESULT hr = E_UNEXPECTED;
        const CAviFile file(source, {}, &hr);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(file.HasIdx1(), withIdx1);
        for (int s = 0; s < 2; ++s) {
            const auto& chunks = file.Streams()[std::size_t(s)].chunks;
            ASSERT_EQ(chunks.size(), layout.expected[s].size());
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                EXPECT_EQ(chunks[i].llPos, withIdx1 ? layout.expected[s][i].data - 8 : layout.expected[s][i].data);
            }
        }
    }
}

TEST(AviFile, HostileOpenDmlIndexesLeaveTheTablesEmpty) {
    const std::string good = OpenDmlAvi(false).bytes;
    const std::size_t superEntries = 8 + 24;
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t videoChunks;
    } cases[] = {
        {"super index entry count far past its chunk", Patch(good, "indx", 8 + 4, 0xFFFFFFFFu), 8},
        {"standard index entry count far past its chunk", Patch(good, "ix00", 8 + 4, 0xFFFFFFFFu), 8},
        {"standard index base past the file", Patch(good, "ix00", 8 + 12 + 4, 0x40000000u), 0},
        {"super index entry past the file", Patch(good, "indx", superEntries + 4, 0x10u), 0},
        {"standard index size past the file", Patch(good, "ix00", 4, 0x7FFFFFF0u), 0},
        {"standard index of the wrong type", Patch(good, "ix00", 8, 0x00000002u), 0},
        {"super index of the wrong type", Patch(good, "indx", 8, 0x01000004u), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Opened avi(c.bytes);
        ASSERT_EQ(avi.hr, S_OK);
        EXPECT_EQ(avi.file->Streams()[0].chunks.size(), c.videoChunks);
        if (c.videoChunks == 0) {
            EXPECT_TRUE(avi.file->Streams()[1].chunks.empty()) << "a failure empties every table";
        }
    }
}

// A recording with an idx1 beside OpenDML indexes that cannot be used, or
// that list nothing, plays the first RIFF part the idx1 lists, as the indexer
// lists it. So does one whose super index names a 64 KiB standard index more
// often than the bytes an idx1 may have allow.
TEST(AviFile, UnusableOpenDmlIndexesLeaveTheChunksOfTheIdx1) {
    const OpenDmlAvi layout(true);
    const std::size_t superEntries = 8 + 24;
    const std::size_t secondIndx = layout.bytes.find("indx", layout.bytes.find("indx") + 4);
    const std::string unfilled =
        Patch(layout.bytes, "indx", 8 + 4, 0).replace(secondIndx + 8 + 4, 4, Le32(0));  // no entries in use
    constexpr std::size_t kIndexSize = 64 * 1024;  // its header, four entries and the padding
    const OpenDmlAvi namedOverAndOver(true, int(avi::kMaxStandardIndexBytes / kIndexSize), 0, kIndexSize - 24 - 4 * 8);
    const struct {
        std::string bytes;
        const OpenDmlAvi& layout;
    } cases[] = {{Patch(layout.bytes, "ix00", 8, 0x00000002u), layout},
                 {Patch(layout.bytes, "indx", superEntries + 4, 0x10u), layout},
                 {unfilled, layout},
                 {namedOverAndOver.bytes, namedOverAndOver}};
    for (const auto& c : cases) {
        Opened avi(c.bytes);
        ASSERT_EQ(avi.hr, S_OK);
        for (int s = 0; s < 2; ++s) {
            SCOPED_TRACE(s);
            const auto& chunks = avi.file->Streams()[std::size_t(s)].chunks;
            ASSERT_EQ(chunks.size(), s == 0 ? 4u : 2u) << "the first part's chunks";
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                EXPECT_EQ(chunks[i].llPos, c.layout.expected[s][i].data - 8);
                EXPECT_EQ(chunks[i].IsKeyFrame(), c.layout.expected[s][i].key);
            }
        }
    }
}

TEST(AviFile, SuperIndexPointingAtOneIndexManyTimesIsCapped) {
    // 60,000 super index entries naming one standard index of 50 entries
    // would make three million chunks of a file of a few hundred kilobytes.
    OpenDmlAvi layout(false, 60000, 48);
    Opened avi(layout.bytes);
    ASSERT_EQ(avi.hr, S_OK);
    EXPECT_TRUE(avi.file->Streams()[0].chunks.empty());
    EXPECT_TRUE(avi.file->Streams()[1].chunks.empty());
}

TEST(AviFile, AmvFileTakesItsStreamsFromTheMainHeader) {
    std::string movi;
    for (int i = 0; i < 4; ++i) movi += Chunk("00dc", std::string(30, 'v')) + Chunk("01wb", std::string(20, 'a'));
    movi += Chunk("AMV_", "END_");
    const std::string body =
        "AMV " +
        List("hdrl", Chunk("amvh", MainHeader(66667, 0, 128, 96)) +
                         List("strl", Chunk("strh", std::string(56, '\0')) + Chunk("strf", std::string(40, '\0'))) +
                         List("strl", Chunk("strh", std::string(56, '\0')) + Chunk("strf", WaveFormat(1, 1, 22050, 2, 16)))) +
        List("movi", movi);
    Opened avi("RIFF" + Le32(std::uint32_t(body.size())) + body);
    ASSERT_EQ(avi.hr, S_OK);
    EXPECT_TRUE(avi.file->IsAmv());
    ASSERT_EQ(avi.file->Streams().size(), 2u);
    const AVI_STREAM& video = avi.file->Streams()[0];
    EXPECT_EQ(video.strh.fccType, AviFourcc("vids"));
    EXPECT_EQ(video.strh.dwRate, 15000u);
    EXPECT_EQ(video.strh.dwScale, 1000u);
    ASSERT_EQ(video.strf.size(), 40u);
    EXPECT_EQ(video.strf[16], 'A') << "AMVV compression";
    EXPECT_EQ(video.strf[4], 128);
    EXPECT_EQ(avi.file->Streams()[1].strh.fccType, AviFourcc("auds"));
    EXPECT_EQ(video.chunks.size(), 4u);
    EXPECT_EQ(avi.file->Streams()[1].chunks.size(), 4u);
    EXPECT_TRUE(video.chunks[3].IsKeyFrame());
}

TEST(AviFile, ReadGoesThroughTheCacheAndStopsAtTheEnd) {
    std::string bytes = Simple();
    const std::size_t header = bytes.size();
    bytes += std::string(20000, '\0');
    for (std::size_t i = header; i < bytes.size(); i += 7) bytes[i] = char(i * 31);
    Opened avi(bytes);
    ASSERT_EQ(avi.hr, S_OK);
    CAviFile& file = *avi.file;

    struct Case {
        std::int64_t position, length;
    } cases[] = {{0, 1}, {5, 2000}, {2040, 20}, {100, 2048}, {3, 9000}, {4095, 4097}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        std::string out(std::size_t(c.length), '\0');
        file.Seek(c.position);
        ASSERT_EQ(file.Read(out.data(), c.length), S_OK);
        EXPECT_EQ(out, bytes.substr(std::size_t(c.position), std::size_t(c.length)));
        EXPECT_EQ(file.Position(), c.position + c.length);
    }

    // A small read right after another is served from the cache.
    file.Seek(1000);
    char one[10];
    ASSERT_EQ(file.Read(one, 10), S_OK);
    const int reads = avi.source.reads;
    ASSERT_EQ(file.Read(one, 10), S_OK);
    EXPECT_EQ(avi.source.reads, reads);

    const std::int64_t size = std::int64_t(bytes.size());
    std::string tail(100, '\0');
    file.Seek(size - 40);
    EXPECT_EQ(file.Read(tail.data(), 100), S_FALSE);
    EXPECT_EQ(tail.substr(0, 40), bytes.substr(bytes.size() - 40));
    EXPECT_EQ(file.Position(), size);

    file.Seek(-5);
    EXPECT_EQ(file.Position(), 0);
    file.Seek(size + 5);
    EXPECT_EQ(file.Position(), size);
}

TEST(AviFile, CompleteOnceTheWholeFileIsAvailable) {
    struct CountingFile : CAviFile {
        using CAviFile::CAviFile;
        void OnFileComplete() override { ++completions; }
        int completions = 0;
    };
    MemorySource source(Simple());
    source.available = 100;
    HRESULT hr = E_UNEXPECTED;
    CountingFile file(source, {}, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_FALSE(file.IsComplete());
    char b[4];
    file.Seek(0);
    ASSERT_EQ(file.Read(b, 4), S_OK);
    EXPECT_FALSE(file.IsComplete());
    source.available = std::int64_t(source.data.size());
    ASSERT_EQ(file.Read(b, 4), S_OK);
    ASSERT_EQ(file.Read(b, 4), S_OK);
    EXPECT_TRUE(file.IsComplete());
    EXPECT_EQ(file.completions, 1);
}

}  // namespace
