#include "dshowfilters/AudioDecoderFilter.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "dshow/EventCodes.h"
#include "dshow/Formats.h"
#include "dshow/VfwErrors.h"
#include "dshowfilters/FilterIds.h"

namespace {

constexpr WORD kTagMsAdpcm = 0x0002;
constexpr WORD kTagALaw = 0x0006;
constexpr WORD kTagMuLaw = 0x0007;
constexpr WORD kTagImaAdpcm = 0x0011;
// One output buffer holds a second of 48 kHz stereo: more than any decoded frame.
constexpr LONG kOutputBufferSize = 48000 * 2 * 2;
// Channel counts and rates a decoded frame may have: as many channels as the
// resampler takes (64), the rates of the wave formats the decoder accepts.
constexpr int kMaxFrameChannels = 64;
constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 192000;
// Input times that wander further than this from the sample count resync the output times.
constexpr REFERENCE_TIME kMaxDrift = 2000000;
// An input time later than the sample count by more than this is a gap in
// the sound (frames the recording lacks, a damaged frame the codec could not
// decode): the output time moves on to it, so the sound after the gap keeps
// its own time instead of being heard early by the gap's length (one AAC
// frame at 8 kHz is 128 ms) for the rest of the recording. The containers'
// rounding of frame times is far below it; the renderer fills the gap with
// silence.
constexpr REFERENCE_TIME kMaxGap = 200000;

AVCodecID PcmCodec(WORD tag, int bits) {
    if (tag == WAVE_FORMAT_IEEE_FLOAT) return bits == 64 ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_PCM_F32LE;
    switch (bits) {
        case 8: return AV_CODEC_ID_PCM_U8;
        case 16: return AV_CODEC_ID_PCM_S16LE;
        case 24: return AV_CODEC_ID_PCM_S24LE;
        case 32: return AV_CODEC_ID_PCM_S32LE;
        default: return AV_CODEC_ID_NONE;
    }
}

AVCodecID CodecOfTag(WORD tag, int bits) {
    switch (tag) {
        case WAVE_FORMAT_PCM:
        case WAVE_FORMAT_IEEE_FLOAT: return PcmCodec(tag, bits);
        case WAVE_FORMAT_RAW_AAC1: return AV_CODEC_ID_AAC;
        case WAVE_FORMAT_MPEGLAYER3: return AV_CODEC_ID_MP3;
        case kTagMsAdpcm: return AV_CODEC_ID_ADPCM_MS;
        case kTagImaAdpcm: return AV_CODEC_ID_ADPCM_IMA_WAV;
        case kTagALaw: return AV_CODEC_ID_PCM_ALAW;
        case kTagMuLaw: return AV_CODEC_ID_PCM_MULAW;
        default: break;
    }
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    return av_codec_get_id(tables, tag);
}

}  // namespace

HRESULT ParseAudioCodecSetup(const AM_MEDIA_TYPE& mt, AudioCodecSetup* setup) {
    if (setup == nullptr) return E_POINTER;
    *setup = AudioCodecSetup{};
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx || mt.pbFormat == nullptr ||
        mt.cbFormat < sizeof(WAVEFORMATEX) - 2) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    WAVEFORMATEX wfx{};
    std::memcpy(&wfx, mt.pbFormat, std::min<size_t>(mt.cbFormat, sizeof(wfx)));
    if (mt.cbFormat < sizeof(wfx)) wfx.cbSize = 0;
    WORD tag = wfx.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE && mt.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE)) {
        const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mt.pbFormat);
        tag = WORD(ext->SubFormat.Data1);
    }
    const AVCodecID id = CodecOfTag(tag, wfx.wBitsPerSample);
    if (id == AV_CODEC_ID_NONE || avcodec_find_decoder(id) == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
    if (wfx.nChannels == 0 || wfx.nChannels > 8 || wfx.nSamplesPerSec < kMinSampleRate ||
        wfx.nSamplesPerSec > kMaxSampleRate) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    setup->codecId = id;
    setup->channels = wfx.nChannels;
    setup->sampleRate = int(wfx.nSamplesPerSec);
    setup->blockAlign = wfx.nBlockAlign;
    setup->bitsPerSample = wfx.wBitsPerSample;
    // The configuration after the structure; a declared size past the block is cut.
    if (tag != WAVE_FORMAT_EXTENSIBLE && mt.cbFormat > sizeof(wfx)) {
        const size_t extra = std::min<size_t>(wfx.cbSize, mt.cbFormat - sizeof(wfx));
        setup->extradata.assign(mt.pbFormat + sizeof(wfx), mt.pbFormat + sizeof(wfx) + extra);
    }
    return S_OK;
}

HRESULT OpenAudioDecoder(const AudioCodecSetup& setup, AvCodecContextPtr* codec) {
    codec->reset();
    const AVCodec* decoder = avcodec_find_decoder(AVCodecID(setup.codecId));
    if (decoder == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
    AvCodecContextPtr ctx(avcodec_alloc_context3(decoder));
    if (!ctx) return E_OUTOFMEMORY;
    av_channel_layout_default(&ctx->ch_layout, setup.channels);
    ctx->sample_rate = setup.sampleRate;
    ctx->block_align = setup.blockAlign;
    ctx->bits_per_coded_sample = setup.bitsPerSample;
    if (!setup.extradata.empty()) {
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(setup.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (ctx->extradata == nullptr) return E_OUTOFMEMORY;
        std::memcpy(ctx->extradata, setup.extradata.data(), setup.extradata.size());
        ctx->extradata_size = int(setup.extradata.size());
    }
    if (avcodec_open2(ctx.get(), decoder, nullptr) < 0) return VFW_E_TYPE_NOT_ACCEPTED;
    *codec = std::move(ctx);
    return S_OK;
}

CAudioDecoderFilter::CAudioDecoderFilter(LPUNKNOWN pUnk)
    : CSimpleTransformFilter(kQHAudioDecoderName, pUnk, CLSID_QHAudioDecoder, L"In", L"Out") {}

CAudioDecoderFilter::~CAudioDecoderFilter() {
    ReleaseResampler();
}

CUnknown* CAudioDecoderFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    if (phr != nullptr) *phr = S_OK;
    return new CAudioDecoderFilter(pUnk);
}

HRESULT CAudioDecoderFilter::CheckInputType(const CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    AudioCodecSetup setup;
    HRESULT hr = ParseAudioCodecSetup(*pmt, &setup);
    if (FAILED(hr)) return hr;
    // A configuration the decoder cannot open (a damaged AAC header) is
    // refused here, while the graph can still leave the sound out, rather
    // than when playback starts.
    AvCodecContextPtr trial;
    return OpenAudioDecoder(setup, &trial);
}

HRESULT CAudioDecoderFilter::SetInputType(const CMediaType* pmt) {
    m_lostFrames.clear();
    return ParseAudioCodecSetup(*pmt, &m_setup);
}

HRESULT CAudioDecoderFilter::GetOutputType(int iPosition, CMediaType* pmt) {
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = WORD(OutputChannels());
    wfx.nSamplesPerSec = DWORD(m_setup.sampleRate);
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = WORD(wfx.nChannels * 2);
    wfx.nAvgBytesPerSec = wfx.nBlockAlign * wfx.nSamplesPerSec;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Audio);
    pmt->SetSubtype(&MEDIASUBTYPE_PCM);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    pmt->SetSampleSize(wfx.nBlockAlign);
    return pmt->SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(wfx)) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CAudioDecoderFilter::CheckOutputType(const CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    CMediaType mine;
    if (GetOutputType(0, &mine) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    return pmt->majortype == mine.majortype && pmt->subtype == mine.subtype && pmt->formattype == mine.formattype &&
                   pmt->cbFormat >= sizeof(WAVEFORMATEX) - 2 &&
                   std::memcmp(pmt->pbFormat, mine.pbFormat, sizeof(WAVEFORMATEX) - 2) == 0
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAudioDecoderFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    pProps->cBuffers = std::max<LONG>(pProps->cBuffers, 8);
    pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, kOutputBufferSize);
    if (pProps->cbAlign == 0) pProps->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(pProps, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < kOutputBufferSize ? E_FAIL : S_OK;
}

HRESULT CAudioDecoderFilter::StartStreaming() {
    m_packet.reset(av_packet_alloc());
    m_frame.reset(av_frame_alloc());
    if (!m_packet || !m_frame) return E_OUTOFMEMORY;
    // Each run starts with the connection's type, as the upstream pin does.
    const HRESULT hr = OpenAudioDecoder(m_setup, &m_codec);
    if (FAILED(hr)) return hr;
    m_codecSetup = m_setup;
    Discard();
    return S_OK;
}

void CAudioDecoderFilter::StopStreaming() {
    m_codec.reset();
    ReleaseResampler();
}

HRESULT CAudioDecoderFilter::Process(IMediaSample* pSample) {
    if (!m_codec) return VFW_E_WRONG_STATE;
    const AM_SAMPLE2_PROPERTIES* props = InputProps();
    if ((props->dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0) {
        const HRESULT hr = ChangeInputType(pSample);
        if (hr != S_OK) return hr;
    }
    if (props->pbBuffer == nullptr || props->lActual <= 0) {
        // A timed empty sample says the stream holds no sound at its time
        // (sound that begins after the pictures): the renderer hears of it too.
        if ((props->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0) return DeliverNoSoundAt(props->tStart);
        return S_OK;
    }
    const size_t size = size_t(std::min(props->lActual, props->cbBuffer));
    if ((props->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0) {
        const REFERENCE_TIME predicted = m_base + m_samplesOut * 10000000 / m_setup.sampleRate;
        const REFERENCE_TIME drift = props->tStart - predicted;
        if ((props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0 || m_resync || drift > kMaxGap ||
            drift < -kMaxDrift) {
            // Frames still inside the decoder belong before this time: they
            // keep the count, the time base moves to the new position.
            m_base = props->tStart;
            m_samplesOut = 0;
            m_resync = false;
        }
    }
    av_packet_unref(m_packet.get());
    if (av_new_packet(m_packet.get(), int(size)) < 0) return E_OUTOFMEMORY;
    std::memcpy(m_packet->data, props->pbBuffer, size);
    for (;;) {
        const int ret = avcodec_send_packet(m_codec.get(), m_packet.get());
        if (ret != AVERROR(EAGAIN)) {
            // A damaged frame is skipped, as any decoder would, and told.
            if (ret < 0 && ret != AVERROR_EOF) TellLostFrame(pSample);
            break;
        }
        const HRESULT hr = ReceiveFrames();
        if (hr != S_OK) return hr;
    }
    return ReceiveFrames();
}

void CAudioDecoderFilter::TellLostFrame(IMediaSample* pSample) {
    // Told once per frame of the recording, however often a seek plays it
    // again; a frame without a media time cannot be told apart, so each
    // loss of one counts.
    REFERENCE_TIME mediaStart = 0;
    REFERENCE_TIME mediaStop = 0;
    if (pSample->GetMediaTime(&mediaStart, &mediaStop) == S_OK && !m_lostFrames.insert(mediaStart).second) return;
    NotifyEvent(EC_SOUND_FRAMES_LOST, 1, 0);
}

// The input pin checked the type before the sample reached here, with a
// decoder opened for it on trial.
HRESULT CAudioDecoderFilter::ChangeInputType(IMediaSample* pSample) {
    AM_MEDIA_TYPE* type = nullptr;
    if (pSample->GetMediaType(&type) != S_OK || type == nullptr) return S_OK;
    AudioCodecSetup setup;
    HRESULT hr = ParseAudioCodecSetup(*type, &setup);
    DeleteMediaType(type);
    if (FAILED(hr)) return hr;
    if (setup.codecId == m_codecSetup.codecId && setup.channels == m_codecSetup.channels &&
        setup.sampleRate == m_codecSetup.sampleRate && setup.blockAlign == m_codecSetup.blockAlign &&
        setup.bitsPerSample == m_codecSetup.bitsPerSample && setup.extradata == m_codecSetup.extradata) {
        return S_OK;
    }
    // What the decoder still holds was coded the old way, and comes before.
    avcodec_send_packet(m_codec.get(), nullptr);
    hr = ReceiveFrames();
    if (hr != S_OK) return hr;
    AvCodecContextPtr codec;
    hr = OpenAudioDecoder(setup, &codec);
    if (FAILED(hr)) return hr;
    m_codec = std::move(codec);
    m_codecSetup = std::move(setup);
    return S_OK;
}

HRESULT CAudioDecoderFilter::ReceiveFrames() {
    for (;;) {
        const int ret = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (ret < 0) return S_OK;
        const HRESULT hr = DeliverFrame(*m_frame);
        av_frame_unref(m_frame.get());
        if (hr != S_OK) return hr;
    }
}

bool CAudioDecoderFilter::ResamplerFits(const AVFrame& frame) const {
    return m_swr != nullptr && frame.format == m_swrFormat && frame.sample_rate == m_swrRate &&
           av_channel_layout_compare(&frame.ch_layout, &m_swrLayout) == 0;
}

bool CAudioDecoderFilter::BuildResampler(const AVFrame& frame) {
    ReleaseResampler();
    AVChannelLayout inLayout{};
    AVChannelLayout outLayout{};
    // A layout that names no channel order (a damaged header, a PCM block
    // without a mask) is taken as the usual one for its channel count.
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy(&inLayout, &frame.ch_layout) < 0) {
        av_channel_layout_default(&inLayout, frame.ch_layout.nb_channels);
    }
    av_channel_layout_default(&outLayout, OutputChannels());
    const bool ready = swr_alloc_set_opts2(&m_swr, &outLayout, AV_SAMPLE_FMT_S16, m_setup.sampleRate, &inLayout,
                                           AVSampleFormat(frame.format), frame.sample_rate, 0, nullptr) >= 0 &&
                       swr_init(m_swr) >= 0;
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (!ready || av_channel_layout_copy(&m_swrLayout, &frame.ch_layout) < 0) {
        ReleaseResampler();
        return false;
    }
    m_swrFormat = frame.format;
    m_swrRate = frame.sample_rate;
    return true;
}

void CAudioDecoderFilter::ReleaseResampler() {
    swr_free(&m_swr);
    av_channel_layout_uninit(&m_swrLayout);
    m_swrFormat = -1;
    m_swrRate = 0;
}

HRESULT CAudioDecoderFilter::DeliverFrame(const AVFrame& frame) {
    if (frame.nb_samples <= 0) return S_OK;
    // A frame of another format, rate or channel layout than the one before
    // (a recording whose sound changes from stereo to mono, a damaged frame
    // header) gets a resampler of its own; the output keeps the format the
    // renderer was connected with. A frame no resampler can take is left out.
    if (!ResamplerFits(frame)) {
        const int channels = frame.ch_layout.nb_channels;
        if (channels <= 0 || channels > kMaxFrameChannels || frame.sample_rate < kMinSampleRate ||
            frame.sample_rate > kMaxSampleRate) {
            return S_OK;
        }
        const HRESULT hr = FlushResampler();
        if (hr != S_OK) return hr;
        if (!BuildResampler(frame)) return S_OK;
    }
    // The first call takes the whole frame; what does not fit one output
    // buffer waits in the resampler and comes out with the calls after it.
    const uint8_t** input = const_cast<const uint8_t**>(frame.extended_data);
    int count = frame.nb_samples;
    for (;;) {
        int converted = 0;
        const HRESULT hr = ConvertAndDeliver(input, count, &converted);
        if (hr != S_OK) return hr;
        if (converted < OutputBufferFrames()) return S_OK;
        count = 0;
    }
}

HRESULT CAudioDecoderFilter::FlushResampler() {
    if (m_swr == nullptr) return S_OK;
    // The samples a rate conversion still holds belong before whatever comes next.
    for (;;) {
        int converted = 0;
        const HRESULT hr = ConvertAndDeliver(nullptr, 0, &converted);
        if (hr != S_OK || converted < OutputBufferFrames()) return hr;
    }
}

HRESULT CAudioDecoderFilter::ConvertAndDeliver(const uint8_t** input, int count, int* converted) {
    *converted = 0;
    if (IsFlushing()) return S_FALSE;
    const int channels = OutputChannels();
    IMediaSample* out = nullptr;
    HRESULT hr = Output()->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    out->GetPointer(&buffer);
    uint8_t* planes[1] = {buffer};
    const int capacity = std::min(out->GetSize(), kOutputBufferSize) / (channels * 2);
    const int made = swr_convert(m_swr, planes, capacity, input, count);
    if (made <= 0) {
        // A frame the resampler refuses is left out; the stream goes on.
        out->Release();
        return S_OK;
    }
    *converted = made;
    const REFERENCE_TIME start = m_base + m_samplesOut * 10000000 / m_setup.sampleRate;
    m_samplesOut += made;
    const REFERENCE_TIME stop = m_base + m_samplesOut * 10000000 / m_setup.sampleRate;
    return DeliverTimed(out, made * channels * 2, start, stop);
}

HRESULT CAudioDecoderFilter::DeliverNoSoundAt(REFERENCE_TIME time) {
    if (IsFlushing()) return S_FALSE;
    IMediaSample* out = nullptr;
    HRESULT hr = Output()->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    // The time base is left to the first sound frame.
    return DeliverTimed(out, 0, time, time);
}

HRESULT CAudioDecoderFilter::DeliverTimed(IMediaSample* out, LONG length, REFERENCE_TIME start, REFERENCE_TIME stop) {
    out->SetActualDataLength(length);
    out->SetTime(&start, &stop);
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(m_discontinuity ? TRUE : FALSE);
    m_discontinuity = false;
    const HRESULT hr = Deliver(out);
    out->Release();
    return hr;
}

int CAudioDecoderFilter::OutputBufferFrames() const {
    return kOutputBufferSize / (OutputChannels() * 2);
}

HRESULT CAudioDecoderFilter::Drain() {
    if (!m_codec) return S_OK;
    avcodec_send_packet(m_codec.get(), nullptr);
    HRESULT hr = ReceiveFrames();
    if (hr == S_OK) hr = FlushResampler();
    avcodec_flush_buffers(m_codec.get());
    ReleaseResampler();
    return hr;
}

void CAudioDecoderFilter::Discard() {
    if (m_codec) avcodec_flush_buffers(m_codec.get());
    ReleaseResampler();
    m_resync = true;
    m_base = 0;
    m_samplesOut = 0;
    m_discontinuity = true;
}
