// Sound as body cameras record it and muxers write it, through the whole
// graph to the audio renderer: what the renderer queues to be heard (as
// playprobe prints it with PLAYPROBE_SOUND=1) starts with the pictures and
// runs on without a gap, each stretch at the time the samples before it
// end, and holds every sample ffmpeg decodes from the first picture on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ProbeSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using playprobetest::DamagedFrames;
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

namespace {

uint32_t Be32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint8_t(b[at + 3]);
}
void PutBe32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (24 - 8 * i));
}
// The first child box of `type` inside [from, to), as {start, end}; {0, 0} when none.
std::pair<size_t, size_t> ChildBox(const std::string& b, size_t from, size_t to, const char* type) {
    while (from + 8 <= to) {
        const size_t size = Be32(b, from);
        if (size < 8 || from + size > to) break;
        if (b.compare(from + 4, 4, type) == 0) return {from, from + size};
        from += size;
    }
    return {0, 0};
}

// Times ffmpeg's MP4 sound track at `scale` instead of its sampling rate, as
// writers that time every track in milliseconds or at 90 kHz do: the
// media header's scale and duration, the sample durations and the edit's
// start move to the new scale, rounded as such writers round them.
void RetimeSoundTrack(const fs::path& in, const fs::path& out, uint32_t scale) {
    std::string b = bptest::ReadFile(in);
    const auto moov = ChildBox(b, 0, b.size(), "moov");
    for (size_t at = moov.first + 8; at + 8 <= moov.second; at += Be32(b, at)) {
        if (b.compare(at + 4, 4, "trak") != 0) continue;
        const size_t end = at + Be32(b, at);
        const auto mdia = ChildBox(b, at + 8, end, "mdia");
        const auto hdlr = ChildBox(b, mdia.first + 8, mdia.second, "hdlr");
        if (b.compare(hdlr.first + 16, 4, "soun") != 0) continue;
        const size_t mdhd = ChildBox(b, mdia.first + 8, mdia.second, "mdhd").first;
        ASSERT_EQ(b[mdhd + 8], 0) << "a version 0 media header";
        const uint32_t old = Be32(b, mdhd + 20);
        const auto rescale = [&](size_t where) {
            PutBe32(b, where, uint32_t((uint64_t(Be32(b, where)) * scale + old / 2) / old));
        };
        PutBe32(b, mdhd + 20, scale);
        rescale(mdhd + 24);
        const auto minf = ChildBox(b, mdia.first + 8, mdia.second, "minf");
        const auto stbl = ChildBox(b, minf.first + 8, minf.second, "stbl");
        const size_t stts = ChildBox(b, stbl.first + 8, stbl.second, "stts").first;
        for (uint32_t n = 0; n < Be32(b, stts + 12); ++n) rescale(stts + 16 + 8 * n + 4);
        const auto edts = ChildBox(b, at + 8, end, "edts");
        if (edts.second != 0) {
            const size_t elst = ChildBox(b, edts.first + 8, edts.second, "elst").first;
            ASSERT_EQ(b[elst + 8], 0) << "a version 0 edit list";
            for (uint32_t n = 0; n < Be32(b, elst + 12); ++n)
                if (int32_t(Be32(b, elst + 16 + 12 * n + 4)) > 0) rescale(elst + 16 + 12 * n + 4);
        }
        bptest::WriteFile(out, b);
        return;
    }
    FAIL() << "no sound track in " << in;
}

}  // namespace

// An MP4 whose sound track is timed at a scale other than its sampling rate
// (in milliseconds, at 90 kHz) plays its sound as the same recording written
// the usual way: the sampling rate is the one its configuration or its first
// frame says. Before, the scale was taken for the rate: AAC timed in
// milliseconds failed the whole open (no sound output takes 1,000 Hz), and
// MP3 at 32 kHz was left out as not at 44.1 or 32 kHz.
TEST(SoundTiming, Mp4SoundTimedAtAnotherScaleThanItsRateIsHeardAsWrittenTheUsualWay) {
    const struct {
        const char* name;
        const char* sound;
        uint32_t scale;
    } cases[] = {
        {"aac-16k-in-ms.mp4", "-c:a aac -ac 1 -ar 16000", 1000},
        {"aac-16k-at-90k.mp4", "-c:a aac -ac 1 -ar 16000", 90000},
        // Without an edit list: the encoder delay it starts after is no whole millisecond.
        {"mp3-32k-in-ms.mp4", "-c:a libmp3lame -ac 2 -ar 32000 -use_editlist 0", 1000},
    };
    bptest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path usual = bptest::Fixture(
            std::string("playprobe-sound-usual-scale-") + c.name,
            std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=2 -f lavfi -i "
                        "sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -bf 0 ") +
                c.sound + " -f mp4 \"$OUT\"");
        const fs::path retimed = dir / c.name;
        ASSERT_NO_FATAL_FAILURE(RetimeSoundTrack(usual, retimed, c.scale));
        const ProbeRun expected = Probe(usual, "play", "PLAYPROBE_SOUND=1");
        const ProbeRun run = Probe(retimed, "play", "PLAYPROBE_SOUND=1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::vector<Queued> want = QueuedSound(expected);
        const std::vector<Queued> got = QueuedSound(run);
        ASSERT_FALSE(want.empty()) << expected.output;
        ASSERT_EQ(got.size(), want.size()) << run.output;
        for (size_t n = 0; n < got.size(); ++n) {
            EXPECT_EQ(got[n].silence, want[n].silence) << "stretch " << n;
            EXPECT_EQ(got[n].start, want[n].start) << "stretch " << n;
            EXPECT_EQ(got[n].frames, want[n].frames) << "stretch " << n;
            EXPECT_EQ(got[n].rate, want[n].rate) << "stretch " << n;
        }
        EXPECT_EQ(run.md5s, expected.md5s);
    }
}

// Sound with a stretch missing, as cameras write it when they drop sound
// frames (a Matroska gap of 150 ms) or as damage leaves it (an 8 kHz AAC
// frame the decoder cannot decode, 128 ms): the gap is heard as silence and
// the sound after it at its own time, as ffprobe times it from the first
// picture; a frame lost to damage is told. Before, the sound after the gap
// ran on where the sound before it ended, heard ahead of its pictures by
// the gap's length for the rest of the recording, and the damage was not
// told.
TEST(SoundTiming, SoundAfterAGapOrADamagedFrameIsHeardAtItsOwnTime) {
    const std::string pictures = "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=3 -f lavfi -i "
                                 "sine=frequency=440:duration=3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 15 "
                                 "-bf 0 -c:a aac ";
    const struct {
        const char* name;
        const char* recipe;  // after `pictures`
        int nextFrame;       // the sound packet heard first after the gap, counted from 1
        long long damaged;
    } cases[] = {
        // mkvmerge moves the audio track's 71st frame on and every one after it by 150 ms.
        {"gap.mkv",
         "-ac 2 -ar 48000 -f matroska \"$OUT.src\" && mkvextract \"$OUT.src\" timestamps_v2 1:\"$OUT.t\" >/dev/null && "
         "awk 'NR == 1 { print; next } { print (NR - 2 >= 70 ? $1 + 150 : $1) }' \"$OUT.t\" > \"$OUT.g\" && "
         "mkvmerge -q -o \"$OUT\" --timestamps 1:\"$OUT.g\" \"$OUT.src\"; rc=$?; rm -f \"$OUT.src\" \"$OUT.t\" "
         "\"$OUT.g\"; [ $rc -le 1 ]",
         71, 0},
        // The 13th sound frame zeroed.
        {"damaged-frame-8k.mp4",
         "-ac 1 -ar 8000 -f mp4 \"$OUT\" && at=$(ffprobe -v error -select_streams a:0 -show_entries packet=pos -of "
         "csv=p=0 \"$OUT\" | sed -n 13p) && n=$(ffprobe -v error -select_streams a:0 -show_entries packet=size -of "
         "csv=p=0 \"$OUT\" | sed -n 13p) && dd if=/dev/zero of=\"$OUT\" bs=1 seek=$at count=$n conv=notrunc "
         "status=none",
         14, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = bptest::Fixture(std::string("playprobe-sound-") + c.name, pictures + c.recipe);
        const std::string quoted = bptest::ShellQuote(file.string());
        const double firstPicture = std::strtod(
            bptest::RunOrFail("ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 " + quoted)
                .c_str(),
            nullptr);
        const double next =
            std::strtod(bptest::RunOrFail("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time -of csv=p=0 " +
                                          quoted + " | sed -n " + std::to_string(c.nextFrame) + "p")
                            .c_str(),
                        nullptr);
        const long long expected = std::llround((next - firstPicture) * 1e7);
        const ProbeRun run = Probe(file, "play", "PLAYPROBE_SOUND=1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::vector<Queued> queued = QueuedSound(run);
        size_t silences = 0;
        for (size_t n = 0; n + 1 < queued.size(); ++n) {
            if (!queued[n].silence) continue;
            ++silences;
            EXPECT_FALSE(queued[n + 1].silence);
            // Matroska times are whole milliseconds.
            EXPECT_NEAR(double(queued[n + 1].start), double(expected), 10000.0) << "after the silence at " << queued[n].start;
        }
        EXPECT_EQ(silences, 1u) << run.output;
        EXPECT_EQ(DamagedFrames(run), c.damaged) << run.output;
    }
}

}  // namespace

namespace {

// A folder of a KVZ recording "rec.kvz" of 9 s of pictures whose microphone
// records `soundSeconds` of sound from the start.
std::string KvzWithSoundOf(const std::string& soundSeconds) {
    return "mkdir -p \"$OUT\" && ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=30:duration=9 -f lavfi -i "
           "sine=frequency=440:sample_rate=48000:duration=" + soundSeconds + " -c:v libx264 -preset ultrafast -bf 0 "
           "-g 15 -pix_fmt yuv420p -c:a aac -ac 2 -f mp4 \"$OUT/src.mp4\" && " +
           bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) +
           " -i \"$OUT/src.mp4\" -o \"$OUT/rec.kvz\" >/dev/null";
}

std::vector<std::string> LeftOutSoundLines(const ProbeRun& run) {
    std::vector<std::string> lines;
    std::istringstream output(run.output);
    for (std::string line; std::getline(output, line);)
        if (line.rfind("sound-left-out ", 0) == 0) lines.push_back(line.substr(15));
    return lines;
}

}  // namespace

// A KVZ microphone whose sound ends far from the pictures' end is left out
// of playback as out of step with them: the player says so, with the times,
// as its status bar shows it, so the reviewer knows the sound is there.
// Sound that ends within the tolerance plays, untold.
TEST(SoundTiming, KvzSoundLeftOutForEndingFarFromThePicturesIsTold) {
    const struct {
        const char* soundSeconds;
        const char* told;
    } cases[] = {
        {"3", "The recording's sound (microphone 1) is not played: it ends at 00:00:03, 6.0 s before the pictures "
              "end (00:00:09); sound that ends more than 4 s from the pictures is taken as out of step with them"},
        {"6", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.soundSeconds) + " s of sound");
        const fs::path file =
            bptest::Fixture(std::string("playprobe-kvz-sound-") + c.soundSeconds + "s", KvzWithSoundOf(c.soundSeconds)) /
            "rec.kvz";
        const ProbeRun run = Probe(file, "play=300", "PLAYPROBE_SOUND=1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::vector<std::string> told = LeftOutSoundLines(run);
        if (c.told != nullptr) {
            ASSERT_EQ(told.size(), 1u) << run.output;
            EXPECT_EQ(told[0], c.told);
            EXPECT_TRUE(QueuedSound(run).empty()) << run.output;
        } else {
            EXPECT_TRUE(told.empty()) << run.output;
            EXPECT_FALSE(QueuedSound(run).empty()) << "the sound plays\n" << run.output;
        }
    }
}

// A Matroska or MP4 recording whose sound the splitter cannot offer a
// decoder (a coding other than AAC and MP3, MP3 other than stereo at 44.1 or
// 32 kHz, including MP3 at the lower rates, which MP4 marks as MPEG-2 sound;
// in MP4 a sound track whose sample entry is not mp4a is not even read)
// plays its pictures without it: the player says so, naming the
// coding, so the reviewer knows the recording has sound and can hear it
// elsewhere. Before, it was only logged, as if the recording had none.
TEST(SoundTiming, SoundOfACodingThePlayerDoesNotPlayIsTold) {
    const struct {
        const char* name;
        const char* size;
        const char* sound;
        const char* told;
    } cases[] = {
        {"opus.mkv", "320x240", "-c:a libopus -ac 2 -ar 48000 -f matroska",
         "The recording's sound is not played: its sound is coded as A_OPUS; the player plays AAC and MP3 sound "
         "only"},
        {"mp3-48k-mono.mp4", "720x480", "-c:a libmp3lame -ac 1 -ar 48000 -f mp4",
         "The recording's sound is not played: its MP3 sound is 1 channel at 48000 Hz; the player plays MP3 sound "
         "only in stereo at 44100 or 32000 Hz"},
        {"mp3-22k.mp4", "720x480", "-c:a libmp3lame -ac 2 -ar 22050 -f mp4",
         "The recording's sound is not played: its sound is MPEG-2 audio (MP3 or MP2 at 16, 22.05 or 24 kHz); the "
         "player plays MP3 sound only in stereo at 44100 or 32000 Hz"},
        {"ac3.mp4", "720x480", "-c:a ac3 -ac 2 -ar 48000 -f mp4",
         "The recording's sound is not played: its sound is coded as ac-3; the player plays AAC and MP3 sound only"},
        {"mp3-44k-stereo.mkv", "320x240", "-c:a libmp3lame -ac 2 -ar 44100 -f matroska", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = bptest::Fixture(
            std::string("playprobe-sound-coding-") + c.name,
            std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + c.size +
                ":rate=30:duration=1 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -c:v libx264 "
                "-preset ultrafast -pix_fmt yuv420p -bf 0 " + c.sound + " \"$OUT\"");
        const ProbeRun run = Probe(file, "duration");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::vector<std::string> told = LeftOutSoundLines(run);
        if (c.told != nullptr) {
            ASSERT_EQ(told.size(), 1u) << run.output;
            EXPECT_EQ(told[0], c.told);
        } else {
            EXPECT_TRUE(told.empty()) << run.output;
        }
    }
}

// A KVZ set whose second file's sound was recorded at another rate and
// channel count (16 kHz mono after 48 kHz stereo), the clock running on: each
// file's sound is decoded as its own configuration says and heard at the
// rate the sound output was opened with, played through from the first file
// and after a seek into the second; the 59 ms between the first file's sound
// and the second file's start is silence, and the second file's sound is
// heard from its start. Before, the second file's sound was decoded as the
// first's and lost, untold.
TEST(SoundTiming, KvzSetWhoseNextFileRecordsAnotherSoundFormatIsHeardWhole) {
    const std::string kvzgen = bptest::ShellQuote((bptest::BinDir() / "kvzgen").string());
    const auto part = [&](const std::string& name, const std::string& sound, const std::string& startPts) {
        return "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=30:duration=2 -f lavfi -i sine=frequency=440:" +
               sound + " -c:v libx264 -preset ultrafast -bf 0 -g 15 -pix_fmt yuv420p -c:a aac -f mp4 \"$OUT/" + name +
               ".mp4\" && " + kvzgen + " -i \"$OUT/" + name + ".mp4\" -o \"$OUT/" + name + ".kvz\" --start-pts " +
               startPts + " --idx --xml >/dev/null";
    };
    // The first file's sound ends before its pictures, so the files' sound
    // does not overlap.
    const fs::path dir = bptest::Fixture("playprobe-kvz-set-sound-formats",
                                         "mkdir -p \"$OUT\" && " +
                                             part("rec-1", "sample_rate=48000:duration=1.9 -ac 2 -ar 48000", "90000") +
                                             " && " + part("rec-2", "sample_rate=16000:duration=2 -ac 1 -ar 16000", "270000"));
    const std::string set = (dir / "rec-1.kvz").string() + ";" + (dir / "rec-2.kvz").string();
    const long long first = FfmpegSamplesFromFirstPicture(dir / "rec-1.mp4", 48000);
    const long long second = FfmpegSamplesFromFirstPicture(dir / "rec-2.mp4", 16000);
    ASSERT_GT(second, 0);
    // Heard at 48 kHz; the priming and resampling may move the total by a
    // 16 kHz frame's worth.
    constexpr long long kFrameAt48k = 3 * 1024;
    // The second file starts 2 s after the first picture of the set.
    constexpr long long kSecondFileStart = 20000000;
    {
        SCOPED_TRACE("played through");
        const ProbeRun run = Probe(set, "play", "PLAYPROBE_SOUND=1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::vector<Queued> queued = QueuedSound(run);
        long long frames = 0;
        size_t silences = 0;
        for (size_t n = 0; n < queued.size(); ++n) {
            EXPECT_EQ(queued[n].rate, 48000) << "stretch " << n;
            if (!queued[n].silence) {
                frames += queued[n].frames;
                continue;
            }
            // Up to the second file's start, to a 48 kHz sample.
            ++silences;
            EXPECT_NEAR(double(queued[n].start + queued[n].frames * 10000000 / 48000), double(kSecondFileStart), 209.0)
                << "stretch " << n;
        }
        EXPECT_EQ(silences, 1u) << run.output;
        EXPECT_NEAR(double(frames), double(first + 3 * second), double(kFrameAt48k)) << run.output;
    }
    {
        SCOPED_TRACE("after a seek into the second file");
        const ProbeRun run = Probe(set, "seek=2.5 play", "PLAYPROBE_SOUND=1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::vector<Queued> queued = QueuedSound(run);
        ASSERT_FALSE(queued.empty()) << "no sound was heard\n" << run.output;
        for (size_t n = 0; n < queued.size(); ++n) EXPECT_FALSE(queued[n].silence) << "stretch " << n;
        // Heard on to the end of the set, 1.5 s after the seek's time.
        const Queued& last = queued.back();
        EXPECT_NEAR(double(last.start + last.frames * 10000000 / last.rate), 15000000.0, 1000000.0) << run.output;
    }
}

namespace {

// How late each picture reached the screen by the graph's clock, from the
// "shown=" of PLAYPROBE_SYNC=1 picture lines: the clock's stream time it
// was shown at less its own. Pictures shown paused or stepped are left out.
std::vector<long long> PictureLateness(const ProbeRun& run) {
    std::vector<long long> late;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, md5, shown;
        long long media = 0, start = 0;
        if (!(words >> kind >> media >> md5 >> start >> shown) || kind != "picture") continue;
        if (shown.rfind("shown=", 0) != 0) continue;
        const long long at = std::atoll(shown.c_str() + 6);
        if (at >= 0) late.push_back(at - start);
    }
    return late;
}

// The "shown=" of the first picture line: -1 when it was shown paused, as
// the picture a play cues before the clock starts.
long long FirstPictureShownAt(const ProbeRun& run) {
    const size_t at = run.output.find(" shown=");
    return at == std::string::npos ? -2 : std::atoll(run.output.c_str() + at + 7);
}

}  // namespace

// A Matroska recording with B-frames and its sound, as muxers write them:
// the reader holds pictures back to learn their durations, while the sound
// the renderer takes holds the one reading thread to a short stretch ahead
// of what is heard. Before, that stretch was shorter than the pictures held,
// and pictures around every key frame reached the screen some 120 ms after
// their time (and their sound), from the start and after a paused seek.
// Played from the start, the clock and the sound also began before the first
// picture was decoded, and the pictures ran late by that until the decoder
// caught up: 100 to 350 ms for the first half second or more on a busy
// machine. Play now cues the first picture first.
TEST(SoundTiming, MatroskaWithBFramesShowsItsPicturesOnTimeWithTheirSound) {
    const fs::path file = bptest::Fixture(
        "playprobe-sync-bframes.mkv",
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=4 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000:duration=4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30 "
        "-bf 2 -c:a aac -ac 2 -f matroska \"$OUT\"");
    // Two frames: a busy machine may show a picture late now and then. The
    // reader's fault kept most pictures some 120 ms late all through, and a
    // third of them after the seek; the start's fault the first 15 to 60.
    constexpr long long kLate = 666667;
    for (const char* commands : {"play=3000", "pause seek=1.5 play=2000"}) {
        SCOPED_TRACE(commands);
        const ProbeRun run = Probe(file, commands, "PLAYPROBE_SYNC=1 PLAYPROBE_STREAM_TIMES=1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(FirstPictureShownAt(run), -1) << "the clock started before the first picture was cued\n"
                                                << run.output;
        const std::vector<long long> late = PictureLateness(run);
        ASSERT_GT(late.size(), 30u) << run.output;
        const auto lateOnes = std::count_if(late.begin(), late.end(), [&](long long l) { return l > kLate; });
        EXPECT_LT(size_t(lateOnes), late.size() / 10)
            << lateOnes << " of " << late.size() << " pictures reached the screen more than two frames late";
    }
}

// A camera AVI whose sound chunks are larger than every picture (a dark,
// still scene codes to a few hundred bytes a picture; PCM at 8 kHz comes in
// chunks of 2,048 bytes): its sound is heard, every sample from the start,
// and nothing is counted as damage. Before, chunks larger than the largest
// picture were all skipped as damage and the recording played silent.
TEST(SoundTiming, CameraAviWithSoundChunksLargerThanItsPicturesIsHeard) {
    const fs::path file = bptest::Fixture(
        "playprobe-sound-dark-8khz.avi",
        "ffmpeg -v error -y -f lavfi -i color=black:s=640x480:rate=30:duration=1.5 -f lavfi -i "
        "sine=frequency=440:sample_rate=8000:duration=1.5 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30 "
        "-bf 0 -c:a pcm_s16le -ac 1 -f avi \"$OUT\"");
    const ProbeRun run = Probe(file, "play", "PLAYPROBE_SOUND=1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(DamagedFrames(run), 0) << run.output;
    long long frames = 0;
    for (const Queued& q : QueuedSound(run)) {
        EXPECT_FALSE(q.silence) << "a gap at " << q.start;
        frames += q.frames;
    }
    EXPECT_EQ(frames, FfmpegSamplesFromFirstPicture(file, 8000)) << run.output;
}
