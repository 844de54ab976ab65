// The audio decoder on the audio types the splitter offers: the decoded
// sample count equals ffprobe's, and output times run on without gaps.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "RenderSupport.h"
#include "TestSupport.h"
#include "dshow/EventCodes.h"
#include "dshow/Formats.h"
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

        GraphHolder holder;
        ComRef<CAvPacketSource> source{MakeObject<CAvPacketSource>()};
        ComRef<CAudioDecoderFilter> decoder{MakeObject<CAudioDecoderFilter>(nullptr)};
        ComRef<CCaptureSink> sink{MakeObject<CCaptureSink>()};
        ASSERT_EQ(S_OK, source->Load(file.string()));
        holder.graph->AddFilter(source.get(), L"Source");
        holder.graph->AddFilter(decoder.get(), L"QH Audio Decoder");
        holder.graph->AddFilter(sink.get(), L"Sink");
        ASSERT_EQ(S_OK, ConnectFilters(holder.graph, source.get(), decoder.get()));
        ASSERT_EQ(S_OK, ConnectFilters(holder.graph, decoder.get(), sink.get()));
        ASSERT_EQ(S_OK, holder.graph->SetSyncSource(nullptr));
        ASSERT_TRUE(SUCCEEDED(holder.graph->Run()));
        ASSERT_TRUE(sink->WaitUntil([](const auto& log) {
            return !log.empty() && log.back().kind == CaptureEntry::EndOfStream;
        }, 30000));

        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(S_OK, sink->InputPin()->ConnectionMediaType(&mt));
        const WAVEFORMATEX wfx = *reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
        FreeMediaType(mt);
        EXPECT_EQ(WAVE_FORMAT_PCM, wfx.wFormatTag);
        EXPECT_EQ(16, wfx.wBitsPerSample);

        long samples = 0;
        REFERENCE_TIME lastStop = -1;
        for (const CaptureEntry& e : sink->Log()) {
            if (e.kind != CaptureEntry::Sample) continue;
            samples += long(e.data.size() / wfx.nBlockAlign);
            if (lastStop >= 0) {
                EXPECT_EQ(lastStop, e.start);
            }
            lastStop = e.stop;
        }
        EXPECT_EQ(expected, samples);
        holder.graph->Stop();
    }
}
