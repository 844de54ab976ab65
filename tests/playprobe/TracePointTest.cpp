// Trace points through the whole graph, as recorders and muxers write them:
// WebVTT cues beside an MP4 (with a byte-order mark and CRLF line ends),
// Matroska tags after the Cues and ahead of them, and in recordings without
// Cues (the index made from the pictures), KVZ trace boxes read from
// the ".idx" and found by a scan of the boxes. The points come in any order and lie on a picture, between two,
// inside a group of pictures, on a key frame and past the last picture.
// Each jump, forward and backward, must show ffmpeg's picture of the frame
// that holds the point's time, at ffprobe's time of that frame; the Trace
// button goes from point to point, passing by none on a later picture, and,
// past the last, says there is none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using playprobetest::FfmpegMd5;
using playprobetest::Probe;
using playprobetest::ProbeRun;

namespace {

constexpr long long kSecond = 10'000'000;
// Player and ffprobe times agree to the microsecond ffprobe prints.
constexpr long long kTimeTolerance = 10;
// How far before a point a jump asks from (half a millisecond).
constexpr long long kAskBefore = 5'000;

std::string Source(const std::string& rate, const std::string& bFrames, const std::string& group) {
    return "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=" + rate +
           ":duration=4 -f lavfi -i sine=frequency=440:duration=4 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
           "-g " + group + " " + bFrames + " -c:a aac -ac 1 ";
}

// Cues out of time order, one of them with a length (no trace point).
std::string Mp4WithVtt() {
    return "mkdir -p \"$OUT\" && " + Source("25", "-bf 2", "25") +
           "-f mp4 \"$OUT/rec.mp4\" && printf '\\357\\273\\277WEBVTT\\r\\n\\r\\n"
           "00:00:02.780 --> 00:00:02.780\\r\\n\\r\\n00:00:00.000 --> 00:00:00.000\\r\\n\\r\\n"
           "00:00:05.000 --> 00:00:05.000\\r\\n\\r\\n00:00:01.400 --> 00:00:01.400\\r\\n\\r\\n"
           "00:00:02.000 --> 00:00:02.500\\r\\ntext\\r\\n\\r\\n"
           "00:00:03.980 --> 00:00:03.980\\r\\n\\r\\n' > \"$OUT/rec.vtt\"";
}

// Tags out of time order, after the pictures; mkvmerge writes the Cues the
// indexer reads, unless told to write none (`options` "--no-cues").
std::string MkvWithTags(const std::string& options = "") {
    return "mkdir -p \"$OUT\" && printf '%s' '<?xml version=\"1.0\"?><Tags><Tag>"
           "<Simple><Name>TRACEPOINT</Name><String>2.8</String></Simple>"
           "<Simple><Name>TRACEPOINT</Name><String>1.4</String></Simple>"
           "<Simple><Name>TRACEPOINT</Name><String>3.925</String></Simple>"
           "</Tag></Tags>' > \"$OUT/tags.xml\" && " +
           Source("25", "-bf 3 -b_strategy 2", "25") +
           "-f matroska \"$OUT/src.mkv\" && mkvmerge -q -o \"$OUT/rec.mkv\" " + options +
           " --global-tags \"$OUT/tags.xml\" \"$OUT/src.mkv\"; rc=$?; rm -f \"$OUT/src.mkv\"; [ $rc -le 1 ]";
}

// A muxer that writes its tags with the header, ahead of the pictures and
// the Cues (one tag of a name: a single point).
std::string MkvWithTagsAhead() {
    return "mkdir -p \"$OUT\" && " + Source("25", "-bf 3 -b_strategy 2", "25") +
           "-metadata TRACEPOINT=2.78 -f matroska \"$OUT/rec.mkv\"";
}

// The same written to a pipe, as a recorder streams it: no Cues.
std::string MkvWithTagsAheadWithoutCues() {
    return "mkdir -p \"$OUT\" && " + Source("25", "-bf 3 -b_strategy 2", "25") +
           "-metadata TRACEPOINT=2.78 -f matroska - > \"$OUT/rec.mkv\"";
}

// A camera that drops from 30 to 10 pictures a second after 1 s: a point
// inside a picture that lasts three times the first pictures' duration.
std::string MkvWithTagsAndFrameRateDrop() {
    return "mkdir -p \"$OUT\" && printf '%s' '<?xml version=\"1.0\"?><Tags><Tag>"
           "<Simple><Name>TRACEPOINT</Name><String>0.5</String></Simple>"
           "<Simple><Name>TRACEPOINT</Name><String>2.05</String></Simple>"
           "<Simple><Name>TRACEPOINT</Name><String>3.45</String></Simple>"
           "</Tag></Tags>' > \"$OUT/tags.xml\" && ffmpeg -v error -y -f lavfi -i "
           "\"testsrc2=size=720x480:rate=30,setpts='if(lt(N,30),N/30/TB,(1+(N-30)/10)/TB)'\" -frames:v 70 "
           "-fps_mode vfr -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -bf 2 -f matroska \"$OUT/src.mkv\" && "
           "mkvmerge -q -o \"$OUT/rec.mkv\" --global-tags \"$OUT/tags.xml\" \"$OUT/src.mkv\"; rc=$?; "
           "rm -f \"$OUT/src.mkv\"; [ $rc -le 1 ]";
}

// Trace boxes on the first key frame, two on one picture inside a group, on
// the next key frame less than a second later, inside that group, and on the
// last picture.
std::string KvzArguments(bool indexFile) {
    return std::string("--duration 4 --size 640x480 --gop 30 \"$OUT/rec.kvz\" -- ") + (indexFile ? "--idx " : "") +
           "--xml --trace 17:0 --trace 17:1.39 --trace 17:1.4 --trace 17:2 --trace 17:2.5 --trace 17:3.96";
}

struct Case {
    const char* name;
    fs::path file;       // the recording
    fs::path reference;  // what ffmpeg and ffprobe read
    bool fromFirstPicture;  // media times count from the first picture (else from 0)
    std::vector<double> points;  // seconds on the reference's clock, in time order
};

// One jump's line: "COMMAND at TIME shown PICTURE", or "COMMAND: none".
struct Jump {
    std::string command;
    bool none = false;
    long long at = -1, shown = -1;
};

struct Parsed {
    std::vector<long long> points;
    std::vector<Jump> jumps;
    std::vector<std::string> md5s;  // the picture each jump showed
};

Parsed Parse(const std::string& output) {
    Parsed p;
    std::istringstream lines(output);
    std::string lastMd5;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "picture") {
            long long time = 0;
            words >> time >> lastMd5;
        } else if (first == "tracepoints") {
            for (long long t = 0; words >> t;) p.points.push_back(t);
        } else if (first.rfind("trace", 0) == 0) {
            Jump j;
            std::string word;
            if (first.back() == ':') {
                first.pop_back();
                j.none = (words >> word) && word == "none";
            } else {
                words >> word >> j.at >> word >> j.shown;
            }
            j.command = first;
            p.jumps.push_back(j);
            p.md5s.push_back(j.none ? "" : lastMd5);
        }
    }
    return p;
}

std::string Seconds(long long units) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7f", double(std::max(units, 0LL)) / kSecond);
    return text;
}

TEST(TracePoints, EachJumpShowsThePictureItsPointNamesAtItsTime) {
    const fs::path mp4 = bptest::Fixture("playprobe-trace-mp4", Mp4WithVtt());
    const fs::path mkv = bptest::Fixture("playprobe-trace-mkv", MkvWithTags());
    const fs::path mkvAhead = bptest::Fixture("playprobe-trace-mkv-tags-ahead", MkvWithTagsAhead());
    const fs::path mkvNoCues = bptest::Fixture("playprobe-trace-mkv-no-cues", MkvWithTags("--no-cues"));
    const fs::path mkvAheadNoCues =
        bptest::Fixture("playprobe-trace-mkv-tags-ahead-no-cues", MkvWithTagsAheadWithoutCues());
    const fs::path mkvDrop = bptest::Fixture("playprobe-trace-mkv-rate-drop", MkvWithTagsAndFrameRateDrop());
    const fs::path kvzIdx = bptest::KvzFixture("playprobe-trace-kvz-idx-3", KvzArguments(true));
    const fs::path kvzScan = bptest::KvzFixture("playprobe-trace-kvz-scan-3", KvzArguments(false));
    const Case cases[] = {
        // 1.4 s is a picture in the middle of a group (a decimal time a hair
        // below its binary value), 2.78 s lies between two pictures, 5 s past
        // the end; the cue from 2 s to 2.5 s marks nothing.
        {"mp4, cues beside it", mp4 / "rec.mp4", mp4 / "rec.mp4", false, {0.0, 1.4, 2.78, 3.98, 5.0}},
        {"matroska, tags", mkv / "rec.mkv", mkv / "rec.mkv", true, {1.4, 2.8, 3.925}},
        {"matroska, tags ahead of the Cues", mkvAhead / "rec.mkv", mkvAhead / "rec.mkv", true, {2.78}},
        {"matroska without Cues, tags after the pictures", mkvNoCues / "rec.mkv", mkvNoCues / "rec.mkv", true,
         {1.4, 2.8, 3.925}},
        {"matroska without Cues, tags ahead of the pictures", mkvAheadNoCues / "rec.mkv", mkvAheadNoCues / "rec.mkv",
         true, {2.78}},
        {"matroska whose frame rate drops, a point inside a long picture", mkvDrop / "rec.mkv", mkvDrop / "rec.mkv",
         true, {0.5, 2.05, 3.45}},
        {"kvz, from its .idx", kvzIdx / "rec.kvz", kvzIdx / "rec-cam1.mp4", true, {0.0, 1.4, 1.4, 2.0, 2.5, 119.0 / 30}},
        {"kvz, by a scan of its boxes", kvzScan / "rec.kvz", kvzScan / "rec-cam1.mp4", true,
         {0.0, 1.4, 1.4, 2.0, 2.5, 119.0 / 30}},
    };
    // A case that fails its assertions leaves the others to run.
    for (const Case& c : cases) [&] {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> md5s = FfmpegMd5(c.reference);
        const std::vector<long long> times = playprobetest::FfprobeClockTimes(c.reference);
        ASSERT_EQ(md5s.size(), times.size());
        ASSERT_FALSE(times.empty());
        const long long origin = c.fromFirstPicture ? times.front() : 0;
        std::vector<long long> expected;
        for (double s : c.points) expected.push_back(std::llround(s * 1e7) - origin);

        // Forward from just before each point, then backward, then the
        // Trace button from the start until there is none, once the index
        // is complete (a recording without Cues is indexed after it opens).
        std::string commands = "pause indexed tracepoints";
        std::vector<long long> asked;
        for (long long p : expected) asked.push_back(p);
        for (auto it = expected.rbegin(); it != expected.rend(); ++it) asked.push_back(*it);
        // A point past the last picture is asked for from that picture, the
        // latest a reviewer can be at.
        const long long lastPicture = times.back() - origin;
        for (long long p : asked) commands += " tracefrom=" + Seconds(std::min(p, lastPicture) - kAskBefore);
        commands += " tracefrom=0";
        for (size_t i = 0; i < expected.size(); ++i) commands += " trace";
        const ProbeRun run = Probe(c.file, commands);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const Parsed parsed = Parse(run.output);

        ASSERT_EQ(parsed.points.size(), expected.size()) << run.output;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(parsed.points[i], expected[i], 1) << "trace point " << i;

        // The picture on screen at a time (ffprobe's times are rounded to
        // the microsecond), and the player's time of it.
        auto frameAt = [&](long long t) {
            size_t k = 0;
            for (size_t i = 0; i < times.size(); ++i)
                if (times[i] - origin <= t + kTimeTolerance) k = i;
            return k;
        };
        // What each jump must show: the asked ones, then the button's, which
        // goes to the first point on a picture after the one shown.
        std::vector<long long> targets = asked;
        targets.push_back(expected.front());
        size_t shown = frameAt(expected.front());
        for (size_t i = 0; i < expected.size(); ++i) {
            const auto next = std::find_if(expected.begin(), expected.end(),
                                           [&](long long p) { return frameAt(p) > shown; });
            targets.push_back(next == expected.end() ? -1 : *next);
            if (next != expected.end()) shown = frameAt(*next);
        }
        ASSERT_EQ(parsed.jumps.size(), targets.size()) << run.output;
        bool failed = false;
        for (size_t i = 0; i < targets.size(); ++i) {
            SCOPED_TRACE(parsed.jumps[i].command + " #" + std::to_string(i));
            if (targets[i] < 0) {
                EXPECT_TRUE(parsed.jumps[i].none) << "the Trace button past the last point";
                continue;
            }
            ASSERT_FALSE(parsed.jumps[i].none);
            const size_t k = frameAt(targets[i]);
            EXPECT_EQ(parsed.md5s[i], md5s[k]) << "the point at " << targets[i] << " names picture " << k;
            EXPECT_NEAR(parsed.jumps[i].at, times[k] - origin, kTimeTolerance);
            EXPECT_NEAR(parsed.jumps[i].shown, times[k] - origin, kTimeTolerance);
            failed = failed || ::testing::Test::HasFailure();
        }
        if (failed) ADD_FAILURE() << run.output;
    }();
}

// Camera 2 from 0.5 s to 2 s of camera 1's 3 s, a point on camera 1 at 2.5 s.
// Shown camera 2 has no picture there, camera 1 has: the button shows camera
// 1's picture of the point, as a seek there does, not camera 2's last picture.
TEST(TracePoints, APointAfterTheShownCameraEndsShowsTheOtherCamerasPictureOfIt) {
    const fs::path dir = bptest::KvzFixture(
        "playprobe-trace-camera-2-ends-early",
        "--duration 3 --gop 15 --size 320x240 --two-cameras --video2-start 0.5 --video2-end-early 1 "
        "\"$OUT/rec.kvz\" -- --idx --xml --trace 17:2.5");
    const ProbeRun run = Probe(dir / "rec.kvz", "pause seek=1 camera=1 trace trace", "PLAYPROBE_FRAME_CODES=picture");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.output.find("refused camera=1"), std::string::npos) << run.output;
    const Parsed parsed = Parse(run.output);
    ASSERT_EQ(parsed.jumps.size(), 2u) << run.output;
    ASSERT_FALSE(parsed.jumps[0].none) << run.output;
    EXPECT_EQ(parsed.jumps[0].at, 25 * kSecond / 10) << run.output;
    EXPECT_EQ(parsed.jumps[0].shown, 25 * kSecond / 10) << run.output;
    const std::vector<std::pair<int, int>> codes = playprobetest::PictureCodes(run);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back().first, 75) << "camera 1's picture at 2.5 s\n" << run.output;
    EXPECT_TRUE(parsed.jumps[1].none) << run.output;
}

}  // namespace
