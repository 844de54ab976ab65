// Interlaced pictures as standard-definition in-car cameras record them
// (field-coded macroblocks, either field first) through a whole KVZ graph,
// whose picture chain deinterlaces them at their own size, before anything
// scales them. The deinterlacer makes each picture
// from its own fields and those of the pictures around it, within its group
// of pictures (a seek onto a key frame decodes none before it): the picture
// shown after a seek or a step back is made from the same neighbours as when
// it was played through, so the same frame never shows two ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using playprobetest::FfmpegMd5;
using playprobetest::FfprobeTimes;
using playprobetest::kDeinterlacer;
using playprobetest::Probe;
using playprobetest::ProbeRun;

namespace {

// The size the transform filter gives a standard-definition KVZ camera.
constexpr char kShownSize[] = "640x480";
constexpr size_t kShownRgbBytes = 640 * 480 * 3;
// Time-stamps agree to the microsecond ffprobe prints.
constexpr long long kTimeTolerance = 10;
// Pictures from one key frame to the next.
constexpr int kGroup = 15;

// 2 s of a moving picture of `size` ("WxH") whose two fields were taken a
// field apart, coded as interlaced with `order` ("tff" or "bff") at
// 30000/1001 pictures a second, a key frame every 15, with sound: src.mp4,
// and rec.kvz (with its index and header) written from it.
fs::path InterlacedRecording(const std::string& order, const std::string& size) {
    const std::string weave = order == "tff" ? "interleave_top" : "interleave_bottom";
    return bptest::Fixture(
        "playprobe-interlaced-" + order + "-" + size,
        "mkdir -p \"$OUT\" && cd \"$OUT\" && ffmpeg -nostdin -v error -y -f lavfi -i "
        "testsrc2=size=" + size + ":rate=60000/1001:duration=2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
        "-vf tinterlace=mode=" + weave + ",setfield=" + order +
            " -c:v libx264 -preset veryfast -flags +ildct+ilme -x264-params " + order +
            "=1 -bf 0 -g " + std::to_string(kGroup) + " -keyint_min " + std::to_string(kGroup) +
            " -sc_threshold 0 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 64k -shortest src.mp4 "
            "&& " + bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) +
            " -i src.mp4 -o rec.kvz --idx --xml > /dev/null");
}

// MD5 of ffmpeg's deinterlaced picture `frame` as the snapshot holds it: at
// the shown size, adjusted, as RGB rows.
std::string FfmpegSnapshotMd5(const fs::path& file, int frame) {
    const int first = frame / kGroup * kGroup;
    return bptest::RunOrFail(
        "ffmpeg -v error -i " + bptest::ShellQuote(file.string()) + " -map 0:v:0 -vf " +
        bptest::ShellQuote("trim=start_frame=" + std::to_string(first) +
                           ":end_frame=" + std::to_string(first + kGroup) + "," + kDeinterlacer +
                           ",scale=640:480:flags=bicubic,eq=gamma=1.0:brightness=0.00:saturation=0.99:contrast=1.00,"
                           "select=eq(n\\," + std::to_string(frame - first) + ")") +
        " -frames:v 1 -pix_fmt rgb24 -f rawvideo - | md5sum");
}

// The "snapshot W H TIME" line of a run; empty without one.
std::string SnapshotLine(const ProbeRun& run) {
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("snapshot ", 0) == 0) return line;
    }
    return "";
}

// Played through, every picture is ffmpeg's deinterlaced one at ffprobe's
// time. Then a seek to frame 29 (the last before the key frame at 30), a
// step over the key frame, steps back across it to frame 28, a seek onto the
// key frame, a step on and a step back onto the key frame: each shows the
// picture playing showed, and so does the snapshot taken there.
// 160x128 is coded as it is shown. 176x144 is coded 160 rows high (field
// macroblocks come in pairs of 32 rows) and cropped to 144: a picture
// stretched to the coded height before the deinterlacer has each of its lines
// blended from lines of both fields.
TEST(InterlacedPlayback, EveryPictureIsDeinterlacedAsPlayedWhereverASeekOrStepLands) {
    struct Case {
        const char* order;
        const char* size;
    };
    for (const Case& c : {Case{"tff", "160x128"}, Case{"bff", "160x128"}, Case{"tff", "176x144"}}) {
        SCOPED_TRACE(std::string(c.order) + " " + c.size);
        const fs::path dir = InterlacedRecording(c.order, c.size);
        const std::vector<std::string> expected = FfmpegMd5(dir / "src.mp4", kShownSize, kGroup);
        const std::vector<long long> times = FfprobeTimes(dir / "src.mp4");
        ASSERT_EQ(expected.size(), 60u);
        ASSERT_EQ(times.size(), expected.size());

        bptest::TempDir out;
        const fs::path snapshot = out / "snapshot.ppm";
        const ProbeRun run = Probe(dir / "rec.kvz", "play pause seek=0.99 step=1 back=2 seek=1.02 step=1 back=1 "
                                                    "snapshot=" + bptest::ShellQuote(snapshot.string()));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // Played through, paused back at the first picture, then the seeks
        // and steps.
        std::vector<size_t> frames;
        for (size_t i = 0; i < expected.size(); ++i) frames.push_back(i);
        for (size_t i : {0, 29, 30, 29, 28, 30, 31, 30}) frames.push_back(i);
        ASSERT_EQ(run.md5s.size(), frames.size()) << run.output;
        for (size_t n = 0; n < frames.size(); ++n) {
            EXPECT_EQ(run.md5s[n], expected[frames[n]]) << "picture " << n << ", frame " << frames[n];
            EXPECT_NEAR(run.times[n], times[frames[n]], kTimeTolerance) << "picture " << n << ", frame " << frames[n];
        }

        long long width = 0, height = 0, time = -1;
        ASSERT_EQ(std::sscanf(SnapshotLine(run).c_str(), "snapshot %lld %lld %lld", &width, &height, &time), 3)
            << run.output;
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
        EXPECT_NEAR(time, times[30], kTimeTolerance);
        EXPECT_EQ(bptest::RunOrFail("tail -c " + std::to_string(kShownRgbBytes) + " " +
                                    bptest::ShellQuote(snapshot.string()) + " | md5sum"),
                  FfmpegSnapshotMd5(dir / "src.mp4", 30));
    }
}

}  // namespace
