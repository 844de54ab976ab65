// The readers parse and deliver through a fake host, opened as the filter
// opens them and fed as the filter feeds them (an MP4 or AVI recording one
// entry of its read list per block, a KVZ or Matroska recording front to
// back in blocks, the end told at last): every picture reaches the host
// once, in order, at its time and with its key flag (ffprobe's, or kvzgen's
// manifest's for KVZ); a seek starts the read list at the key frame it
// names; a sample of a damaged length is told once and skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AviContainerReader.h"
#include "AviTestSupport.h"
#include "FakeReaderHost.h"
#include "KVZFixtures.h"
#include "KVZTime.h"
#include "KvzContainerReader.h"
#include "MkvContainerReader.h"
#include "Mp4ContainerReader.h"
#include "TestSupport.h"
#include "matroska/MkvFile.h"
#include "matroska/MkvParser.h"
#include "mp4/Mp4Parser.h"

using readertest::DeliveredFrame;
using readertest::FakeDescription;
using readertest::FakeReaderHost;

namespace {

// Matroska times are kept on a 90 kHz clock.
constexpr REFERENCE_TIME kTick = 112;
constexpr DWORD kKeyFrame = 4;
// Played from the start, with sound, the first camera shown.
const ReaderPlayback kPlaying{};
// A sample size past any frame the splitter takes.
constexpr std::uint32_t kDamagedSize = 40'000'000;

struct Probed {
    REFERENCE_TIME time;
    bool key;
};

// The packets' presentation times (100 ns) and key flags of the first
// stream of a kind ("v" video, "a" audio).
std::vector<Probed> Probe(const std::string& path, const std::string& kind = "v") {
    const std::string quoted = bptest::ShellQuote(path);
    const std::string select = "ffprobe -v error -select_streams " + kind + ":0 ";
    const std::string base = bptest::RunOrFail(select + "-show_entries stream=time_base -of csv=p=0 " + quoted);
    long long num = 1, den = 1;
    EXPECT_EQ(2, std::sscanf(base.c_str(), "%lld/%lld", &num, &den));
    std::istringstream lines(bptest::RunOrFail(select + "-show_entries packet=pts,dts,flags -of csv=p=0 " + quoted));
    std::vector<Probed> packets;
    std::string line;
    while (std::getline(lines, line)) {
        // An AVI's pictures carry no presentation time: they are presented
        // in the order they are decoded.
        char pts[32] = {}, dts[32] = {}, flags[8] = {};
        if (std::sscanf(line.c_str(), "%31[^,],%31[^,],%7s", pts, dts, flags) != 3) continue;
        const long long time = std::atoll(std::strcmp(pts, "N/A") != 0 ? pts : dts);
        packets.push_back({REFERENCE_TIME(double(time) * 1e7 * double(num) / double(den) + 0.5), flags[0] == 'K'});
    }
    return packets;
}

std::vector<DeliveredFrame> VideoOf(const FakeReaderHost& host) {
    std::vector<DeliveredFrame> video;
    for (const DeliveredFrame& frame : host.frames)
        if (frame.stream == VIDEO_STREAM1) video.push_back(frame);
    return video;
}

const BYTE* At(const std::string& bytes, std::size_t offset) { return reinterpret_cast<const BYTE*>(bytes.data()) + offset; }

// An opened reader of one recording and the way the filter feeds it.
struct Opened {
    std::unique_ptr<FakeReaderHost> host = std::make_unique<FakeReaderHost>();
    std::unique_ptr<FakeDescription> description = std::make_unique<FakeDescription>();
    std::unique_ptr<CContainerReader> reader;
    std::string path;
    // Reads from where the last seek left the reader to the end.
    void (*feed)(Opened&) = nullptr;
    // The pictures the recording holds, in order.
    std::vector<Probed> pictures;
    // The reader takes the recording's duration from the file itself; a KVZ
    // or AVI reader is told it by the index set-up.
    bool readsItsDuration = true;
};

// Each entry of the read list, one per block.
void FeedReadList(Opened& o) {
    o.reader->RewindReadList();
    LONGLONG begin = 0, end = 0;
    int entry = 0;
    while (o.reader->NextListEntry(&begin, &end, &entry)) {
        long consumed = 0;
        ASSERT_LE(std::size_t(end), o.host->bytes.size());
        o.reader->ParseData(At(o.host->bytes, std::size_t(begin)), long(end - begin), &consumed, entry, kPlaying);
    }
}

// Blocks from the byte of time zero on; what the reader leaves is presented
// again in front of the next block, and the end comes with the rest.
void FeedFrontToBack(Opened& o) {
    constexpr std::size_t kBlock = 32768;
    LONGLONG start = 0;
    ASSERT_TRUE(o.reader->TimeZeroByte(&start));
    std::string pending;
    for (std::size_t pos = std::size_t(start); pos < o.host->bytes.size(); pos += kBlock) {
        pending += o.host->bytes.substr(pos, kBlock);
        long consumed = 0;
        o.reader->ParseData(At(pending, 0), long(pending.size()), &consumed, -1, kPlaying);
        pending.erase(0, std::size_t(std::clamp<long>(consumed, 0, long(pending.size()))));
    }
    o.reader->SetEndOfStream(TRUE);
    long consumed = 0;
    o.reader->ParseData(At(pending, 0), long(pending.size()), &consumed, -1, kPlaying);
}

// The recording's bytes to the host, and the reader opened on them as the
// filter opens it.
template <class Reader>
void OpenAs(Opened& o, VIDEO_MODE mode, void (*feed)(Opened&)) {
    o.host->mode = mode;
    o.host->bytes = bptest::ReadFile(o.path);
    o.reader = std::make_unique<Reader>(*o.host, o.host->Setup());
    EXPECT_EQ(S_OK, o.reader->Open(nullptr, o.description.get()));
    o.feed = feed;
    o.pictures = Probe(o.path);
}

// Two seconds of 30 fps H.264, a key frame every 15, with AAC sound.
constexpr const char* kSource =
    "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 "
    "-t 2 -c:v libx264 -preset ultrafast -bf 0 -g 15 -pix_fmt yuv420p -c:a aac -ac 2 -ar 48000 ";

// `spoil` changes the source's frame table before the reader takes it.
Opened OpenMp4(const std::function<void(std::vector<MP4_FRAME>&)>& spoil = {}) {
    Opened o;
    o.path = bptest::Fixture("reader_delivery.mp4", std::string(kSource) + "-f mp4 \"$OUT\"").string();
    std::unique_ptr<Mp4Parser> parser;
    CreateMp4Parser(parser, PARSING_FOR_INDEXING);
    EXPECT_TRUE(parser->Open(o.path.c_str(), {.ppsOnKeyFrames = true}, 0));
    parser->GetFileInfo(&o.description->mp4);
    parser->GetFrames(&o.description->frames);
    if (spoil) spoil(o.description->frames);
    OpenAs<CMp4ContainerReader>(o, MP4_SD_VIDEO_MODE, FeedReadList);
    return o;
}

Opened OpenMkv() {
    Opened o;
    o.path = bptest::Fixture("reader_delivery.mkv", std::string(kSource) +
                                                        "-f matroska \"$OUT.src.mkv\" && mkvmerge -q -o \"$OUT\" "
                                                        "\"$OUT.src.mkv\" && rm -f \"$OUT.src.mkv\"")
                 .string();
    CMkvFile file(std::fopen(o.path.c_str(), "rb"));
    auto parser = CreateMkvParser(PARSING_FOR_STARTUP);
    EXPECT_TRUE(parser->ProcessFile(&file, {}));
    o.host->mkv = parser->GetFileInfo();
    OpenAs<CMkvContainerReader>(o, ZRT3_SD_VIDEO_MODE, FeedFrontToBack);
    return o;
}

// A kvzgen recording with its stream records as the index set-up leaves
// them: each stream's first media box (its time and byte) and its
// configuration box. The pictures are the manifest's Video 1 boxes.
Opened OpenKvz() {
    Opened o;
    const splittertest::Recording recording = splittertest::MakeRecording("reader-delivery", "", "");
    o.host->mode = KVZ_VIDEO_MODE;
    o.host->bytes.assign(recording.bytes.begin(), recording.bytes.end());
    o.reader = std::make_unique<CKvzContainerReader>(*o.host, o.host->Setup());
    constexpr std::uint32_t kConfigBox = 0x1, kKeyBox = 0x4;
    constexpr std::size_t kBoxHeader = 24;
    std::uint32_t firstPicture = 0;
    for (const kvz::ManifestEntry& e : recording.manifest) {
        if (e.kind != kvz::EntryKind::Box || e.streamId < 1 || e.streamId > kSplitterMediaStreamCount) continue;
        const auto stream = STREAM_TYPE(e.streamId - 1);
        IndexedStreamRecord record = o.reader->IndexedStream(stream);
        if (e.flags == kConfigBox) {
            const std::size_t size = std::min<std::size_t>(e.size - kBoxHeader, sizeof(record.info.pConfigData));
            std::memcpy(record.info.pConfigData, o.host->bytes.data() + e.offset + kBoxHeader, size);
            record.info.nConfigDataSize = INT(size);
        } else if (record.info.streamType != stream) {
            record.info.streamType = stream;
            record.info.llFirstCTS = record.info.llStartCTS = e.time;
            record.info.ulFirstCTS = record.info.ulStartCTS = e.time;
            record.info.llFirstOffset = record.info.llStartOffset = LONGLONG(e.offset);
        }
        o.reader->SetIndexedStream(stream, record);
        if (stream != VIDEO_STREAM1 || e.flags == kConfigBox) continue;
        if (o.pictures.empty()) firstPicture = e.time;
        o.pictures.push_back({kvzparse::Kvz90kHzTo100ns(double(e.time - firstPicture)), (e.flags & kKeyBox) != 0});
    }
    EXPECT_EQ(S_OK, o.reader->Open(nullptr, o.description.get()));
    o.feed = FeedFrontToBack;
    o.readsItsDuration = false;
    return o;
}

// A RurOv 2 recording (640x480, PCM sound) with its chunk list as the index
// set-up gives it (each idx1 entry with data at ffprobe's time) and Video 1's
// largest chunk; `change` may alter the chunk list before the reader takes it.
Opened OpenAvi(const std::function<void(std::vector<AVI_CHUNK_INFO>&)>& change = {}) {
    Opened o;
    o.path = bptest::Fixture("reader_delivery.avi",
                             "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30 -f lavfi -i "
                             "sine=frequency=440:sample_rate=8000 -t 2 -c:v libx264 -preset ultrafast -bf 0 -g 15 "
                             "-pix_fmt yuv420p -c:a pcm_s16le -ac 1 -f avi \"$OUT\"")
                 .string();
    o.host->mode = RUROV2_VIDEO_MODE;
    o.host->bytes = bptest::ReadFile(o.path);
    const std::vector<Probed> sound = Probe(o.path, "a");
    o.pictures = Probe(o.path);
    avitest::MemorySource source(o.host->bytes);
    HRESULT hr = E_FAIL;
    const kvzparse::CAviFile file(source, {}, &hr);
    EXPECT_EQ(S_OK, hr);
    o.host->aviChunks = avitest::ChunkListFromIdx1(file, [&](STREAM_TYPE type, ULONG n) {
        const std::vector<Probed>& packets = type == VIDEO_STREAM1 ? o.pictures : sound;
        return n < packets.size() ? packets[n].time : 0;
    });
    if (change) change(o.host->aviChunks);
    IndexedStreamRecord video;
    video.info.streamType = VIDEO_STREAM1;
    for (const AVI_CHUNK_INFO& chunk : o.host->aviChunks) {
        if (chunk.streamType != VIDEO_STREAM1) continue;
        video.info.nMaxPacketSize = std::max(video.info.nMaxPacketSize, INT(chunk.ulSize));
    }
    o.reader = std::make_unique<CAviContainerReader>(*o.host, o.host->Setup());
    o.reader->SetIndexedStream(VIDEO_STREAM1, video);
    EXPECT_EQ(S_OK, o.reader->Open(nullptr, o.description.get()));
    o.feed = FeedReadList;
    o.readsItsDuration = false;
    return o;
}

struct ContainerCase {
    const char* name;
    Opened (*open)();
};

const ContainerCase kContainers[] = {
    {"KVZ", OpenKvz},
    {"RurOv AVI", [] { return OpenAvi(); }},
    {"MP4", [] { return OpenMp4(); }},
    {"Matroska", OpenMkv},
};

}  // namespace

TEST(ContainerReaders, DeliverEveryPictureOnceInOrderAtItsTimeWithItsKeyFlag) {
    for (const ContainerCase& c : kContainers) {
        SCOPED_TRACE(c.name);
        Opened o = c.open();
        ASSERT_NO_FATAL_FAILURE(o.feed(o));
        const std::vector<DeliveredFrame> video = VideoOf(*o.host);
        const std::vector<Probed>& probed = o.pictures;
        ASSERT_FALSE(probed.empty());
        ASSERT_EQ(probed.size(), video.size());
        for (std::size_t i = 0; i < video.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "picture " << i);
            EXPECT_NEAR(double(probed[i].time), double(video[i].start), double(kTick));
            EXPECT_EQ(probed[i].key, (video[i].flags & kKeyFrame) != 0);
            EXPECT_FALSE(video[i].bytes.empty());
        }
        EXPECT_TRUE(o.host->damaged.empty());
        if (o.readsItsDuration) {
            EXPECT_FALSE(o.host->durationsHeard.empty()) << "the recording's own duration reaches the host";
        }
    }
}

// The index names a key frame by its byte and time; the read list starts
// there, and a byte the list does not hold leaves the reader where it was.
TEST(ContainerReaders, ASeekStartsTheReadListAtTheKeyFrameItNames) {
    Opened o = OpenMp4();
    std::vector<MP4_FRAME> keys;
    for (const MP4_FRAME& f : o.description->frames)
        if (f.track == MP4_VIDEO_TRACK && f.frameType == MP4_KEY_FRAME) keys.push_back(f);
    ASSERT_GE(keys.size(), 2u);
    const MP4_FRAME& target = keys[1];

    int entry = -1;
    EXPECT_EQ(E_UNEXPECTED, o.reader->FindSeekEntry(LONGLONG(target.offset) + 1, target.time, &entry));
    ASSERT_EQ(S_OK, o.reader->FindSeekEntry(LONGLONG(target.offset), target.time, &entry));
    o.reader->SetStartEntry(entry);
    // The filter resets the reader with the byte the seek starts at.
    ASSERT_EQ(S_OK, o.reader->Reset(LONGLONG(target.offset)));
    ASSERT_NO_FATAL_FAILURE(o.feed(o));
    const std::vector<DeliveredFrame> video = VideoOf(*o.host);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(target.time, video.front().start);
    EXPECT_NE(0u, video.front().flags & kKeyFrame);
    std::size_t after = 0;
    for (const MP4_FRAME& f : o.description->frames)
        if (f.track == MP4_VIDEO_TRACK && f.time >= target.time) ++after;
    EXPECT_EQ(after, video.size()) << "every picture from the key frame on, none before";
}

// An AVI recording past 4 GB (an OpenDML one): the chunk list keeps each
// offset whole, so the read list and a seek reach a chunk there, not the
// place its low 32 bits name.
TEST(ContainerReaders, AnAviChunkPast4GbIsReadAndSoughtAtItsWholeOffset) {
    AVI_CHUNK_INFO moved{};
    Opened o = OpenAvi([&](std::vector<AVI_CHUNK_INFO>& chunks) {
        for (AVI_CHUNK_INFO& c : chunks) {
            if (c.streamType != VIDEO_STREAM1 || c.bKey != VARIANT_TRUE || c.ulStreamIndex == 0) continue;
            c.ulOffsetHigh = 1;
            moved = c;
            break;
        }
    });
    const LONGLONG whole = LONGLONG(AviChunkOffset(moved));
    ASSERT_GT(whole, 0xFFFFFFFFLL);
    int entry = -1;
    EXPECT_EQ(E_UNEXPECTED, o.reader->FindSeekEntry(LONGLONG(moved.ulOffset), moved.llMediaTime, &entry));
    ASSERT_EQ(S_OK, o.reader->FindSeekEntry(whole, moved.llMediaTime, &entry));
    o.reader->SetStartEntry(entry);
    o.reader->RewindReadList();
    LONGLONG begin = 0, end = 0;
    int read = -1;
    ASSERT_TRUE(o.reader->NextListEntry(&begin, &end, &read));
    EXPECT_EQ(entry, read);
    EXPECT_EQ(whole, begin);
    EXPECT_EQ(whole + LONGLONG(moved.ulSize) + 8, end);
}

// A sample whose table length is past any frame: told once (with its sample
// number) and left out, every other picture delivered as before.
TEST(ContainerReaders, ASampleOfADamagedLengthIsToldOnceAndSkipped) {
    std::uint32_t damagedId = 0;
    Opened o = OpenMp4([&](std::vector<MP4_FRAME>& frames) {
        for (MP4_FRAME& f : frames) {
            if (f.track != MP4_VIDEO_TRACK || f.frameType == MP4_KEY_FRAME || f.sampleId < 20) continue;
            f.size = kDamagedSize;
            damagedId = f.sampleId;
            break;
        }
    });
    ASSERT_NE(0u, damagedId);
    ASSERT_NO_FATAL_FAILURE(o.feed(o));
    ASSERT_EQ(1u, o.host->damaged.size());
    EXPECT_EQ(VIDEO_STREAM1, o.host->damaged[0].first);
    EXPECT_EQ(LONGLONG(damagedId), o.host->damaged[0].second);
    const std::vector<DeliveredFrame> video = VideoOf(*o.host);
    ASSERT_EQ(o.pictures.size() - 1, video.size());
    for (const DeliveredFrame& frame : video) EXPECT_LT(frame.bytes.size(), std::size_t(kDamagedSize));
}
