// Backward steps that the frame lists get wrong easily: right after a key
// frame in a Matroska recording, alone or as a set, whose sound starts well
// before its pictures (the splitter's times count from the first picture, and
// the indexer's lists must count from there too), or whose key frames lie at
// millisecond times that are no whole 90 kHz tick as a double (the MP3
// encoder's delay moves the pictures 25 ms), or whose first picture lies at
// such a time, after a seek away from the frames that the last steps listed,
// and after the last key frame. Each picture is ffmpeg's at ffprobe's time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ProbeSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using playprobetest::FfmpegMd5;
using playprobetest::FfprobeTimes;
using playprobetest::OneCameraRecording;
using playprobetest::Probe;
using playprobetest::ProbeRun;

namespace {

// src.mkv: 2 s of pictures at 30 a second, a key frame every 15, starting
// 0.2 s after the sound (0.225 s with the encoder's sound delay: between two
// frames); set-001.mkv and set-002.mkv: the same split at the key frame at
// frame 30, with linked clocks, as an interview-room set.
fs::path SoundFirstMatroska() {
    return bptest::Fixture(
        "playprobe-mkv-sound-first",
        "mkdir -p \"$OUT\" && cd \"$OUT\" && ffmpeg -v error -y -itsoffset 0.2 -f lavfi -i "
        "testsrc2=size=720x480:rate=30:duration=2 -f lavfi -i sine=frequency=440:duration=2.2 -ar 44100 -c:v libx264 "
        "-preset veryfast -pix_fmt yuv420p -g 15 -bf 0 -c:a libmp3lame -ac 2 -b:a 128k -f matroska raw.mkv && "
        "mkvmerge -q -o src.mkv raw.mkv && mkvmerge -q -o set.mkv --split timestamps:1.2s --link raw.mkv && "
        "rm raw.mkv && test -f set-002.mkv");
}

// 2 s of pictures at 30 a second, a key frame every 15, `lead` seconds after
// MP3 sound as ffmpeg writes it: the encoder's delay moves the pictures 25 ms
// more. Without a lead the key frame at frame 30 lies at 1.025 s; with a lead
// of 1 s the first picture does (1.02499999... as a double).
fs::path Mp3Matroska(const std::string& name, const std::string& lead) {
    return bptest::Fixture(name, "ffmpeg -v error -y -itsoffset " + lead +
                                     " -f lavfi -i testsrc2=size=720x480:rate=30:duration=2 -f lavfi -i "
                                     "sine=frequency=440:duration=3 -ar 44100 -c:v libx264 -preset veryfast -pix_fmt "
                                     "yuv420p -g 15 -bf 0 -c:a libmp3lame -ac 2 -b:a 128k -f matroska \"$OUT.raw.mkv\" "
                                     "&& mkvmerge -q -o \"$OUT\" \"$OUT.raw.mkv\" && rm -f \"$OUT.raw.mkv\"");
}

struct Recording {
    fs::path name;      // as playprobe opens it
    fs::path pictures;  // what ffmpeg hashes
};

// Frame 32 lies two frames after the key frame at 30, closer to it than the
// Matroska sound's lead (and in the set, two frames into the second file);
// then a seek on to frame 40 and a step back from it, and steps back from
// frame 49, in the last group of pictures (after the last cue). Seeks go to
// the middle of a frame: Matroska times are whole milliseconds.
TEST(BackwardSteps, LandOnThePreviousFrameAfterAKeyFrameAndAfterASeekElsewhere) {
    struct Case {
        const char* label;
        Recording (*recording)();
    };
    const Case cases[] = {
        {"KVZ", [] { return Recording{OneCameraRecording() / "rec.kvz", OneCameraRecording() / "rec-cam1.mp4"}; }},
        {"Matroska, sound first",
         [] { return Recording{SoundFirstMatroska() / "src.mkv", SoundFirstMatroska() / "src.mkv"}; }},
        {"Matroska set, sound first",
         [] {
             const fs::path dir = SoundFirstMatroska();
             return Recording{(dir / "set-001.mkv").string() + ";" + (dir / "set-002.mkv").string(), dir / "src.mkv"};
         }},
        {"Matroska, MP3 sound",
         [] {
             const fs::path file = Mp3Matroska("playprobe-mp3.mkv", "0");
             return Recording{file, file};
         }},
        {"Matroska, MP3 sound 1 s ahead",
         [] {
             const fs::path file = Mp3Matroska("playprobe-mp3-late.mkv", "1");
             return Recording{file, file};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Recording recording = c.recording();
        const std::vector<std::string> expected = FfmpegMd5(recording.pictures);
        const std::vector<long long> times = FfprobeTimes(recording.pictures);
        ASSERT_GE(expected.size(), 60u);
        ASSERT_EQ(times.size(), expected.size());

        const ProbeRun run = Probe(recording.name, "pause seek=1.0833 back=3 step=1 seek=1.35 back=1 seek=1.65 back=2");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const size_t frames[] = {0, 32, 31, 30, 29, 30, 40, 39, 49, 48, 47};
        ASSERT_EQ(run.md5s.size(), std::size(frames)) << run.output;
        for (size_t n = 0; n < std::size(frames); ++n) {
            EXPECT_EQ(run.md5s[n], expected[frames[n]]) << "picture " << n << ", frame " << frames[n] << "\n"
                                                        << run.output;
            EXPECT_EQ(run.times[n], times[frames[n]]) << "picture " << n << ", frame " << frames[n];
        }
    }
}

// A KVZ recording's picture times count from its first 90 kHz time; a step
// asks for the picture's time and must be shown that very picture, whatever
// the first time's remainder in ninths of 100 ns (a time rounded apart from
// its origin can land 100 ns past the step's) and past a clock wrap. From
// frame 20 back over the key frame at 15 to frame 8, then forward to 18.
TEST(BackwardSteps, VisitEveryKvzPictureWhateverTheFirstTime) {
    // The clock wraps at frame 9 of the last: past it the recordings' own
    // convention (adding 2^32 - 1) puts every picture one tick earlier than
    // in the source clip.
    struct Case {
        const char* options;
        size_t wrapFrame;
    };
    constexpr size_t kNoWrap = 1000;
    const Case cases[] = {{"--start-pts 90000", kNoWrap}, {"--start-pts 90001", kNoWrap},
                          {"--start-pts 90002", kNoWrap}, {"--start-pts 90003", kNoWrap},
                          {"--start-pts 90004", kNoWrap}, {"--start-pts 90005", kNoWrap},
                          {"--start-pts 90006", kNoWrap}, {"--start-pts 90007", kNoWrap},
                          {"--start-pts 90008", kNoWrap}, {"--wrap-at 0.3", 9}};
    std::vector<size_t> frames{20};
    for (size_t f = 19; f >= 8; --f) frames.push_back(f);
    for (size_t f = 9; f <= 18; ++f) frames.push_back(f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::string name = std::string("playprobe-kvz-start-") + c.options;
        for (char& ch : name)
            if (ch == ' ' || ch == '.') ch = '-';
        const fs::path dir = bptest::KvzFixture(
            name, "--duration 1.5 --gop 15 --size 640x480 --no-audio \"$OUT/rec.kvz\" -- --idx " + std::string(c.options));
        const std::vector<std::string> expected = FfmpegMd5(dir / "rec-cam1.mp4");
        const std::vector<long long> times = FfprobeTimes(dir / "rec-cam1.mp4");
        ASSERT_GE(expected.size(), 21u);
        ASSERT_EQ(times.size(), expected.size());

        const ProbeRun run = Probe(dir / "rec.kvz", "pause seek=0.6833 back=12 step=10");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_EQ(run.md5s.size(), frames.size() + 1) << run.output;
        for (size_t n = 0; n < frames.size(); ++n) {
            const size_t f = frames[n];
            const long long time = f < c.wrapFrame ? times[f] : std::llround((3000.0 * double(f) - 1.0) * 1000.0 / 9.0);
            EXPECT_EQ(run.md5s[n + 1], expected[f]) << "picture " << n + 1 << ", frame " << f;
            EXPECT_EQ(run.times[n + 1], time) << "picture " << n + 1 << ", frame " << f;
        }
    }
}

}  // namespace
