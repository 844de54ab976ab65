#include "dshowfilters/AudioDecoderFilter.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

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
// Input times that wander further than this from the sample count resync the output times.
constexpr REFERENCE_TIME kMaxDrift = 2000000;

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
    if (wfx.nChannels == 0 || wfx.nChannels > 8 || wfx.nSamplesPerSec < 1000 || wfx.nSamplesPerSec > 192000) {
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

CAudioDecoderFilter::CAudioDecoderFilter(LPUNKNOWN pUnk)
    : CSimpleTransformFilter(kQHAudioDecoderName, pUnk, CLSID_QHAudioDecoder, L"In", L"Out") {}

CAudioDecoderFilter::~CAudioDecoderFilter() {
    swr_free(&m_swr);
}

CUnknown* CAudioDecoderFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    if (phr != nullptr) *phr = S_OK;
    return new CAudioDecoderFilter(pUnk);
}

HRESULT CAudioDecoderFilter::CheckInputType(const CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    AudioCodecSetup setup;
    return ParseAudioCodecSetup(*pmt, &setup);
}

HRESULT CAudioDecoderFilter::SetInputType(const CMediaType* pmt) {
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
    const AVCodec* codec = avcodec_find_decoder(AVCodecID(m_setup.codecId));
    if (codec == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
    AvCodecContextPtr ctx(avcodec_alloc_context3(codec));
    m_packet.reset(av_packet_alloc());
    m_frame.reset(av_frame_alloc());
    if (!ctx || !m_packet || !m_frame) return E_OUTOFMEMORY;
    av_channel_layout_default(&ctx->ch_layout, m_setup.channels);
    ctx->sample_rate = m_setup.sampleRate;
    ctx->block_align = m_setup.blockAlign;
    ctx->bits_per_coded_sample = m_setup.bitsPerSample;
    if (!m_setup.extradata.empty()) {
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(m_setup.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (ctx->extradata == nullptr) return E_OUTOFMEMORY;
        std::memcpy(ctx->extradata, m_setup.extradata.data(), m_setup.extradata.size());
        ctx->extradata_size = int(m_setup.extradata.size());
    }
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return E_FAIL;
    m_codec = std::move(ctx);
    Discard();
    return S_OK;
}

void CAudioDecoderFilter::StopStreaming() {
    m_codec.reset();
    swr_free(&m_swr);
    m_swrFormat = -1;
}

HRESULT CAudioDecoderFilter::Process(IMediaSample* pSample) {
    (void)pSample;
    if (!m_codec) return VFW_E_WRONG_STATE;
    const AM_SAMPLE2_PROPERTIES* props = InputProps();
    if (props->pbBuffer == nullptr || props->lActual <= 0) return S_OK;
    const size_t size = size_t(std::min(props->lActual, props->cbBuffer));
    if ((props->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0) {
        const REFERENCE_TIME predicted = m_base + m_samplesOut * 10000000 / m_setup.sampleRate;
        if ((props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0 || m_resync ||
            std::abs(props->tStart - predicted) > kMaxDrift) {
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
        if (ret != AVERROR(EAGAIN)) break;  // damaged packets are skipped
        const HRESULT hr = ReceiveFrames();
        if (hr != S_OK) return hr;
    }
    return ReceiveFrames();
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

HRESULT CAudioDecoderFilter::DeliverFrame(const AVFrame& frame) {
    if (frame.nb_samples <= 0 || frame.sample_rate != m_setup.sampleRate) return S_OK;
    const int channels = OutputChannels();
    if (m_swr == nullptr || m_swrFormat != frame.format) {
        swr_free(&m_swr);
        AVChannelLayout outLayout{};
        AVChannelLayout inLayout{};
        av_channel_layout_default(&outLayout, channels);
        if (av_channel_layout_copy(&inLayout, &frame.ch_layout) < 0 || inLayout.nb_channels <= 0) {
            av_channel_layout_default(&inLayout, m_setup.channels);
        }
        const bool ready = swr_alloc_set_opts2(&m_swr, &outLayout, AV_SAMPLE_FMT_S16, frame.sample_rate, &inLayout,
                                               AVSampleFormat(frame.format), frame.sample_rate, 0, nullptr) >= 0 &&
                           swr_init(m_swr) >= 0;
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (!ready) {
            swr_free(&m_swr);
            return E_FAIL;
        }
        m_swrFormat = frame.format;
    }
    const size_t bytes = size_t(frame.nb_samples) * size_t(channels) * 2;
    if (bytes > size_t(kOutputBufferSize)) return S_OK;  // no decoder gives frames this long
    if (IsFlushing()) return S_FALSE;

    IMediaSample* out = nullptr;
    HRESULT hr = Output()->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    out->GetPointer(&buffer);
    uint8_t* planes[1] = {buffer};
    const int converted = swr_convert(m_swr, planes, out->GetSize() / (channels * 2),
                                      const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
    if (converted < 0) {
        out->Release();
        return E_FAIL;
    }
    REFERENCE_TIME start = m_base + m_samplesOut * 10000000 / m_setup.sampleRate;
    m_samplesOut += converted;
    REFERENCE_TIME stop = m_base + m_samplesOut * 10000000 / m_setup.sampleRate;
    out->SetActualDataLength(converted * channels * 2);
    out->SetTime(&start, &stop);
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(m_discontinuity ? TRUE : FALSE);
    m_discontinuity = false;
    hr = converted > 0 ? Deliver(out) : S_OK;
    out->Release();
    return hr;
}

HRESULT CAudioDecoderFilter::Drain() {
    if (!m_codec) return S_OK;
    avcodec_send_packet(m_codec.get(), nullptr);
    const HRESULT hr = ReceiveFrames();
    avcodec_flush_buffers(m_codec.get());
    return hr;
}

void CAudioDecoderFilter::Discard() {
    if (m_codec) avcodec_flush_buffers(m_codec.get());
    m_resync = true;
    m_base = 0;
    m_samplesOut = 0;
    m_discontinuity = true;
}
