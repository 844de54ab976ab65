// The audio decoder on the audio types the splitter offers: the decoded
// sample count equals ffprobe's, and output times run on without gaps.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <sstream>

#include "RenderSupport.h"
#include "TestSupport.h"
#include "dshow/EventCodes.h"
#include "dshow/Formats.h"
#include "dshow/VfwErrors.h"
#include "dshowfilters/AudioDecoderFilter.h"
#include "dshowfilterstest/AvPacketSource.h"
#include "dshowtest/CaptureSink.h"
#include "dshowtest/MakeObject.h"

using namespace rendertest;

namespace {

// Decoded samples as ffprobe counts them, the encoder's priming included:
// the splitter's samples do not carry a container's trim of it (an MP4 edit
// list), so the player's decoder gives it out too.
long FfprobeSampleCount(const std::filesystem::path& file) {
    const std::string out = bptest::RunOrFail("ffprobe -v error -flags2 +skip_manual -select_streams a:0 -show_frames -show_entries "
                                              "frame=nb_samples -of csv=p=0 " + bptest::ShellQuote(file.string()));
    long total = 0;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) total += std::stol(line);
    }
    return total;
}

struct AudioCase {
    const char* name;
    const char* recipe;  // ffmpeg arguments after the sine input
};

// What the decoder gave out for a whole file: its output format, the number
// of sample frames, and whether each output sample starts where the one
// before it stopped.
struct DecodedSound {
    WAVEFORMATEX format{};
    long frames = 0;
    bool contiguous = true;
};

// Source -> audio decoder -> capture sink, run to the end of the file.
void DecodeSound(const std::filesystem::path& file, DecodedSound* decoded) {
    GraphHolder holder;
    ComRef<CAvPacketSource> source{MakeObject<CAvPacketSource>()};
    ComRef<CAudioDecoderFilter> decoder{MakeObject<CAudioDecoderFilter>(nullptr)};
    ComRef<CCaptureSink> sink{MakeObject<CCaptureSink>()};
    ASSERT_EQ(S_OK, source->Load(file.string()));
    ASSERT_NO_FATAL_FAILURE(
        RunToEndOfStream(holder.graph, source.get(), decoder.get(), L"QH Audio Decoder", sink.get()));

    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(S_OK, sink->InputPin()->ConnectionMediaType(&mt));
    decoded->format = *reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    FreeMediaType(mt);
    ASSERT_GT(decoded->format.nBlockAlign, 0);
    REFERENCE_TIME lastStop = -1;
    for (const CaptureEntry& e : sink->Log()) {
        if (e.kind != CaptureEntry::Sample) continue;
        decoded->frames += long(e.data.size() / decoded->format.nBlockAlign);
        if (lastStop >= 0 && lastStop != e.start) decoded->contiguous = false;
        lastStop = e.stop;
    }
    holder.graph->Stop();
}

}  // namespace

TEST(AudioDecoder, SampleCountEqualsFfprobeForEveryAudioType) {
    const AudioCase cases[] = {
        {"render_mp3.avi", "-ac 2 -ar 44100 -c:a libmp3lame -f avi"},
        {"render_msadpcm.wav", "-ar 22050 -c:a adpcm_ms -f wav"},
        {"render_pcm.wav", "-ar 8000 -c:a pcm_s16le -f wav"},
        {"render_aac.mp4", "-ac 2 -ar 48000 -c:a aac -b:a 64k -f mp4"},
    };
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = bptest::Fixture(c.name, std::string("ffmpeg -v error -y -f lavfi -i "
                                                              "sine=frequency=440:sample_rate=48000 -t 1.3 ") +
                                                      c.recipe + " \"$OUT\"");
        const long expected = FfprobeSampleCount(file);
        ASSERT_GT(expected, 0);

        DecodedSound decoded;
        ASSERT_NO_FATAL_FAILURE(DecodeSound(file, &decoded));
        EXPECT_EQ(WAVE_FORMAT_PCM, decoded.format.wFormatTag);
        EXPECT_EQ(16, decoded.format.wBitsPerSample);
        EXPECT_TRUE(decoded.contiguous);
        EXPECT_EQ(expected, decoded.frames);
    }
}

// Two MP3 encodes of 0.5 s one after the other, as a recorder writes its
// sound when the microphone or its settings change (the second without the
// tag and header frame a file starts with, which carry no sound: in the
// middle of the stream they are a damaged frame): the output keeps the first
// part's format, the second part is mixed or resampled into it, and its
// times run on without a gap.
TEST(AudioDecoder, FramesThatChangeChannelsOrRateKeepTheConnectedFormat) {
    const struct {
        const char* name;
        const char* second;  // ffmpeg arguments of the second encode
        long secondRate;
        long tolerance;  // where the rate changes: the resampler's delay, one MP3 frame at most
    } cases[] = {
        {"render_stereo_then_mono_noheader", "-ac 1 -ar 44100", 44100, 0},
        {"render_44k_then_22k_noheader", "-ac 2 -ar 22050", 22050, 1152},
    };
    const std::string encode = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=0.5 -c:a libmp3lame ";
    const auto first = bptest::Fixture("render_stereo_44k.mp3", encode + "-ac 2 -ar 44100 -f mp3 \"$OUT\"");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto second =
            bptest::Fixture(std::string(c.name) + ".2.mp3", encode + c.second + " -write_xing 0 -id3v2_version 0 -f mp3 \"$OUT\"");
        const auto file = bptest::Fixture(std::string(c.name) + ".mp3", "cat " + bptest::ShellQuote(first.string()) + " " +
                                                                           bptest::ShellQuote(second.string()) +
                                                                           " > \"$OUT\"");
        DecodedSound decoded;
        ASSERT_NO_FATAL_FAILURE(DecodeSound(file, &decoded));
        // The connected format is the one the file announces; every frame comes out in it.
        const long rate = long(decoded.format.nSamplesPerSec);
        ASSERT_TRUE(rate == 44100 || rate == c.secondRate) << rate;
        EXPECT_EQ(2, decoded.format.nChannels);
        EXPECT_TRUE(decoded.contiguous);
        // Each encode's decoded length (priming and padding included) at the connected rate.
        const long expected = FfprobeSampleCount(first) * rate / 44100 + FfprobeSampleCount(second) * rate / c.secondRate;
        EXPECT_NEAR(double(expected), double(decoded.frames), double(c.tolerance));
    }
}

// A stereo MP3 whose 21st frame header says mono (its channel-mode bits
// damaged): that frame decodes as mono or not at all, and neither stops the
// sound or changes its format.
TEST(AudioDecoder, AFrameWithADamagedHeaderNeitherStopsTheSoundNorChangesItsFormat) {
    const auto original = bptest::Fixture(
        "render_stereo_1s.mp3",
        "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a libmp3lame -ac 2 -ar 44100 -f mp3 \"$OUT\"");
    const auto file = bptest::Fixture(
        "render_damaged_header.mp3",
        "cp " + bptest::ShellQuote(original.string()) +
            " \"$OUT\" && perl -0777 -pi -e 'my $n = 0; s/(\\xff\\xfb.)(.)/$n++ == 20 ? $1 . chr(ord($2) | 0xC0) : $1 . $2/gse' "
            "\"$OUT\" && ! cmp -s " + bptest::ShellQuote(original.string()) + " \"$OUT\"");
    DecodedSound decoded;
    ASSERT_NO_FATAL_FAILURE(DecodeSound(file, &decoded));
    EXPECT_EQ(2, decoded.format.nChannels);
    EXPECT_EQ(44100u, decoded.format.nSamplesPerSec);
    EXPECT_TRUE(decoded.contiguous);
    EXPECT_NEAR(double(FfprobeSampleCount(original)), double(decoded.frames), 2.0 * 1152);
}

// A configuration the decoder cannot open is refused when the pins connect,
// so that the graph can leave the sound out; a good one is taken.
TEST(AudioDecoder, AConfigurationTheDecoderCannotOpenIsRefusedAtConnection) {
    const struct {
        const char* name;
        std::vector<BYTE> config;
        HRESULT expected;
    } cases[] = {
        {"AAC LC, 44.1 kHz, stereo", {0x12, 0x10}, S_OK},
        {"audio object type 0", {0x00, 0x00}, VFW_E_TYPE_NOT_ACCEPTED},
        {"sampling frequency index 15 without the frequency", {0x17, 0x90}, VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WAVEFORMATEX wfx{};
        wfx.wFormatTag = WAVE_FORMAT_RAW_AAC1;
        wfx.nChannels = 2;
        wfx.nSamplesPerSec = 44100;
        wfx.wBitsPerSample = 16;
        wfx.nBlockAlign = 4;
        wfx.cbSize = WORD(c.config.size());
        std::vector<BYTE> block(sizeof(wfx));
        std::memcpy(block.data(), &wfx, sizeof(wfx));
        block.insert(block.end(), c.config.begin(), c.config.end());
        CMediaType mt;
        mt.SetType(&MEDIATYPE_Audio);
        mt.SetFormatType(&FORMAT_WaveFormatEx);
        ASSERT_TRUE(mt.SetFormat(block.data(), ULONG(block.size())));
        ComRef<CAudioDecoderFilter> decoder{MakeObject<CAudioDecoderFilter>(nullptr)};
        EXPECT_EQ(c.expected, decoder->CheckInputType(&mt));
    }
}
