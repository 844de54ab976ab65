// Recordings whose sound or pictures are not what the decoders were opened
// for, played through the whole graph: sound that changes its channel count
// on the way, a sound track the audio decoder cannot take, pictures of a size
// other than the video mode's or than their sample description says, pictures
// that refer to several parameter sets of the sample description, and a
// stream whose parameter sets do not say how far its pictures are reordered. Every picture is ffmpeg's; a seek and
// steps both ways land on the frames asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "H264TestStreams.h"
#include "ProbeSupport.h"
#include "TestSupport.h"
#include "h264/SpsReader.h"
#include "h264/SpsWriter.h"

namespace fs = std::filesystem;
using playprobetest::FfmpegMd5;
using playprobetest::Probe;
using playprobetest::ProbeRun;

namespace {

// 2 s of 720x480 pictures at 30 frames a second (the Matroska and MP4 SD
// mode's size, so nothing is scaled), a key frame every 15.
constexpr char kPictureInput[] = "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=2";
constexpr char kPictureCodec[] = " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 -bf 0";

constexpr int kSoundRate = 44100;

// Stereo frames of SDL's disk output (16-bit stereo) with any sound in them.
size_t SoundingFrames(const std::string& pcm) {
    size_t sounding = 0;
    for (size_t at = 0; at + 4 <= pcm.size(); at += 4) {
        int16_t left = 0, right = 0;
        std::memcpy(&left, pcm.data() + at, 2);
        std::memcpy(&right, pcm.data() + at + 2, 2);
        if (left != 0 || right != 0) ++sounding;
    }
    return sounding;
}

// Played to the end, paused (the graph shows the start again), sought to
// frame 25, stepped twice forward and twice back.
constexpr char kPlaySeekAndStep[] = "play pause seek=0.8333334 step=2 back=2";

std::vector<std::string> PlayedSoughtAndStepped(const std::vector<std::string>& frames) {
    std::vector<std::string> shown = frames;
    for (size_t frame : {0, 25, 26, 27, 26, 25}) shown.push_back(frames.at(frame));
    return shown;
}

struct RecordingCase {
    const char* name;
    std::string recipe;
};

// A stereo MP3 encode of 1 s followed by a mono one of 1 s (as a recorder
// that switches microphones writes it) under the 2 s of pictures. Before the
// resampler followed the change, the first mono frame crashed the player.
TEST(DecoderFormats, SoundThatTurnsFromStereoToMonoPlaysToTheEndWithEveryPicture) {
    const std::string sound =
        std::string("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -ar 44100 -ac 2 -c:a libmp3lame -b:a 128k "
        "\"$OUT.1.mp3\" && ffmpeg -v error -y -f lavfi -i sine=frequency=660:duration=1 -ar 44100 -ac 1 "
        "-c:a libmp3lame -b:a 64k \"$OUT.2.mp3\" && cat \"$OUT.1.mp3\" \"$OUT.2.mp3\" > \"$OUT.mp3\" && ") +
        kPictureInput + kPictureCodec + " \"$OUT.mkv\" && ";
    const std::string cleanUp = " && rm -f \"$OUT\".*";
    const RecordingCase cases[] = {
        {"mkv", sound + "mkvmerge -q -o \"$OUT\" \"$OUT.mkv\" \"$OUT.mp3\"" + cleanUp},
        {"mp4", sound + "ffmpeg -v error -y -i \"$OUT.mkv\" -i \"$OUT.mp3\" -map 0:v -map 1:a -c copy -f mp4 \"$OUT\"" +
                    cleanUp},
    };
    bptest::TempDir dir;
    for (const RecordingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = bptest::Fixture(std::string("playprobe-stereo-then-mono.") + c.name, c.recipe);
        const std::vector<std::string> expected = FfmpegMd5(file);
        ASSERT_EQ(expected.size(), 60u);

        const fs::path heard = dir / (std::string(c.name) + ".pcm");
        // Played through only: the sound device is opened again after a seek,
        // and its output file with it.
        const ProbeRun run = Probe(file, "volume=100 play",
                                   "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + bptest::ShellQuote(heard.string()));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.md5s, expected);
        // The mono second sounds too (on both sides of the stereo device the
        // renderer was connected with): close to 2 s of sound in all.
        EXPECT_GE(SoundingFrames(bptest::ReadFile(heard)), size_t(kSoundRate * 19 / 10)) << run.output;
    }
}

// A sound track no decoder takes, made from a good recording by changing one
// field of its track header, or as a body camera's mode cannot carry it: the
// recording plays its pictures without the sound, and the log says so.
TEST(DecoderFormats, ASoundTrackTheDecoderCannotTakeIsLeftOutAndThePicturesPlay) {
    const std::string recording =
        std::string(kPictureInput) + " -f lavfi -i sine=frequency=440:duration=2" + kPictureCodec +
        " -ar 44100 -c:a aac -ac 2 -b:a 64k -f matroska \"$OUT.src\" && "
        "mkvmerge -q -o \"$OUT\" \"$OUT.src\" && rm -f \"$OUT.src\" && perl -0777 -pi -e ";
    const RecordingCase cases[] = {
        // Channels (9F) of 2 turned into 102.
        {"channels102.mkv", recording + "'s/\\x9f\\x81\\x02/\\x9f\\x81\\x66/ or die' \"$OUT\""},
        // The 5-byte AudioSpecificConfig (CodecPrivate, 63A2) with an audio
        // object type of 0, which names no codec.
        {"damaged-config.mkv", recording + "'s/\\x63\\xa2\\x85\\x12\\x10/\\x63\\xa2\\x85\\x00\\x00/ or die' \"$OUT\""},
        // A RurOv body camera's AVI of mono MS ADPCM: its mode's format block
        // of 18 bytes leaves out the coding's coefficients, so no decoder the
        // graph knows takes it (before, the open failed with it).
        {"mono-adpcm.avi",
         "ffmpeg -v error -y -f lavfi -i testsrc2=size=848x480:rate=30:duration=2 -f lavfi -i "
         "sine=frequency=440:sample_rate=8000:duration=2" + std::string(kPictureCodec) +
             " -c:a adpcm_ms -ac 1 -f avi \"$OUT\""},
    };
    bptest::TempDir dir;
    for (const RecordingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = bptest::Fixture(std::string("playprobe-unplayable-sound-") + c.name, c.recipe);
        const std::vector<std::string> expected = FfmpegMd5(file);
        ASSERT_EQ(expected.size(), 60u);

        const fs::path log = dir / (std::string(c.name) + ".log");
        const ProbeRun run = Probe(file, kPlaySeekAndStep, "PLAYPROBE_LOG=" + bptest::ShellQuote(log.string()));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.md5s, PlayedSoughtAndStepped(expected));
        EXPECT_NE(bptest::ReadFile(log).find("the recording plays without its sound"), std::string::npos)
            << bptest::ReadFile(log);
    }
}

// Pictures whose coded size the SPS crops, in each container whose type the
// splitter builds from the SPS: Matroska and KVZ pictures of a size no video
// mode has, whose height or width the SPS rounds up to whole macroblocks, and
// an AVI whose window starts 16 pixels in from the left and the top. The
// decoder gives out the window exactly and it is scaled once, to the mode's
// size, as ffmpeg scales it: never stretched to the coded size first, nor
// shown with the columns the window leaves out.
TEST(DecoderFormats, ACroppedPictureOfAnotherSizeIsScaledOnceToTheMode) {
    const auto mkv = [](const std::string& size) {
        return bptest::Fixture("playprobe-size-" + size + "-1s.mkv",
                               "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
                                   ":rate=30:duration=1 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 -bf 0 "
                                   "-f matroska \"$OUT.src\" && mkvmerge -q -o \"$OUT\" \"$OUT.src\" && rm -f \"$OUT.src\"");
    };
    const fs::path kvz =
        bptest::KvzFixture("playprobe-size-kvz-320x180", "--duration 1 --gop 15 --size 320x180 --no-audio \"$OUT/rec.kvz\" -- --idx --xml");
    // Coded 864x496, shown 848x480 (a RurOv SD camera's size); the copy
    // takes the window's size into the AVI's headers and the parameter sets
    // into the stream, as the cameras write them.
    const fs::path avi = bptest::Fixture(
        "playprobe-size-avi-848x480-window-16-in.avi",
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=864x496:rate=30:duration=1 -c:v libx264 -preset veryfast "
        "-pix_fmt yuv420p -g 15 -bf 0 -bsf:v h264_metadata=crop_left=16:crop_top=16 -f mp4 \"$OUT.src\" && "
        "ffmpeg -v error -y -i \"$OUT.src\" -c copy -bsf:v h264_mp4toannexb -r 30 -f avi \"$OUT\" && "
        "rm -f \"$OUT.src\"");
    const struct {
        const char* name;
        fs::path played, source;
        const char* scaleTo;
    } cases[] = {
        {"Matroska 1080x720", mkv("1080x720"), mkv("1080x720"), "1280x720"},
        {"Matroska 1920x1080", mkv("1920x1080"), mkv("1920x1080"), "1280x720"},
        {"KVZ 320x180", kvz / "rec.kvz", kvz / "rec-cam1.mp4", "640x480"},
        {"AVI 848x480 cut from the left and the top", avi, avi, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> expected = FfmpegMd5(c.source, c.scaleTo);
        ASSERT_GT(expected.size(), 27u);

        const ProbeRun run = Probe(c.played, kPlaySeekAndStep);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.md5s, PlayedSoughtAndStepped(expected));
    }
}

// An MP4 whose sample description holds two SPS and two PPS, and no
// picture carries a parameter set of its own: the first half second is
// coded with CABAC under the sets with id 0, the second with CAVLC under
// those with id 1, whose pair the avcC lists first. Every picture must
// decode, after a seek into either half too.
TEST(DecoderFormats, PicturesReferringToAnyParameterSetOfTheSampleDescriptionDecode) {
    const std::string half =
        std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=1") + kPictureCodec;
    const fs::path file = bptest::Fixture(
        "playprobe-two-pps.mp4",
        half + " -x264-params sps-id=0 -f h264 \"$OUT.a\" && " + half +
            " -vf hflip -coder 0 -x264-params sps-id=1 -f h264 \"$OUT.b\" && "
            "ffmpeg -v error -y -i \"$OUT.b\" -c copy -bsf:v 'filter_units=pass_types=7|8' -frames:v 1 -f h264 "
            "\"$OUT.sets\" && "
            "ffmpeg -v error -y -i \"$OUT.b\" -c copy -bsf:v 'filter_units=remove_types=7|8' -f h264 \"$OUT.bare\" && "
            "cat \"$OUT.sets\" \"$OUT.a\" \"$OUT.bare\" > \"$OUT.h264\" && "
            "ffmpeg -v error -y -r 30 -i \"$OUT.h264\" -c copy -bsf:v 'filter_units=remove_types=7|8' -f mp4 \"$OUT\" && "
            "rm -f \"$OUT\".*");
    const std::vector<std::string> expected = FfmpegMd5(file);
    ASSERT_EQ(expected.size(), 60u);

    // Played through, then sought into the second half (its key frame at 1 s
    // is the first picture decoded) and into the first.
    const ProbeRun run = Probe(file, "play pause seek=1.5 back=2 seek=0.3");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> shown = expected;
    for (size_t frame : {0, 45, 44, 43, 9}) shown.push_back(expected.at(frame));
    EXPECT_EQ(run.md5s, shown);
}

// MP4 recordings whose sample description gives another picture size than
// their SPS codes: a 1280x720 stream described as 720x480 (which was shown
// squeezed into 720x480) and a 1920x1080 one described as 1920x1088, its
// coded size (which was refused as no camera size). Each is shown at its
// SPS's size, as ffmpeg shows it.
TEST(DecoderFormats, AnMp4IsShownAtTheSizeItsSpsCodesWhateverItsSampleDescriptionSays) {
    // The width and height of the avc1 sample entry, 24 bytes after its name.
    const auto described = [](const std::string& coded, const std::string& widthAndHeight) {
        return bptest::Fixture(
            "playprobe-mp4-" + coded + "-described-otherwise.mp4",
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + coded + ":rate=30:duration=1" + kPictureCodec +
                " -f mp4 \"$OUT.src\" && perl -0777 -pe 's/(stsd.{12}avc1.{24})..../$1" + widthAndHeight +
                "/s or die' \"$OUT.src\" > \"$OUT\" && rm -f \"$OUT.src\"");
    };
    const struct {
        const char* name;
        fs::path file;
    } cases[] = {
        {"1280x720 described as 720x480", described("1280x720", "\\x02\\xd0\\x01\\xe0")},
        {"1920x1080 described as 1920x1088", described("1920x1080", "\\x07\\x80\\x04\\x40")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> expected = FfmpegMd5(c.file);
        ASSERT_EQ(expected.size(), 30u);

        const ProbeRun run = Probe(c.file, "play pause seek=0.5");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        std::vector<std::string> shown = expected;
        for (size_t frame : {0, 15}) shown.push_back(expected.at(frame));
        EXPECT_EQ(run.md5s, shown);
    }
}

// HE-AAC sound whose configuration gives the core rate of 24 kHz and signals
// spectral band replication up to 48 kHz, explicitly (object type 5) or
// after the AAC configuration, in a track timed at the core rate. ffmpeg
// decodes it at 48 kHz; the sound must reach the renderer at that rate, not
// resampled down to the core rate, which loses the upper half of its band.
TEST(DecoderFormats, HeAacSoundIsHeardAtItsExtensionRate) {
    // ffmpeg's encoder writes a 5-byte configuration: AAC LC at 24 kHz in
    // stereo, then the sync extension saying there is no SBR.
    const auto signalled = [](const std::string& name, const std::string& config) {
        return bptest::Fixture(
            "playprobe-he-aac-" + name + ".mp4",
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=1 -f lavfi -i "
            "sine=frequency=440:sample_rate=24000:duration=1" + std::string(kPictureCodec) +
                " -c:a aac -ar 24000 -ac 2 -f mp4 \"$OUT.src\" && perl -0777 -pe "
                "'s/\\x05\\x80\\x80\\x80\\x05\\x13\\x10\\x56\\xe5\\x00/\\x05\\x80\\x80\\x80\\x05" +
                config + "/ or die' \"$OUT.src\" > \"$OUT\" && rm -f \"$OUT.src\"");
    };
    const struct {
        const char* name;
        fs::path file;
    } cases[] = {
        {"explicit", signalled("explicit", "\\x2b\\x11\\x88\\x00\\x00")},
        {"after the AAC configuration", signalled("implicit", "\\x13\\x10\\x56\\xe5\\x98")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(bptest::RunOrFail("ffprobe -v error -select_streams a -show_entries stream=sample_rate -of csv=p=0 " +
                                    bptest::ShellQuote(c.file.string())),
                  "48000\n");
        const ProbeRun run = Probe(c.file, "play", "PLAYPROBE_SOUND=1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // "sound R START FRAMES RATE" per stretch the renderer queued.
        std::istringstream lines(run.output);
        size_t stretches = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("sound ", 0) != 0) continue;
            ++stretches;
            EXPECT_EQ(line.substr(line.rfind(' ') + 1), "48000") << line;
        }
        EXPECT_GT(stretches, 0u) << run.output;
    }
}

// The stream with every SPS written again without its VUI, so that nothing
// in it says how far its pictures are reordered.
h264test::Bytes WithoutVui(const h264test::Bytes& stream) {
    const h264test::Bytes payload = h264test::FirstSpsPayload(stream);
    SpsRecord sps{};
    ReadSpsRecord(payload.data(), payload.size(), sps);
    sps.vui_parameters_present_flag = 0;
    const std::unique_ptr<RewrittenSps> written = BuildSpsNal(sps);
    if (!written) return {};
    return h264test::ReplaceSps(stream, h264test::Bytes(written->buffer.begin(),
                                                        written->buffer.begin() + written->length));
}

// Seven B-frames between the reference pictures, as an encoder without VUI
// writes them, in Matroska and MP4: without the reordering the SPS would
// give, the decoder must still give out every picture in display order.
TEST(DecoderFormats, AStreamWhoseSpsSaysNothingOfReorderingShowsEveryPicture) {
    const fs::path source = bptest::Fixture(
        "playprobe-seven-bframes.h264",
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=1 -c:v libx264 -preset veryfast "
        "-pix_fmt yuv420p -g 30 -bf 7 -x264-params b-adapt=0 -f h264 \"$OUT\"");
    bptest::TempDir dir;
    const h264test::Bytes stripped = WithoutVui(h264test::ReadBytes(source));
    ASSERT_FALSE(stripped.empty());
    h264test::WriteBytes(dir / "novui.h264", stripped);
    // mkvmerge gives the raw stream its presentation times; the MP4 copies them.
    const fs::path mkv = dir / "novui.mkv", mp4 = dir / "novui.mp4";
    bptest::RunOrFail("mkvmerge -q -o " + bptest::ShellQuote(mkv.string()) + " --default-duration 0:30fps " +
                      bptest::ShellQuote((dir / "novui.h264").string()));
    bptest::RunOrFail("ffmpeg -v error -y -i " + bptest::ShellQuote(mkv.string()) + " -c copy " +
                      bptest::ShellQuote(mp4.string()));
    for (const fs::path& file : {mkv, mp4}) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<std::string> expected = FfmpegMd5(file);
        ASSERT_EQ(expected.size(), 30u);

        const ProbeRun run = Probe(file, "play");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.md5s, expected);
    }
}

}  // namespace
