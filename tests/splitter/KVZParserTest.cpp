// The KVZ parser over kvzgen recordings and small built boxes: which boxes
// become samples, their media times, order and durations, the metadata that
// reaches the transform side, and the frame-duration statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "KVZFixtures.h"
#include "KVZMetaDataReader.h"
#include "KVZParser.h"
#include "KVZTime.h"
#include "kvz/Md5.h"

using kvzparse::CKVZParser;

namespace {

struct Delivered {
    int stream;
    std::int64_t time;
    std::uint32_t flags;
    std::int64_t duration;
    std::string md5;
};

struct Segment {
    int stream;
    std::int64_t ticks90;
    std::int64_t start;
};

class FakeHost : public kvzparse::KVZParserHost {
public:
    bool HasConnectedPin(int stream) override { return connected[std::size_t(stream)]; }
    std::int32_t DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time, std::uint32_t flags,
                             int stream, std::int64_t duration) override {
        if (failNext) {
            failNext = false;
            return -1;
        }
        delivered.push_back({stream, time, flags, duration, kvz::Md5Hex(data, size)});
        if (stream == 0) lastVideo1 = time;
        return 0;
    }
    void AddFrameRateSegment(int stream, std::int64_t ticks90, std::int64_t start) override {
        segments.push_back({stream, ticks90, start});
    }
    void SecondStreamStarted(std::int64_t start) override { secondStreamStarts.push_back(start); }
    bool LastVideo1Time(std::int64_t& time) override {
        time = lastVideo1;
        return connected[0];
    }
    void AddMetaData(const CKVZMetaData& record, std::int64_t time, std::uint32_t pts) override {
        metadata.push_back({record, time, pts});
    }
    bool IsFlushing() override { return false; }
    void PictureLost(int stream, std::int64_t time) override { lost.push_back({stream, time}); }
    void FileCutPassedOver(std::size_t fileEnd) override { cutEnds.push_back(fileEnd); }
    void PicturesLostToTheCut() override { ++cutsCountedByPictures; }
    void PictureTimeDamaged(int stream, std::uint32_t time90, std::size_t boxInBlock, std::int64_t placedAt) override {
        damagedTimes.push_back({stream, time90, boxInBlock, placedAt});
    }
    bool FileCutBetweenBoxes(std::size_t fileEnd) override {
        endsOnAWholeBox.push_back(fileEnd);
        return std::find(cutBetweenBoxes.begin(), cutBetweenBoxes.end(), fileEnd) != cutBetweenBoxes.end();
    }
    void SoundConfigInForce(int stream, std::span<const std::uint8_t> config) override {
        soundConfigs.push_back({stream, delivered.size(), {config.begin(), config.end()}});
    }
    void VideoConfigInForce(int stream, std::span<const std::uint8_t> config) override {
        videoConfigs.push_back({stream, delivered.size(), {config.begin(), config.end()}});
    }

    struct MetaCall {
        CKVZMetaData record;
        std::int64_t time;
        std::uint32_t pts;
    };
    bool connected[4] = {true, true, true, true};
    bool failNext = false;
    std::int64_t lastVideo1 = 0;
    std::vector<Delivered> delivered;
    std::vector<Segment> segments;
    std::vector<std::int64_t> secondStreamStarts;
    std::vector<MetaCall> metadata;
    std::vector<std::pair<int, std::int64_t>> lost;
    struct DamagedTime {
        int stream;
        std::uint32_t time90;
        std::size_t boxInBlock;
        std::int64_t placedAt;
        bool operator==(const DamagedTime&) const = default;
    };
    std::vector<DamagedTime> damagedTimes;
    std::vector<std::size_t> cutEnds;
    int cutsCountedByPictures = 0;
    // The ends of files the host knows were cut between two boxes, and the
    // ends the parser asked of.
    std::vector<std::size_t> cutBetweenBoxes;
    std::vector<std::size_t> endsOnAWholeBox;
    // Each sound configuration told: its stream, the samples delivered
    // before it, its bytes.
    struct ToldConfig {
        int stream;
        std::size_t deliveredBefore;
        std::vector<std::uint8_t> config;
        bool operator==(const ToldConfig&) const = default;
    };
    std::vector<ToldConfig> soundConfigs;
    std::vector<ToldConfig> videoConfigs;
};

bool IsMedia(const kvz::ManifestEntry& e) { return e.kind == kvz::EntryKind::Box && (e.flags == 2 || e.flags == 6); }

// Stream set-up as the index gives it: each stream's first media time.
void SetUpStreams(CKVZParser& parser, const std::vector<kvz::ManifestEntry>& manifest) {
    bool seen[4] = {};
    for (const auto& e : manifest) {
        if (!IsMedia(e) || e.streamId < 1 || e.streamId > 4 || seen[e.streamId - 1]) continue;
        seen[e.streamId - 1] = true;
        if (e.streamId == 1) parser.SetStartCts(e.time);
        auto& stream = parser.Stream(e.streamId - 1);
        stream.present = true;
        stream.ulFirstCTS = e.time;
    }
    for (int k = 0; k < 4; ++k) {
        auto& stream = parser.Stream(k);
        if (stream.present) stream.rtStreamStart = kvzparse::Kvz90kHzTo100ns(stream.ulFirstCTS) - parser.StartTime();
    }
}

// Feeds the file in blocks as the input side does: the unconsumed rest comes
// back in front of the next block; the last call is at end of stream.
void Feed(CKVZParser& parser, const std::vector<std::uint8_t>& file, std::size_t blockSize, std::size_t from = 0) {
    std::vector<std::uint8_t> buffer;
    std::size_t next = from;
    for (bool endOfStream = false; !endOfStream;) {
        const std::size_t take = std::min(blockSize, file.size() - next);
        buffer.insert(buffer.end(), file.begin() + std::ptrdiff_t(next), file.begin() + std::ptrdiff_t(next + take));
        next += take;
        endOfStream = next == file.size();
        parser.SetEndOfStream(endOfStream);
        std::size_t consumed = 0;
        ASSERT_EQ(parser.ParseData(buffer.data(), buffer.size(), &consumed), 0);
        ASSERT_LE(consumed, buffer.size());
        buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(consumed));
    }
}

std::int64_t MediaTime(const CKVZParser& parser, std::uint32_t time90, std::uint32_t firstCts) {
    std::uint64_t t = time90;
    if (time90 < firstCts) t += kvzparse::kKVZClockWrap;
    // The span from the first time, in ticks, to the nearest 100 ns: as the
    // indexer and the source clip time the picture.
    const auto start = std::uint64_t(kvzparse::Kvz100nsTo90kHzRounded(double(parser.StartTime())));
    return std::llround(double(t - start) * 1000.0 / 9.0);
}

// Every media box of the recording arrives once, in time order, with its
// payload and media time; video starts at a key box; durations lead to the
// next frame of the stream; every metadata record reaches the transform side.
void CheckWholeRecording(const splittertest::Recording& recording) {
    FakeHost host;
    CKVZParser parser(host);
    SetUpStreams(parser, recording.manifest);
    Feed(parser, recording.bytes, 4096 + 7);

    std::map<int, std::vector<const kvz::ManifestEntry*>> expected;
    std::vector<const kvz::ManifestEntry*> expectedMeta;
    for (const auto& e : recording.manifest) {
        if (!IsMedia(e)) continue;
        if (e.streamId >= 1 && e.streamId <= 4) expected[e.streamId - 1].push_back(&e);
        if (e.streamId == 5) expectedMeta.push_back(&e);
    }
    std::map<int, std::vector<const Delivered*>> got;
    for (std::size_t i = 0; i < host.delivered.size(); ++i) {
        const Delivered& d = host.delivered[i];
        got[d.stream].push_back(&d);
        if (i > 0) {
            EXPECT_GE(d.time, host.delivered[i - 1].time) << "sample " << i;
        }
    }
    ASSERT_FALSE(expected[0].empty());
    for (const auto& [stream, entries] : expected) {
        SCOPED_TRACE(stream);
        const auto& samples = got[stream];
        ASSERT_EQ(samples.size(), entries.size());
        const std::uint32_t firstCts = parser.Stream(stream).ulFirstCTS;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(samples[i]->md5, entries[i]->md5) << i;
            EXPECT_EQ(samples[i]->flags, entries[i]->flags) << i;
            EXPECT_EQ(samples[i]->time, MediaTime(parser, entries[i]->time, firstCts)) << i;
            if (stream < 2 && samples[i]->duration != 0 && i + 1 < samples.size()) {
                EXPECT_EQ(samples[i]->duration, samples[i + 1]->time - samples[i]->time) << i;
            }
        }
        if (stream < 2) {
            EXPECT_EQ(samples.front()->flags, 6u);
        }
    }
    ASSERT_EQ(host.metadata.size(), expectedMeta.size());
    for (std::size_t i = 0; i < expectedMeta.size(); ++i) {
        // The recordings' wrap correction is 2^32 - 1, so after a wrap the
        // clock value handed on is one tick below the box's own.
        const std::uint32_t time90 = expectedMeta[i]->time;
        const std::uint32_t wrapped = time90 < expectedMeta[0]->time ? time90 - 1 : time90;
        EXPECT_EQ(host.metadata[i].pts, wrapped) << i;
        EXPECT_EQ(host.metadata[i].record.ulWord0, i) << "word 0 holds the frame number";
    }
    EXPECT_EQ(host.secondStreamStarts.size(), expected.count(1) ? 1u : 0u);
}

TEST(KVZParserRecordings, TwoCamerasTwoAudioArriveWhole) {
    CheckWholeRecording(splittertest::MakeRecording("parse-plain", "--two-cameras --two-audio --video2-start 0.5", ""));
}

TEST(KVZParserRecordings, TimesRunOnAcrossTheClockWrap) {
    const auto recording = splittertest::MakeRecording("parse-wrap", "", "--wrap-at 1");
    bool wrapped = false;
    for (std::size_t i = 1; i < recording.manifest.size(); ++i)
        wrapped |= IsMedia(recording.manifest[i]) && recording.manifest[i].streamId == 1 &&
                   recording.manifest[i].time < 90000;
    ASSERT_TRUE(wrapped) << "the fixture's clock does not wrap";
    CheckWholeRecording(recording);
}

TEST(KVZParserRecordings, DamagedRecordingDeliversOnlyWholeMediaBoxes) {
    const auto recording = splittertest::MakeRecording(
        "parse-damage", "", "--garbage 0.2:5 --oversize 0.4 --undersize 0.6 --no-magic-follower 0.8 --flags82 1.0 "
                            "--cut-last 3");
    FakeHost host;
    CKVZParser parser(host);
    SetUpStreams(parser, recording.manifest);
    Feed(parser, recording.bytes, 100);
    std::size_t media = 0;
    for (const auto& e : recording.manifest) media += IsMedia(e) && e.streamId <= 4;
    EXPECT_GT(host.delivered.size(), media - 5);  // at most the damaged boxes and their neighbours are lost
    EXPECT_LE(host.delivered.size(), media);
    for (const auto& d : host.delivered) EXPECT_TRUE(d.flags == 2 || d.flags == 6) << d.flags;
}

TEST(KVZParserRecordings, PositionAudioSwitchAndSeekDecideWhatIsQueued) {
    const auto recording = splittertest::MakeRecording("parse-plain", "--two-cameras --two-audio --video2-start 0.5", "");
    FakeHost host;
    CKVZParser parser(host);
    SetUpStreams(parser, recording.manifest);
    parser.SetAudioEnabled(false);
    parser.SetDuration(15000000);  // 1.5 s: Video 2 stops there, Video 1 does not
    parser.SetCurrentPosition(5000000);
    Feed(parser, recording.bytes, 1 << 20);

    ASSERT_FALSE(host.delivered.empty());
    bool video1Late = false;
    for (const auto& d : host.delivered) {
        EXPECT_LT(d.stream, 2) << "audio is switched off";
        EXPECT_GE(d.time, 5000000);
        if (d.stream == 1) {
            EXPECT_LT(d.time, 15000000);
        }
        video1Late |= d.stream == 0 && d.time >= 15000000;
    }
    EXPECT_TRUE(video1Late);
    EXPECT_EQ(host.delivered.front().flags, 6u) << "video restarts at a key box";

    // A seek: the queue goes and each video stream waits for its next key box.
    host.delivered.clear();
    parser.Reset();
    parser.SetCurrentPosition(0);
    std::size_t from = 0;
    for (const auto& e : recording.manifest) {
        if (IsMedia(e) && e.streamId == 1 && e.flags == 2 && e.time > 90000 + 3000 * 5) {
            from = e.offset;
            break;
        }
    }
    ASSERT_GT(from, 0u);
    Feed(parser, recording.bytes, 1 << 20, from);
    ASSERT_FALSE(host.delivered.empty());
    for (const auto& d : host.delivered) {
        if (d.stream == 0) {
            EXPECT_EQ(d.flags, 6u);
            break;
        }
    }
}

std::vector<std::uint8_t> Box(std::uint16_t id, std::uint32_t flags, std::uint32_t time90, std::vector<std::uint8_t> payload) {
    std::vector<std::uint8_t> box(24, 0);
    const auto size = std::uint32_t(24 + payload.size());
    for (int i = 0; i < 4; ++i) {
        box[std::size_t(i)] = std::uint8_t(size >> (24 - 8 * i));
        box[std::size_t(16 + i)] = std::uint8_t(flags >> (24 - 8 * i));
        box[std::size_t(20 + i)] = std::uint8_t(time90 >> (24 - 8 * i));
    }
    std::memcpy(box.data() + 4, "qbox", 4);
    box[14] = std::uint8_t(id >> 8);
    box[15] = std::uint8_t(id);
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> boxes) {
    std::vector<std::uint8_t> all;
    for (const auto& b : boxes) all.insert(all.end(), b.begin(), b.end());
    return all;
}

TEST(KVZParser, FrameDurationsRateSegmentsAndQueueOrder) {
    FakeHost host;
    CKVZParser parser(host);
    parser.SetStartCts(90000);
    parser.Stream(0).present = true;
    parser.Stream(0).ulFirstCTS = 90000;
    parser.Stream(0).rtLastFrameTime = 333333 * 3;
    parser.Stream(0).rtFinalFrameDuration = 1234;
    parser.Stream(2).present = true;
    parser.Stream(2).ulFirstCTS = 90000;
    // 90 kHz 90000 + 9 = 1000 units; + 3003 more = 333,667 units, which is
    // recorded as 333,666. Audio at the same time as a video box follows it.
    const auto bytes = Join({Box(1, 6, 90009, {1}), Box(3, 6, 90009, {2}), Box(1, 2, 93012, {3}),
                             Box(1, 2, 93012 + 3003, {4}), Box(1, 2, 93012 + 6003, {5})});
    std::size_t consumed = 0;
    parser.SetEndOfStream(true);
    ASSERT_EQ(parser.ParseData(bytes.data(), bytes.size(), &consumed), 0);
    EXPECT_EQ(consumed, bytes.size());

    ASSERT_EQ(host.delivered.size(), 5u);
    EXPECT_EQ(host.delivered[0].stream, 0);
    EXPECT_EQ(host.delivered[0].time, 1000);
    EXPECT_EQ(host.delivered[0].duration, 333667);
    EXPECT_EQ(host.delivered[1].stream, 2);
    EXPECT_EQ(host.delivered[1].duration, 0);
    EXPECT_EQ(host.delivered[4].duration, 1234) << "the stream's last frame takes the final duration";
    ASSERT_GE(host.segments.size(), 1u);
    EXPECT_EQ(host.segments[0].ticks90, 3002) << "333,667 units count as 333,666";
    EXPECT_EQ(host.segments[0].start, 1000);
    // Then 3000 ticks (333,334 units after rounding) differ by more than 1.
    ASSERT_EQ(host.segments.size(), 2u);
    EXPECT_EQ(host.segments[1].ticks90, 3000);
}

// A picture lasts until its camera's next one. Where the camera lowers its
// rate or drops pictures, that is not the gap before it, so the last picture
// of a block waits for the next block to learn it (given the gap before it,
// a paused seek into the second half of such a picture showed the picture
// after it). It goes at once as the stream's known last picture, when the
// recording has read on half a second past it without its camera (a paused
// camera), and at the end of the stream.
TEST(KVZParser, APictureLastInItsBlockGoesOutWithTheTimeToItsCamerasNext) {
    FakeHost host;
    CKVZParser parser(host);
    parser.SetStartCts(90000);
    for (int k : {0, 1, 2}) {
        parser.Stream(k).present = true;
        parser.Stream(k).ulFirstCTS = 90000;
    }
    const auto t = [](double ticks) { return kvzparse::Kvz90kHzTo100ns(ticks - 90000.0); };
    parser.Stream(1).rtLastFrameTime = t(93000);
    parser.Stream(1).rtFinalFrameDuration = 4321;
    // Each block's boxes are read whole when the next box's size and magic
    // follow them.
    auto feed = [&](std::vector<std::uint8_t> block, const std::vector<std::uint8_t>& next, bool end) {
        const std::size_t whole = block.size();
        block.insert(block.end(), next.begin(), next.begin() + std::ptrdiff_t(std::min<std::size_t>(8, next.size())));
        parser.SetEndOfStream(end);
        std::size_t consumed = 0;
        ASSERT_EQ(parser.ParseData(block.data(), block.size(), &consumed), 0);
        EXPECT_EQ(consumed, whole);
    };
    // Camera 1 at 30 pictures a second, then 15, then a pause while the
    // sound goes on; camera 2's last picture is at 93000.
    feed(Join({Box(1, 6, 90000, {1}), Box(2, 6, 90000, {2}), Box(1, 2, 93000, {3}), Box(2, 2, 93000, {4}),
               Box(1, 2, 96000, {5})}),
         Box(1, 2, 102000, {}), false);
    ASSERT_EQ(host.delivered.size(), 4u);
    EXPECT_EQ(host.delivered[3].stream, 1);
    EXPECT_EQ(host.delivered[3].duration, 4321) << "camera 2's last picture";
    feed(Join({Box(1, 2, 102000, {6}), Box(1, 2, 108000, {7}), Box(1, 2, 144000, {8}), Box(3, 6, 150000, {9})}),
         Box(3, 6, 192000, {}), false);
    feed(Join({Box(3, 6, 192000, {10})}), Box(1, 2, 198000, {}), false);
    feed(Join({Box(1, 2, 198000, {11})}), Box(1, 2, 201000, {}), false);
    parser.SetEndOfStream(true);
    std::size_t consumed = 0;
    ASSERT_EQ(parser.ParseData(nullptr, 0, &consumed), 0);

    std::vector<std::pair<std::int64_t, std::int64_t>> camera1;
    for (const auto& d : host.delivered)
        if (d.stream == 0) camera1.push_back({d.time, d.duration});
    // 0: the pin takes the camera's last frame duration.
    EXPECT_EQ(camera1, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                           {t(90000), t(93000) - t(90000)},
                           {t(93000), t(96000) - t(93000)},
                           {t(96000), t(102000) - t(96000)},
                           {t(102000), t(108000) - t(102000)},
                           {t(108000), t(144000) - t(108000)},
                           {t(144000), 0},
                           {t(198000), 0}}));
    EXPECT_EQ(parser.QueuedSamples(), 0u);
}

// A picture's time field damaged to 0 or all ones reads as 13 hours past
// the recording's end: the renderer would wait for it and the recording never
// end, and the pictures decoded after it would lack it. It goes out in its
// place, one frame after its camera's picture before it, and is told; with
// no picture before it (the first after a seek) it is left out. A picture a
// little past the end (a duration short by a moment) keeps its own time.
TEST(KVZParser, APictureWithADamagedTimeGoesOutInItsPlace) {
    struct Case {
        const char* name;
        std::uint32_t damaged;
        bool first;  // the damaged picture is the first read
    };
    for (const Case c : {Case{"zero", 0u, false}, Case{"all_ones", 0xFFFFFFFFu, false},
                         Case{"first_read", 0u, true}}) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        CKVZParser parser(host);
        parser.SetStartCts(90000);
        for (int k : {0, 1}) {
            parser.Stream(k).present = true;
            parser.Stream(k).ulFirstCTS = 90000;
            parser.Stream(k).rtLastFrameDuration = 333333;
        }
        parser.SetDuration(kvzparse::Kvz90kHzTo100ns(4 * 3000));
        const auto t = [](double ticks) { return kvzparse::Kvz90kHzTo100ns(ticks - 90000.0); };
        std::vector<std::uint8_t> bytes;
        if (!c.first) bytes = Join({Box(1, 6, 93000, {1}), Box(2, 6, 93000, {2})});
        const std::size_t damagedAt = bytes.size();
        // Camera 2's damaged picture comes right after camera 1's.
        bytes = Join({bytes, Box(1, 2, c.damaged, {3}), Box(2, 2, c.damaged, {4}), Box(1, 6, 99000, {5}),
                      Box(1, 2, 99000 + 9000 * 5, {6})});
        parser.SetEndOfStream(true);
        std::size_t consumed = 0;
        ASSERT_EQ(parser.ParseData(bytes.data(), bytes.size(), &consumed), 0);

        std::vector<std::pair<int, std::int64_t>> shown;
        for (const auto& d : host.delivered) shown.push_back({d.stream, d.time});
        const std::int64_t placed = c.first ? -1 : t(96000);
        using Shown = std::vector<std::pair<int, std::int64_t>>;
        const Shown expected = c.first ? Shown{{0, t(99000)}, {0, t(144000)}}
                                       : Shown{{0, t(93000)}, {1, t(93000)}, {0, placed},
                                               {1, placed},   {0, t(99000)},  {0, t(144000)}};
        EXPECT_EQ(shown, expected);
        using Told = std::vector<FakeHost::DamagedTime>;
        EXPECT_EQ(host.damagedTimes, (Told{{0, c.damaged, damagedAt, placed}, {1, c.damaged, damagedAt + 25, placed}}));
        for (const auto& segment : host.segments) EXPECT_LT(segment.ticks90, 90000) << "no frame rate of hours";
    }
    // Pictures that follow on from each other past an end known too short
    // (a tail scan stopped early) keep their own times.
    FakeHost host;
    CKVZParser parser(host);
    parser.SetStartCts(90000);
    parser.Stream(0).present = true;
    parser.Stream(0).ulFirstCTS = 90000;
    parser.SetDuration(kvzparse::Kvz90kHzTo100ns(3000));
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t k = 0; k < 300; ++k) bytes = Join({bytes, Box(1, k % 15 ? 2 : 6, 90000 + 3000 * k, {})});
    parser.SetEndOfStream(true);
    std::size_t consumed = 0;
    ASSERT_EQ(parser.ParseData(bytes.data(), bytes.size(), &consumed), 0);
    ASSERT_EQ(host.delivered.size(), 300u);
    EXPECT_EQ(host.delivered.back().time, kvzparse::Kvz90kHzTo100ns(299 * 3000));
    EXPECT_TRUE(host.damagedTimes.empty());
}

// Each file of a set starts with its sound's configuration, which the next
// file may record at another rate: the sound frames after a configuration
// box go out told of it, once, before the first of them, and the same bytes
// again tell nothing new. After a seek the parse goes on with the
// configuration it is given (empty: the stream's own).
TEST(KVZParser, SoundFramesAreToldTheConfigurationBeforeThem) {
    FakeHost host;
    CKVZParser parser(host);
    parser.SetStartCts(0);
    parser.Stream(2).present = true;
    parser.Stream(3).present = true;
    const std::vector<std::uint8_t> stereo48k = {0x11, 0x90}, mono16k = {0x14, 0x08};
    const auto bytes = Join({Box(3, 1, 0, stereo48k), Box(4, 1, 0, stereo48k), Box(3, 6, 10, {1}), Box(4, 6, 10, {2}),
                             Box(3, 6, 20, {3}), Box(3, 1, 0, mono16k), Box(4, 1, 0, stereo48k), Box(3, 6, 30, {4}),
                             Box(4, 6, 30, {5}), Box(3, 1, 0, mono16k), Box(3, 6, 40, {6})});
    std::size_t consumed = 0;
    parser.SetEndOfStream(true);
    ASSERT_EQ(parser.ParseData(bytes.data(), bytes.size(), &consumed), 0);
    ASSERT_EQ(host.delivered.size(), 6u);
    using Told = FakeHost::ToldConfig;
    EXPECT_EQ(host.soundConfigs, (std::vector<Told>{{2, 0, stereo48k}, {3, 1, stereo48k}, {2, 3, mono16k}}));

    const auto later = Join({Box(3, 6, 50, {7})});
    for (const std::vector<std::uint8_t>& entered : {stereo48k, std::vector<std::uint8_t>{}}) {
        host.soundConfigs.clear();
        parser.Reset();
        parser.SetSoundConfig(2, entered);
        ASSERT_EQ(parser.ParseData(later.data(), later.size(), &consumed), 0);
        EXPECT_EQ(host.soundConfigs, (std::vector<Told>{{2, host.delivered.size() - 1, entered}}));
    }
}


// A set's next file may code its pictures with other parameter sets: the
// pictures after a camera's configuration box go out told of it, before the
// first of them and once, as sound frames are; after a seek the parse goes
// on with the parameter sets it is given.
TEST(KVZParser, PicturesAreToldTheParameterSetsBeforeThem) {
    FakeHost host;
    CKVZParser parser(host);
    parser.SetStartCts(0);
    parser.Stream(0).present = true;
    const std::vector<std::uint8_t> high = {0, 0, 0, 2, 0x67, 0x64}, baseline = {0, 0, 0, 2, 0x67, 0x42};
    const auto bytes = Join({Box(1, 1, 0, high), Box(1, 6, 10, {1}), Box(1, 2, 20, {2}), Box(1, 1, 0, baseline),
                             Box(1, 6, 30, {3}), Box(1, 1, 0, baseline), Box(1, 2, 40, {4})});
    std::size_t consumed = 0;
    parser.SetEndOfStream(true);
    ASSERT_EQ(parser.ParseData(bytes.data(), bytes.size(), &consumed), 0);
    ASSERT_EQ(host.delivered.size(), 4u);
    using Told = FakeHost::ToldConfig;
    EXPECT_EQ(host.videoConfigs, (std::vector<Told>{{0, 0, high}, {0, 2, baseline}}));
    EXPECT_TRUE(host.soundConfigs.empty());

    const auto later = Join({Box(1, 6, 50, {5})});
    host.videoConfigs.clear();
    parser.Reset();
    parser.SetVideoConfig(0, high);
    ASSERT_EQ(parser.ParseData(later.data(), later.size(), &consumed), 0);
    EXPECT_EQ(host.videoConfigs, (std::vector<Told>{{0, host.delivered.size() - 1, high}}));
}

TEST(KVZParser, FailedDeliveryKeepsTheRestQueued) {
    FakeHost host;
    CKVZParser parser(host);
    parser.SetStartCts(0);
    parser.Stream(2).present = true;
    const auto bytes = Join({Box(3, 6, 10, {1}), Box(3, 6, 20, {2}), Box(3, 6, 30, {3})});
    host.failNext = true;
    std::size_t consumed = 0;
    parser.SetEndOfStream(true);
    EXPECT_EQ(parser.ParseData(bytes.data(), bytes.size(), &consumed), -1);
    EXPECT_EQ(parser.QueuedSamples(), 2u);
    EXPECT_EQ(parser.Deliver(), 0);
    EXPECT_EQ(host.delivered.size(), 2u);
}

TEST(KVZParser, MetadataReachesTheTransformWithinFourSecondsOfVideo1) {
    FakeHost host;
    CKVZParser parser(host);
    parser.SetStartCts(0);
    host.lastVideo1 = 100000000;  // 10 s
    struct Case {
        std::uint32_t time90;
        bool reaches;
    };
    // 4 s = 360,000 ticks either side of 900,000.
    const Case cases[] = {{540000, true}, {1260000, true}, {539999, false}, {1260001, false}};
    for (const Case& c : cases) {
        host.metadata.clear();
        const auto bytes = Box(5, 2, c.time90, {0, 0, 0, 42, 0xFF, 0xFF, 0xFF, 0xFF});
        std::size_t consumed = 0;
        parser.SetEndOfStream(true);
        parser.ParseData(bytes.data(), bytes.size(), &consumed);
        ASSERT_EQ(host.metadata.size(), c.reaches ? 1u : 0u) << c.time90;
        if (!c.reaches) continue;
        EXPECT_EQ(host.metadata[0].pts, c.time90);
        EXPECT_EQ(host.metadata[0].record.ulWord0, 42u);
        EXPECT_EQ(host.metadata[0].record.ulWord1, 0xFFFFFFFFu);
        EXPECT_EQ(host.metadata[0].record.ucMicrophone1Status, 2);
    }
    host.connected[0] = false;
    host.metadata.clear();
    const auto bytes = Box(5, 2, 900000, {});
    std::size_t consumed = 0;
    parser.ParseData(bytes.data(), bytes.size(), &consumed);
    EXPECT_TRUE(host.metadata.empty()) << "no Video 1 pin, no metadata";
}

// A recorder's payload shorter than the record leaves the fields past it
// unrecorded, and the record says how far it reached; one that reaches the
// reserved bytes holds every field but the microphone states (2 by default).
TEST(KVZParser, AShortMetadataPayloadSaysHowFarItReached) {
    std::vector<std::uint8_t> payload(60);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = std::uint8_t(i + 1);
    struct Case {
        std::size_t length;
        std::size_t recorded;
    };
    const Case cases[] = {{0, 0}, {16, 16}, {40, 40}, {47, 47}, {48, 57}, {53, 57}, {57, 57}, {60, 57}};
    for (const Case& c : cases) {
        const CKVZMetaData record = kvzparse::ReadKVZMetaData(payload.data(), c.length);
        EXPECT_EQ(RecordedBytes(record), c.recorded) << c.length;
        EXPECT_EQ(record.ucRadarTargetSpeed, c.length > 40 ? 41 : 0) << c.length;
        EXPECT_EQ(record.ucMicrophone1Status, c.length > 53 ? 54 : 2) << c.length;
    }
    EXPECT_EQ(RecordedBytes(kvzparse::ReadKVZMetaData(nullptr, 40)), 0u) << "no payload";
}

TEST(KVZParser, UnknownStreamIdsAndHostileBlocksEndCleanly) {
    FakeHost host;
    CKVZParser parser(host);
    parser.SetStartCts(0);
    parser.Stream(0).present = true;
    std::vector<std::uint8_t> bytes = Join({Box(0, 6, 10, {1}), Box(6, 6, 10, {}), Box(0xFFFF, 6, 10, {})});
    // Headers claiming sizes 0 and 819,201, then zeros.
    auto small = Box(1, 6, 10, {});
    small[3] = 0;
    auto large = Box(1, 6, 10, {});
    large[1] = 0x0C;
    large[2] = 0x80;
    large[3] = 0x01;
    bytes = Join({bytes, small, large, std::vector<std::uint8_t>(50, 0)});
    for (bool endOfStream : {false, true}) {
        std::size_t consumed = 0;
        parser.SetEndOfStream(endOfStream);
        EXPECT_EQ(parser.ParseData(bytes.data(), bytes.size(), &consumed), 0);
        EXPECT_LE(consumed, bytes.size());
    }
    EXPECT_TRUE(host.delivered.empty());
}

// A set's files joined in one block, the first two cut inside a box: no box
// reaches across a file's end, so each next file is read from its first
// (key) picture; each cut box is passed over, the picture it held told lost
// once by the gap it left, and that loss said to be the cut's.
TEST(KVZParser, EachFileEndInABlockStopsTheBoxCutThere) {
    FakeHost host;
    CKVZParser parser(host);
    parser.SetStartCts(90000);
    parser.Stream(0).present = true;
    parser.Stream(0).ulFirstCTS = 90000;
    const auto picture = [](int frame, std::uint32_t flags) {
        return Box(1, flags, std::uint32_t(90000 + 3000 * frame), std::vector<std::uint8_t>(40, std::uint8_t(frame)));
    };
    const auto cut = [&picture](int frame) {
        auto box = picture(frame, 2);
        box.resize(box.size() / 2);
        return box;
    };
    const auto first = Join({picture(0, 6), picture(1, 2), picture(2, 2), cut(3)});
    const auto second = Join({picture(4, 6), picture(5, 2), cut(6)});
    const auto third = Join({picture(7, 6), picture(8, 2)});
    const auto bytes = Join({first, second, third});
    const std::size_t ends[] = {first.size(), first.size() + second.size()};
    std::size_t consumed = 0;
    parser.SetEndOfStream(true);
    ASSERT_EQ(parser.ParseData(bytes.data(), bytes.size(), &consumed, ends), 0);
    EXPECT_EQ(consumed, bytes.size());

    std::vector<std::int64_t> shown;
    for (const Delivered& d : host.delivered) shown.push_back(d.time);
    const auto at = [](int frame) { return kvzparse::Kvz90kHzTo100ns(3000.0 * frame); };
    EXPECT_EQ(shown, (std::vector<std::int64_t>{at(0), at(1), at(2), at(4), at(5), at(7), at(8)}));
    EXPECT_EQ(host.lost, (std::vector<std::pair<int, std::int64_t>>{{0, at(3)}, {0, at(6)}}));
    EXPECT_EQ(host.cutEnds, (std::vector<std::size_t>{ends[0], ends[1]}));
    EXPECT_EQ(host.cutsCountedByPictures, 2);
}

// Files that end on a whole box: the first cut there (its side index tells
// the host so), the second whole, the third's clock starting two frames
// after the second's last (a pause in the recording, not damage). Only the
// cut file's lost pictures are told, by the gap before the next file's
// first, and said to be its cut's; each end is asked of once.
TEST(KVZParser, AFileEndingOnAWholeBoxIsACutOnlyWhereItsIndexTellsOne) {
    FakeHost host;
    CKVZParser parser(host);
    parser.SetStartCts(90000);
    parser.Stream(0).present = true;
    parser.Stream(0).ulFirstCTS = 90000;
    const auto picture = [](int frame, std::uint32_t flags) {
        return Box(1, flags, std::uint32_t(90000 + 3000 * frame), std::vector<std::uint8_t>(40, std::uint8_t(frame)));
    };
    const auto first = Join({picture(0, 6), picture(1, 2), picture(2, 2)});
    const auto second = Join({picture(5, 6), picture(6, 2)});
    const auto third = Join({picture(9, 6), picture(10, 2)});
    const auto bytes = Join({first, second, third});
    const std::size_t ends[] = {first.size(), first.size() + second.size()};
    host.cutBetweenBoxes = {ends[0]};
    std::size_t consumed = 0;
    parser.SetEndOfStream(true);
    ASSERT_EQ(parser.ParseData(bytes.data(), bytes.size(), &consumed, ends), 0);
    EXPECT_EQ(consumed, bytes.size());

    std::vector<std::int64_t> shown;
    for (const Delivered& d : host.delivered) shown.push_back(d.time);
    const auto at = [](int frame) { return kvzparse::Kvz90kHzTo100ns(3000.0 * frame); };
    EXPECT_EQ(shown, (std::vector<std::int64_t>{at(0), at(1), at(2), at(5), at(6), at(9), at(10)}));
    EXPECT_EQ(host.lost, (std::vector<std::pair<int, std::int64_t>>{{0, at(3)}, {0, at(4)}}));
    EXPECT_EQ(host.endsOnAWholeBox, (std::vector<std::size_t>{ends[0], ends[1]}));
    EXPECT_EQ(host.cutEnds, (std::vector<std::size_t>{ends[0]}));
    EXPECT_EQ(host.cutsCountedByPictures, 1);
}

}  // namespace
