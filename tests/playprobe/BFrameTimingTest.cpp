// Recordings with B-frames as cameras and muxers write them, through the
// whole graph: every picture is ffmpeg's and carries ffprobe's presentation
// time (MP4: composition offsets, with and without edit lists; Matroska:
// block times are presentation times); seeks and steps both ways land on the frame shown at
// the time; a paused seek past sound that ended early settles, and a pause
// before sound that starts late, also seek after seek while the reading
// thread passes the sound's end. A camera AVI keeps no presentation times:
// its pictures are shown one frame duration apart from its start.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using playprobetest::DamagedFrames;
using playprobetest::FfmpegMd5;
using playprobetest::Probe;
using playprobetest::ProbeRun;

namespace {

// Player and ffprobe times agree to the microsecond ffprobe prints.
constexpr long long kTimeTolerance = 10;

// 720x480 (the size MP4 and KVZ cameras record) at 30 frames a second, a
// key frame every 15; `seconds` long, with `sound` seconds of sound (0:
// none) from `soundStart` on. `quality` adds encoder options (a fixed
// quantiser for large pictures).
std::string Source(double seconds, double sound, const std::string& rate = "30", const std::string& quality = "",
                   double soundStart = 0, const std::string& size = "720x480") {
    std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=" + rate +
                          ":duration=" + std::to_string(seconds);
    if (soundStart > 0) command += " -itsoffset " + std::to_string(soundStart);
    if (sound > 0) command += " -f lavfi -i sine=frequency=440:duration=" + std::to_string(sound);
    return command + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 " + quality +
           (sound > 0 ? "-c:a aac -ac 1 " : "");
}
// Lossless pictures, about 850 kB a second: three seconds after the sound
// make a tail of more than a million bytes without it.
const char kLossless[] = "-qp 0 ";
const char kTwoB[] = "-bf 2 ";
// A key frame a second, as KVZ cameras write them.
const char kOneSecondGroups[] = "-g 30 ";
const char kPyramid[] = "-bf 3 -b_strategy 2 ";
// Open groups of pictures: the B-frames after a key frame in the file are
// shown before it and refer to the group before.
const char kOpenGroups[] = "-x264-params open-gop=1:b-adapt=0 ";

std::string Mp4(const std::string& source, const std::string& b, const std::string& extra = "") {
    return source + b + extra + "-f mp4 \"$OUT\"";
}
std::string FfmpegMkv(const std::string& source, const std::string& b) { return source + b + "-f matroska \"$OUT\""; }
// mkvmerge writes the Cues the indexer reads and its own block layout.
std::string Mkvmerge(const std::string& source, const std::string& b) {
    return source + b + "-f matroska \"$OUT.src.mkv\" && mkvmerge -q -o \"$OUT\" \"$OUT.src.mkv\"; rc=$?; "
                        "rm -f \"$OUT.src.mkv\"; [ $rc -le 1 ]";
}
// A camera AVI (a size the body cameras record) with its sound as PCM.
std::string Avi(double seconds, double sound, const std::string& b) {
    return Source(seconds, sound, "30", "", 0, "640x480") + b + "-c:a pcm_s16le -f avi \"$OUT\"";
}
// A folder of a KVZ recording "rec.kvz" with its index and header, made of
// the source's pictures and sound (KVZ cameras write no B-frames), and the
// source "src.mp4" beside it as the reference.
std::string Kvz(const std::string& source) {
    return "mkdir -p \"$OUT\" && " + source + "-bf 0 -f mp4 \"$OUT/src.mp4\" && " +
           bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) +
           " -i \"$OUT/src.mp4\" -o \"$OUT/rec.kvz\" --idx --xml >/dev/null";
}
// The pictures behind a 1 s empty edit; the sound from 0.
std::string EmptyEditMp4() {
    return Source(2, 0) + kTwoB + "-f mp4 \"$OUT.v.mp4\" && ffmpeg -v error -y -f lavfi -i "
                                  "sine=frequency=440:duration=3 -itsoffset 1 -i \"$OUT.v.mp4\" -map 1:v -map 0:a "
                                  "-c:v copy -c:a aac -ac 1 -f mp4 \"$OUT\" && rm -f \"$OUT.v.mp4\"";
}
// The source with 2 B-frames, copied from 0.6 s on as a cut without
// re-encoding makes it.
std::string CutMp4(const std::string& source) {
    return source + kTwoB + "-f mp4 \"$OUT.src.mp4\" && ffmpeg -v error -y -ss 0.6 -i \"$OUT.src.mp4\" -c copy -f mp4 "
                            "\"$OUT\"; rc=$?; rm -f \"$OUT.src.mp4\"; exit $rc";
}

// Failures so far in the running test: a run's whole output is shown once,
// not beside each of its pictures.
int FailureCount() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// Where a case's reference pictures and times come from.
enum class ReferenceKind {
    Ffprobe,     // ffmpeg's pictures of the fixture, at ffprobe's presentation times
    FrameIndex,  // ffmpeg's pictures, picture k at k frame durations (30 a second)
    KvzSource,   // ffmpeg's pictures of the source in the fixture's folder, at ffprobe's times
};

struct Case {
    const char* name;
    std::string recipe;
    // Matroska times count from the first picture; MP4 times from the
    // recording's start (the earlier of sound and pictures).
    bool fromFirstPicture;
    double seek, secondSeek;  // in the middle of frames
    ReferenceKind reference = ReferenceKind::Ffprobe;
};

// The frame whose display time holds `seconds`.
size_t FrameAt(const std::vector<long long>& times, long long origin, double seconds) {
    const auto t = std::llround(seconds * 1e7);
    size_t frame = 0;
    for (size_t k = 0; k < times.size(); ++k)
        if (times[k] - origin <= t) frame = k;
    return frame;
}

std::vector<Case> Cases() {
    return {
        {"mp4, 2 B-frames, sound", Mp4(Source(2, 2), kTwoB), false, 0.5165, 1.2165},
        {"mp4, B-frame pyramid, no sound", Mp4(Source(2, 0), kPyramid), false, 0.5165, 1.2165},
        {"mp4, time scale 23040000 at 29.97", Mp4(Source(2, 2, "30000/1001"), kTwoB, "-video_track_timescale 23040000 "),
         false, 0.5165, 1.2165},
        {"mp4, 1 s empty edit before the pictures", EmptyEditMp4(), false, 1.5165, 2.2165},
        {"mp4, sound ends after 1 s of 4", Mp4(Source(4, 1), kTwoB), false, 2.5165, 3.2165},
        {"matroska (ffmpeg), 2 B-frames, sound", FfmpegMkv(Source(2, 2), kTwoB), true, 0.5165, 1.2165},
        {"matroska (mkvmerge), B-frame pyramid, sound", Mkvmerge(Source(2, 2), kPyramid), true, 0.5165, 1.2165},
        {"matroska (ffmpeg), video only", FfmpegMkv(Source(2, 0), kTwoB), true, 0.5165, 1.2165},
        {"matroska (mkvmerge), video only, B-frame pyramid", Mkvmerge(Source(2, 0), kPyramid), true, 0.5165, 1.2165},
        {"matroska (mkvmerge), sound ends after 1 s of 4", Mkvmerge(Source(4, 1), kTwoB), true, 2.5165, 3.2165},
        {"mp4, sound ends inside the group the first seek starts at", Mp4(Source(4, 2.2), kTwoB), false, 2.3165, 3.2165},
        {"matroska (mkvmerge), sound ends inside the group the first seek starts at", Mkvmerge(Source(4, 2.2), kTwoB),
         true, 2.3165, 3.2165},
        {"matroska (mkvmerge), sound ends more than a million bytes before the end",
         Mkvmerge(Source(4, 1, "30", kLossless), kTwoB), true, 3.6165, 2.5165},
        {"mp4, sound starts 2 s into 4", Mp4(Source(4, 2, "30", "", 2), kTwoB), false, 0.5165, 2.7165},
        {"matroska (mkvmerge), sound starts 2 s into 4", Mkvmerge(Source(4, 2, "30", "", 2), kTwoB), true, 0.5165,
         2.7165},
        {"avi, B-frame pyramid, sound", Avi(2, 2, kPyramid), true, 0.5165, 1.2165, ReferenceKind::FrameIndex},
        {"avi, sound ends inside the group the first seek starts at", Avi(4, 2.2, kTwoB), true, 2.3165, 3.2165,
         ReferenceKind::FrameIndex},
        {"kvz, sound ends inside the group the first seek starts at", Kvz(Source(4, 2.2, "30", kOneSecondGroups, 0, "640x480")),
         true, 2.3165, 3.2165,
         ReferenceKind::KvzSource},
        // No edit list takes the pictures back by their reorder delay, as
        // camera muxers write them: the first picture lies two frames after
        // the sound's start, or starts the clock where there is no sound.
        {"mp4 without an edit list, 2 B-frames, sound", Mp4(Source(2, 2), kTwoB, "-use_editlist 0 "), false, 0.5165,
         1.2165},
        {"mp4 without an edit list, 2 B-frames, no sound", Mp4(Source(2, 0), kTwoB, "-use_editlist 0 "), true, 0.5165,
         1.2165},
        // A stream copy cut at 0.6 s, inside the group of pictures from
        // 0.5 s: the edit list starts the recording three pictures after the
        // group's key frame, which are decoded and never shown; the second
        // seek lands inside the first group.
        {"mp4 cut inside a group of pictures, 2 B-frames, sound", CutMp4(Source(3, 3)), false, 0.3165, 0.0465},
        // The steps cross the key frame at 0.5 s, which the two pictures
        // before it follow in the file.
        {"matroska (ffmpeg), open groups of pictures, 2 B-frames, sound", FfmpegMkv(Source(2, 2, "30", kOpenGroups), kTwoB),
         true, 0.4165, 1.2165},
    };
}

fs::path FixtureOf(const Case& c, size_t index) {
    const std::string name = "playprobe-bframes-" + std::to_string(index);
    const std::string container = std::string(c.name).substr(0, 3);
    if (container == "kvz") return bptest::Fixture(name, c.recipe) / "rec.kvz";
    return bptest::Fixture(name + "." + (container == "mat" ? "mkv" : container), c.recipe);
}

// A case's fixture with ffmpeg's pictures and ffprobe's times of it.
struct Reference {
    fs::path file;
    std::vector<std::string> md5s;
    std::vector<long long> times;
    long long origin = 0;  // the time the player's media times count from
};

// Runs `check` on the cases `which` (all when empty), each with its
// reference; a case that fails its assertions leaves the others to run.
template <typename Check> void ForEachCase(const std::vector<size_t>& which, Check check) {
    const std::vector<Case> cases = Cases();
    std::vector<size_t> indices = which;
    for (size_t i = 0; which.empty() && i < cases.size(); ++i) indices.push_back(i);
    for (size_t i : indices) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        [&] {
            Reference ref;
            ref.file = FixtureOf(c, i);
            const fs::path source =
                c.reference == ReferenceKind::KvzSource ? ref.file.parent_path() / "src.mp4" : ref.file;
            ref.md5s = FfmpegMd5(source);
            if (c.reference == ReferenceKind::FrameIndex) {
                for (size_t k = 0; k < ref.md5s.size(); ++k) ref.times.push_back(std::llround(double(k) * 1e7 / 30));
            } else {
                ref.times = playprobetest::FfprobeClockTimes(source);
            }
            ASSERT_EQ(ref.times.size(), ref.md5s.size());
            ASSERT_FALSE(ref.times.empty()) << ref.file;
            ref.origin = c.fromFirstPicture ? ref.times.front() : 0;
            check(c, ref);
        }();
    }
}

// Each case is a test of its own: a whole play of every case in one test
// outgrows the time limit on a busy machine.
class BFrameTimingCase : public ::testing::TestWithParam<size_t> {};

TEST_P(BFrameTimingCase, EveryPictureIsFfmpegsAtFfprobesPresentationTime) {
    ForEachCase({GetParam()}, [](const Case&, const Reference& ref) {
        const std::vector<std::string>& expected = ref.md5s;
        const std::vector<long long>& times = ref.times;
        ASSERT_GE(expected.size(), 60u);

        const ProbeRun run = Probe(ref.file, "");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_EQ(run.md5s.size(), expected.size()) << run.output;
        const int failuresBefore = FailureCount();
        for (size_t n = 0; n < expected.size(); ++n) {
            EXPECT_EQ(run.md5s[n], expected[n]) << "picture " << n;
            EXPECT_NEAR(run.times[n], times[n] - ref.origin, kTimeTolerance) << "picture " << n;
        }
        if (FailureCount() != failuresBefore) ADD_FAILURE() << "the run:\n" << run.output;
    });
}

// The first seek of the recordings whose sound ends early lies past the
// sound: the paused graph must settle there (playprobe fails the seek when
// it does not). Where the sound ends inside the group of pictures the seek
// starts at, its last frames go out before the target, so no sound sample
// cues the renderer and only the sound's end of stream can. Matroska has its
// sound's end only from the tail read at open, also where the sound ends long
// before the pictures. Where the sound starts late, the pause at the start
// and the first seek lie before it: the reader stops before the first sound
// frame, and only word that no sound comes before it can cue the renderer.
TEST_P(BFrameTimingCase, PausedSeeksAndStepsBothWaysLandOnTheFrameShownAtTheTime) {
    ForEachCase({GetParam()}, [](const Case& c, const Reference& ref) {
        const std::vector<std::string>& expected = ref.md5s;
        const std::vector<long long>& times = ref.times;
        const size_t k = FrameAt(times, ref.origin, c.seek);
        const size_t k2 = FrameAt(times, ref.origin, c.secondSeek);
        ASSERT_GE(k, 3u);
        ASSERT_LT(k + 3, expected.size());

        // The last frame but one, halfway through it: with B-frames the last
        // picture shown is not the last in the file.
        const size_t nextToLast = expected.size() - 2;
        const double nearTheEnd = double((times[nextToLast] + times[nextToLast + 1]) / 2 - ref.origin) / 1e7;
        const ProbeRun run = Probe(ref.file, "pause seek=" + std::to_string(c.seek) + " step=3 back=3 seek=" +
                                                 std::to_string(c.secondSeek) + " seek=" + std::to_string(nearTheEnd));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("refused"), std::string::npos) << run.output;
        const size_t frames[] = {0, k, k + 1, k + 2, k + 3, k + 2, k + 1, k, k2, nextToLast};
        ASSERT_EQ(run.md5s.size(), std::size(frames)) << run.output;
        for (size_t n = 0; n < std::size(frames); ++n) {
            EXPECT_EQ(run.md5s[n], expected[frames[n]]) << "picture " << n << ", frame " << frames[n] << "\n"
                                                        << run.output;
            EXPECT_NEAR(run.times[n], times[frames[n]] - ref.origin, kTimeTolerance) << "picture " << n << "\n"
                                                                                     << run.output;
        }
        EXPECT_EQ(DamagedFrames(run), 0) << "nothing is damaged";
    });
}

// Test names from the cases' names: letters and digits only.
std::string CaseName(const ::testing::TestParamInfo<size_t>& info) {
    std::string name;
    for (const char ch : std::string(Cases()[info.param].name))
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
    return name;
}
INSTANTIATE_TEST_SUITE_P(Recordings, BFrameTimingCase, ::testing::Range<size_t>(0, Cases().size()), CaseName);

// Sound that starts late: a pause after playing a moment from the paused
// start settles before any sound has come, and so does a paused seek from
// inside the sound back to before it; playing from there goes on through
// the sound's start to the end, every picture in turn.
TEST(BFrameTiming, PlayAndPauseBeforeSoundThatStartsLateThenPlayThroughItsStart) {
    ForEachCase({13, 14}, [](const Case& c, const Reference& ref) {
        const std::vector<std::string>& expected = ref.md5s;
        const std::vector<long long>& times = ref.times;
        const size_t k = FrameAt(times, ref.origin, c.seek);
        const size_t k2 = FrameAt(times, ref.origin, c.secondSeek);
        const size_t tail = expected.size() - k;  // the seek's picture and all after it

        const ProbeRun run = Probe(ref.file, "pause play=300 pause seek=" + std::to_string(c.secondSeek) +
                                                 " seek=" + std::to_string(c.seek) + " play");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_GE(run.md5s.size(), tail + 2) << run.output;
        const size_t head = run.md5s.size() - tail;
        const int failuresBefore = FailureCount();
        EXPECT_EQ(run.md5s[0], expected[0]) << "the paused start";
        // What the short play showed and the pause kept: each picture is the
        // frame of its time.
        for (size_t n = 1; n + 1 < head; ++n) {
            const size_t frame = FrameAt(times, ref.origin, double(run.times[n] + kTimeTolerance) / 1e7);
            EXPECT_EQ(run.md5s[n], expected[frame]) << "picture " << n << ", frame " << frame;
            EXPECT_NEAR(run.times[n], times[frame] - ref.origin, kTimeTolerance) << "picture " << n;
        }
        EXPECT_EQ(run.md5s[head - 1], expected[k2]) << "the seek into the sound";
        EXPECT_NEAR(run.times[head - 1], times[k2] - ref.origin, kTimeTolerance) << "the seek into the sound";
        for (size_t n = 0; n < tail; ++n) {
            EXPECT_EQ(run.md5s[head + n], expected[k + n]) << "picture " << head + n << ", frame " << k + n;
            EXPECT_NEAR(run.times[head + n], times[k + n] - ref.origin, kTimeTolerance) << "picture " << head + n;
        }
        if (FailureCount() != failuresBefore) ADD_FAILURE() << "the run:\n" << run.output;
    });
}

// Sound that ends a few frames before the pictures, a paused seek into the
// first group of pictures again and again: each seek's flush meets the
// reading thread held up early in the stream it leaves, which then parses
// on to the file's end, past the sound's end, as the flush drops its
// frames. That stream's end of sound must not end the new one (the paused
// sound renderer would wait for it to be heard, the sound behind it would
// take the reader's buffers, and no picture would come). How soon the
// reader's end follows the sound's decides how often a stale end would
// slip past the flush: here it follows within a few frames. Each seek shows
// the frame of its time.
TEST(BFrameTiming, PausedSeeksWhileTheReaderPassesTheEndOfEarlySoundEachShowTheirFrame) {
    constexpr int kSeeks = 30;
    constexpr double kSeek = 0.3165;
    const fs::path file = bptest::Fixture("playprobe-bframes-soundend.mkv", Mkvmerge(Source(2.5, 1.8), kTwoB));
    const std::vector<std::string> md5s = FfmpegMd5(file);
    const std::vector<long long> times = playprobetest::FfprobeClockTimes(file);
    ASSERT_EQ(times.size(), md5s.size());
    ASSERT_FALSE(times.empty()) << file;
    const size_t k = FrameAt(times, times.front(), kSeek);
    ASSERT_GT(k, 0u);

    std::string commands = "pause";
    for (int n = 0; n < kSeeks; ++n) commands += " seek=" + std::to_string(kSeek);
    const ProbeRun run = Probe(file, commands);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.md5s.size(), size_t(kSeeks) + 1) << run.output;
    const int failuresBefore = FailureCount();
    EXPECT_EQ(run.md5s[0], md5s[0]) << "the paused start";
    for (size_t n = 1; n < run.md5s.size(); ++n) {
        EXPECT_EQ(run.md5s[n], md5s[k]) << "seek " << n;
        EXPECT_NEAR(run.times[n], times[k] - times.front(), kTimeTolerance) << "seek " << n;
    }
    if (FailureCount() != failuresBefore) ADD_FAILURE() << "the run:\n" << run.output;
}

// Twenty steps back from the middle of a group of pictures, across the key
// frame before it into the group before: each step must take the cached
// previous-frame list or the indexer's new one, both in the order pictures
// are shown.
TEST(BFrameTiming, TwentyStepsBackThroughGroupsWithBFrames) {
    // The pyramids of MP4 and Matroska.
    ForEachCase({1, 6}, [](const Case& c, const Reference& ref) {
        const size_t k = FrameAt(ref.times, ref.origin, c.secondSeek);
        ASSERT_GE(k, 20u);

        const ProbeRun run = Probe(ref.file, "pause seek=" + std::to_string(c.secondSeek) + " back=20");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_EQ(run.md5s.size(), 22u) << run.output;
        for (size_t n = 1; n < run.md5s.size(); ++n) {
            const size_t frame = k - (n - 1);
            EXPECT_EQ(run.md5s[n], ref.md5s[frame]) << "picture " << n << ", frame " << frame << "\n" << run.output;
        }
        EXPECT_EQ(DamagedFrames(run), 0) << "nothing is damaged";
    });
}

}  // namespace
