// Backward steps that the frame lists get wrong easily: right after a key
// frame in a Matroska recording whose sound starts well before its pictures
// (the splitter's times count from the first picture, and the indexer's lists
// must count from there too), after a seek away from the frames that the last
// steps listed, and after the last key frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProbeSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using playprobetest::FfmpegMd5;
using playprobetest::Probe;
using playprobetest::ProbeRun;

namespace {

// 3 s at 30 frames a second, a key frame every 15.
fs::path KvzRecording() {
    return bptest::KvzFixture("playprobe-kvz", "--duration 3 --gop 15 --size 640x480 \"$OUT/rec.kvz\" -- --idx --xml") /
           "rec.kvz";
}

// 2 s of pictures at 30 a second, a key frame every 15, starting 0.2 s after
// the sound (0.225 s with the encoder's sound delay: between two frames).
fs::path SoundFirstMatroska() {
    return bptest::Fixture(
        "playprobe-mkv-sound-first.mkv",
        "ffmpeg -v error -y -itsoffset 0.2 -f lavfi -i testsrc2=size=720x480:rate=30:duration=2 -f lavfi -i "
        "sine=frequency=440:duration=2.2 -ar 44100 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 -bf 0 "
        "-c:a libmp3lame -ac 2 -b:a 128k -f matroska \"$OUT.src.mkv\" && mkvmerge -q -o \"$OUT\" \"$OUT.src.mkv\" "
        "&& rm -f \"$OUT.src.mkv\"");
}

// Frame 32 lies two frames after the key frame at 30, closer to it than the
// Matroska sound's lead; then a seek on to frame 40 and a step back from it,
// and steps back from frame 49, in the Matroska recording's last group of
// pictures (after its last cue). Seeks go to the middle of a frame: Matroska
// times are whole milliseconds.
TEST(BackwardSteps, LandOnThePreviousFrameAfterAKeyFrameAndAfterASeekElsewhere) {
    struct Case {
        const char* label;
        fs::path (*recording)();
        fs::path (*pictures)(const fs::path&);  // what ffmpeg hashes
    };
    const Case cases[] = {
        {"KVZ", KvzRecording, [](const fs::path& f) { return f.parent_path() / "rec-cam1.mp4"; }},
        {"Matroska, sound first", SoundFirstMatroska, [](const fs::path& f) { return f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path file = c.recording();
        const std::vector<std::string> expected = FfmpegMd5(c.pictures(file));
        ASSERT_GE(expected.size(), 60u);

        const ProbeRun run = Probe(file, "pause seek=1.0833 back=3 step=1 seek=1.35 back=1 seek=1.65 back=2");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const size_t frames[] = {0, 32, 31, 30, 29, 30, 40, 39, 49, 48, 47};
        ASSERT_EQ(run.md5s.size(), std::size(frames)) << run.output;
        for (size_t n = 0; n < std::size(frames); ++n) {
            EXPECT_EQ(run.md5s[n], expected[frames[n]]) << "picture " << n << ", frame " << frames[n] << "\n"
                                                        << run.output;
        }
    }
}

}  // namespace
