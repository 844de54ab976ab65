// Recordings written by kvzgen, checked against their source clips with
// kvzls and ffmpeg: the same frames and audio packets, box for box as the
// manifest says, with the index, XML, tail and set files that go with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "KvzFixture.h"
#include "TestSupport.h"
#include "kvz/BoxHeader.h"
#include "kvz/IndexRecord.h"
#include "kvz/Md5.h"
#include "kvz/MetadataRecord.h"
#include "kvz/NalFraming.h"

namespace fs = std::filesystem;
using bptest::ShellQuote;
using namespace kvz;
using namespace kvztest;

namespace {

// Paths go through a shell command line, so each one is quoted before it is joined to the options.
std::string Quoted(const fs::path& p) { return ShellQuote(p.string()); }

// Maps only the video stream, because a clip may hold audio too and the exported stream it is
// compared with holds none.
std::vector<std::string> SourceVideoHashes(const fs::path& clip) {
    return FrameHashes("-i " + Quoted(clip), "-map 0:v");
}

// The export is the left side of a shell pipe, which is why the prefix ends in a bar and ffmpeg
// reads from standard input. The format is named because a raw H.264 stream has no container to
// announce it.
std::vector<std::string> ExportedVideoHashes(const fs::path& recording, int id) {
    return FrameHashes("-f h264 -i -", "", KvzlsPath() + " --export " + std::to_string(id) + " " + Quoted(recording) + " |");
}

// Copies the packets instead of decoding them, so the hashes cover the coded AAC bytes and can
// also be held against the md5 of a box.
std::vector<std::string> SourceAudioHashes(const fs::path& clip) {
    return FrameHashes("-i " + Quoted(clip), "-map 0:a -c copy");
}

// The exported audio is an ADTS stream, while MP4 stores bare AAC packets. The bitstream filter
// strips the ADTS headers, so that equal packets give equal hashes.
std::vector<std::string> ExportedAudioHashes(const fs::path& recording, int id) {
    return FrameHashes("-f aac -i -", "-c copy -bsf:a aac_adtstoasc",
                       KvzlsPath() + " --export " + std::to_string(id) + " " + Quoted(recording) + " |");
}

// Keeps the order of the boxes, so comparing the result with a hash list checks the sequence as
// well as the contents.
std::vector<std::string> Md5sOf(const std::vector<ManifestEntry>& boxes) {
    std::vector<std::string> md5s;
    for (const auto& e : boxes) md5s.push_back(e.md5);
    return md5s;
}

// Leaves out the configuration boxes of the stream, so position k in the result is the k-th frame,
// packet or record. The tests below index by frame number and depend on this.
std::vector<ManifestEntry> Samples(const std::vector<ManifestEntry>& entries, int id) {
    std::vector<ManifestEntry> out;
    for (const auto& e : BoxesOf(entries, id)) {
        if (!(e.flags & kFlagConfig)) out.push_back(e);
    }
    return out;
}

// Reads type, time and offset in threes until a read fails. A line that does not parse ends the
// list early, which then shows as a difference in the callers' comparisons.
std::vector<IndexRecord> ListIndex(const fs::path& idx) {
    std::istringstream lines(bptest::RunOrFail(KvzlsPath() + " --idx " + Quoted(idx)));
    std::vector<IndexRecord> records;
    IndexRecord r;
    while (lines >> r.type >> r.time >> r.offset) records.push_back(r);
    return records;
}

// Boxes follow each other without a gap from the first byte to the last.
void ExpectBackToBack(const std::vector<ManifestEntry>& entries, uint64_t fileSize) {
    // Running end of the boxes seen so far: after a first box of 100 bytes at offset 0, the second
    // must start at 100.
    uint64_t pos = 0;
    for (const auto& e : entries) {
        ASSERT_EQ(e.kind, EntryKind::Box) << FormatEntry(e);
        ASSERT_EQ(e.offset, pos);
        pos += e.size;
    }
    // Catches bytes left over after the last box, which the loop alone would not notice.
    EXPECT_EQ(pos, fileSize);
}

}  // namespace

TEST(KvzgenRecording, TwoCameraRecordingReproducesItsSourcesBoxForBox) {
    bptest::TempDir dir;
    const fs::path rec = dir / "rec.kvz";
    // No duration is given, so the default of 20 seconds applies to the counts below. Streams 1
    // and 2 are video, 3 and 4 audio, 5 metadata, and each trace point uses its own number as its
    // stream id.
    MakeRecording(rec, "--two-cameras --two-audio --video2-start 2",
                  "--idx --xml --seed 9 --firmware 3.2.0.b22 --trace 17:5 --trace 18:8.5 --trace 6:12");
    const auto entries = ListBoxes(rec);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(ReadManifest(rec), entries) << "manifest and lister disagree";
    ExpectBackToBack(entries, fs::file_size(rec));

    // Configuration boxes first, one per stream.
    ASSERT_GE(entries.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].streamId, i + 1);
        // Compared for equality rather than tested as a bit, so a configuration box may carry no
        // other flag.
        EXPECT_EQ(entries[i].flags, kFlagConfig);
    }
    // A box's size counts its header, hence the header size plus the two bytes of payload. Index 2
    // is stream 3, the first audio stream.
    EXPECT_EQ(entries[2].size, kHeaderSize + 2) << "AudioSpecificConfig in its two-byte form";

    // Video and audio: the source's frames and packets, in order.
    EXPECT_EQ(ExportedVideoHashes(rec, 1), SourceVideoHashes(dir / "rec-cam1.mp4"));
    EXPECT_EQ(ExportedVideoHashes(rec, 2), SourceVideoHashes(dir / "rec-cam2.mp4"));
    const auto audio1 = SourceAudioHashes(dir / "rec-cam1.mp4");
    const auto audio2 = SourceAudioHashes(dir / "rec-audio2.m4a");
    EXPECT_EQ(ExportedAudioHashes(rec, 3), audio1);
    EXPECT_EQ(ExportedAudioHashes(rec, 4), audio2);
    // Here the box payloads are compared without an export in between: they equal the source
    // packets, so the recording stores bare AAC and the ADTS headers come only with the export.
    EXPECT_EQ(Md5sOf(Samples(entries, 3)), audio1);
    EXPECT_EQ(Md5sOf(Samples(entries, 4)), audio2);
    // Frames show their own number.
    const std::string export1 = KvzlsPath() + " --export 1 " + Quoted(rec) + " |";
    const std::string export2 = KvzlsPath() + " --export 2 " + Quoted(rec) + " |";
    EXPECT_EQ(DrawnFrameNumber("-f h264 -i -", 0, 320, 240, export1), 0);
    // Frame 437 is 17 frames past the key frame at 420, so showing it correctly also needs the
    // frames before it to decode. Frame 77 of Video 2 likewise lies 17 past a key frame.
    EXPECT_EQ(DrawnFrameNumber("-f h264 -i -", 437, 320, 240, export1), 437);
    EXPECT_EQ(DrawnFrameNumber("-f h264 -i -", 77, 320, 240, export2), 77);

    // Times: 90 kHz from the default start, 30 fps, 1024-sample AAC frames,
    // Video 2 two seconds late; key frames once a second; every audio frame
    // (the first above all) can start playback.
    const auto v1 = Samples(entries, 1), v2 = Samples(entries, 2), a1 = Samples(entries, 3);
    // 20 seconds at 30 fps give 600 frames. Video 2 misses the first two seconds, which leaves 18
    // * 30 = 540.
    ASSERT_EQ(v1.size(), 600u);
    ASSERT_EQ(v2.size(), 540u);
    for (size_t k = 0; k < v1.size(); ++k) {
        // One frame lasts 90000 / 30 = 3000 ticks, so frame 30 is at 180000, one second after the
        // start.
        EXPECT_EQ(v1[k].time, 90000 + 3000 * k);
        // 6 marks a key frame and 2 any other: frame 30 has 6, frame 31 has 2.
        EXPECT_EQ(v1[k].flags, k % 30 == 0 ? 6u : 2u) << k;
    }
    EXPECT_EQ(v2.front().time, 90000u + 180000);
    EXPECT_EQ(v2.front().flags, 6u);
    EXPECT_EQ(a1.front().time, 90000u);
    // 1024 samples at 48 kHz last 1024 * 90000 / 48000 = 1920 ticks.
    EXPECT_EQ(a1[1].time - a1[0].time, 1920u);
    EXPECT_TRUE(std::all_of(a1.begin(), a1.end(), [](const auto& e) { return e.flags == 6; }));

    // One metadata record per Video 1 frame, at its time, with the seeded values.
    const auto meta = Samples(entries, 5);
    // Must hold before the loop, which reads both lists with the same index.
    ASSERT_EQ(meta.size(), v1.size());
    for (size_t k = 0; k < meta.size(); ++k) {
        EXPECT_EQ(meta[k].time, v1[k].time);
        EXPECT_EQ(meta[k].flags, kFlagSample);
        // The values depend on the seed given to kvzgen, the frame number and the whole second.
        // The division drops the fraction, so frame 45 belongs to second 1.
        Bytes expected = EncodeMetadata(MakeMetadataValues(9, static_cast<uint32_t>(k), static_cast<uint32_t>(k / 30)));
        ASSERT_EQ(meta[k].md5, Md5Hex(expected.data(), expected.size())) << k;
    }

    // Trace boxes, right before the frame they mark.
    std::map<uint16_t, uint32_t> traceTimes;
    // Stops one short of the end because each trace box is compared with the entry after it.
    // Writing the bound as i + 1 also avoids subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < entries.size(); ++i) {
        const auto& e = entries[i];
        if (e.streamId != 6 && e.streamId != 17 && e.streamId != 18) continue;
        traceTimes[e.streamId] = e.time;
        EXPECT_EQ(e.flags, kFlagSync);
        // Trace 18 marks a frame of Video 2, while 6 and 17 mark frames of Video 1.
        EXPECT_EQ(entries[i + 1].streamId, e.streamId == 18 ? 2 : 1);
        EXPECT_EQ(entries[i + 1].time, e.time);
    }
    // 8.5 seconds are 765000 ticks, giving 855000. That is exactly frame 195 of Video 2, which
    // starts at 270000: 270000 + 195 * 3000 = 855000.
    EXPECT_EQ(traceTimes, (std::map<uint16_t, uint32_t>{{6, 90000 + 12 * 90000}, {17, 90000 + 5 * 90000},
                                                        {18, 90000 + 765000}}));

    // The index: every key box of both cameras and the two indexed trace points.
    const auto index = ListIndex(dir / "rec.idx");
    EXPECT_EQ(index, IndexFromManifest(entries));
    std::map<uint32_t, int> perType;
    for (const auto& r : index) ++perType[r.type];
    // One key frame a second gives 20 entries for Video 1 and 18 for Video 2. Trace 6 is in the
    // recording but must not appear in the index.
    EXPECT_EQ(perType, (std::map<uint32_t, int>{{1, 20}, {2, 18}, {17, 1}, {18, 1}}));
    for (const auto& r : index) {
        // Looks the box up by its exact start, so an index offset that points into the middle of a
        // box finds nothing.
        auto box = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.offset == r.offset; });
        ASSERT_NE(box, entries.end());
        EXPECT_EQ(box->streamId, r.type);
        EXPECT_EQ(box->time, r.time);
        EXPECT_TRUE(box->flags & kFlagSync);
    }

    // The stop time is the start plus the 20 seconds of the recording, and the trace count matches
    // the three trace options.
    std::string xml = bptest::ReadFile(dir / "rec.xml");
    for (const char* expected : {"<header-metadata>", "<start>20260101120000</start>", "<stop>20260101120020</stop>",
                                 "<firmware>3.2.0.b22</firmware>", "<trace>3</trace>", "<fps>30</fps>",
                                 "<width>320</width>", "<height>240</height>", "<ch2-video_props>"}) {
        EXPECT_NE(xml.find(expected), std::string::npos) << expected;
    }
}

TEST(KvzgenRecording, ClockWrapsWhereAsked) {
    bptest::TempDir dir;
    const fs::path rec = dir / "wrap.kvz";
    MakeRecording(rec, "--duration 4", "--wrap-at 2 --idx --metadata-size 40");
    const auto entries = ListBoxes(rec);
    EXPECT_EQ(ReadManifest(rec), entries);
    const auto v1 = Samples(entries, 1);
    ASSERT_EQ(v1.size(), 120u);
    // The 32-bit clock wraps at 2^32 = 4294967296. To reach that two seconds in, it starts 2 *
    // 90000 ticks earlier, at 4294787296.
    const uint32_t start = static_cast<uint32_t>(4294967296ull - 180000);
    // The cast reduces the sum modulo 2^32, as the recorded clock does: frame 59 is 3000 ticks
    // short of the wrap and frame 60 lands on 0.
    for (size_t k = 0; k < v1.size(); ++k) EXPECT_EQ(v1[k].time, static_cast<uint32_t>(start + 3000 * k)) << k;
    EXPECT_EQ(v1[59].time, 4294964296u);
    EXPECT_EQ(v1[60].time, 0u);
    EXPECT_EQ(Samples(entries, 3).front().time, start);
    const auto meta = Samples(entries, 5);
    ASSERT_EQ(meta.size(), v1.size());
    EXPECT_EQ(meta[60].time, 0u);
    EXPECT_EQ(meta[60].size, kHeaderSize + 40) << "a recorder may write a shorter record";
    EXPECT_EQ(ListIndex(dir / "wrap.idx")[2].time, 0u);  // the third key frame lies past the wrap
    EXPECT_EQ(ExportedVideoHashes(rec, 1), SourceVideoHashes(dir / "wrap-cam1.mp4"));
}

TEST(KvzgenRecording, PostTailIsTheLastSecondsOfTheRecordingFromABoxOn) {
    bptest::TempDir dir;
    const fs::path rec = dir / "net.kvz";
    MakeRecording(rec, "--duration 6", "--post 2");
    const fs::path post = dir / "net-post.kvz";
    const std::string whole = bptest::ReadFile(rec), tail = bptest::ReadFile(post);
    ASSERT_FALSE(tail.empty());
    // Also guards the subtraction below, which would wrap around if the tail were longer than the
    // recording.
    ASSERT_LT(tail.size(), whole.size());
    EXPECT_EQ(whole.substr(whole.size() - tail.size()), tail);

    const auto entries = ListBoxes(post);
    // The tail has a manifest of its own, whose offsets count from the start of the tail and not
    // of the recording.
    EXPECT_EQ(ReadManifest(post), entries);
    ExpectBackToBack(entries, tail.size());
    // The last 2 of 6 seconds begin at second 4, so no earlier than 90000 + 360000 = 450000 ticks.
    EXPECT_GE(entries.front().time, 90000u + 4 * 90000);
    // The box before the tail is earlier than the cut.
    const auto all = ListBoxes(rec);
    const uint64_t from = whole.size() - tail.size();
    // Looks for the box that ends where the tail begins. Finding one shows that the cut lies on a
    // box boundary, and its earlier time shows that the tail leaves out nothing it should hold.
    auto before = std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.offset + e.size == from; });
    ASSERT_NE(before, all.end());
    EXPECT_LT(before->time, 90000u + 4 * 90000);
}

TEST(KvzgenRecording, InterviewRoomSetSplitsAtKeyFramesWithItsOwnSideFiles) {
    bptest::TempDir dir;
    const fs::path rec = dir / "room.kvz";
    MakeRecording(rec, "--duration 9", "--set 3 --idx --xml --trace 17:4");
    // With a set, only the numbered parts are written and the plain name is never created.
    EXPECT_FALSE(fs::exists(rec));
    std::string joined;
    uint32_t nextTime = 90000;
    // Nine seconds split into three parts of three, so each part's stop time is the next one's
    // start time.
    const char* starts[] = {"120000", "120003", "120006"};
    const char* stops[] = {"120003", "120006", "120009"};
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        const fs::path part = dir / ("room-" + std::to_string(k) + ".kvz");
        const auto entries = ListBoxes(part);
        EXPECT_EQ(ReadManifest(part), entries);
        ExpectBackToBack(entries, fs::file_size(part));
        ASSERT_GE(entries.size(), 3u);
        // Each part opens with the configuration of its video and its audio stream, ahead of the
        // first frame.
        EXPECT_EQ(entries[0].flags, kFlagConfig);
        EXPECT_EQ(entries[1].flags, kFlagConfig);
        EXPECT_EQ(entries[2].streamId, 1);
        EXPECT_EQ(entries[2].flags, 6u) << "each file starts with a Video 1 key frame";
        const auto v1 = Samples(entries, 1);
        ASSERT_EQ(v1.size(), 90u);
        EXPECT_EQ(v1.front().time, nextTime) << "the clock runs on across the set";
        // The time the next part must begin at: the first ends with 90000 + 89 * 3000 = 357000, so
        // the second starts at 360000.
        nextTime = v1.back().time + 3000;
        EXPECT_EQ(ListIndex(dir / ("room-" + std::to_string(k) + ".idx")), IndexFromManifest(entries));
        std::string xml = bptest::ReadFile(dir / ("room-" + std::to_string(k) + ".xml"));
        EXPECT_NE(xml.find(std::string("<start>20260101") + starts[k - 1]), std::string::npos);
        EXPECT_NE(xml.find(std::string("<stop>20260101") + stops[k - 1]), std::string::npos);
        EXPECT_NE(xml.find("<sequence>" + std::to_string(k) + "</sequence>"), std::string::npos);
        // Raw H.264 streams can be joined end to end. The joined exports must decode to the whole
        // source clip, so no frame is lost or repeated at a split.
        joined += bptest::RunOrFail(KvzlsPath() + " --export 1 " + Quoted(part));
    }
    bptest::WriteFile(dir / "joined.h264", joined);
    EXPECT_EQ(FrameHashes("-f h264 -i " + Quoted(dir / "joined.h264"), ""), SourceVideoHashes(dir / "room-cam1.mp4"));
}

TEST(KvzgenRecording, RefusesInputItCannotWriteFaithfully) {
    bptest::TempDir dir;
    const fs::path bframes = dir / "bframes.mp4";
    bptest::RunOrFail("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=30:duration=1 -c:v libx264 "
                      "-bf 2 -pix_fmt yuv420p " + Quoted(bframes));
    // The last two cases reuse the clip with B-frames yet expect the reason about the option, so a
    // bad option must be named even when the clip would be refused as well.
    struct Case {
        std::string options;
        const char* reason;
    } cases[] = {
        {"-i " + Quoted(bframes) + " -o " + Quoted(dir / "b.kvz"), "B-frames"},
        {"-i " + Quoted(dir / "missing.mp4") + " -o " + Quoted(dir / "m.kvz"), "cannot open"},
        {"-i " + Quoted(bframes) + " -o " + Quoted(dir / "x.mkv"), ".kvz"},
        {"-i " + Quoted(bframes) + " -o " + Quoted(dir / "t.kvz") + " --trace 9:1", "6, 17 or 18"},
    };
    for (const Case& c : cases) {
        std::string errors;
        EXPECT_NE(RunKvzgen(c.options, &errors), 0) << c.options;
        // A failing exit code is not enough: the message must give the expected reason, so a
        // failure from another cause does not pass.
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    }
}

namespace {

// What the player's panels and snapshot names are checked against: the
// header elements asked for and each metadata record decoded, frame by frame.
TEST(KvzgenRecording, HeaderTimeZoneMetricAndForcedHeadingThenDecodedRecords) {
    bptest::TempDir dir;
    const fs::path rec = dir / "tz.kvz";
    // The forced heading is 2^32 - 1, the largest value a 32-bit field can hold, so a signed or
    // narrower conversion on the way would show.
    MakeRecording(rec, "--duration 2 --no-audio",
                  "--xml --seed 3 --metric true --dts-tz -05:00 --dts-dst true --heading 4294967295");
    const std::string xml = bptest::ReadFile(dir / "tz.xml");
    for (const char* element : {"<metric>true</metric>", "<dts_tz>-05:00</dts_tz>", "<dts_dst>true</dts_dst>"}) {
        EXPECT_NE(xml.find(element), std::string::npos) << element;
    }

    std::istringstream lines(bptest::RunOrFail(KvzlsPath() + " --metadata " + Quoted(rec)));
    std::vector<std::string> decoded;
    for (std::string line; std::getline(lines, line);) decoded.push_back(line);
    const auto boxes = Samples(ListBoxes(rec), 5);
    ASSERT_EQ(decoded.size(), 60u);
    ASSERT_EQ(boxes.size(), 60u);
    // Frame 45 is at 1.5 seconds, hence second 1. Only the heading is replaced by the forced one;
    // the other values stay as the seed gives them.
    MetadataValues frame45 = MakeMetadataValues(3, 45, 1);
    frame45.heading = 4294967295u;
    EXPECT_EQ(decoded[45], "n=45 " + FormatMetadataLine(boxes[45].time, frame45));
}

// Late metadata: the picture runs a second before the first record, which
// is frame 30's own, at frame 30's time.
TEST(KvzgenRecording, MetadataFromLeavesTheEarlierFramesWithoutRecords) {
    bptest::TempDir dir;
    const fs::path rec = dir / "late.kvz";
    // Records start at second 1, so 30 of the 60 frames have one.
    MakeRecording(rec, "--duration 2 --no-audio", "--seed 3 --metadata-from 1");
    const auto entries = ListBoxes(rec);
    const auto frames = Samples(entries, 1), records = Samples(entries, 5);
    ASSERT_EQ(frames.size(), 60u);
    ASSERT_EQ(records.size(), 30u);
    EXPECT_EQ(records.front().time, frames[30].time);
    std::istringstream lines(bptest::RunOrFail(KvzlsPath() + " --metadata " + Quoted(rec)));
    std::string first;
    std::getline(lines, first);
    // The lister numbers the records from 0, but the values are those of frame 30 in second 1:
    // leaving out the early records does not shift the seeded values.
    EXPECT_EQ(first, "n=0 " + FormatMetadataLine(frames[30].time, MakeMetadataValues(3, 30, 1)));
}

}  // namespace
