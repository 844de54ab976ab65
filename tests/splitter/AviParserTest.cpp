// The AVI parser: media types of the streams, and chunks delivered with the
// times, durations and key flags the chunk list and chunk tables give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "AviParser.h"
#include "AviTestSupport.h"
#include "TestSupport.h"
#include "dshow/Formats.h"
#include "dshow/Guids.h"

using namespace kvzparse;
using namespace avitest;
namespace fs = std::filesystem;

namespace {

// One frame at 30000/1001 fps is 333,666.67 units of 100 ns, rounded up here. Multiples of this
// constant therefore drift slightly from the exact frame times, so the tests build their expected
// times from the same constant.
constexpr std::int64_t kFrame = 333'667;  // 29.97 fps in 100 ns, as the indexer's times give it

// One record per DeliverData call, in call order. Both streams share the one vector, so tests
// split or count by the stream field.
struct Delivered {
    std::int64_t time;
    std::uint32_t size;
    std::uint32_t flags;
    int stream;
    std::int64_t duration;
    std::uint8_t firstByte;
};

// Serves the parser from memory and records what it hands back. The getters read plain public
// members, so a test can change the chunk list, start entry, position or limits between two
// ParseData calls and the parser meets the new values the next time it asks.
class FakeHost : public AviParserHost {
public:
    explicit FakeHost(std::string bytes) : source(std::move(bytes)) {}

    AviByteSource& Source() override { return source; }
    AviIndexSideFile IndexSideFile() override { return side; }
    const std::vector<AVI_CHUNK_INFO>& AviChunks() override { return chunks; }
    std::size_t AviChunkStartEntry() override { return startEntry; }
    std::uint32_t MaxPacketSize() override { return maxPacket; }
    std::int64_t CurrentPosition() override { return position; }
    std::int64_t Duration() override { return duration; }
    bool AudioEnabled() override { return audio; }
    void AddBytePosition(std::int64_t bytes) override { bytePosition += bytes; }
    std::int32_t DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time, std::uint32_t flags,
                             int stream, std::int64_t d) override {
        // The first byte is read only when size is not zero, so an empty delivery never touches
        // data. The record is made before deliverResult is returned, so a delivery set to fail is
        // still listed.
        delivered.push_back({time, size, flags, stream, d, size ? data[0] : std::uint8_t(0)});
        return deliverResult;
    }
    void AddFrameRateSegment(int stream, std::int32_t rateIndex, std::int64_t start) override {
        segments.push_back({stream, rateIndex, start});
    }

    // Needs a parser that has been initialized, because the list is built from the file it opened.
    // timeOf gets a stream type and the chunk's number within that stream, and returns its time in
    // 100 ns units.
    template <typename TimeOf>
    void ListFromIdx1(const CAviFile& file, TimeOf timeOf) {
        chunks = ChunkListFromIdx1(file, timeOf);
    }

    // The block the pull reader reads for a list entry: the chunk with its header.
    std::string Block(std::size_t entry) const {
        // ulOffset points at the chunk header and ulSize counts the payload alone, so the 8 bytes
        // of id and size are added: a 101-byte frame gives a block of 109 bytes.
        return source.data.substr(chunks[entry].ulOffset, chunks[entry].ulSize + 8);
    }

    MemorySource source;
    AviIndexSideFile side;
    std::vector<AVI_CHUNK_INFO> chunks;
    // An index into chunks, not a byte offset. A seek has to set it together with position and
    // then call the parser's Reset with that entry's offset.
    std::size_t startEntry = 0;
    std::uint32_t maxPacket = 1 << 20;
    // Chunks timed before this are parsed and counted in bytePosition but not delivered.
    std::int64_t position = 0;
    // Also the end time of the last chunk in each stream, which has no successor to take its
    // duration from.
    std::int64_t duration = 10'000'000;
    bool audio = true;
    std::int64_t bytePosition = 0;
    std::int32_t deliverResult = 0;
    std::vector<Delivered> delivered;
    struct Segment {
        int stream;
        std::int32_t rateIndex;
        std::int64_t start;
    };
    std::vector<Segment> segments;
};

// Returns the parser's result code. The number of bytes taken comes back through consumed, and the
// caller drops or keeps the rest of the block accordingly.
std::int32_t Parse(CAviParser& parser, const std::string& block, std::size_t* consumed) {
    return parser.ParseData(reinterpret_cast<const std::uint8_t*>(block.data()), block.size(), consumed);
}

// Plays the list from `from` to its end, one chunk per block.
void PlayFrom(FakeHost& host, CAviParser& parser, std::size_t from) {
    for (std::size_t i = from; i < host.chunks.size(); ++i) {
        const std::string block = host.Block(i);
        std::size_t consumed = 0;
        // A fatal assertion in a helper leaves only the helper, so the calling test carries on
        // after a failure here. The entry number in the message tells which chunk stopped the run.
        ASSERT_EQ(Parse(parser, block, &consumed), 0) << i;
        EXPECT_EQ(consumed, block.size()) << i;
    }
}

// Video chunk 5 is at 1,668,335 and audio chunk 1 at 2,000,000. The two streams have different
// spacing, so a time looked up for the wrong stream shows up in the comparisons.
std::int64_t SynthTime(STREAM_TYPE type, ULONG n) {
    return type == VIDEO_STREAM1 ? std::int64_t(n) * kFrame : std::int64_t(n) * 2'000'000;  // audio: 0.2 s chunks
}

// A ready-to-play recording with one audio chunk for every three video chunks: 12 frames give 16
// list entries. The list is filled only after Initialize, since it comes from the parser's own
// file object.
struct Synthetic {
    explicit Synthetic(int videoFrames = 12) : host(Build(videoFrames)), parser(host) {
        // EXPECT is needed because the ASSERT macros return from the function, which does not
        // compile in a constructor.
        EXPECT_EQ(parser.Initialize(), S_OK);
        host.ListFromIdx1(*parser.AviFile(), SynthTime);
    }
    // Static because it runs in the initializer of host, before any member exists.
    static std::string Build(int videoFrames) {
        SimpleAvi layout;
        layout.chunks = InterleavedChunks(videoFrames);
        return layout.Build();
    }
    // Both type and number must match, since each stream counts its chunks from 0. A chunk that is
    // not listed gives chunks.size(), which the caller has to rule out before using the result as
    // an index.
    std::size_t Entry(STREAM_TYPE type, ULONG n) const {
        for (std::size_t i = 0; i < host.chunks.size(); ++i) {
            if (host.chunks[i].streamType == type && host.chunks[i].ulStreamIndex == n) return i;
        }
        return host.chunks.size();
    }
    // Must stay declared before parser: members are constructed in declaration order, and parser
    // is built on host and is destroyed before it.
    FakeHost host;
    CAviParser parser;
};

TEST(AviParser, FfmpegRecordingDeliversEveryPacketAsFfprobeListsIt) {
    // Without B-frames (-bf 0) decoding order equals display order, so the dts values rise by one
    // frame each. The group length of 10 puts several key frames into the 30 frames, so both flag
    // values occur.
    const fs::path dir = bptest::Fixture(
        "splitter-avi-h264-pcm",
        "mkdir -p \"$OUT\" && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=30:duration=1 "
        "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 -c:v libx264 -preset ultrafast -bf 0 -g 10 "
        "-c:a pcm_s16le -ac 1 \"$OUT/rec.avi\" && ffprobe -v error -show_entries "
        "packet=stream_index,dts_time,size,pos,flags -of csv=p=0 \"$OUT/rec.avi\" > \"$OUT/packets.csv\"");
    struct Packet {
        int stream;
        std::int64_t time;
        std::uint32_t size;
        bool key;
    };
    std::vector<Packet> packets[2];
    std::istringstream lines(bptest::ReadFile(dir / "packets.csv"));
    std::string line;
    while (std::getline(lines, line)) {
        Packet p{};
        double t = 0;
        long long pos = 0;
        char flags[8] = {};
        // The width 7 leaves room for the terminator in flags[8]. All five fields must be read, so
        // a line with a missing time or position stops the test instead of comparing zeros.
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%u,%lld,%7s", &p.stream, &t, &p.size, &pos, flags), 5) << line;
        p.time = std::int64_t(t * 1e7 + 0.5);
        // ffprobe prints six decimals; video frame n is at n / 30 s.
        if (p.stream == 0) {
            // The packet is not stored yet, so the size is its own frame number. Frame 1 is
            // printed as 0.033333, which gives 333,330. The exact value is 333,333.3, within the
            // tolerance of 10 units, and the time is then set to 333,333. Audio times are used as
            // printed.
            const std::int64_t n = std::int64_t(packets[0].size());
            ASSERT_NEAR(double(p.time), n * 1e7 / 30, 10.0);
            p.time = std::int64_t(n * 1e7 / 30 + 0.5);
        }
        p.key = flags[0] == 'K';
        packets[p.stream].push_back(p);
    }

    FakeHost host(bptest::ReadFile(dir / "rec.avi"));
    host.duration = 10'000'000;
    CAviParser parser(host);
    ASSERT_EQ(parser.Initialize(TRUE, TRUE), S_OK);
    // The list carries ffprobe's times, so the deliveries can match them only if the parser looks
    // each chunk up by stream and number. at() throws if the file indexes more chunks than ffprobe
    // listed.
    host.ListFromIdx1(*parser.AviFile(), [&](STREAM_TYPE type, ULONG n) {
        return packets[type == VIDEO_STREAM1 ? 0 : 1].at(n).time;
    });
    PlayFrom(host, parser, 0);

    ASSERT_EQ(host.delivered.size(), packets[0].size() + packets[1].size());
    // The streams are interleaved in the deliveries, so each has its own counter to pair its nth
    // delivery with its nth packet.
    std::size_t next[2] = {};
    for (const Delivered& d : host.delivered) {
        const int s = d.stream == VIDEO_STREAM1 ? 0 : 1;
        ASSERT_TRUE(d.stream == VIDEO_STREAM1 || d.stream == AUDIO_STREAM1);
        const std::size_t n = next[s]++;
        SCOPED_TRACE(testing::Message() << "stream " << s << " packet " << n);
        const Packet& p = packets[s].at(n);
        EXPECT_EQ(d.time, p.time);
        EXPECT_EQ(d.size, p.size);
        // Bit 2 is set on every delivery here, and a key frame adds bit 4.
        EXPECT_EQ(d.flags, p.key ? 6u : 2u);
        // A chunk lasts until the next chunk of its own stream, not until the next one in the
        // file. The last one is stretched to the host's duration.
        const std::int64_t end = n + 1 < packets[s].size() ? packets[s][n + 1].time : host.duration;
        EXPECT_EQ(d.duration, end - p.time);
    }
    // The parser reports header bytes as well as payload, for both streams.
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < host.chunks.size(); ++i) bytes += host.chunks[i].ulSize + 8;
    EXPECT_EQ(host.bytePosition, bytes);

    ASSERT_EQ(host.segments.size(), 1u) << "one rate for a constant 30 fps recording";
    EXPECT_EQ(host.segments[0].stream, VIDEO_STREAM1);
    EXPECT_EQ(host.segments[0].rateIndex, 0);

    // The media types the pins offer.
    const AviMediaType& video = parser.VideoMediaType();
    EXPECT_EQ(video.majortype, MEDIATYPE_Video);
    EXPECT_EQ(video.subtype, MEDIASUBTYPE_H264);
    EXPECT_EQ(video.formattype, FORMAT_VideoInfo);
    // The size check has to come first, because the copy reads a whole header from the vector. The
    // block may be longer when codec data follows the header.
    ASSERT_GE(video.format.size(), sizeof(VIDEOINFOHEADER));
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, video.format.data(), sizeof vih);
    EXPECT_EQ(vih.bmiHeader.biWidth, 160);
    EXPECT_EQ(vih.bmiHeader.biHeight, 120);
    // 10,000,000 / 30 with the fraction dropped.
    EXPECT_EQ(vih.AvgTimePerFrame, 333333);
    EXPECT_FALSE(video.bFixedSizeSamples);
    EXPECT_TRUE(video.bTemporalCompression);

    const AviMediaType& audio = parser.AudioMediaType();
    EXPECT_EQ(audio.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(audio.subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(audio.formattype, FORMAT_WaveFormatEx);
    ASSERT_GE(audio.format.size(), sizeof(WAVEFORMATEX));
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, audio.format.data(), sizeof wfx);
    EXPECT_EQ(wfx.nSamplesPerSec, 8000u);
    // One channel of 16 bits makes 2 bytes per sample block.
    EXPECT_EQ(wfx.nBlockAlign, 2);
    EXPECT_EQ(parser.Reader()->m_nVideoStream, 0);
    EXPECT_EQ(parser.Reader()->m_nAudioStream, 1);
}

TEST(AviParser, AfterASeekIndexesCountFromTheStartEntry) {
    Synthetic s;
    const std::size_t start = s.Entry(VIDEO_STREAM1, 5);
    ASSERT_LT(start, s.host.chunks.size());
    // Playing to the end first leaves the parser's chunk counters past the target, so the replay
    // can only match if Reset puts them back.
    PlayFrom(s.host, s.parser, 0);
    s.host.delivered.clear();

    // Start entry and position are both in place before Reset is called, so the parser cannot work
    // from values of the earlier run.
    s.host.startEntry = start;
    s.host.position = SynthTime(VIDEO_STREAM1, 5);
    ASSERT_EQ(s.parser.Reset(s.host.chunks[start].ulOffset), S_OK);
    EXPECT_EQ(s.parser.AviFile()->Position(), s.host.chunks[start].ulOffset);
    PlayFrom(s.host, s.parser, start);

    std::vector<Delivered> video;
    std::vector<Delivered> audio;
    for (const Delivered& d : s.host.delivered) (d.stream == VIDEO_STREAM1 ? video : audio).push_back(d);
    // Chunks 5 to 11 of the 12 frames.
    ASSERT_EQ(video.size(), 7u);
    EXPECT_EQ(video[0].time, 5 * kFrame);
    EXPECT_EQ(video[0].flags, 6u) << "chunk 5 is a key frame in the table";
    EXPECT_EQ(video[1].time, 6 * kFrame) << "the next dc chunk takes index + 1";
    EXPECT_EQ(video[1].flags, 2u);
    ASSERT_EQ(audio.size(), 3u);
    EXPECT_EQ(audio[0].time, 2'000'000) << "audio restarts at its first entry after the start";
    // The last frame starts at 11 * 333,667 = 3,670,337, which leaves 6,329,663 up to the duration
    // of 10,000,000.
    EXPECT_EQ(video.back().duration, s.host.duration - video.back().time)
        << "the last chunk lasts to the end of the recording";
}

TEST(AviParser, EmptyChunksDoNotShiftKeyFlags) {
    // A dropped frame written as an empty chunk: the chunk list leaves it
    // out, so the chunks after it must still find their own key flags.
    SimpleAvi layout;
    // Every chunk with data has a different size, so a delivery can be traced to its place in the
    // table.
    layout.chunks = {{"00dc", 100, true}, {"00dc", 0, false}, {"00dc", 102, false}, {"00dc", 103, false},
                   {"00dc", 104, true}, {"00dc", 105, false}};
    FakeHost host(layout.Build());
    CAviParser parser(host);
    ASSERT_EQ(parser.Initialize(), S_OK);
    host.ListFromIdx1(*parser.AviFile(), SynthTime);
    ASSERT_EQ(host.chunks.size(), 5u);
    PlayFrom(host, parser, 0);
    ASSERT_EQ(host.delivered.size(), 5u);
    const std::uint32_t sizes[] = {100, 102, 103, 104, 105};
    // The frame of 104 bytes is number 3 in the list but number 4 in the chunk table. Using the
    // list number in the table would find the 103-byte frame, which is no key frame.
    const std::uint32_t flags[] = {6, 2, 2, 6, 2};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(host.delivered[i].size, sizes[i]) << i;
        EXPECT_EQ(host.delivered[i].flags, flags[i]) << i;
        // Times follow the list number, so the empty chunk leaves no gap: the 102-byte frame is at
        // 1 * kFrame.
        EXPECT_EQ(host.delivered[i].time, std::int64_t(i) * kFrame) << i;
    }
}

TEST(AviParser, WhatIsDelivered) {
    struct Case {
        const char* what;
        bool audio;
        std::int64_t position;
        // Expected deliveries per stream. For the position 6 * kFrame = 2,002,002, video chunks 6
        // to 11 remain, while audio chunk 1 at 2,000,000 falls just before it, leaving those at
        // 4,000,000 and 6,000,000.
        std::size_t video, audioChunks;
    } cases[] = {
        {"everything", true, 0, 12, 4},
        {"audio switched off: only dc chunks", false, 0, 12, 0},
        {"chunks before the current position are read, not delivered", true, 6 * kFrame, 6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Synthetic s;
        s.host.audio = c.audio;
        s.host.position = c.position;
        PlayFrom(s.host, s.parser, 0);
        const auto video = std::count_if(s.host.delivered.begin(), s.host.delivered.end(),
                                         [](const Delivered& d) { return d.stream == VIDEO_STREAM1; });
        EXPECT_EQ(std::size_t(video), c.video);
        EXPECT_EQ(s.host.delivered.size() - std::size_t(video), c.audioChunks);
    }
}

TEST(AviParser, DamagedAndUnknownChunksAreConsumedWithoutAFrame) {
    Synthetic s;
    std::string valid = s.host.Block(0);
    struct Case {
        const char* what;
        std::string block;
        // A damaged chunk loses only its 8-byte header, so the search resumes inside its payload.
        // An unknown stream is skipped whole, 8 + 10 = 18 bytes. With no id in 30 bytes, 23 are
        // dropped and the last 7 kept, as a header could begin there. An incomplete header or
        // chunk consumes nothing and waits for more data.
        std::size_t consumed;
        bool damaged;
    } cases[] = {
        {"01wb of 4 bytes", "01wb" + Le32(4) + "abcd", 8, true},
        {"size above Video 1's largest frame", "00dc" + Le32(5000) + std::string(5000, 'x'), 8, true},
        {"no chunk id", std::string(30, 'z'), 23, false},
        {"fewer than 8 bytes", "00d", 0, false},
        {"stream number with no table", "05dc" + Le32(10) + std::string(10, 'x'), 18, false},
        {"stream number not hexadecimal", "x0dc" + Le32(10) + std::string(10, 'x'), 18, false},
        {"header of a chunk still to come", valid.substr(0, 20), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The damaged flag and the byte position live on between calls, so each case needs its own
        // parser and host.
        Synthetic fresh;
        // Lowered so that the 5000-byte frame exceeds it.
        fresh.host.maxPacket = 4096;
        // A value no case expects, so a parser that leaves consumed untouched is noticed even
        // where 0 is right.
        std::size_t consumed = 99;
        EXPECT_EQ(Parse(fresh.parser, c.block, &consumed), 0);
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(fresh.host.bytePosition, std::int64_t(c.consumed));
        EXPECT_EQ(fresh.parser.Reader()->m_bDamaged, c.damaged);
        EXPECT_TRUE(fresh.host.delivered.empty());
    }
}

TEST(AviParser, ChunkPastItsStreamTableTakesTheWholeBlock) {
    Synthetic s(3);  // three video chunks in the table
    PlayFrom(s.host, s.parser, 0);
    // Frame number 3 lies past a table that ends at 2. The audio chunk behind it shows that the
    // rest of the block goes too: 24 + 16 = 40 bytes.
    const std::string extra = "00dc" + Le32(16) + std::string(16, 'x') + "01wb" + Le32(8) + std::string(8, 'y');
    std::size_t consumed = 0;
    EXPECT_EQ(Parse(s.parser, extra, &consumed), 0);
    EXPECT_EQ(consumed, extra.size());
    // Three video chunks and one audio chunk from the normal run; the extra block adds none.
    EXPECT_EQ(s.host.delivered.size(), 4u);
}

TEST(AviParser, TimeMissingFromTheListFailsWithNothingConsumed) {
    Synthetic s;
    // Only the list loses the entry. The chunk table in the file object still has the chunk, so
    // the two disagree.
    s.host.chunks.erase(s.host.chunks.begin() + std::ptrdiff_t(s.Entry(VIDEO_STREAM1, 1)));
    std::size_t consumed = 0;
    ASSERT_EQ(Parse(s.parser, s.host.Block(0), &consumed), 0);
    // Video chunk 1 now takes its time from the rate (1 / 29.97 s), which the list does not hold.
    const std::string second = s.host.source.data.substr(std::size_t(s.parser.AviFile()->Streams()[0].chunks[1].llPos), 101 + 8);
    // Set to a nonzero value so that the 0 expected below must have been written by the parser.
    consumed = 99;
    EXPECT_EQ(Parse(s.parser, second, &consumed), E_FAIL);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(s.host.delivered.size(), 1u);
}

TEST(AviParser, WithoutAChunkListTimesComeFromTheRates) {
    Synthetic s;
    // Copied before the list is cleared, because the loop still needs the offsets and sizes.
    // Block() cannot be used for the same reason: it reads host.chunks.
    const std::vector<AVI_CHUNK_INFO> list = s.host.chunks;
    s.host.chunks.clear();
    for (const AVI_CHUNK_INFO& e : list) {
        std::size_t consumed = 0;
        const std::string block = s.host.source.data.substr(e.ulOffset, e.ulSize + 8);
        ASSERT_EQ(Parse(s.parser, block, &consumed), 0);
    }
    ASSERT_EQ(s.host.delivered.size(), 16u);
    EXPECT_EQ(s.host.delivered[0].time, 0) << "the first video chunk is chunk 0";
    // With no list there is no next entry to measure to, so the duration stays 0.
    EXPECT_EQ(s.host.delivered[0].duration, 0);
    const auto second = std::find_if(s.host.delivered.begin() + 1, s.host.delivered.end(),
                                     [](const Delivered& d) { return d.stream == VIDEO_STREAM1; });
    EXPECT_EQ(second->time, 333667) << "1001 / 30000 s";
}

TEST(AviParser, DeliveryFailureIsReturned) {
    Synthetic s;
    // The high bit marks a failure and makes the value negative as a signed 32-bit number, hence
    // the cast in the comparison.
    s.host.deliverResult = 0x80040211;
    const std::string block = s.host.Block(0);
    std::size_t consumed = 0;
    EXPECT_EQ(Parse(s.parser, block, &consumed), std::int32_t(0x80040211));
    // The chunk counts as consumed although its delivery failed, unlike a missing time, which
    // consumes nothing.
    EXPECT_EQ(consumed, block.size());
}

TEST(AviParser, InitializeFailsWithTheFile) {
    // A well-formed RIFF header whose form type is not that of an AVI file.
    FakeHost host("RIFF" + Le32(4) + "WAVE");
    CAviParser parser(host);
    EXPECT_EQ(parser.Initialize(), E_FAIL);
    std::size_t consumed = 0;
    // The chunk itself is complete, so the error comes from the failed Initialize. It differs from
    // E_FAIL, which a chunk with no listed time gives.
    EXPECT_EQ(Parse(parser, "00dc" + Le32(8) + "12345678", &consumed), E_UNEXPECTED);
}

TEST(AviParser, VideoSubtypes) {
    struct Case {
        // Four raw bytes. The zero value is written as a counted string, because a plain literal
        // would end at its first zero byte. With zero compression the bit depth picks the subtype,
        // and a depth without a match, such as 12, gives GUID_NULL.
        std::string compression;
        std::uint16_t bits;
        GUID subtype;
    } cases[] = {
        {"H264", 24, MEDIASUBTYPE_H264},     {std::string(4, '\0'), 24, MEDIASUBTYPE_RGB24},
        {std::string(4, '\0'), 16, MEDIASUBTYPE_RGB565}, {std::string(4, '\0'), 32, MEDIASUBTYPE_ARGB32},
        {std::string(4, '\0'), 8, MEDIASUBTYPE_RGB8},    {Le32(3), 32, MEDIASUBTYPE_ARGB32},
        {std::string(4, '\0'), 12, GUID_NULL},           {"MJPG", 24, GuidFromFourcc(AviFourcc("MJPG"))},
    };
    for (const Case& c : cases) {
        AVI_STREAM stream;
        stream.strh.dwScale = 1;
        stream.strh.dwRate = 25;
        const std::string bmp = BitmapHeader(64, 48, c.compression, c.bits, 9216);
        stream.strf.assign(bmp.begin(), bmp.end());
        const AviMediaType mt = AviVideoMediaType(stream);
        EXPECT_EQ(mt.subtype, c.subtype) << c.bits;
        // The same for every bit depth, so the sample size is taken from the header and not worked
        // out from the dimensions.
        EXPECT_EQ(mt.lSampleSize, 9216u);
        VIDEOINFOHEADER vih;
        std::memcpy(&vih, mt.format.data(), sizeof vih);
        // 1/25 s in 100 ns units.
        EXPECT_EQ(vih.AvgTimePerFrame, 400000);
    }
    // Neither a rate nor a format block is set. The frame time must come out as 0 rather than from
    // a division by the rate.
    AVI_STREAM noRate;
    const AviMediaType mt = AviVideoMediaType(noRate);
    ASSERT_EQ(mt.format.size(), sizeof(VIDEOINFOHEADER)) << "a missing strf reads as a zeroed bitmap header";
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt.format.data(), sizeof vih);
    EXPECT_EQ(vih.AvgTimePerFrame, 0);
}

TEST(AviParser, AudioFormats) {
    struct Case {
        const char* what;
        std::string strf;
        GUID subtype;
        std::size_t size;
        // PCM block sizes are recomputed as channels * bits / 8, so the 7 given for 2 channels of
        // 16 bits becomes 4. MP3 keeps the value it came with. The format size is 18 bytes plus
        // cbSize: a claimed 500 with 3 bytes present is cut to 3, giving 21.
        std::uint16_t blockAlign, cbSize;
    } cases[] = {
        {"16-byte PCM gets cbSize 0", WaveFormat(1, 2, 8000, 7, 16, false), MEDIASUBTYPE_PCM, 18, 4, 0},
        {"PCM block size from channels and bits", WaveFormat(1, 1, 8000, 9, 16), MEDIASUBTYPE_PCM, 18, 2, 0},
        {"extensible is offered as PCM", WaveFormat(0xFFFE, 2, 48000, 4, 16, true, std::string(22, 'e')),
         MEDIASUBTYPE_PCM, 40, 4, 22},
        {"MP3 keeps its format", WaveFormat(0x55, 2, 44100, 1152, 0, true, std::string(12, 'm')), MEDIASUBTYPE_MP3,
         30, 1152, 12},
        {"cbSize larger than the block is cut to it", WaveFormat(0x55, 2, 44100, 1, 0, false) + Le16(500) + "abc",
         MEDIASUBTYPE_MP3, 21, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AVI_STREAM stream;
        stream.strf.assign(c.strf.begin(), c.strf.end());
        const AviMediaType mt = AviAudioMediaType(stream);
        EXPECT_EQ(mt.subtype, c.subtype);
        EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
        // Fatal, since the copy below needs at least a full WAVEFORMATEX.
        ASSERT_EQ(mt.format.size(), c.size);
        WAVEFORMATEX wfx;
        std::memcpy(&wfx, mt.format.data(), sizeof wfx);
        EXPECT_EQ(wfx.nBlockAlign, c.blockAlign);
        EXPECT_EQ(wfx.cbSize, c.cbSize);
    }
}

TEST(AviParser, StreamsWithoutChunksAreIgnoredWhenOthersHaveSome) {
    SimpleAvi layout;
    layout.chunks = {{"00dc", 50, true}, {"00dc", 60, false}};  // no audio chunk
    FakeHost host(layout.Build());
    CAviParser parser(host);
    ASSERT_EQ(parser.Initialize(), S_OK);
    EXPECT_EQ(parser.Reader()->m_nVideoStream, 0);
    // An ignored stream is marked by -1, and its media type keeps its default values: no major
    // type, fixed-size samples and a sample size of 1.
    EXPECT_EQ(parser.Reader()->m_nAudioStream, -1);
    EXPECT_EQ(parser.AudioMediaType().majortype, GUID_NULL);
    EXPECT_TRUE(parser.AudioMediaType().bFixedSizeSamples);
    EXPECT_EQ(parser.AudioMediaType().lSampleSize, 1u);
}

}  // namespace
