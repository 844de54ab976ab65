// Paused seeks where a microphone has no sound: a pause completes only once
// every audio renderer has sound (or word of none) for the new position, so
// a seek there must not leave the player waiting for sound that never comes
// (the picture shown, then every later command refused after its wait).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "ProbeSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using playprobetest::Probe;
using playprobetest::ProbeRun;

namespace {

constexpr long long kSecond = 10000000;
constexpr long long kTolerance = 300000;  // 30 ms: Matroska's millisecond times and AAC's priming

// 4 s of pictures (720x480, 30 a second, a key frame every 15) and 2 s of
// sound whose frames from the 25th on (0.5 s) come 2 s later: the sound
// drops out from 0.5 s to 2.5 s, as a microphone out of range does.
std::string GapMatroska() {
    return "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=4 -f lavfi -i "
           "sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 15 -bf 0 -c:a aac -ac 2 "
           "-ar 48000 -f matroska \"$OUT.src\" && mkvextract \"$OUT.src\" timestamps_v2 1:\"$OUT.t\" >/dev/null && "
           "awk 'NR == 1 { print; next } { print (NR - 2 >= 24 ? $1 + 2000 : $1) }' \"$OUT.t\" > \"$OUT.g\" && "
           "mkvmerge -q -o \"$OUT\" --timestamps 1:\"$OUT.g\" \"$OUT.src\"; rc=$?; rm -f \"$OUT.src\" \"$OUT.t\" "
           "\"$OUT.g\"; [ $rc -le 1 ]";
}

std::string Kvzgen() { return bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()); }

// The stream time of the first "sound" line after the last picture shown
// at `shown`: where the renderer was told to play the sound after the gap.
long long FirstSoundAfterPicture(const ProbeRun& run, long long shown) {
    std::istringstream lines(run.output);
    long long first = -1;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        long long a = 0, b = 0;
        if (!(words >> kind >> a)) continue;
        if (kind == "picture" && a == shown) first = -2;
        if (kind == "sound" && first == -2 && (words >> b)) first = b;
    }
    return first;
}

}  // namespace

// Seeks into the gap, while paused, each show their picture and settle; the
// sound after the gap is then heard at its own time. Before, the reader
// stopped a second or so of pictures past the target, short of the sound
// after the gap, and the sound renderer waited for it: the next seek or Play
// failed after 10 s.
TEST(SoundGapSeeks, PausedSeeksIntoAGapInTheSoundSettleAndTheSoundAfterItKeepsItsTime) {
    const fs::path mkv = bptest::Fixture("playprobe-soundgap.mkv", GapMatroska());
    const fs::path mp4 =
        bptest::Fixture("playprobe-soundgap.mp4",
                        "ffmpeg -v error -y -i " + bptest::ShellQuote(mkv.string()) + " -c copy -f mp4 \"$OUT\"");
    const fs::path kvz =
        bptest::Fixture("playprobe-soundgap-kvz", "mkdir -p \"$OUT\" && " + Kvzgen() + " -i " +
                                                      bptest::ShellQuote(mkv.string()) + " -o \"$OUT/rec.kvz\"") /
        "rec.kvz";
    for (const fs::path& file : {mkv, mp4, kvz}) {
        SCOPED_TRACE(file.filename().string());
        const ProbeRun run = Probe(file, "pause seek=1.0 seek=0.8 seek=1.0 play", "PLAYPROBE_SOUND=1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_GE(run.times.size(), 4u) << run.output;
        EXPECT_NEAR(run.times[1], kSecond, kTolerance) << run.output;
        EXPECT_NEAR(run.times[2], 8 * kSecond / 10, kTolerance) << run.output;
        EXPECT_NEAR(run.times[3], kSecond, kTolerance) << run.output;
        if (file.extension() == ".kvz") continue;
        // The first frame after the gap, from the last seek's position.
        const double after = std::strtod(
            bptest::RunOrFail("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time -of csv=p=0 " +
                              bptest::ShellQuote(file.string()) + " | sed -n 25p")
                .c_str(),
            nullptr);
        const double firstPicture = std::strtod(
            bptest::RunOrFail("ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 " +
                              bptest::ShellQuote(file.string()))
                .c_str(),
            nullptr);
        EXPECT_NEAR(FirstSoundAfterPicture(run, run.times[3]), std::llround((after - firstPicture) * 1e7) - kSecond,
                    kTolerance)
            << run.output;
    }
}

// A KVZ recording's second microphone has a renderer of its own: a paused
// seek past its end (the pictures and the first microphone go on) settles on
// its picture. Before, only the first microphone's segment was ended there.
TEST(SoundGapSeeks, PausedSeekPastTheEndOfTheSecondMicrophoneSettles) {
    const fs::path kvz =
        bptest::Fixture(
            "playprobe-mic2-ends-early",
            "mkdir -p \"$OUT\" && ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=4 -f "
            "lavfi -i sine=frequency=440:duration=4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 15 -bf 0 "
            "-c:a aac -ac 2 -ar 48000 \"$OUT/cam1.mp4\" && ffmpeg -v error -y -f lavfi -i "
            "sine=frequency=880:duration=1 -c:a aac -ac 2 -ar 48000 \"$OUT/mic2.m4a\" && " +
                Kvzgen() + " -i \"$OUT/cam1.mp4\" --audio2 \"$OUT/mic2.m4a\" -o \"$OUT/rec.kvz\"") /
        "rec.kvz";
    const ProbeRun run = Probe(kvz, "pause seek=2.0 seek=1.5");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.times.size(), 3u) << run.output;
    EXPECT_EQ(run.times[1] - run.times[0], 2 * kSecond);
    EXPECT_EQ(run.times[2] - run.times[0], 15 * kSecond / 10);
}
