// The audio decoder filter on libavcodec: AAC (with its configuration after
// the wave format), MP3, MS ADPCM, IMA ADPCM and the PCM variants in, 16-bit
// interleaved PCM out (at most two channels, the source's rate, whatever
// the decoded frames change to on the way, also where an input sample
// carries another input type: the decoder is opened anew for it). Output
// times follow the decoded sample count from the last discontinuity or gap
// in the input times, so input samples that carry only a start time still
// give exact times. Frames it cannot decode are skipped and told
// (EC_SOUND_FRAMES_LOST).
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "dshowfilters/AvHandles.h"
#include "dshowfilters/SimpleTransformFilter.h"

struct SwrContext;

struct AudioCodecSetup {
    int codecId = 0;  // AVCodecID
    int channels = 0;
    int sampleRate = 0;
    int blockAlign = 0;
    int bitsPerSample = 0;
    std::vector<uint8_t> extradata;
};
// S_OK for a wave format the decoder takes; VFW_E_TYPE_NOT_ACCEPTED otherwise.
HRESULT ParseAudioCodecSetup(const AM_MEDIA_TYPE& mt, AudioCodecSetup* setup);
// Opens libavcodec's decoder for the setup: S_OK, or VFW_E_TYPE_NOT_ACCEPTED
// when the decoder cannot open it (a damaged configuration).
HRESULT OpenAudioDecoder(const AudioCodecSetup& setup, AvCodecContextPtr* codec);

class CAudioDecoderFilter : public CSimpleTransformFilter {
public:
    explicit CAudioDecoderFilter(LPUNKNOWN pUnk);
    ~CAudioDecoderFilter() override;
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    HRESULT CheckInputType(const CMediaType* pmt) override;
    HRESULT SetInputType(const CMediaType* pmt) override;
    HRESULT CheckOutputType(const CMediaType* pmt) override;
    HRESULT GetOutputType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;

    HRESULT StartStreaming() override;
    void StopStreaming() override;
    HRESULT Process(IMediaSample* pSample) override;
    HRESULT Drain() override;
    void Discard() override;

private:
    // A sample that carries a type of its own: what the decoder holds goes
    // out, and it is opened for the new type (sound recorded at another rate
    // or channel count, such as a set's next file); the output keeps the
    // connection's format.
    HRESULT ChangeInputType(IMediaSample* pSample);
    HRESULT ReceiveFrames();
    // The codec could not decode the frame in `pSample`.
    void TellLostFrame(IMediaSample* pSample);
    HRESULT DeliverFrame(const AVFrame& frame);
    bool ResamplerFits(const AVFrame& frame) const;
    bool BuildResampler(const AVFrame& frame);
    void ReleaseResampler();
    // Gives out what the resampler still holds (the tail of a rate conversion).
    HRESULT FlushResampler();
    // One output buffer of converted samples; `input` null flushes the resampler.
    HRESULT ConvertAndDeliver(const uint8_t** input, int count, int* converted);
    // An empty sample at `time`: the stream holds no sound there (its sound
    // begins later), which cues the renderer all the same.
    HRESULT DeliverNoSoundAt(REFERENCE_TIME time);
    // Sends `out` (`length` bytes) timed start..stop and releases it.
    HRESULT DeliverTimed(IMediaSample* out, LONG length, REFERENCE_TIME start, REFERENCE_TIME stop);
    int OutputBufferFrames() const;
    int OutputChannels() const { return m_setup.channels > 2 ? 2 : m_setup.channels; }

    // The connection's input type, which gives the output format, and the
    // one the codec is open for now.
    AudioCodecSetup m_setup;
    AudioCodecSetup m_codecSetup;
    AvCodecContextPtr m_codec;
    AvPacketPtr m_packet;
    AvFramePtr m_frame;
    // The resampler and the input it was built for.
    SwrContext* m_swr = nullptr;
    int m_swrFormat = -1;
    int m_swrRate = 0;
    AVChannelLayout m_swrLayout{};
    bool m_resync = true;          // next output time comes from the next input time
    REFERENCE_TIME m_base = 0;     // stream time of the first sample since the resync
    int64_t m_samplesOut = 0;      // samples given out since the resync
    bool m_discontinuity = true;
    // Media times of the frames told as lost, for this connection.
    std::set<REFERENCE_TIME> m_lostFrames;
};
