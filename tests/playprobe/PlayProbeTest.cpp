// Recordings of every container played through playprobe, which opens them
// the way the player does: every picture once, in order and equal to
// ffmpeg's; a seek shows the frame asked for; steps land on the neighbours;
// an open that fails says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using playprobetest::DamagedFrames;
using playprobetest::FfmpegMd5;
using playprobetest::KvzSet;
using playprobetest::MatroskaSets;
using playprobetest::Probe;
using playprobetest::ProbeRun;

namespace {

// 2 s at 30 frames a second, a key frame every 15, at the size of the video
// mode the player gives the container (so no picture is scaled).
std::string TestSource(const std::string& size) {
    return "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=30:duration=2 -f lavfi -i "
           "sine=frequency=440:duration=2";
}

struct ContainerCase {
    const char* name;
    std::string recipe;
};

void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

class ContainerPlayback : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerPlayback, EveryPictureThenExactSeekAndStepsBothWays) {
    const fs::path file = bptest::Fixture(std::string("playprobe-sd.") + GetParam().name, GetParam().recipe);
    const std::vector<std::string> expected = FfmpegMd5(file);
    ASSERT_EQ(expected.size(), 60u);

    // Frame 40 lies after the key frame at 30: the pictures from 30 on are
    // decoded but only 40 is shown.
    const ProbeRun run = Probe(file, "play pause seek=1.3333334 back=1 step=1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.md5s.size(), 64u) << run.output;
    const std::vector<std::string> played(run.md5s.begin(), run.md5s.begin() + 60);
    EXPECT_EQ(played, expected);
    EXPECT_EQ(run.md5s[60], expected[0]) << "paused after the end, the graph shows the start";
    EXPECT_EQ(run.md5s[61], expected[40]) << "seek";
    EXPECT_EQ(run.md5s[62], expected[39]) << "backward step";
    EXPECT_EQ(run.md5s[63], expected[40]) << "forward step";
    EXPECT_NEAR(double(run.times[61]), 13333333.0, 10000.0);
    EXPECT_EQ(DamagedFrames(run), 0) << "nothing is damaged";
}

// The recording without its first key frame, as a camera that started
// recording inside a group of pictures leaves it: nothing can be shown before
// the key frame at 0.5 s.
std::string WithoutTheFirstKeyFrame(const std::string& recipe, const std::string& format) {
    return recipe + " && ffmpeg -v error -y -i \"$OUT\" -c copy -bsf:v \"noise=drop=eq(n\\,0)\" -f " + format +
           " \"$OUT.cut\" && mv \"$OUT.cut\" \"$OUT\"";
}

// A seek to 0.2 s, before the first key frame, while playing at 1 s: the
// recording is read from its start and the seek lands on the first key
// frame; playback goes on from there.
TEST(ContainerSeek, ASeekBeforeTheFirstKeyFrameLandsOnIt) {
    struct Case {
        const char* name;
        std::string recipe;
    };
    const std::string mkv = TestSource("720x480") + " -ar 44100 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 "
                                                    "-bf 0 -c:a libmp3lame -ac 2 -b:a 128k -f matroska \"$OUT\"";
    const std::string mp4 = TestSource("720x480") + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 -bf 0 "
                                                    "-c:a aac -b:a 64k -f mp4 \"$OUT\"";
    const Case cases[] = {
        // mkvmerge writes the cues the indexer reads.
        {"mkv",
         WithoutTheFirstKeyFrame(mkv, "matroska") + " && mkvmerge -q -o \"$OUT.cues\" \"$OUT\" && mv \"$OUT.cues\" \"$OUT\""},
        {"mp4", WithoutTheFirstKeyFrame(mp4, "mp4")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = bptest::Fixture(std::string("playprobe-no-first-key.") + c.name, c.recipe);
        const std::vector<std::string> expected = FfmpegMd5(file);
        ASSERT_EQ(expected.size(), 45u) << "the pictures from the first key frame on";

        const ProbeRun run = Probe(file, "play=1000 tryseek=0.2 play");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("seek 0.2 refused: "), std::string::npos) << run.output;
        // On a busy machine the first picture may come only after the seek.
        ASSERT_GE(run.md5s.size(), expected.size()) << run.output;
        EXPECT_EQ(std::vector<std::string>(run.md5s.end() - long(expected.size()), run.md5s.end()), expected)
            << run.output;
    }
}

// Sound that goes on for a second after the last picture, as a camera that
// stops its pictures before its sound leaves it: a seek into that second,
// at the sound's end of 2 s (the MP4's sound runs a few milliseconds past its
// movie's end, the Matroska's past the last picture's end), shows the last
// picture and the sound from there on, and playing on ends. Before, the seek
// showed nothing and waited for a picture (MP4, Matroska), or could not reach
// past the last picture at all (AVI, whose length ended there).
TEST(ContainerSeek, ASeekIntoSoundAfterTheLastPictureShowsItAndPlaysToTheEnd) {
    struct Case {
        const char* name;
        std::string recipe;
        long long soundLeft = 1000000;  // the most sound heard after the seek, 100-ns units
    };
    const std::string source = "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=1 -f lavfi -i "
                               "sine=frequency=440:duration=2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 "
                               "-bf 0 -c:a aac -ac 1 ";
    const Case cases[] = {
        {"mp4", source + "-f mp4 \"$OUT\""},
        // mkvmerge writes the cues the indexer reads.
        {"mkv", source + "-f matroska \"$OUT.src.mkv\" && mkvmerge -q -o \"$OUT\" \"$OUT.src.mkv\" && rm -f "
                         "\"$OUT.src.mkv\""},
        // A camera AVI: the sound's chunks run on after the last picture's.
        // Its end lies exactly at 2 s, where the player's seek lands four
        // frames before it.
        {"avi",
         "ffmpeg -v error -y -f lavfi -i testsrc2=size=848x480:rate=30:duration=1 -f lavfi -i "
         "sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 15 -bf 0 "
         "-c:a pcm_s16le -ac 1 -f avi \"$OUT\"",
         1500000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = bptest::Fixture(std::string("playprobe-sound-after-pictures.") + c.name, c.recipe);
        const std::vector<std::string> expected = FfmpegMd5(file);
        ASSERT_EQ(expected.size(), 30u);

        const ProbeRun run = Probe(file, "seek=2.0 play", "PLAYPROBE_SOUND=1 " + std::string(playprobetest::kEndBound));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_FALSE(run.md5s.empty()) << run.output;
        for (size_t n = 0; n < run.md5s.size(); ++n) {
            EXPECT_EQ(run.md5s[n], expected.back()) << "picture " << n << "\n" << run.output;
            EXPECT_NEAR(double(run.times[n]), 29 * 1e7 / 30, 10000.0) << "picture " << n;
        }
        EXPECT_FALSE(run.Events("playback-complete").empty()) << run.output;
        // The sound from the position asked for: its last moment, not the
        // second from the last picture on.
        std::istringstream lines(run.output);
        int heard = 0;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string kind;
            long long renderer = 0, start = -1;
            if (!(words >> kind >> renderer >> start) || kind != "sound") continue;
            ++heard;
            EXPECT_GE(start, 0) << line;
            EXPECT_LT(start, c.soundLeft) << line;
        }
        EXPECT_GT(heard, 0) << run.output;
    }
}

// The three containers' 2 s recordings with a key frame every `gop` frames
// (mkvmerge writes the cues the indexer reads).
std::string Mp4Recipe(int gop = 15) {
    return TestSource("720x480") + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g " + std::to_string(gop) +
           " -bf 0 -c:a aac -b:a 64k -f mp4 \"$OUT\"";
}
std::string AviRecipe(int gop = 15) {
    return TestSource("848x480") + " -c:v libx264 -preset ultrafast -bf 0 -g " + std::to_string(gop) +
           " -c:a pcm_s16le -ac 1 -f avi \"$OUT\"";
}
std::string MkvRecipe(int gop = 15) {
    return TestSource("720x480") + " -ar 44100 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g " +
           std::to_string(gop) +
           " -bf 0 -c:a libmp3lame -ac 2 -b:a 128k -f matroska \"$OUT.src.mkv\" && mkvmerge -q -o \"$OUT\" "
           "\"$OUT.src.mkv\" && rm -f \"$OUT.src.mkv\"";
}

INSTANTIATE_TEST_SUITE_P(Recordings, ContainerPlayback,
                         ::testing::Values(ContainerCase{"mp4", Mp4Recipe()}, ContainerCase{"avi", AviRecipe()},
                                           ContainerCase{"mkv", MkvRecipe()}),
                         [](const ::testing::TestParamInfo<ContainerCase>& info) { return std::string(info.param.name); });

// A camera AVI as writers lay out a recording past 1 GB: a first RIFF part
// whose idx1 lists its own chunks, then an AVIX part found through the
// OpenDML indexes. Before, playback ended silently after the first part,
// the duration was its length and a seek past it showed its last picture.
TEST(AviPlayback, AnOpenDmlRecordingPlaysSeeksAndStepsThroughBothParts) {
    const fs::path file = bptest::OpenDmlAvi();
    const std::vector<std::string> expected = FfmpegMd5(file);
    ASSERT_EQ(expected.size(), 90u);
    const size_t second = size_t(bptest::kOpenDmlSecondPartFrame);

    // A seek into the second part, then steps back across the parts' boundary
    // (decoded from the key frame at 30, in the first part) and forward again.
    const ProbeRun run = Probe(file, "duration play pause seek=2.5 seek=" + std::to_string((second + 1) / 30.0) +
                                         " back=2 step=1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("duration 30000000\n"), std::string::npos) << "the whole 3 s\n" << run.output;
    ASSERT_EQ(run.md5s.size(), 96u) << run.output;
    EXPECT_EQ(std::vector<std::string>(run.md5s.begin(), run.md5s.begin() + 90), expected);
    for (size_t k = 0; k < 90; ++k) EXPECT_NEAR(double(run.times[k]), k * 1e7 / 30, 1.0) << k;
    EXPECT_EQ(run.md5s[91], expected[75]) << "seek into the second part";
    EXPECT_EQ(run.md5s[92], expected[second + 1]) << "seek";
    EXPECT_EQ(run.md5s[93], expected[second]) << "backward step to the second part's first picture";
    EXPECT_EQ(run.md5s[94], expected[second - 1]) << "backward step into the first part";
    EXPECT_EQ(run.md5s[95], expected[second]) << "forward step into the second part";
    EXPECT_EQ(DamagedFrames(run), 0);
}

// A recording with a second video track, another camera's 2 s at the same
// times: "$OUT/rec.EXT", and "$OUT/played.mkv" holding the track the player
// plays (`playedTrack`, 0 or 1) alone, for ffmpeg's pictures.
struct TwoVideoTrackCase {
    const char* name;
    const char* extension;
    int playedTrack;
    std::string recipe;  // writes "$OUT/rec.EXT" from the two cameras and a sound
};

void PrintTo(const TwoVideoTrackCase& c, std::ostream* os) { *os << c.name; }

std::string TwoVideoTracks(const std::string& size, const std::string& codecs, const std::string& to) {
    return "mkdir -p \"$OUT\" && ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
           ":rate=30:duration=2 -f lavfi -i testsrc=size=" + size +
           ":rate=30:duration=2 -f lavfi -i sine=frequency=440:duration=2 -map 0:v -map 1:v -map 2:a -bf 0 -g 15 " +
           codecs + " " + to;
}

class TwoVideoTrackPlayback : public ::testing::TestWithParam<TwoVideoTrackCase> {};

// The player plays one camera: every picture is one track's, once, in order,
// and a seek and steps show that track's. Before, a Matroska recording's
// blocks of both tracks went to the one camera, each time's two pictures one
// after the other.
TEST_P(TwoVideoTrackPlayback, PlaysOneTracksPicturesAsTheCamera) {
    const TwoVideoTrackCase& c = GetParam();
    const fs::path dir = bptest::Fixture(std::string("playprobe-two-video-tracks.") + c.name,
                                         c.recipe + " && ffmpeg -v error -y -i \"$OUT/rec." + c.extension +
                                             "\" -map 0:v:" + std::to_string(c.playedTrack) +
                                             " -c copy \"$OUT/played.mkv\"");
    const std::vector<std::string> expected = FfmpegMd5(dir / "played.mkv");
    ASSERT_EQ(expected.size(), 60u);

    const ProbeRun run = Probe(dir / (std::string("rec.") + c.extension), "play pause seek=1.3333334 back=1 step=1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.md5s.size(), 64u) << run.output;
    const std::vector<std::string> played(run.md5s.begin(), run.md5s.begin() + 60);
    EXPECT_EQ(played, expected);
    EXPECT_EQ(run.md5s[61], expected[40]) << "seek";
    EXPECT_EQ(run.md5s[62], expected[39]) << "backward step";
    EXPECT_EQ(run.md5s[63], expected[40]) << "forward step";
    EXPECT_TRUE(run.Events("stream-detected").empty()) << "a second camera was reported\n" << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, TwoVideoTrackPlayback,
    ::testing::Values(
        TwoVideoTrackCase{"mkv", "mkv", 1,
                          TwoVideoTracks("720x480",
                                         "-c:v libx264 -preset veryfast -pix_fmt yuv420p -ar 44100 -c:a libmp3lame "
                                         "-ac 2 -b:a 128k",
                                         "-f matroska \"$OUT/src.mkv\"") +
                              " && mkvmerge -q -o \"$OUT/rec.mkv\" \"$OUT/src.mkv\""},
        TwoVideoTrackCase{"mp4", "mp4", 1,
                          TwoVideoTracks("720x480", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 64k",
                                         "-f mp4 \"$OUT/rec.mp4\"")},
        TwoVideoTrackCase{"avi", "avi", 0,
                          TwoVideoTracks("848x480", "-c:v libx264 -preset ultrafast -c:a pcm_s16le -ac 1",
                                         "-f avi \"$OUT/rec.avi\"")}),
    [](const ::testing::TestParamInfo<TwoVideoTrackCase>& info) { return std::string(info.param.name); });

// A recording with a key frame every second, copied as it lies from 0.1 s
// on, the pictures before the next key frame (0.9 s into the cut) included:
// what a camera leaves when it starts recording inside a group of pictures,
// or a file split from a longer one. Nothing can decode those pictures, and
// the first one that can be shown comes long after the first sound.
std::string CutInsideAGroupOfPictures(const std::string& recipe, const std::string& format) {
    std::string cut = recipe + " && ffmpeg -v error -y -i \"$OUT\" -ss 0.1 -c copy -copyinkf -f " + format +
                      " \"$OUT.cut\" && ";
    cut += format == "matroska" ? "mkvmerge -q -o \"$OUT\" \"$OUT.cut\" && rm -f \"$OUT.cut\""
                                : "mv \"$OUT.cut\" \"$OUT\"";
    return cut;
}

class CutRecordingPlayback : public ::testing::TestWithParam<ContainerCase> {};

// The pictures from the first key frame on are ffmpeg's, in order; the first
// pause completes on the first of them; a step back to it, a seek to 0 or to
// a time before it shows it; a seek after it shows the frame asked for. A
// step back from the first picture shows it again or answers that the
// recording is at its start, as at the first picture of any recording; the
// step forward after it shows the next picture, and only that one (a graph
// stopped at the start cued the first picture again, which the step took
// for its own).
TEST_P(CutRecordingPlayback, ShowsThePicturesFromTheFirstKeyFrameOnAndLandsOnThemWhenAskedForEarlierOnes) {
    const fs::path file = bptest::Fixture(std::string("playprobe-cut-gop30.") + GetParam().name, GetParam().recipe);
    const std::vector<std::string> expected = FfmpegMd5(file);
    ASSERT_EQ(expected.size(), 30u) << "the pictures from the key frame at 0.9 s on";

    const ProbeRun run =
        Probe(file, "pause play pause step=1 back=1 seek=0.5 seek=1.5 seek=0 play pause back=1 step=1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Indexes into ffmpeg's pictures: played through, then paused at the
    // start, the step, the step back, the seeks to 0.5 s, 1.5 s (frame 45 of
    // the cut, 18 of the pictures) and 0, played through again, paused at the
    // start.
    std::vector<size_t> shown;
    for (size_t i = 0; i < 30; ++i) shown.push_back(i);
    for (size_t i : {0, 1, 0, 0, 18, 0}) shown.push_back(i);
    for (size_t i = 1; i < 30; ++i) shown.push_back(i);
    shown.push_back(0);
    // The step back from the first picture: that picture again, or the answer
    // given at the start of any recording.
    const bool atTheStart = run.output.find("back=1: at the start") != std::string::npos;
    if (!atTheStart) shown.push_back(0);
    shown.push_back(1);  // the step forward
    ASSERT_EQ(run.md5s.size(), shown.size()) << run.output;
    for (size_t i = 0; i < run.md5s.size(); ++i)
        EXPECT_EQ(run.md5s[i], expected[shown[i]]) << "picture " << i << " should be ffmpeg's " << shown[i];
    // The pictures before the first key frame cannot be decoded, but they are
    // no damage: the recording merely starts inside their group.
    EXPECT_EQ(DamagedFrames(run), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, CutRecordingPlayback,
    ::testing::Values(ContainerCase{"mp4", CutInsideAGroupOfPictures(Mp4Recipe(30), "mp4")},
                      ContainerCase{"avi", CutInsideAGroupOfPictures(AviRecipe(30), "avi")},
                      ContainerCase{"mkv", CutInsideAGroupOfPictures(MkvRecipe(30), "matroska")}),
    [](const ::testing::TestParamInfo<ContainerCase>& info) { return std::string(info.param.name); });

TEST(KvzPlayback, EveryPictureAndBackwardStepsInsideTheLastGroupOfPictures) {
    const fs::path dir = playprobetest::OneCameraRecording();
    const std::vector<std::string> expected = FfmpegMd5(dir / "rec-cam1.mp4");
    ASSERT_EQ(expected.size(), 90u);

    // Frame 85 lies after the last key frame (75): the index has no entry
    // past it, and the steps back still land frame by frame.
    const ProbeRun run = Probe(dir / "rec.kvz", "play pause seek=2.8333334 back=2 step=1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.md5s.size(), 95u) << run.output;
    EXPECT_EQ(std::vector<std::string>(run.md5s.begin(), run.md5s.begin() + 90), expected);
    EXPECT_EQ(run.md5s[91], expected[85]) << "seek";
    EXPECT_EQ(run.md5s[92], expected[84]) << "first backward step";
    EXPECT_EQ(run.md5s[93], expected[83]) << "second backward step";
    EXPECT_EQ(run.md5s[94], expected[84]) << "forward step";
}

// A camera that drops every third picture: each picture before a dropped one
// lasts two frames. Pictures of 400 KB fill the splitter's reads two or so at
// a time, so many such pictures end a read; a paused seek into the second
// half of each still shows it, not the picture after it.
TEST(KvzPlayback, ASeekIntoAPictureBeforeDroppedOnesShowsThatPicture) {
    const fs::path dir = bptest::Fixture(
        "playprobe-kvz-dropped",
        "mkdir -p \"$OUT\" && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=30:duration=1 "
        "-vf \"noise=alls=40:allf=t,select='not(eq(mod(n\\,3)\\,2))'\" -vsync vfr -c:v libx264 -preset ultrafast "
        "-qp 8 -bf 0 -g 30 -pix_fmt yuv420p \"$OUT/src.mp4\" && " +
            bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) +
            " -i \"$OUT/src.mp4\" -o \"$OUT/rec.kvz\" --no-audio --idx --xml >/dev/null");
    const std::vector<std::string> expected = FfmpegMd5(dir / "src.mp4");
    ASSERT_EQ(expected.size(), 20u);
    // Source frame n (n / 30 s) is picture n - (n + 1) / 3 of the recording;
    // the last picture, 28, is left out: the recording is taken to end one
    // frame after it.
    std::string commands = "pause";
    std::vector<int> frames;
    for (int n = 1; n < 27; n += 3) {
        frames.push_back(n);
        commands += " seek=" + std::to_string(n / 30.0 + 0.05);
    }
    const ProbeRun run = Probe(dir / "rec.kvz", commands);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.md5s.size(), frames.size() + 1) << run.output;
    for (size_t i = 0; i < frames.size(); ++i) {
        const int n = frames[i];
        EXPECT_EQ(run.md5s[i + 1], expected[size_t(n - (n + 1) / 3)]) << "seek to " << n / 30.0 + 0.05 << " s";
        EXPECT_EQ(run.times[i + 1], (n * 1000000LL + 1) / 3) << "seek to " << n / 30.0 + 0.05 << " s";
    }
}

// The time of a set member's first camera-1 picture in its manifest (90 kHz).
long long FirstPictureTime(const fs::path& manifest) {
    std::istringstream lines(bptest::ReadFile(manifest));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, flags;
        long long offset = 0, id = 0, time = 0;
        if (words >> kind >> offset >> id >> flags >> time && kind == "box" && id == 1 && flags != "0x1") return time;
    }
    ADD_FAILURE() << "no picture in " << manifest;
    return 0;
}

// The set plays as one recording, in the order of its list: every picture
// once, the file change reported as each file begins, the start times the
// same when asked again; a seek three frames into the second file shows that
// frame, and steps back land on each frame before it, across the file change.
TEST(SetPlayback, InterviewRoomSetPlaysItsFilesAsOneRecordingInListOrder) {
    const fs::path kvz = KvzSet(), mkv = MatroskaSets();
    const std::vector<std::string> kvzJoined = FfmpegMd5(kvz / "rec-cam1.mp4");
    const std::vector<std::string> mkvJoined = FfmpegMd5(mkv / "src.mkv");
    ASSERT_EQ(kvzJoined.size(), 90u);
    ASSERT_EQ(mkvJoined.size(), 90u);
    const long long kvzSecond =
        (FirstPictureTime(kvz / "rec-2.kvz.manifest") - FirstPictureTime(kvz / "rec-1.kvz.manifest")) * 1000 / 9;
    ASSERT_EQ(kvzSecond, 15000000) << "the split lies at the key frame at 1.5 s";
    // Listed the other way round, the second KVZ file comes first and the
    // first one, whose clock reads earlier, counts as a full turn of the
    // 32-bit 90 kHz clock later.
    constexpr long long kClockWrap = 477218588333;
    constexpr long long kHalf = 15000000;
    struct Case {
        const char* label;
        std::vector<fs::path> files;
        const std::vector<std::string>* joined;  // ffmpeg's pictures of the whole recording
        long long secondStart;
        size_t firstFrame;  // of the joined stream, shown first
        bool seeks;         // seek and steps back on the set's clock
    };
    const Case cases[] = {
        {"KVZ in name order", {kvz / "rec-1.kvz", kvz / "rec-2.kvz"}, &kvzJoined, kHalf, 0, true},
        {"KVZ listed the other way round", {kvz / "rec-2.kvz", kvz / "rec-1.kvz"}, &kvzJoined, kClockWrap - kHalf, 45,
         false},
        {"Matroska with linked clocks", {mkv / "linked-001.mkv", mkv / "linked-002.mkv"}, &mkvJoined, kHalf, 0, true},
        // The second file follows the first instead of starting before it.
        {"Matroska with restarted clocks", {mkv / "restarted-001.mkv", mkv / "restarted-002.mkv"}, &mkvJoined, kHalf,
         0, true},
        {"Matroska listed the other way round", {mkv / "linked-002.mkv", mkv / "linked-001.mkv"}, &mkvJoined, kHalf, 45,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> order(c.joined->begin() + long(c.firstFrame), c.joined->end());
        order.insert(order.end(), c.joined->begin(), c.joined->begin() + long(c.firstFrame));
        const std::string files = c.files[0].string() + ";" + c.files[1].string();
        const ProbeRun run = Probe(files, c.seeks ? "starttimes starttimes play pause seek=1.6 back=1 back=3" : "starttimes play");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::string starts = "starttimes 0 " + std::to_string(c.secondStart) + "\n";
        const size_t at = run.output.find(starts);
        EXPECT_NE(at, std::string::npos) << run.output;
        if (c.seeks) {
            EXPECT_NE(run.output.find(starts, at + 1), std::string::npos) << "asked again\n" << run.output;
        }

        ASSERT_GE(run.md5s.size(), 90u) << run.output;
        EXPECT_EQ(std::vector<std::string>(run.md5s.begin(), run.md5s.begin() + 90), order);

        std::vector<playprobetest::ProbeEvent> changes;
        for (const playprobetest::ProbeEvent& e : run.Events("file-changed")) {
            if (e.picturesBefore < 90) changes.push_back(e);
        }
        ASSERT_EQ(changes.size(), 1u) << run.output;
        EXPECT_EQ(changes[0].wParam, 1);
        EXPECT_EQ(changes[0].lParam, c.secondStart & 0xFFFFFFFF) << "the low 32 bits of the start time";
        EXPECT_GE(changes[0].picturesBefore, 40u) << run.output;

        if (c.seeks) {
            // After the rewound picture: the seek, then one picture per frame stepped back.
            const size_t shown[] = {48, 47, 46, 45, 44};
            ASSERT_EQ(run.md5s.size(), 91u + std::size(shown)) << run.output;
            for (size_t i = 0; i < std::size(shown); ++i)
                EXPECT_EQ(run.md5s[91 + i], order[shown[i]]) << "set frame " << shown[i] << "\n" << run.output;
        }
    }
}

// A set whose second file was coded with other parameter sets (another
// encoder profile and level, as after a recorder's settings changed): its
// pictures decode with its own, played into, sought into and stepped back and
// forth across the change, where the first file's made them damage. KVZ, and
// Matroska as the camera writes it: each file its own encode, remuxed.
TEST(SetPlayback, ASetFileCodedWithOtherParameterSetsShowsItsOwnPictures) {
    const fs::path kvz = bptest::Fixture(
        "playprobe-kvz-set-other-coding",
        "mkdir -p \"$OUT\" && KVZGEN=" + bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) + " " +
            bptest::ShellQuote((bptest::SourceDir() / "tools/kvzgen/make-fixture.sh").string()) +
            " --duration 2 --gop 15 --size 640x480 \"$OUT/a.kvz\" -- --idx --xml && "
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=30:duration=2 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 -preset veryfast -profile:v baseline "
            "-bf 0 -g 15 -pix_fmt yuv420p -c:a aac -ac 2 -shortest \"$OUT/b.mp4\" && " +
            bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) +
            " -i \"$OUT/b.mp4\" -o \"$OUT/b.kvz\" --idx --xml --start-pts 270000 >/dev/null");
    const auto matroska = [](const std::string& name, const std::string& coding) {
        return "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=2 -f lavfi -i "
               "sine=frequency=440:duration=2 -ar 44100 -c:v libx264 -preset veryfast " + coding +
               " -pix_fmt yuv420p -g 15 -bf 0 -c:a libmp3lame -ac 2 -b:a 128k -f matroska \"$OUT/enc-" + name +
               "\" && mkvmerge -q -o \"$OUT/" + name + "\" \"$OUT/enc-" + name + "\"";
    };
    const fs::path mkv = bptest::Fixture("playprobe-mkv-set-other-coding",
                                         "mkdir -p \"$OUT\" && " + matroska("rec-001.mkv", "-profile:v high -level 3.1") +
                                             " && " + matroska("rec-002.mkv", "-profile:v baseline -level 3.0"));
    struct Case {
        const char* label;
        fs::path first, second;                // the set's files
        fs::path firstPictures, secondPictures;  // what ffmpeg decodes as each file's pictures
    };
    const Case cases[] = {
        {"KVZ", kvz / "a.kvz", kvz / "b.kvz", kvz / "a-cam1.mp4", kvz / "b.mp4"},
        {"Matroska", mkv / "rec-001.mkv", mkv / "rec-002.mkv", mkv / "rec-001.mkv", mkv / "rec-002.mkv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> expected = FfmpegMd5(c.firstPictures);
        const std::vector<std::string> second = FfmpegMd5(c.secondPictures);
        ASSERT_EQ(expected.size(), 60u);
        ASSERT_EQ(second.size(), 60u);
        expected.insert(expected.end(), second.begin(), second.end());

        const ProbeRun run =
            Probe(c.first.string() + ";" + c.second.string(), "play pause seek=2.6 back=3 seek=2.0 back=1 step=1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_GE(run.md5s.size(), 120u) << run.output;
        EXPECT_EQ(std::vector<std::string>(run.md5s.begin(), run.md5s.begin() + 120), expected);
        EXPECT_TRUE(run.Events("damaged-frames").empty()) << run.output;
        // After the rewound picture: the seek into the second file, three
        // steps back in it, its first picture, a step back into the first
        // file and one forward again.
        const size_t shown[] = {78, 77, 76, 75, 60, 59, 60};
        ASSERT_EQ(run.md5s.size(), 121u + std::size(shown)) << run.output;
        for (size_t i = 0; i < std::size(shown); ++i)
            EXPECT_EQ(run.md5s[121 + i], expected[shown[i]]) << "set frame " << shown[i] << "\n" << run.output;
    }
}

// A KVZ set whose second camera records in its first file only (switched off
// before the last recording), each file with its side index: the camera is
// there to switch to in the first file, and playing on past its end goes on
// with the next file's camera 1. Its end was read from the last file's tail
// alone, which has none of it, and the camera was left out of the whole set.
TEST(SetPlayback, ASecondCameraTheLastKvzFileLacksCanBeShownInTheFilesThatHoldIt) {
    const std::string make = "KVZGEN=" + bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) + " " +
                             bptest::ShellQuote((bptest::SourceDir() / "tools/kvzgen/make-fixture.sh").string()) +
                             " --duration 2 --gop 15 --size 640x480 ";
    const fs::path dir = bptest::Fixture(
        "playprobe-kvz-set-camera2-first-file",
        "mkdir -p \"$OUT/two\" \"$OUT/one\" && " + make + "--two-cameras \"$OUT/two/rec.kvz\" -- --idx --xml && " +
            make + "\"$OUT/one/rec.kvz\" -- --idx --xml --start-pts 270000 --start-date 20260101120002");
    const std::vector<std::string> camera2 = FfmpegMd5(dir / "two/rec-cam2.mp4");
    const std::vector<std::string> next = FfmpegMd5(dir / "one/rec-cam1.mp4");
    ASSERT_EQ(camera2.size(), 60u);
    ASSERT_EQ(next.size(), 60u);

    const ProbeRun run =
        Probe((dir / "two/rec.kvz").string() + ";" + (dir / "one/rec.kvz").string(), "pause seek=1.5 camera=1 play");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("refused camera=1"), std::string::npos) << run.output;
    const auto first = std::find(run.md5s.begin(), run.md5s.end(), camera2[45]);
    ASSERT_NE(first, run.md5s.end()) << "camera 2's picture at 1.5 s\n" << run.output;
    const std::vector<std::string> shown(first, run.md5s.end());
    std::vector<std::string> expected(camera2.begin() + 45, camera2.end());
    expected.insert(expected.end(), next.begin(), next.end());
    EXPECT_EQ(shown, expected) << run.output;
}

// A Matroska set whose files each restart their clock at 0, the middle one
// cut two thirds in (its last pictures and its Cues lost): the third file
// follows the length the middle one states, as ffprobe reads it, not the
// pictures left in it, which would show every later picture early.
TEST(SetPlayback, AMatroskaSetFileThatLostItsEndKeepsTheFilesAfterItAtTheirTimes) {
    const fs::path dir = bptest::Fixture(
        "playprobe-mkv-set-cut-middle",
        "mkdir -p \"$OUT\" && cd \"$OUT\" && ffmpeg -nostdin -v error -y -f lavfi -i "
        "testsrc2=size=640x360:rate=30:duration=6 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 -bf 0 "
        "-f matroska src.mkv && mkvmerge -q -o set.mkv --split duration:2s src.mkv && test -f set-003.mkv && "
        "truncate -s $(( $(stat -c %s set-002.mkv) * 2 / 3 )) set-002.mkv");
    const auto probe = [](const std::string& entries, const fs::path& file) {
        return std::stod(bptest::RunOrFail("ffprobe -v error -select_streams v:0 -show_entries " + entries +
                                           " -of csv=p=0 " + bptest::ShellQuote(file.string())));
    };
    const double first = probe("format=duration", dir / "set-001.mkv");
    const double second = probe("format=duration", dir / "set-002.mkv");
    const long long third =
        std::llround((first + second + probe("stream=start_time", dir / "set-003.mkv")) * 10'000'000.0);
    ASSERT_GT(second, 1.5) << "the cut file still states its whole length";

    const ProbeRun run = Probe((dir / "set-001.mkv").string() + ";" + (dir / "set-002.mkv").string() + ";" +
                                   (dir / "set-003.mkv").string(),
                               "starttimes play");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("starttimes 0 " + std::to_string(std::llround(first * 10'000'000.0)) + " " +
                              std::to_string(third) + "\n"),
              std::string::npos)
        << run.output;
    std::vector<playprobetest::ProbeEvent> changes = run.Events("file-changed");
    ASSERT_EQ(changes.size(), 2u) << run.output;
    EXPECT_EQ(changes[1].wParam, 2);
    ASSERT_LT(changes[1].picturesBefore, run.times.size()) << run.output;
    EXPECT_NEAR(run.times[changes[1].picturesBefore], third, 10'000) << "the third file's first picture\n"
                                                                      << run.output;
    EXPECT_EQ(run.times.size() - changes[1].picturesBefore, 60u) << "every picture of the third file\n"
                                                                 << run.output;
    EXPECT_GT(DamagedFrames(run), 0) << "the cut is told\n" << run.output;
}

// A file of a set that is missing, or there but not readable (a folder
// stands in for a file its permissions shut out, which the test's user may
// read anyway), fails the open in one line naming that file and why.
TEST(PlayProbe, ASetNamingAFileThatCannotBeReadFailsTheOpenWithOneLineNamingIt) {
    const fs::path kvz = KvzSet(), mkv = MatroskaSets();
    bptest::TempDir dir;
    fs::create_directory(dir / "shut.kvz");
    fs::create_directory(dir / "shut.mkv");
    struct Case {
        std::string set;
        std::string reason;
    };
    const Case cases[] = {
        {(kvz / "rec-1.kvz").string() + ";" + (kvz / "rec-3.kvz").string(),
         "the file " + (kvz / "rec-3.kvz").string() + " does not exist (0x80070002"},
        {(kvz / "rec-1.kvz").string() + ";" + (dir / "shut.kvz").string() + ";" + (kvz / "rec-2.kvz").string(),
         "the file " + (dir / "shut.kvz").string() + " of the set could not be opened: access is denied (0x80070005"},
        {(mkv / "linked-001.mkv").string() + ";" + (dir / "shut.mkv").string(),
         "the file " + (dir / "shut.mkv").string() + " of the set could not be opened: access is denied (0x80070005"},
    };
    for (const Case& c : cases) {
        const ProbeRun run = Probe(c.set, "play");
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.md5s.empty()) << run.output;
        EXPECT_EQ(run.output.find("playprobe: cannot open " + c.set + ": " + c.reason), 0u) << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
}

// A KVZ set whose next file starts on the recording clock before the file
// before it ends would play the two files' frames mixed: the open is refused
// naming both files and where the overlap lies. The set whose files abut
// plays (SetPlayback above), listed either way round.
TEST(PlayProbe, AKvzSetWhoseFilesOverlapInRecordingTimeIsRefusedNamingBoth) {
    const fs::path kvz = KvzSet();
    // The whole 3 s recording again, its clock 1 s after the set's start:
    // inside the first file (1.0 s to 1.467 s) and over the second one's
    // start (1.5 s).
    const fs::path inside =
        bptest::Fixture("playprobe-kvz-overlap", "mkdir -p \"$OUT\" && " +
                                                     bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) +
                                                     " -i " + bptest::ShellQuote((kvz / "rec-cam1.mp4").string()) +
                                                     " -o \"$OUT/inside.kvz\" --start-pts 180000 --idx --xml") /
        "inside.kvz";
    struct Case {
        fs::path first, second;
        std::string where;
    };
    const Case cases[] = {
        {kvz / "rec-1.kvz", inside,
         "the second starts 1.000 s after the first begins, before the first ends at 1.467 s"},
        {inside, kvz / "rec-2.kvz",
         "the second starts 0.500 s after the first begins, before the first ends at 2.967 s"},
    };
    for (const Case& c : cases) {
        const std::string set = c.first.string() + ";" + c.second.string();
        const ProbeRun run = Probe(set, "play");
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.md5s.empty()) << run.output;
        EXPECT_EQ(run.output.find("playprobe: cannot open " + set + ": the files " + c.first.string() + " and " +
                                  c.second.string() + " of the set overlap in recording time (" + c.where +
                                  "): they cannot be played as one recording; open each file on its own"),
                  0u)
            << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }

    // Each camera is compared with itself: a first file whose second camera
    // runs on a second past the next file's first picture of camera 1
    // (1.0-3.967 s and 2.0-4.967 s, then 4.0 s on) mixes nothing and plays
    // whole.
    const std::string kvzgen = bptest::ShellQuote((bptest::BinDir() / "kvzgen").string());
    const std::string clip = bptest::ShellQuote((kvz / "rec-cam1.mp4").string());
    const fs::path cameras = bptest::Fixture(
        "playprobe-kvz-cameras-apart", "mkdir -p \"$OUT\" && " + kvzgen + " -i " + clip + " --video2 " + clip +
                                           " --video2-start 1 -o \"$OUT/a.kvz\" --start-pts 90000 --idx --xml && " +
                                           kvzgen + " -i " + clip + " -o \"$OUT/b.kvz\" --start-pts 360000 --idx --xml");
    const ProbeRun apart = Probe((cameras / "a.kvz").string() + ";" + (cameras / "b.kvz").string(), "play");
    EXPECT_EQ(apart.exitCode, 0) << apart.output;
    EXPECT_EQ(apart.md5s.size(), 180u) << apart.output;
}

// A set's clock counts a time below its first picture's as a turn of the
// 32-bit clock later, so two files listed the other way round still play in
// list order. A file listed after one that it lies before on that clock
// cannot: its pictures were shown among the earlier file's under that file's
// name, while the start times put it half a day later. The open is refused
// naming the two files.
TEST(PlayProbe, AKvzSetListedOutOfRecordingOrderIsRefusedNamingTheFiles) {
    const fs::path dir = bptest::KvzFixture(
        "playprobe-kvz-set3", "--duration 3 --gop 15 --size 640x480 \"$OUT/rec.kvz\" -- --idx --xml --set 3");
    const fs::path one = dir / "rec-1.kvz", two = dir / "rec-2.kvz", three = dir / "rec-3.kvz";
    struct Case {
        std::vector<fs::path> files;
        fs::path first, second;  // the pair named
    };
    const Case cases[] = {
        {{one, three, two}, three, two},
        {{two, one, three}, one, three},
    };
    for (const Case& c : cases) {
        std::string set;
        for (const fs::path& file : c.files) set += (set.empty() ? "" : ";") + file.string();
        SCOPED_TRACE(set);
        const ProbeRun run = Probe(set, "play");
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.md5s.empty()) << run.output;
        EXPECT_EQ(run.output.find("playprobe: cannot open " + set + ": the files " + c.first.string() + " and " +
                                  c.second.string() +
                                  " of the set are listed out of recording order (the second lies before the "
                                  "first on the set's recording clock): they cannot be played as one recording in "
                                  "this order; list the files in the order they were recorded"),
                  0u)
            << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }

    // A set in recording order whose clock turns inside its second file
    // plays whole.
    const fs::path turning = bptest::KvzFixture(
        "playprobe-kvz-set3-wrap", "--duration 3 --gop 15 \"$OUT/rec.kvz\" -- --idx --xml --set 3 --wrap-at 1.2");
    const ProbeRun run = Probe((turning / "rec-1.kvz").string() + ";" + (turning / "rec-2.kvz").string() + ";" +
                                   (turning / "rec-3.kvz").string(),
                               "play");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.md5s.size(), 90u) << run.output;
}

TEST(PlayProbe, ARecordingThatCannotBeOpenedGivesOneLineAndAFailure) {
    bptest::TempDir dir;
    struct Case {
        std::string file;
        std::string reason;
    };
    bptest::WriteFile(dir / "empty.mp4", "");
    bptest::WriteFile(dir / "notes.txt", "not a recording");
    const Case cases[] = {{(dir / "missing.kvz").string(), "cannot open"},
                          {(dir / "empty.mp4").string(), "cannot open"},
                          {(dir / "notes.txt").string(), "not a .kvz, .avi, .mkv or .mp4 recording"}};
    // The reason, then only the code and the log: no system text after it.
    const std::regex openLine(R"(playprobe: cannot open [^:]+: .+ \(0x[0-9a-f]{8}; log: [^;]+\)\n)");
    for (const Case& c : cases) {
        const ProbeRun run = Probe(c.file, "");
        EXPECT_NE(run.exitCode, 0) << c.file;
        EXPECT_TRUE(run.md5s.empty()) << c.file;
        EXPECT_EQ(run.output.find("playprobe: "), 0u) << run.output;
        EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        if (c.reason == std::string("cannot open")) {
            EXPECT_TRUE(std::regex_match(run.output, openLine)) << run.output;
        }
    }
}

// The open of `file` fails, shows no picture, and its one line names the
// file and then `why`.
static void ExpectOpenRefused(const fs::path& file, const std::string& why) {
    const ProbeRun run = Probe(file, "");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.md5s.empty()) << run.output;
    EXPECT_EQ(run.output.find("playprobe: cannot open " + file.string() + ": " + why), 0u) << run.output;
}

// A camera AVI whose video is MPEG-4 Part 2: at a size of the H.264 cameras
// the open is refused naming the file and that coding, not as a container
// that could not be read; at RurOv 2's size the decoders take it as it is.
TEST(PlayProbe, AnAviOfAVideoCodingThePlayerCannotShowIsRefusedNamingIt) {
    const auto mpeg4Avi = [](const std::string& size) {
        return bptest::Fixture("playprobe-mpeg4-" + size + ".avi",
                               "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
                                   ":rate=30:duration=0.5 -c:v mpeg4 -f avi \"$OUT\"");
    };
    ExpectOpenRefused(mpeg4Avi("848x480"),
                      "its video is MPEG-4 Part 2 (fourcc \"FMP4\"), which this player cannot show: it plays AVI "
                      "recordings of 848x480 pictures only with H.264 video (0x80040265; log: ");

    const ProbeRun shown = Probe(mpeg4Avi("640x480"), "");
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_EQ(shown.md5s.size(), 15u) << shown.output;
}

// An MP4 recording whose movie box reads whole but holds no H.264 video (a
// video track of another coding, or sound only) is refused saying so, as a
// Matroska one is: before, it was called a damaged container, and the
// reviewer was told the evidence was broken.
TEST(PlayProbe, AnMp4WithoutH264VideoIsRefusedNamingWhatItHolds) {
    const struct {
        const char* name;
        const char* streams;
        const char* why;
    } cases[] = {
        {"mpeg4", "-f lavfi -i testsrc2=size=720x480:rate=30:duration=1 -c:v mpeg4 -q:v 2",
         "its video is MPEG-4 Part 2 (sample entry mp4v), an unsupported codec: only H.264 video can be played"},
        {"sound-only", "-f lavfi -i sine=duration=20 -c:a aac -b:a 128k",
         "it has no playable H.264 video track (no video track at all)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = bptest::Fixture(std::string("playprobe-mp4-") + c.name + ".mp4",
                                              std::string("ffmpeg -v error -y ") + c.streams + " -f mp4 \"$OUT\"");
        ExpectOpenRefused(file, std::string(c.why) + " (0x");
    }
}

// Only KVZ and Matroska files are joined into one recording. A set of whole
// MP4 files failed as "the MP4 container could not be read", one of camera
// AVIs as "an internal fault of the player": the reviewer was told the
// evidence or the player was broken. The open is refused saying what the
// player does not do and what to do instead.
TEST(PlayProbe, ASetOfFilesOfAKindThePlayerDoesNotJoinIsRefusedSayingSo) {
    const fs::path mp4 = bptest::Fixture("playprobe-mp4-set-parts",
                                         "mkdir -p \"$OUT\" && for i in 1 2; do ffmpeg -v error -y -f lavfi -i "
                                         "testsrc2=size=720x480:rate=30:duration=0.5 -c:v libx264 -preset ultrafast "
                                         "-bf 0 -pix_fmt yuv420p -f mp4 \"$OUT/part$i.mp4\" || exit 1; done");
    const fs::path avi = bptest::Fixture("playprobe-h264-848x480-1s.avi",
                                         "ffmpeg -v error -y -f lavfi -i testsrc2=size=848x480:rate=30:duration=1 "
                                         "-c:v libx264 -preset ultrafast -bf 0 -pix_fmt yuv420p -f avi \"$OUT\"");
    const struct {
        std::string set;
        const char* kind;
    } cases[] = {
        {(mp4 / "part1.mp4").string() + ";" + (mp4 / "part2.mp4").string(), "MP4"},
        {avi.string() + ";" + avi.string(), "AVI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        ExpectOpenRefused(c.set, std::string("it is a set of ") + c.kind +
                                     " files, and the player plays a set of files as one recording only for KVZ "
                                     "and Matroska recordings: open each file on its own (0x80070032; log: ");
    }
}

// An H.264 camera AVI of a size no camera records (854x480, where the SD
// cameras record 848x480) is refused naming the size, not as a container
// that could not be read.
TEST(PlayProbe, AnAviOfASizeNoCameraRecordsIsRefusedNamingTheSize) {
    const fs::path file = bptest::Fixture("playprobe-h264-854x480.avi",
                                          "ffmpeg -v error -y -f lavfi -i testsrc2=size=854x480:rate=30:duration=0.5 "
                                          "-c:v libx264 -preset ultrafast -bf 0 -pix_fmt yuv420p -f avi \"$OUT\"");
    ExpectOpenRefused(file, "its picture size is 854x480, and AVI recordings are played only at 640x480, 848x480, "
                            "1280x720 or 1920x1080 (0x80040265; log: ");
}

namespace {

// The chunks of a movi list, in file order: code, header position, size.
struct MoviListChunk {
    std::string id;
    std::size_t at;
    std::size_t size;
};
std::vector<MoviListChunk> MoviListChunks(const std::string& bytes) {
    const auto le32 = [&](std::size_t at) {
        return std::size_t(std::uint8_t(bytes[at])) | std::size_t(std::uint8_t(bytes[at + 1])) << 8 |
               std::size_t(std::uint8_t(bytes[at + 2])) << 16 | std::size_t(std::uint8_t(bytes[at + 3])) << 24;
    };
    std::vector<MoviListChunk> chunks;
    const std::size_t movi = bytes.find("movi");
    if (movi == std::string::npos || movi < 8) return chunks;
    const std::size_t end = std::min(bytes.size(), movi + le32(movi - 4));
    for (std::size_t at = movi + 4; at + 8 <= end;) {
        chunks.push_back({bytes.substr(at, 4), at, le32(at + 4)});
        at += 8 + chunks.back().size + (chunks.back().size & 1);
    }
    return chunks;
}

}  // namespace

// A camera AVI cut inside the first picture of its movi list (the camera
// lost power, the copy stopped) has no idx1 and no whole picture to play by:
// the open is refused saying how it ends and that its movi list, read in
// place of the index, holds none, not as a container that could not be read.
// Cut later, it plays (AviPlayback below).
TEST(PlayProbe, AnAviCutBeforeItsFirstWholePictureIsRefusedSayingWhereItEnds) {
    const fs::path whole = bptest::Fixture("playprobe-h264-848x480-1s.avi",
                                           "ffmpeg -v error -y -f lavfi -i testsrc2=size=848x480:rate=30:duration=1 "
                                           "-c:v libx264 -preset ultrafast -bf 0 -pix_fmt yuv420p -f avi \"$OUT\"");
    const std::string bytes = bptest::ReadFile(whole);
    const std::vector<MoviListChunk> chunks = MoviListChunks(bytes);
    ASSERT_FALSE(chunks.empty());
    ASSERT_EQ(chunks[0].id, "00dc");
    const std::size_t cutAt = chunks[0].at + 8 + chunks[0].size - 1;  // one byte short
    bptest::TempDir dir;
    const fs::path file = dir / "cut.avi";
    bptest::WriteFile(file, bytes.substr(0, cutAt));
    const std::uint32_t announced = (std::uint32_t(std::uint8_t(bytes[4])) | std::uint32_t(std::uint8_t(bytes[5])) << 8 |
                                     std::uint32_t(std::uint8_t(bytes[6])) << 16 |
                                     std::uint32_t(std::uint8_t(bytes[7])) << 24) + 8;
    ExpectOpenRefused(file, "it ends early, at byte " + std::to_string(cutAt) + " of the " +
                                std::to_string(announced) +
                                " bytes its RIFF header announces (a recording or copy that stopped before its end), "
                                "so the index (idx1) written at its end is missing; its media list (movi), read in its "
                                "place, holds no whole picture before the cut: only a whole copy of it plays (0x80040207; "
                                "log: ");
}

namespace {

// The media times of the beeps heard after "seek=SECONDS", one per beep
// (a stretch queued again after the seek's pause hears its beep again).
std::vector<double> BeepsHeardAfterSeek(const ProbeRun& run, double seek) {
    std::vector<double> beeps;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        int renderer = 0;
        long long start = 0, frames = 0, rate = 0;
        if (!(words >> kind >> renderer >> start >> frames >> rate) || kind != "sound" || rate <= 0) continue;
        for (std::string word; words >> word;) {
            if (word.rfind("beep=", 0) != 0) continue;
            const double at = seek + double(start) / 1e7 + double(std::atoll(word.c_str() + 5)) / double(rate);
            if (beeps.empty() || at - beeps.back() > 0.1) beeps.push_back(at);
        }
    }
    return beeps;
}

}  // namespace

// A camera AVI cut before its end (the camera lost power, the copy stopped)
// plays every picture and its sound the cut leaves whole, and the cut is
// told once it has played to the end (the damaged-frame count, as for any
// file cut short). Cut inside its idx1 (written last, after every picture
// and its sound), the pictures and chunks the index no longer lists are read
// from its movi list; cut inside its movi list, before any idx1, every chunk
// is, up to the one the cut runs through. A seek lands on its picture with
// the sound in step, as in the whole recording: each sound chunk is timed by
// the samples before it. Before, the open of either was refused; and the
// sound after a seek was heard early even in the whole recording (some
// 50 ms 2 s in), each chunk timed by an even share of the sound.
TEST(AviPlayback, AnAviCutShortPlaysEveryWholePictureWithItsSoundInStep) {
    // A 50 ms beep half a second into each second.
    const fs::path whole = bptest::Fixture(
        "playprobe-avi-beeps-8khz.avi",
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30:duration=3 -f lavfi -i "
        "\"aevalsrc=0.8*sin(2*PI*1000*t)*lt(mod(t+0.5\\,1)\\,0.05):s=8000:d=3\" -c:v libx264 -preset ultrafast "
        "-bf 0 -g 15 -pix_fmt yuv420p -c:a pcm_s16le -ac 1 -f avi \"$OUT\"");
    const std::vector<std::string> expected = FfmpegMd5(whole);
    ASSERT_EQ(expected.size(), 90u);
    const std::string bytes = bptest::ReadFile(whole);
    const std::size_t idx1 = bytes.rfind("idx1");
    ASSERT_NE(idx1, std::string::npos);
    const std::size_t entryBytes = (bytes.size() - idx1 - 8) / 16 * 16;
    // Where the movi list is cut: halfway into picture 60 (2 s in), and
    // halfway into the sound chunk that holds 2.2 s (8 kHz, 16-bit).
    const std::vector<MoviListChunk> chunks = MoviListChunks(bytes);
    std::size_t insidePicture = 0, insideSound = 0, picturesBeforeSound = 0;
    for (std::size_t n = 0, pictures = 0, sound = 0; n < chunks.size(); ++n) {
        const MoviListChunk& c = chunks[n];
        if (c.id == "00dc" && pictures++ == 60) insidePicture = c.at + 8 + c.size / 2;
        if (c.id == "01wb" && insideSound == 0 && (sound += c.size) > 2 * 8000 * 2.2) {
            insideSound = c.at + 8 + c.size / 2;
            picturesBeforeSound = pictures;
        }
    }
    ASSERT_GT(insidePicture, 0u);
    ASSERT_GT(insideSound, 0u);
    ASSERT_LT(picturesBeforeSound, 90u);
    bptest::TempDir dir;
    const struct {
        const char* name;
        std::size_t size;      // bytes kept
        std::size_t pictures;  // whole
        bool playFromTheStart;
        std::vector<double> beeps;  // heard after the seek
    } cases[] = {
        {"whole", bytes.size(), 90, false, {1.5, 2.5}},
        {"cut 30 % into its index, inside an entry", idx1 + 8 + entryBytes * 3 / 10 / 16 * 16 + 9, 90, true, {1.5, 2.5}},
        {"cut before its first index entry", idx1 + 8 + 3, 90, false, {1.5, 2.5}},
        {"cut inside a picture of its movi list, no index", insidePicture, 60, true, {1.5}},
        {"cut inside a sound chunk of its movi list, no index", insideSound, picturesBeforeSound, false, {1.5}},
    };
    constexpr double kSeek = 1.2;
    constexpr std::size_t kSeekPicture = 36;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool cut = c.size < bytes.size();
        fs::path file = whole;
        if (cut) {
            file = dir / (std::to_string(c.size) + ".avi");
            bptest::WriteFile(file, bytes.substr(0, c.size));
        }
        const std::vector<std::string> pictures(expected.begin(), expected.begin() + long(c.pictures));
        if (c.playFromTheStart) {
            const ProbeRun run = Probe(file, "play");
            ASSERT_EQ(run.exitCode, 0) << run.output;
            EXPECT_EQ(run.md5s, pictures);
            EXPECT_EQ(DamagedFrames(run), 1) << run.output;
        }
        const ProbeRun run = Probe(file, "seek=" + std::to_string(kSeek) + " play", "PLAYPROBE_SYNC=1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::size_t after = c.pictures - kSeekPicture;
        ASSERT_GE(run.md5s.size(), after) << run.output;
        EXPECT_EQ(std::vector<std::string>(run.md5s.end() - long(after), run.md5s.end()),
                  std::vector<std::string>(pictures.begin() + long(kSeekPicture), pictures.end()));
        EXPECT_EQ(DamagedFrames(run), cut ? 1 : 0) << run.output;
        const std::vector<double> beeps = BeepsHeardAfterSeek(run, kSeek);
        ASSERT_EQ(beeps.size(), c.beeps.size()) << run.output;
        for (std::size_t n = 0; n < beeps.size(); ++n) EXPECT_NEAR(beeps[n], c.beeps[n], 0.002) << run.output;
    }
}

// Five pictures a camera dropped, written as empty chunks that keep their
// place on the clock: every picture after them is shown at ffprobe's time,
// whole or cut before its index, and a seek into the gap and steps back
// over it land on the pictures around it. Before, each picture after the
// gap was shown five frames early and the recording ended short.
TEST(AviPlayback, PicturesAfterDroppedOnesKeepTheirTimes) {
    const fs::path whole = bptest::Fixture(
        "playprobe-avi-dropped-40-44.avi",
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30:duration=2 -vf \"select='not(between(n,40,44))'\" "
        "-fps_mode passthrough -c:v libx264 -preset ultrafast -bf 0 -g 15 -pix_fmt yuv420p -f avi \"$OUT\"");
    const std::vector<std::string> expected = FfmpegMd5(whole);
    const std::vector<long long> times = playprobetest::FfprobeTimes(whole);
    ASSERT_EQ(expected.size(), 55u);
    ASSERT_EQ(times.size(), 55u);
    ASSERT_EQ(times[40], 15'000'000) << "ffprobe: the picture after the gap at 1.5 s";
    const std::string bytes = bptest::ReadFile(whole);
    bptest::TempDir dir;
    const fs::path cut = dir / "cut.avi";
    bptest::WriteFile(cut, bytes.substr(0, bytes.rfind("idx1")));
    for (const fs::path& file : {whole, cut}) {
        SCOPED_TRACE(file.filename().string());
        const ProbeRun run = Probe(file, "play seek=1.4 step=1 back=1 back=1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_GE(run.md5s.size(), 59u) << run.output;
        for (std::size_t n = 0; n < 55; ++n) {
            EXPECT_EQ(run.md5s[n], expected[n]) << "picture " << n;
            EXPECT_NEAR(double(run.times[n]), double(times[n]), 1.0) << "picture " << n;
        }
        // At 1.4 s the picture of 1.3 s is on the screen; the step goes over the gap.
        const std::size_t shown[] = {39, 40, 39, 38};
        const std::size_t last = run.md5s.size() - 4;
        for (std::size_t n = 0; n < 4; ++n) EXPECT_EQ(run.md5s[last + n], expected[shown[n]]) << "after the play, " << n;
    }
}

// A camera AVI whose sound stream header gives a rate its PCM format
// contradicts (damaged) plays its sound at the format's rate, as the intact
// file does, and says the header is damaged. Taken as it stood, 2 s of sound
// at 1 a second was left out (its end lay beyond the index's times), and at
// half its rate it ran on 2 s past the pictures.
TEST(AviPlayback, ASoundRateItsFormatContradictsIsTakenFromTheFormatAndTold) {
    const fs::path source = bptest::Fixture(
        "playprobe-avi-2s-pcm.avi",
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=848x480:rate=30:duration=2 -f lavfi -i "
        "sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -bf 0 -g 15 -pix_fmt yuv420p -c:a pcm_s16le "
        "-ac 1 -f avi \"$OUT\"");
    const auto probeLines = [](const ProbeRun& run, const std::string& prefix) {
        std::vector<std::string> found;
        std::istringstream lines(run.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
        }
        return found;
    };
    const ProbeRun intact = Probe(source, "duration play", "PLAYPROBE_SOUND=1");
    ASSERT_EQ(intact.exitCode, 0) << intact.output;
    const std::vector<std::string> sound = probeLines(intact, "sound ");
    ASSERT_FALSE(sound.empty()) << intact.output;
    ASSERT_TRUE(probeLines(intact, "sound-left-out ").empty()) << intact.output;

    struct Case {
        const char* name;
        std::size_t offset;  // into the stream header: dwScale 20, dwRate 24
        std::uint32_t value;
        const char* told;
    };
    const Case cases[] = {
        {"1 a second", 24, 1, "1/1"},
        {"half the rate", 24, 22050, "22050/1"},
        {"no scale", 20, 0, "44100/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = bptest::ReadFile(source);
        const std::size_t auds = bytes.find("auds");
        ASSERT_NE(auds, std::string::npos);
        for (int i = 0; i < 4; ++i) bytes[auds + c.offset + i] = char((c.value >> (8 * i)) & 0xFF);
        bptest::TempDir dir;
        const fs::path file = dir / "damaged-sound-header.avi";
        bptest::WriteFile(file, bytes);

        const ProbeRun run = Probe(file, "duration play", "PLAYPROBE_SOUND=1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.md5s, FfmpegMd5(source));
        EXPECT_EQ(probeLines(run, "duration "), probeLines(intact, "duration "));
        EXPECT_EQ(probeLines(run, "sound "), sound);
        EXPECT_EQ(probeLines(run, "sound-left-out "),
                  std::vector<std::string>{std::string("The recording's sound stream header gives a rate of ") + c.told +
                                           " samples a second, its sound format 44100: the header is damaged, and "
                                           "the sound is played at 44100 samples a second."})
            << run.output;
    }
}

// A camera AVI with B-frames and sound whose index is missing or damaged
// plays every picture at its time, as the whole recording does. With no
// index and its movi list ending the file, the last chunk in the file
// (sound) came in the read list before the last picture: reading it ended
// the stream, so the second-to-last picture was lost and the last shown a
// frame early. The cut is told as for any file cut short. A recording with
// an empty index, or another chunk in its place, was refused as a container
// that could not be read: it plays by its movi list. Index entries
// overwritten with other bytes sent playback past the end of the file,
// which ended it there as if the recording did: the chunks are found by
// walking the movi list instead, and a chunk header damaged as well loses
// only its chunk (sound here), told as damage.
TEST(AviPlayback, AnAviWithItsIndexMissingOrDamagedPlaysEveryPictureAtItsTime) {
    const fs::path whole = bptest::Fixture(
        "playprobe-avi-bframes-sound.avi",
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30:duration=2 -f lavfi -i sine=f=1000:r=8000:d=2 "
        "-c:v libx264 -preset ultrafast -bf 2 -g 15 -pix_fmt yuv420p -c:a pcm_s16le -ac 1 -f avi \"$OUT\"");
    const std::vector<std::string> expected = FfmpegMd5(whole);
    ASSERT_EQ(expected.size(), 60u);
    // ffprobe gives the last B-frame pictures of an AVI no time: each picture
    // is shown a frame after the one before it.
    const auto time = [](std::size_t n) { return std::llround(double(n) * 1e7 / 30); };
    const std::string bytes = bptest::ReadFile(whole);
    const std::size_t idx1 = bytes.rfind("idx1");
    ASSERT_NE(idx1, std::string::npos);
    const std::vector<MoviListChunk> chunks = MoviListChunks(bytes);
    ASSERT_FALSE(chunks.empty());
    ASSERT_EQ(chunks.back().at + 8 + chunks.back().size + (chunks.back().size & 1), idx1);
    ASSERT_EQ(chunks.back().id, "01wb") << "the movi list ends on sound";
    // 20 entries from the middle of the index overwritten with other bytes.
    std::string overwritten = bytes;
    const std::size_t entries = (bytes.size() - idx1 - 8) / 16;
    ASSERT_GT(entries, 40u);
    for (std::size_t k = 0, at = idx1 + 8 + (entries / 2 - 10) * 16; k < 20 * 16; ++k)
        overwritten[at + k] = char((k * 197 + 91) % 251);
    // And the header of a sound chunk before them.
    std::string soundHeader = overwritten;
    const auto sound = std::find_if(chunks.begin() + 10, chunks.end(), [](const MoviListChunk& c) { return c.id == "01wb"; });
    ASSERT_NE(sound, chunks.end());
    soundHeader.replace(sound->at, 8, std::string(8, '\xff'));
    // The movi list followed by `after`, with a RIFF header that announces it.
    const auto followedBy = [&](const std::string& after) {
        std::string file = bytes.substr(0, idx1) + after;
        const std::uint32_t riff = std::uint32_t(file.size() - 8);
        for (int k = 0; k < 4; ++k) file[std::size_t(4 + k)] = char(riff >> (8 * k));
        return file;
    };
    const struct {
        const char* name;
        std::string bytes;
        long long damaged;
    } cases[] = {
        {"an empty index", followedBy(std::string("idx1\0\0\0\0", 8)), 0},
        {"another chunk in the index's place", followedBy(std::string("JUNK\x10\0\0\0", 8) + std::string(16, '\0')), 0},
        // Its RIFF header still announces the index: the file ends early, told once played.
        {"another chunk in the index's place, the file ending early",
         bytes.substr(0, idx1) + std::string("JUNK\x10\0\0\0", 8) + std::string(16, '\0'), 1},
        {"no index, its movi list ending the file", bytes.substr(0, idx1), 1},
        {"20 index entries overwritten", overwritten, 0},
        {"20 index entries and a sound chunk's header overwritten", soundHeader, 1},
    };
    bptest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "damaged.avi";
        bptest::WriteFile(file, c.bytes);
        const ProbeRun run = Probe(file, "play");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_EQ(run.md5s.size(), expected.size()) << run.output;
        for (std::size_t n = 0; n < expected.size(); ++n) {
            EXPECT_EQ(run.md5s[n], expected[n]) << "picture " << n;
            EXPECT_NEAR(double(run.times[n]), double(time(n)), 1.0) << "picture " << n;
        }
        EXPECT_EQ(DamagedFrames(run), c.damaged) << run.output;
    }
}

// --help is no recording's name: the usage text names every command, and
// nothing is opened.
TEST(PlayProbe, HelpListsEveryCommand) {
    const bptest::CommandResult help =
        bptest::Run(bptest::ShellQuote((bptest::BinDir() / "playprobe").string()) + " --help 2>&1");
    EXPECT_EQ(help.exitCode, 0) << help.output;
    EXPECT_EQ(help.output.find("usage: playprobe"), 0u) << help.output;
    for (const char* command : {"play", "play=MS", "pause", "pauseshown", "pausenext", "seek=", "tryseek=", "graphseek=", "step=", "back=",
                                "camera=", "pip=", "pipmode", "metadata", "wait=", "index", "indexed", "signal=",
                                "available", "starttimes", "volume=", "stepcache"}) {
        EXPECT_NE(help.output.find(std::string("  ") + command), std::string::npos) << command << "\n" << help.output;
    }
    EXPECT_NE(help.output.find("playprobe --timing NAME"), std::string::npos) << help.output;
}

}  // namespace
