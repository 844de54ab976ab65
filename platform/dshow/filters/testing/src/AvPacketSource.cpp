/*
 * Demuxes a media file with libavformat and delivers its H.264 and audio packets, still
 * compressed, through DirectShow output pins. Load opens the file, builds one fixed media type per
 * chosen stream and creates the pins, so it has to succeed before anything can be connected. Pause
 * then starts one push thread, which reads packets in file order, rebases their times to the last
 * seek position and hands each to the queue of its pin. Stop and Seek share m_csSeek and one order
 * of steps: raise m_stop, flush the queues, join the thread, end the flush. The file is thus
 * repositioned only once its reader has ended.
 */
#include "dshowfilterstest/AvPacketSource.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "dshow/Formats.h"
#include "dshow/VfwErrors.h"

namespace {

// Reference time counts 100 ns units, so one second is 10,000,000; av_rescale_q converts stream
// times to and from this base.
constexpr AVRational kMediaTime{1, 10000000};
// Buffer sizes bound a single packet: SendPacket refuses data larger than its sample and does not
// split it.
constexpr LONG kVideoBuffer = 4 * 1024 * 1024;
constexpr LONG kAudioBuffer = 256 * 1024;

// SPS and PPS units are kept bare, without length or start code, so that Join can prefix them as
// each framing needs.
struct ParameterSets {
    std::vector<std::vector<uint8_t>> sps;
    std::vector<std::vector<uint8_t>> pps;
    int nalLengthSize = 4;
};

// Reads the avcC record: a five-byte head, then a counted list of SPS and a counted list of PPS,
// each entry behind a two-byte length. The size is tested before p is read, so absent extradata of
// size 0 is simply refused. A false return may leave the sets partly filled.
bool ParseAvcC(const uint8_t* p, size_t n, ParameterSets* sets) {
    if (n < 7 || p[0] != 1) return false;
    // The low two bits hold the length size minus one, so 0xFF gives 3 + 1 = 4 bytes.
    sets->nalLengthSize = (p[4] & 3) + 1;
    size_t pos = 5;
    for (int list = 0; list < 2; ++list) {
        if (pos >= n) return false;
        // The SPS count shares its byte with three reserved bits, so 0xE1 means one SPS; the PPS
        // count takes the whole byte.
        const int count = list == 0 ? (p[pos] & 0x1F) : p[pos];
        ++pos;
        for (int i = 0; i < count; ++i) {
            // pos is at most n here, so n - pos cannot wrap around, and the same holds for the
            // length test below.
            if (n - pos < 2) return false;
            const size_t len = (size_t(p[pos]) << 8) | p[pos + 1];
            pos += 2;
            if (len > n - pos) return false;
            (list == 0 ? sets->sps : sets->pps).emplace_back(p + pos, p + pos + len);
            pos += len;
        }
    }
    return !sets->sps.empty() && !sets->pps.empty();
}

// Appends the low `bytes` bytes, highest first: 0x1234 in two bytes gives 12 34. Value 1 in four
// bytes gives 00 00 00 01, which is how the start codes are written.
void AppendBE(std::vector<uint8_t>* out, size_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out->push_back(uint8_t(value >> (8 * i)));
}

// Puts all SPS before all PPS, since a PPS refers to an SPS. With two-byte lengths, a 10-byte SPS
// and a 4-byte PPS give 2 + 10 + 2 + 4 = 18 bytes. lengthBytes is ignored when startCodes is set.
std::vector<uint8_t> Join(const ParameterSets& sets, int lengthBytes, bool startCodes) {
    std::vector<uint8_t> out;
    for (const auto* list : {&sets.sps, &sets.pps}) {
        for (const auto& nal : *list) {
            if (startCodes) {
                AppendBE(&out, 1, 4);
            } else {
                AppendBE(&out, nal.size(), lengthBytes);
            }
            out.insert(out.end(), nal.begin(), nal.end());
        }
    }
    return out;
}

// Replaces each length prefix by a four-byte start code: with lengthSize 4, 00 00 00 02 65 88
// becomes 00 00 00 01 65 88. The result grows when the prefixes are shorter than four bytes.
std::vector<uint8_t> ToStartCodes(const uint8_t* p, size_t n, int lengthSize) {
    std::vector<uint8_t> out;
    size_t pos = 0;
    while (pos + size_t(lengthSize) <= n) {
        size_t len = 0;
        for (int i = 0; i < lengthSize; ++i) len = (len << 8) | p[pos + i];
        pos += lengthSize;
        // A length that runs past the packet ends the conversion, and the units already converted
        // are kept.
        if (len > n - pos) break;
        AppendBE(&out, 1, 4);
        out.insert(out.end(), p + pos, p + pos + len);
        pos += len;
    }
    return out;
}

// The first character lands in the lowest byte, so "H264" is 0x34363248. The uint8_t casts keep
// characters above 127 from spreading their sign bit over the other bytes.
DWORD Fourcc(const char* s) {
    return DWORD(uint8_t(s[0])) | (DWORD(uint8_t(s[1])) << 8) | (DWORD(uint8_t(s[2])) << 16) |
           (DWORD(uint8_t(s[3])) << 24);
}

// `width` x `height`: the size the type gives.
HRESULT BuildVideoType(const AVStream* st, VideoFraming framing, const ParameterSets& sets, int width, int height,
                       CMediaType* mt) {
    const AVCodecParameters* par = st->codecpar;
    REFERENCE_TIME avg = 0;
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) {
        // At 25 frames per second this is 400000; 30000/1001 rounds to 333667. An unknown rate
        // leaves 0.
        avg = REFERENCE_TIME(10000000.0 * st->avg_frame_rate.den / st->avg_frame_rate.num + 0.5);
    }
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetTemporalCompression(TRUE);
    mt->SetVariableSize();

    VIDEOINFOHEADER2 hdr{};
    hdr.rcSource = RECT{0, 0, width, height};
    hdr.rcTarget = hdr.rcSource;
    hdr.AvgTimePerFrame = avg;
    hdr.dwPictAspectRatioX = 16;
    hdr.dwPictAspectRatioY = 9;
    hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    hdr.bmiHeader.biWidth = width;
    hdr.bmiHeader.biHeight = height;
    hdr.bmiHeader.biPlanes = 1;
    hdr.bmiHeader.biBitCount = 24;

    if (framing == VideoFraming::VideoInfo2) {
        mt->SetSubtype(&MEDIASUBTYPE_H264);
        mt->SetFormatType(&FORMAT_VideoInfo2);
        hdr.bmiHeader.biCompression = Fourcc("H264");
        // VIDEOINFOHEADER2 has no field for parameter sets, so they follow it in the format block
        // with start codes, and their size is what the block has beyond the header.
        const std::vector<uint8_t> extra = Join(sets, 0, true);
        std::vector<uint8_t> block(sizeof(hdr) + extra.size());
        std::memcpy(block.data(), &hdr, sizeof(hdr));
        std::memcpy(block.data() + sizeof(hdr), extra.data(), extra.size());
        return mt->SetFormat(block.data(), ULONG(block.size())) ? S_OK : E_OUTOFMEMORY;
    }

    // Mp4 and Kvz samples carry length-prefixed NAL units; this choice must agree with the branch
    // in Push that converts packets.
    const bool lengths = framing == VideoFraming::Mp4 || framing == VideoFraming::Kvz;
    // The sequence header uses two-byte lengths whatever prefix size the packets have.
    const std::vector<uint8_t> header = Join(sets, 2, !lengths);
    mt->SetSubtype(lengths ? &MEDIASUBTYPE_AVC1 : &MEDIASUBTYPE_H264);
    mt->SetFormatType(&FORMAT_MPEG2Video);
    // Kvz differs from Mp4 in this type only by the lower-case compression code; both use the AVC1
    // subtype.
    hdr.bmiHeader.biCompression = framing == VideoFraming::Kvz ? Fourcc("avc1") : lengths ? Fourcc("AVC1")
                                                                                          : Fourcc("H264");
    // dwSequenceHeader is an array at the struct's end that the data overlay, so the block is
    // sized from its offset and not from sizeof.
    std::vector<uint8_t> block(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + header.size());
    MPEG2VIDEOINFO info{};
    info.hdr = hdr;
    info.cbSequenceHeader = DWORD(header.size());
    info.dwProfile = DWORD(par->profile);
    info.dwLevel = DWORD(par->level);
    // With length prefixes, dwFlags tells the decoder how many bytes each prefix in the samples
    // has.
    info.dwFlags = lengths ? DWORD(sets.nalLengthSize) : 0;
    std::memcpy(block.data(), &info, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    std::memcpy(block.data() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), header.data(), header.size());
    return mt->SetFormat(block.data(), ULONG(block.size())) ? S_OK : E_OUTOFMEMORY;
}

// Describes the stream as a WAVEFORMATEX followed by the codec's extradata. A codec without a RIFF
// tag is refused, which Load answers by leaving audio out.
HRESULT BuildAudioType(const AVStream* st, CMediaType* mt) {
    const AVCodecParameters* par = st->codecpar;
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    unsigned int tag = 0;
    if (par->codec_id == AV_CODEC_ID_AAC) {
        // AAC skips the table lookup and is announced as raw AAC, meaning frames without a
        // transport header.
        tag = WAVE_FORMAT_RAW_AAC1;
    } else if (!av_codec_get_tag2(tables, par->codec_id, &tag)) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WORD(tag);
    wfx.nChannels = WORD(par->ch_layout.nb_channels);
    wfx.nSamplesPerSec = DWORD(par->sample_rate);
    // Missing values fall back to 16-bit samples: stereo gives a block of 2 * 2 = 4 bytes, and at
    // 48000 Hz with no known bit rate 192000 bytes per second.
    wfx.wBitsPerSample = WORD(par->bits_per_coded_sample != 0 ? par->bits_per_coded_sample : 16);
    wfx.nBlockAlign = WORD(par->block_align != 0 ? par->block_align : wfx.nChannels * 2);
    wfx.nAvgBytesPerSec = par->bit_rate > 0 ? DWORD(par->bit_rate / 8) : wfx.nBlockAlign * wfx.nSamplesPerSec;
    // cbSize counts only the extradata behind the structure, not the structure itself.
    wfx.cbSize = WORD(par->extradata_size);
    std::vector<uint8_t> block(sizeof(wfx) + size_t(par->extradata_size));
    std::memcpy(block.data(), &wfx, sizeof(wfx));
    if (par->extradata_size > 0) std::memcpy(block.data() + sizeof(wfx), par->extradata, size_t(par->extradata_size));
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Audio);
    const GUID subtype = GuidFromFourcc(tag);
    mt->SetSubtype(&subtype);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    mt->SetSampleSize(1);
    return mt->SetFormat(block.data(), ULONG(block.size())) ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// ---- pin ----

CAvPacketPin::CAvPacketPin(CAvPacketSource* pSource, CCritSec* pLock, LPCWSTR pName, int streamIndex,
                           const CMediaType& mt)
    : CBaseOutputPin(L"Packet output", pSource, pLock, nullptr, pName),
      m_pSource(pSource),
      m_streamIndex(streamIndex),
      m_type(mt) {}

CAvPacketPin::~CAvPacketPin() = default;

// A seek moves the whole source, so the video pin alone offers IMediaSeeking. Were audio to offer
// it too, a graph seeking through each pin would flush and restart the push thread twice.
HRESULT CAvPacketPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking && m_type.majortype == MEDIATYPE_Video) {
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// The type fixed by Load is the only one accepted, because Push produces samples in just that
// form.
HRESULT CAvPacketPin::CheckMediaType(const CMediaType* pmt) {
    return *pmt == m_type ? S_OK : S_FALSE;
}

HRESULT CAvPacketPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = m_type;
    return S_OK;
}

// Asks for 30 * 4 MiB = 120 MiB for video and 64 * 256 KiB = 16 MiB for audio. The allocator may
// settle on other values, so SendPacket checks each sample's real size.
HRESULT CAvPacketPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    const bool video = m_type.majortype == MEDIATYPE_Video;
    pProps->cBuffers = video ? 30 : 64;
    pProps->cbBuffer = video ? kVideoBuffer : kAudioBuffer;
    pProps->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return pAlloc->SetProperties(pProps, &actual);
}

HRESULT CAvPacketPin::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    hr = S_OK;
    // FALSE, TRUE asks for a queue with its own sending thread, so a slow receiver on one pin does
    // not directly hold up packets for the other.
    m_queue = std::make_unique<COutputQueue>(GetConnected(), &hr, FALSE, TRUE);
    return hr;
}

// Stop joins the push thread before the base class deactivates the pins, so Push no longer uses
// the queue destroyed here.
HRESULT CAvPacketPin::Inactive() {
    const HRESULT hr = CBaseOutputPin::Inactive();
    m_queue.reset();
    return hr;
}

HRESULT CAvPacketPin::GetCapabilities(DWORD* p) {
    if (p == nullptr) return E_POINTER;
    *p = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
         AM_SEEKING_CanGetDuration;
    return S_OK;
}
HRESULT CAvPacketPin::CheckCapabilities(DWORD* p) {
    if (p == nullptr) return E_POINTER;
    DWORD caps = 0;
    GetCapabilities(&caps);
    // One unsupported bit among those asked for is enough for S_FALSE.
    return (*p & ~caps) != 0 ? S_FALSE : S_OK;
}
HRESULT CAvPacketPin::IsFormatSupported(const GUID* f) {
    if (f == nullptr) return E_POINTER;
    return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}
HRESULT CAvPacketPin::QueryPreferredFormat(GUID* f) {
    if (f == nullptr) return E_POINTER;
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}
HRESULT CAvPacketPin::GetTimeFormat(GUID* f) { return QueryPreferredFormat(f); }
HRESULT CAvPacketPin::IsUsingTimeFormat(const GUID* f) { return IsFormatSupported(f); }
HRESULT CAvPacketPin::SetTimeFormat(const GUID* f) {
    if (f == nullptr) return E_POINTER;
    return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}
HRESULT CAvPacketPin::GetDuration(LONGLONG* d) {
    if (d == nullptr) return E_POINTER;
    *d = m_pSource->Duration();
    return S_OK;
}
HRESULT CAvPacketPin::GetStopPosition(LONGLONG* s) { return GetDuration(s); }
HRESULT CAvPacketPin::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; }
HRESULT CAvPacketPin::ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) { return E_NOTIMPL; }
// Acts on an absolute current position only; other modes and the stop position change nothing and
// still give S_OK. The seek runs on the caller's thread and waits for the push thread to end.
HRESULT CAvPacketPin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG*, DWORD) {
    if ((dwCurrentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_AbsolutePositioning) return S_OK;
    if (pCurrent == nullptr) return E_POINTER;
    return m_pSource->Seek(*pCurrent);
}
HRESULT CAvPacketPin::GetPositions(LONGLONG* c, LONGLONG* s) {
    if (c != nullptr) *c = 0;
    if (s != nullptr) *s = m_pSource->Duration();
    return S_OK;
}
HRESULT CAvPacketPin::GetAvailable(LONGLONG* e, LONGLONG* l) {
    if (e != nullptr) *e = 0;
    if (l != nullptr) *l = m_pSource->Duration();
    return S_OK;
}
// Segments are announced with rate 1.0 throughout, so no other rate is accepted.
HRESULT CAvPacketPin::SetRate(double r) { return r == 1.0 ? S_OK : E_INVALIDARG; }
HRESULT CAvPacketPin::GetRate(double* r) {
    if (r == nullptr) return E_POINTER;
    *r = 1.0;
    return S_OK;
}
HRESULT CAvPacketPin::GetPreroll(LONGLONG* p) {
    if (p == nullptr) return E_POINTER;
    *p = 0;
    return S_OK;
}

// ---- filter ----

BP_DEFINE_GUID(CLSID_AvPacketSource, 0x6E1C3D52, 0x2A7B, 0x4F1E, 0x9C, 0x41, 0x3B, 0x5D, 0x7A, 0x90, 0x12, 0x34);

CAvPacketSource::CAvPacketSource() : CBaseFilter(L"Packet source", nullptr, &m_csFilter, CLSID_AvPacketSource) {}

// The thread goes first because it uses both the pins and m_format, which are released after it.
CAvPacketSource::~CAvPacketSource() {
    StopThread();
    m_pins.clear();
    if (m_format != nullptr) avformat_close_input(&m_format);
}

// Works once per filter: after a successful open m_format stays set, even if a later step fails,
// and the destructor closes it. Video that is not H.264 with an avcC record fails the whole load,
// while audio that cannot be described is merely dropped.
HRESULT CAvPacketSource::Load(const std::string& path, VideoFraming framing, bool withAudio) {
    CAutoLock lock(&m_csFilter);
    if (m_format != nullptr) return E_UNEXPECTED;
    if (avformat_open_input(&m_format, path.c_str(), nullptr, nullptr) < 0) return VFW_E_NOT_FOUND;
    if (avformat_find_stream_info(m_format, nullptr) < 0) return E_FAIL;
    m_framing = framing;
    // libavformat counts in microseconds, so 10 s goes from 10,000,000 to 100,000,000. An unknown
    // duration becomes 0.
    m_duration = m_format->duration > 0 ? av_rescale_q(m_format->duration, AVRational{1, AV_TIME_BASE}, kMediaTime) : 0;

    m_videoStream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_videoStream >= 0) {
        const AVStream* st = m_format->streams[m_videoStream];
        ParameterSets sets;
        if (st->codecpar->codec_id != AV_CODEC_ID_H264 ||
            !ParseAvcC(st->codecpar->extradata, size_t(st->codecpar->extradata_size), &sets)) {
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        m_nalLengthSize = sets.nalLengthSize;
        // Kept for Kvz framing, where Push sends it as a sample of its own ahead of the first key
        // frame.
        m_configData = Join(sets, 4, false);
        CMediaType mt;
        // The announced size replaces the coded one only when both of its sides are positive.
        const bool announced = m_announcedWidth > 0 && m_announcedHeight > 0;
        const HRESULT hr = BuildVideoType(st, framing, sets, announced ? m_announcedWidth : st->codecpar->width,
                                          announced ? m_announcedHeight : st->codecpar->height, &mt);
        if (FAILED(hr)) return hr;
        m_pins.push_back(std::make_unique<CAvPacketPin>(this, &m_csFilter, L"Video Out 1", m_videoStream, mt));
    }
    m_audioStream = withAudio ? av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
    if (m_audioStream >= 0) {
        CMediaType mt;
        if (SUCCEEDED(BuildAudioType(m_format->streams[m_audioStream], &mt))) {
            m_pins.push_back(std::make_unique<CAvPacketPin>(this, &m_csFilter, L"Audio Out 1", m_audioStream, mt));
        } else {
            // No packet has stream index -1, so Push then skips the audio packets.
            m_audioStream = -1;
        }
    }
    return m_pins.empty() ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
}

CBasePin* CAvPacketSource::GetPin(int n) {
    return n >= 0 && n < int(m_pins.size()) ? m_pins[size_t(n)].get() : nullptr;
}

// Pins are created for indices of 0 and up only, so a file without video yields null here.
CAvPacketPin* CAvPacketSource::VideoPin() {
    for (auto& pin : m_pins) {
        if (pin->StreamIndex() == m_videoStream) return pin.get();
    }
    return nullptr;
}

CAvPacketPin* CAvPacketSource::AudioPin() {
    for (auto& pin : m_pins) {
        if (pin->StreamIndex() == m_audioStream) return pin.get();
    }
    return nullptr;
}

// Only the change from stopped starts the thread; pausing a running graph leaves it going. The
// base call comes first because it activates the pins, which creates the queues used below.
HRESULT CAvPacketSource::Pause() {
    const bool wasStopped = m_State == State_Stopped;
    const HRESULT hr = CBaseFilter::Pause();
    if (SUCCEEDED(hr) && wasStopped) {
        CAutoLock seek(&m_csSeek);
        for (auto& pin : m_pins) {
            // Packet times are relative to m_segmentStart, so the segment begins at 0 and lasts
            // for what remains: 60 s sought to 20 s leaves 40 s.
            if (pin->Queue() != nullptr) pin->Queue()->NewSegment(0, m_duration - m_segmentStart, 1.0);
        }
        StartThread();
    }
    return hr;
}

HRESULT CAvPacketSource::Stop() {
    {
        CAutoLock seek(&m_csSeek);
        m_stop = true;
        // Samples held downstream go back to the allocator, so a push
        // waiting for a buffer gets one and sees the stop.
        for (auto& pin : m_pins) {
            if (pin->Queue() != nullptr) pin->Queue()->BeginFlush();
        }
        StopThread();
        for (auto& pin : m_pins) {
            if (pin->Queue() != nullptr) pin->Queue()->EndFlush();
        }
    }
    // Deactivating the pins destroys their queues, so this has to follow the join above.
    return CBaseFilter::Stop();
}

// Moves to the key frame at or before position. If that frame lies at 18 s for a seek to 20 s, its
// start becomes -20,000,000, and samples ending by 0 are marked as preroll.
HRESULT CAvPacketSource::Seek(REFERENCE_TIME position) {
    CAutoLock seek(&m_csSeek);
    const bool active = m_thread.joinable() || m_State != State_Stopped;
    m_stop = true;
    for (auto& pin : m_pins) {
        if (pin->Queue() != nullptr) pin->Queue()->BeginFlush();
    }
    StopThread();
    for (auto& pin : m_pins) {
        if (pin->Queue() != nullptr) pin->Queue()->EndFlush();
    }
    // With stream index -1, av_seek_frame takes its target in AV_TIME_BASE units.
    const int64_t ts = av_rescale_q(position, kMediaTime, AVRational{1, AV_TIME_BASE});
    if (av_seek_frame(m_format, -1, ts, AVSEEK_FLAG_BACKWARD) < 0) return E_FAIL;
    // Push reads this for each packet without a lock, so it changes only while no thread runs.
    m_segmentStart = position;
    // In the stopped state only the file position and m_segmentStart change; the next Pause starts
    // from them.
    if (active && m_State != State_Stopped) {
        for (auto& pin : m_pins) {
            if (pin->Queue() != nullptr) pin->Queue()->NewSegment(0, m_duration - position, 1.0);
        }
        StartThread();
    }
    return S_OK;
}

// Pause and Seek call this with m_csSeek held. The join must come first, as assigning to a
// std::thread that is still joinable terminates the program, and m_stop is cleared after it
// because StopThread sets it.
void CAvPacketSource::StartThread() {
    StopThread();
    m_stop = false;
    m_sent = 0;
    m_thread = std::thread([this] { Push(); });
}

// Push tests the flag only between packets, so Stop and Seek flush the queues first to free it
// from a wait. The push thread must not call this, since it would join itself.
void CAvPacketSource::StopThread() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

// Copies the data into a sample from the pin's allocator, which can block until a buffer is free.
// Times are relative to the segment start, and m_sent counts only samples accepted with S_OK.
HRESULT CAvPacketSource::SendPacket(CAvPacketPin* pin, const uint8_t* data, size_t size, REFERENCE_TIME start,
                                    REFERENCE_TIME stop, bool sync, bool discontinuity) {
    IMediaSample* sample = nullptr;
    HRESULT hr = pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    if (size > size_t(sample->GetSize())) {
        sample->Release();
        return E_INVALIDARG;
    }
    std::memcpy(buffer, data, size);
    sample->SetActualDataLength(long(size));
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(sync ? TRUE : FALSE);
    sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
    // A sample that ends at or before the seek point is needed for decoding but not for display:
    // start -400000 with stop 0 is preroll, stop 1 is not.
    sample->SetPreroll(stop <= 0 ? TRUE : FALSE);
    hr = pin->Queue()->Receive(sample);
    sample->Release();
    if (hr == S_OK) ++m_sent;
    return hr;
}

// Body of the push thread. It ends when m_stop is set or av_read_frame fails, and a read error
// counts as the end of the file.
void CAvPacketSource::Push() {
    AVPacket* packet = av_packet_alloc();
    bool firstVideo = true;
    bool firstAudio = true;
    bool split = false;
    m_beforeSplit = 0;
    while (!m_stop && packet != nullptr && av_read_frame(m_format, packet) >= 0) {
        const AVStream* st = m_format->streams[packet->stream_index];
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        // With a 1/90000 time base, pts 180000 is 20,000,000; after a seek to 5,000,000 the sample
        // starts at 15,000,000.
        const REFERENCE_TIME start = av_rescale_q(pts, st->time_base, kMediaTime) - m_segmentStart;
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        CAvPacketPin* video = VideoPin();
        CAvPacketPin* audio = AudioPin();
        if (packet->stream_index == m_videoStream && video != nullptr && video->Queue() != nullptr) {
            const REFERENCE_TIME stop = start + av_rescale_q(packet->duration, st->time_base, kMediaTime);
            // The splitter starts each segment at a key frame.
            if (firstVideo && !key) {
                // The continue passes by the unref at the end of the loop, so the packet is
                // released here.
                av_packet_unref(packet);
                continue;
            }
            // The split happens once, at the first key frame starting at or after m_splitAt; a
            // negative value turns it off.
            if (m_splitAt >= 0 && !split && key && start >= m_splitAt) {
                video->Queue()->NewSegment(start, m_duration - m_segmentStart, 1.0);
                split = true;
            }
            // The key frame that triggers the split is not counted, as split is already set.
            if (!split) ++m_beforeSplit;
            if (firstVideo && m_framing == VideoFraming::Kvz) {
                // The parameter sets borrow the times of the frame they precede. firstVideo is
                // still true afterwards, so that frame is marked as a discontinuity too.
                SendPacket(video, m_configData.data(), m_configData.size(), start, stop, false, true);
            }
            if (m_framing == VideoFraming::StartCodes || m_framing == VideoFraming::VideoInfo2) {
                // The media type of these framings promises start codes, so the file's length
                // prefixes are replaced; otherwise the packet goes out as stored.
                const std::vector<uint8_t> annexB = ToStartCodes(packet->data, size_t(packet->size), m_nalLengthSize);
                SendPacket(video, annexB.data(), annexB.size(), start, stop, key, firstVideo);
            } else {
                SendPacket(video, packet->data, size_t(packet->size), start, stop, key, firstVideo);
            }
            firstVideo = false;
        } else if (packet->stream_index == m_audioStream && audio != nullptr && audio->Queue() != nullptr) {
            // Audio samples carry their start only, as the splitter's do.
            SendPacket(audio, packet->data, size_t(packet->size), start, start + 1, true, firstAudio);
            firstAudio = false;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // After a stop or seek the stream is interrupted, not finished, and an end of stream here
    // would tell the receivers otherwise.
    if (m_stop) return;
    for (auto& pin : m_pins) {
        if (pin->Queue() != nullptr) pin->Queue()->EOS();
    }
}
