// Sound as body cameras record it and muxers write it, through the whole
// graph to the audio renderer: what the renderer queues to be heard (as
// playprobe prints it with PLAYPROBE_SOUND=1) starts with the pictures and
// runs on without a gap, each stretch at the time the samples before it
// end, and holds every sample ffmpeg decodes from the first picture on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using playprobetest::Probe;
using playprobetest::ProbeRun;

namespace {

// One "sound R START FRAMES RATE" or "silence R START FRAMES RATE" line.
struct Queued {
    bool silence = false;
    long long start = 0;
    long long frames = 0;
    long long rate = 0;
};

std::vector<Queued> QueuedSound(const ProbeRun& run) {
    std::vector<Queued> queued;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        int renderer = 0;
        Queued q;
        if (!(words >> kind) || (kind != "sound" && kind != "silence")) continue;
        if (!(words >> renderer >> q.start >> q.frames >> q.rate)) continue;
        q.silence = kind == "silence";
        queued.push_back(q);
    }
    return queued;
}

// ffmpeg's count of the recording's decoded sound samples that lie at or
// after its first picture (the player's time 0), and their rate.
long long FfmpegSamplesFromFirstPicture(const fs::path& file, long long rate) {
    const std::string quoted = bptest::ShellQuote(file.string());
    const long long bytes = std::atoll(
        bptest::RunOrFail("ffmpeg -v error -i " + quoted + " -map 0:a:0 -f s16le -ac 1 - | wc -c").c_str());
    const double firstPicture = std::strtod(
        bptest::RunOrFail("ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 " + quoted)
            .c_str(),
        nullptr);
    return bytes / 2 - std::llround(std::max(firstPicture, 0.0) * double(rate));
}

// 1.5 s of mono AAC sound under the pictures, as a body camera records it.
// Its encoder puts 1,024 samples of priming before the sound, which the MP4
// edit list leaves out: heard from the start, they would hold all the sound
// late by as much (128 ms at 8 kHz). mkvmerge moves the pictures instead,
// and leaves out the track's SamplingFrequency and Channels where they
// equal Matroska's defaults (mono, 8 kHz).
std::string Recording(const std::string& container, long long rate) {
    const std::string r = std::to_string(rate);
    const std::string mp4 = "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=1.5 -f lavfi -i "
                            "sine=frequency=440:sample_rate=" + r + ":duration=1.5 -c:v libx264 -preset veryfast "
                            "-pix_fmt yuv420p -g 15 -bf 0 -c:a aac -ac 1 -ar " + r + " -f mp4 ";
    if (container == "mp4") return mp4 + "\"$OUT\"";
    return mp4 + "\"$OUT.mp4\" && mkvmerge -q -o \"$OUT\" \"$OUT.mp4\"; rc=$?; rm -f \"$OUT.mp4\"; [ $rc -le 1 ]";
}

TEST(SoundTiming, MonoAacIsHeardFromTheFirstPictureOnWithEverySample) {
    struct Case {
        const char* container;
        long long rate;
    };
    // At 48 kHz the priming's time is not a whole number of ticks: the
    // renderer must leave out exactly the samples before the start.
    for (const Case c : {Case{"mp4", 8000}, Case{"mkv", 8000}, Case{"mp4", 48000}}) {
        const std::string name = std::string(c.container) + ", " + std::to_string(c.rate) + " Hz";
        SCOPED_TRACE(name);
        const fs::path file = bptest::Fixture(
            "playprobe-sound-mono-" + std::to_string(c.rate) + "." + c.container, Recording(c.container, c.rate));
        const ProbeRun run = Probe(file, "play", "PLAYPROBE_SOUND=1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.md5s.size(), 45u);
        const std::vector<Queued> queued = QueuedSound(run);
        ASSERT_FALSE(queued.empty()) << "no sound was heard\n" << run.output;
        long long frames = 0;
        for (size_t n = 0; n < queued.size(); ++n) {
            const Queued& q = queued[n];
            EXPECT_FALSE(q.silence) << "stretch " << n << " fills a gap at " << q.start;
            EXPECT_EQ(q.rate, c.rate) << "stretch " << n;
            // Where the samples before it end, to the 100-ns tick.
            EXPECT_NEAR(q.start, frames * 10000000 / c.rate, 1) << "stretch " << n;
            frames += q.frames;
        }
        EXPECT_EQ(frames, FfmpegSamplesFromFirstPicture(file, c.rate)) << run.output;
    }
}

}  // namespace
