#include "dshowfilters/VideoDecoderFilter.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dshow/EventCodes.h"
#include "dshow/PictureSample.h"
#include "dshow/VfwErrors.h"
#include "dshowfilters/Fieldmix.h"
#include "dshowfilters/FilterIds.h"

namespace {

// Enough pictures in flight for the decoder's threads and the renderer's hold.
constexpr LONG kOutputBuffers = 4;
// A stream that never hands a frame back for its time stamps must not grow this without end.
constexpr size_t kMaxPendingTimes = 64;
constexpr REFERENCE_TIME kDefaultFrameTime = 333667;
// Picture buffers the pool makes ready while the first picture is shown: the
// codec's threads' and the renderer's, and the pictures the first seek keeps
// for backward steps. A seek lands on average half a group after its key
// frame, and recorders write a key frame about every second.
constexpr REFERENCE_TIME kPreparedPicturesSpan = 5000000;  // half a second
constexpr size_t kMaxPreparedPictures = 64;
// Pictures a healthy codec may hold back before its first comes out: as many
// as H.264 reorders, and one per frame thread.
constexpr size_t kMaxReorderedPictures = 16;
// Parameter sets kept for the next picture: far more than any stream needs.
constexpr size_t kMaxPrefix = 64 * 1024;
// A picture the codec gave out with these errors had its own data damaged and
// patched over (error concealment): shown as if recorded unless counted.
constexpr int kOwnDataDamage =
    FF_DECODE_ERROR_INVALID_BITSTREAM | FF_DECODE_ERROR_CONCEALMENT_ACTIVE | FF_DECODE_ERROR_DECODE_SLICES;

// libavcodec's own choice is one thread more than there are processors, and
// each frame thread holds back one more picture before the first comes out: a
// seek decodes that many pictures beyond the one it shows, and on a quiet
// machine the extra thread only waits for a processor. One per processor that
// other work leaves free, and never fewer than half the processors (nor than
// two): the scheduler shares a busy machine out by thread, so beside one
// busy thread per processor, or a parallel build, two decoding threads got
// too small a share (a seek's median on 8 processors: 204 ms against 124 ms
// with four beside busy loops, 153 against 136 ms beside a build).
constexpr unsigned kMaxDecoderThreads = 16;
constexpr unsigned kMinDecoderThreads = 2;
constexpr const char kLoadAverageFile[] = "/proc/loadavg";

// Threads runnable across the machine right now, this one included: the
// fourth field of the load average file, "RUNNABLE/TOTAL". 0 when unreadable.
unsigned RunnableThreads() {
    FILE* file = std::fopen(kLoadAverageFile, "r");
    if (file == nullptr) return 0;
    double averages[3] = {};
    unsigned runnable = 0, total = 0;
    const int read = std::fscanf(file, "%lf %lf %lf %u/%u", &averages[0], &averages[1], &averages[2], &runnable, &total);
    std::fclose(file);
    return read == 5 ? runnable : 0;
}

int DecoderThreads() {
    const unsigned processors = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxDecoderThreads);
    const unsigned others = std::max(RunnableThreads(), 1u) - 1;
    const unsigned free = others >= processors ? 0 : processors - others;
    const unsigned least = std::min(std::max(kMinDecoderThreads, processors / 2), processors);
    return int(std::clamp(free, least, processors));
}

// Every flush (each seek, each backward step that decodes) makes the codec
// free its per-picture tables, and its threads allocate them anew, about
// 1.2 MB per 1080p picture, zeroed. Whether the C library maps blocks that
// large afresh, and gives freed heap back to the system, depends on what the
// process freed before: in some runs every seek wrote its tables into new
// pages, a page fault apiece (some 840 per 1080p seek; eight seeks of the
// bench's MP4 took 2.0 s against 1.5 s with the blocks kept). Kept in the
// heap, the blocks freed by one flush are the ones the next seek takes.
// Blocks up to the library's own ceiling stay in the heap, and free heap
// memory goes back to the system only beyond the trim size.
constexpr int kHeapBlockCeiling = 32 << 20;
constexpr int kHeapTrimBytes = 512 << 20;

void KeepCodecTablesInTheHeap() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Only advice: a C library that refuses it leaves its defaults.
        mallopt(M_MMAP_THRESHOLD, kHeapBlockCeiling);
        mallopt(M_TRIM_THRESHOLD, kHeapTrimBytes);
    });
}

constexpr int kH264BaselineProfile = 66;
constexpr uint8_t kH264SpsType = 7;

// profile_idc of the first SPS of start-code parameter sets; 0 without one.
int H264Profile(const std::vector<uint8_t>& sets) {
    for (size_t i = 0; i + 4 < sets.size(); ++i) {
        if (sets[i] == 0 && sets[i + 1] == 0 && sets[i + 2] == 1 && (sets[i + 3] & 0x1F) == kH264SpsType) {
            return sets[i + 4];
        }
    }
    return 0;
}

// Whether the filter of `pin` is a deinterlacer: it makes each picture from
// its fields and those of the pictures around it.
bool FilterDeinterlaces(IPin* pin) {
    PIN_INFO info{};
    if (pin == nullptr || FAILED(pin->QueryPinInfo(&info)) || info.pFilter == nullptr) return false;
    IFieldmix* fieldmix = nullptr;
    const bool deinterlaces =
        SUCCEEDED(info.pFilter->QueryInterface(IID_IFieldmix, reinterpret_cast<void**>(&fieldmix)));
    if (fieldmix != nullptr) fieldmix->Release();
    info.pFilter->Release();
    return deinterlaces;
}

CUnknown* Create(LPUNKNOWN pUnk, HRESULT* phr, REFCLSID clsid, LPCWSTR name) {
    auto* filter = new CVideoDecoderFilter(pUnk, clsid, name);
    if (phr != nullptr) *phr = S_OK;
    return filter;
}

}  // namespace

CVideoDecoderFilter::CVideoDecoderFilter(LPUNKNOWN pUnk, REFCLSID clsid, LPCWSTR pName)
    : CSimpleTransformFilter(pName, pUnk, clsid, L"In", L"Out") {}

CVideoDecoderFilter::~CVideoDecoderFilter() = default;

HRESULT CVideoDecoderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IDecodedPictureCache) return GetInterface(static_cast<IDecodedPictureCache*>(this), ppv);
    return CSimpleTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CVideoDecoderFilter::SetCacheEnabled(BOOL enabled) {
    m_cache.SetEnabled(enabled != FALSE);
    return S_OK;
}

HRESULT CVideoDecoderFilter::GetCacheCounters(DECODED_PICTURE_CACHE_COUNTERS* counters) {
    if (counters == nullptr) return E_POINTER;
    *counters = m_cache.Counters();
    return S_OK;
}

CUnknown* CVideoDecoderFilter::CreateQhiFfdshow(LPUNKNOWN pUnk, HRESULT* phr) {
    return Create(pUnk, phr, CLSID_QhiFfdshow, kQhiFfdshowName);
}
CUnknown* CVideoDecoderFilter::CreateQHVideoDecoder(LPUNKNOWN pUnk, HRESULT* phr) {
    return Create(pUnk, phr, CLSID_QHVideoDecoder, kQHVideoDecoderName);
}
CUnknown* CVideoDecoderFilter::CreateCMPEG2VidDecoder(LPUNKNOWN pUnk, HRESULT* phr) {
    return Create(pUnk, phr, CLSID_CMPEG2VidDecoderDS, kCMPEG2VidDecoderName);
}

HRESULT CVideoDecoderFilter::CheckInputType(const CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    VideoCodecSetup setup;
    return ParseVideoCodecSetup(*pmt, &setup);
}

HRESULT CVideoDecoderFilter::SetInputType(const CMediaType* pmt) {
    m_cache.Invalidate();
    m_damagedPictures.clear();
    m_undecodableTold = false;
    return ParseVideoCodecSetup(*pmt, &m_setup);
}

HRESULT CVideoDecoderFilter::CheckOutputType(const CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    PictureLayout layout;
    return DescribePicture(*pmt, &layout) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVideoDecoderFilter::SetOutputType(const CMediaType* pmt) {
    return DescribePicture(*pmt, &m_layout) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVideoDecoderFilter::GetOutputType(int iPosition, CMediaType* pmt) {
    if (iPosition >= VideoFormatCount()) return VFW_S_NO_MORE_ITEMS;
    PictureGeometry geometry;
    geometry.width = m_setup.width;
    geometry.height = m_setup.height;
    geometry.avgTimePerFrame = m_setup.avgTimePerFrame;
    geometry.aspectX = m_setup.aspectX;
    geometry.aspectY = m_setup.aspectY;
    geometry.interlaceFlags = m_setup.interlaceFlags;
    return BuildVideoType(VideoFormatAt(iPosition), geometry, pmt);
}

HRESULT CVideoDecoderFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    pProps->cBuffers = std::max(pProps->cBuffers, kOutputBuffers);
    pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, LONG(m_layout.size));
    if (pProps->cbAlign == 0) pProps->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(pProps, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < LONG(m_layout.size) ? E_FAIL : S_OK;
}

HRESULT CVideoDecoderFilter::StartStreaming() {
    const AVCodec* codec = avcodec_find_decoder(AVCodecID(m_setup.codecId));
    if (codec == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
    KeepCodecTablesInTheHeap();
    AvCodecContextPtr ctx(avcodec_alloc_context3(codec));
    m_packet.reset(av_packet_alloc());
    m_frame.reset(av_frame_alloc());
    if (!ctx || !m_packet || !m_frame) return E_OUTOFMEMORY;
    ctx->width = m_setup.width;
    ctx->height = m_setup.height;
    if (m_threads == 0) m_threads = DecoderThreads();
    ctx->thread_count = m_threads;
    {
        IUnknown* receiver = nullptr;
        IPin* connected = Output()->GetConnected();
        m_receiverTakesPlanes = connected != nullptr &&
                                SUCCEEDED(connected->QueryInterface(IID_IPictureSampleReceiver, reinterpret_cast<void**>(&receiver)));
        if (receiver != nullptr) receiver->Release();
        m_downstreamDeinterlaces = FilterDeinterlaces(connected);
    }
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // The picture is the SPS's cropping window exactly. Left to keep its
    // planes aligned, the codec moves a window that starts off the left
    // edge (crop_left) back to the edge and gives out the columns it should
    // have cut off, which the picture then shows squeezed in. Every reader
    // of the planes downstream copies or scales them at any alignment.
    ctx->flags |= AV_CODEC_FLAG_UNALIGNED;
    m_buffers.Attach(ctx.get());
    // A stream whose SPS does not say how far pictures are reordered (no
    // VUI, or a VUI without bitstream restrictions) would otherwise make the
    // decoder guess from the pictures seen so far and drop every B-frame
    // that comes out before its guess has grown. With strict compliance it
    // holds back as many pictures as the level allows instead, and every
    // picture comes out, in display order; the end of the stream drains
    // them. Baseline streams have no B-frames and keep their short delay.
    if (m_setup.codecId == AV_CODEC_ID_H264 && H264Profile(m_setup.extradata) != kH264BaselineProfile) {
        ctx->strict_std_compliance = FF_COMPLIANCE_STRICT;
    }
    if (!m_setup.extradata.empty()) {
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(m_setup.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (ctx->extradata == nullptr) return E_OUTOFMEMORY;
        std::memcpy(ctx->extradata, m_setup.extradata.data(), m_setup.extradata.size());
        ctx->extradata_size = int(m_setup.extradata.size());
    }
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return E_FAIL;
    const size_t seekPictures = size_t(kPreparedPicturesSpan / FrameDuration());
    m_buffers.PrepareAhead(std::min(kMaxPreparedPictures, size_t(std::max(ctx->thread_count, 1)) +
                                                              size_t(kOutputBuffers) + seekPictures));
    m_codec = std::move(ctx);
    m_codecFed = false;
    m_flushPending = false;
    ForgetPending();
    m_codecFailures = 0;
    m_pictureSinceFlush = false;
    m_picturesWithoutOutput = 0;
    m_wholePictureSinceFlush = false;
    m_haveLastStart = false;
    m_waitForKeyFrame = true;
    m_discontinuity = true;
    m_skipPictures = 0;
    m_beforeStart.reset();
    m_cache.BeginSegment(m_sawSyncPoint, m_prefix.empty());
    return S_OK;
}

void CVideoDecoderFilter::ForgetPending() {
    m_pending.clear();
    m_timesOutOfOrder = false;
    m_haveSentStart = false;
}

void CVideoDecoderFilter::StopStreaming() {
    m_beforeStart.reset();
    m_cache.Invalidate();
    m_codec.reset();
    ForgetPending();
}

int CVideoDecoderFilter::ThreadCount() const {
    return m_codec ? m_codec->thread_count : 0;
}

HRESULT CVideoDecoderFilter::Process(IMediaSample* pSample) {
    const AM_SAMPLE2_PROPERTIES* props = InputProps();
    if (props->pbBuffer == nullptr || props->lActual <= 0) return S_OK;
    REFERENCE_TIME mediaStart = 0, mediaStop = 0;
    const bool hasMediaTime = pSample != nullptr && pSample->GetMediaTime(&mediaStart, &mediaStop) == S_OK;
    if (hasMediaTime && (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0) m_mediaOffset = props->tStart - mediaStart;
    for (;;) {
        switch (m_cache.Offer(*props, hasMediaTime ? &mediaStart : nullptr)) {
            case CDecodedPictureCache::Action::Replay:
                // What decoding the sample would remember.
                if ((props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0) m_sawSyncPoint = true;
                return ReplayCached();
            case CDecodedPictureCache::Action::Rebuild: {
                const HRESULT hr = RebuildFromCache();
                if (hr != S_OK) return hr;
                continue;  // the sample goes on to the codec, now where the served pictures left it
            }
            case CDecodedPictureCache::Action::Decode:
                return Decode(*props);
        }
    }
}

HRESULT CVideoDecoderFilter::ReplayCached() {
    while (const CDecodedPictureCache::Picture* picture = m_cache.DuePicture()) {
        // The kept picture carries the codec's error flags: told as decoding
        // it again would tell it.
        TellConcealedPicture(*picture->frame, picture->start);
        const HRESULT hr =
            DeliverPicture(*picture->frame, m_cache.SampleTime(picture->start), m_cache.SampleTime(picture->stop));
        if (hr != S_OK) return hr;
    }
    return S_OK;
}

void CVideoDecoderFilter::ResetCodec() {
    // The flush waits for the pictures the codec's threads are still
    // decoding (those after a seek's target, one per thread): a backward step
    // that the picture cache serves needs none of them, so the flush is left
    // to the next packet or drain, and the threads finish in the meantime.
    m_flushPending = m_codec != nullptr;
    m_codecFed = false;
    m_prefix.clear();
    ForgetPending();
    m_codecFailures = 0;
    m_pictureSinceFlush = false;
    m_picturesWithoutOutput = 0;
    m_wholePictureSinceFlush = false;
    m_haveLastStart = false;
    m_waitForKeyFrame = true;
}

// The codec as the served pictures left it: flushed as at the segment's
// start, fed the same samples again, the pictures already served not passed on.
HRESULT CVideoDecoderFilter::RebuildFromCache() {
    ResetCodec();
    m_sawSyncPoint = m_cache.SegmentSawSyncPoint();
    m_skipPictures = m_cache.PicturesServed();
    HRESULT hr = S_OK;
    for (size_t i = 0; i < m_cache.RebuildInputs() && hr == S_OK; ++i) hr = Decode(m_cache.RebuildInput(i));
    m_skipPictures = 0;
    m_cache.RebuildDone();
    return hr;
}

HRESULT CVideoDecoderFilter::Decode(const AM_SAMPLE2_PROPERTIES& sample) {
    const AM_SAMPLE2_PROPERTIES* props = &sample;
    const size_t size = size_t(std::min(props->lActual, props->cbBuffer));
    const uint8_t* data = props->pbBuffer;
    const bool sync = (props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0;
    if (sync) m_sawSyncPoint = true;

    size_t length = size;
    bool picture = true;
    if (m_setup.codecId == AV_CODEC_ID_H264 && H264ToAnnexB(data, size, m_setup.nalLengthSize, &m_annexB)) {
        data = m_annexB.data();
        length = m_annexB.size();
        picture = H264HasPicture(data, length);
    }
    if (!picture) {
        // Parameter sets on their own (sent in-band before a segment's first
        // picture) go in with the picture that follows them.
        if (m_prefix.size() + length > kMaxPrefix) m_prefix.clear();
        if (length <= kMaxPrefix) m_prefix.insert(m_prefix.end(), data, data + length);
        return S_OK;
    }
    // After a seek or a start, decoding begins at a key frame: the pictures
    // before it would refer to pictures the decoder never saw.
    if (m_waitForKeyFrame && m_sawSyncPoint && !sync) return S_OK;
    m_waitForKeyFrame = false;
    if (!m_prefix.empty()) {
        m_prefix.insert(m_prefix.end(), data, data + length);
        const HRESULT hr = SendPacket(m_prefix.data(), m_prefix.size(), *props);
        m_prefix.clear();
        return hr;
    }
    return SendPacket(data, length, *props);
}

void CVideoDecoderFilter::FlushIfPending() {
    if (!m_flushPending) return;
    m_flushPending = false;
    if (m_codec) avcodec_flush_buffers(m_codec.get());
}

HRESULT CVideoDecoderFilter::SendPacket(const uint8_t* data, size_t size, const AM_SAMPLE2_PROPERTIES& props) {
    const bool hasTime = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    const REFERENCE_TIME start = props.tStart;
    const bool hasStop = hasTime && (props.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0 && props.tStop > start;
    if (!m_codec) return VFW_E_WRONG_STATE;
    FlushIfPending();
    if (size > size_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return E_INVALIDARG;
    av_packet_unref(m_packet.get());
    if (av_new_packet(m_packet.get(), int(size)) < 0) return E_OUTOFMEMORY;
    std::memcpy(m_packet->data, data, size);
    m_packet->pts = hasTime ? start : AV_NOPTS_VALUE;
    m_codecFed = true;
    if (hasTime) {
        m_timesOutOfOrder = m_timesOutOfOrder || (m_haveSentStart && start < m_lastSentStart);
        m_haveSentStart = true;
        m_lastSentStart = start;
        m_pending.insert({start, hasStop ? props.tStop : 0});
        if (m_pending.size() > kMaxPendingTimes) m_pending.erase(m_pending.begin());
    }
    for (;;) {
        const int ret = avcodec_send_packet(m_codec.get(), m_packet.get());
        if (ret != AVERROR(EAGAIN)) {
            // A damaged packet is skipped like any decoder would, and told
            // once the picture it should have given is known to be missing.
            NoteCodecResult(ret);
            break;
        }
        const HRESULT hr = ReceiveFrames();
        if (hr != S_OK) return hr;
    }
    const HRESULT hr = ReceiveFrames();
    NoteSentPicture();
    return hr;
}

void CVideoDecoderFilter::NoteSentPicture() {
    if (m_pictureSinceFlush) return;
    ++m_picturesWithoutOutput;
    const size_t threads = size_t(std::max(m_codec ? m_codec->thread_count : 1, 1));
    if (m_picturesWithoutOutput > 2 * (threads + kMaxReorderedPictures)) TellUndecodable();
}

// Every picture the codec took failed without a word from it (a slice that
// names parameter sets the stream never gave returns success): the screen
// stays empty, and the reviewer must know the recording's pictures could not
// be decoded rather than see a recording play through to its end.
void CVideoDecoderFilter::TellUndecodable() {
    if (m_undecodableTold) return;
    m_undecodableTold = true;
    NotifyEvent(EC_VIDEO_UNDECODABLE, LONG_PTR(m_picturesWithoutOutput), LONG_PTR(static_cast<IBaseFilter*>(this)));
}

void CVideoDecoderFilter::NoteCodecResult(int ret) {
    if (ret >= 0 || ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    // More failures than pictures in flight tell nothing more.
    if (m_codecFailures < kMaxPendingTimes) ++m_codecFailures;
}

void CVideoDecoderFilter::TellLostPictures(const std::vector<REFERENCE_TIME>& starts) {
    if (!m_pictureSinceFlush || m_codecFailures == 0 || starts.empty()) return;
    const size_t lost = std::min(starts.size(), m_codecFailures);
    m_codecFailures -= lost;
    LONG told = 0;
    for (size_t i = 0; i < lost; ++i) told += NewDamagedPicture(starts[i] - m_mediaOffset) ? 1 : 0;
    if (told > 0) NotifyEvent(EC_VIDEO_PICTURES_LOST, told, 0);
}

void CVideoDecoderFilter::TellConcealedPicture(const AVFrame& frame, REFERENCE_TIME mediaStart) {
    const bool ownData = (frame.decode_error_flags & kOwnDataDamage) != 0;
    const bool references = (frame.decode_error_flags & FF_DECODE_ERROR_MISSING_REFERENCE) != 0 ||
                            (frame.flags & AV_FRAME_FLAG_CORRUPT) != 0;
    if (!ownData && !references) {
        m_wholePictureSinceFlush = true;
        return;
    }
    // Pictures made from references the codec never had, before the first
    // whole one, are what decoding from inside a group gives (a recording
    // cut there, a seek's key frame that refers back), not damage.
    if (!ownData && !m_wholePictureSinceFlush) return;
    if (NewDamagedPicture(mediaStart)) NotifyEvent(EC_VIDEO_PICTURES_LOST, 1, 0);
}

bool CVideoDecoderFilter::NewDamagedPicture(REFERENCE_TIME mediaStart) {
    return m_damagedPictures.insert(mediaStart).second;
}

HRESULT CVideoDecoderFilter::ReceiveFrames() {
    for (;;) {
        const int ret = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return S_OK;
        if (ret < 0) {
            NoteCodecResult(ret);
            return S_OK;
        }
        const HRESULT hr = DeliverFrame(*m_frame);
        av_frame_unref(m_frame.get());
        if (hr != S_OK) return hr;
    }
}

REFERENCE_TIME CVideoDecoderFilter::FrameDuration() const {
    return m_setup.avgTimePerFrame > 0 ? m_setup.avgTimePerFrame : kDefaultFrameTime;
}

HRESULT CVideoDecoderFilter::DeliverFrame(const AVFrame& frame) {
    REFERENCE_TIME start = 0, stop = 0;
    if (!m_pending.empty()) {
        // The decoder gives no picture for a packet it cannot decode (one
        // that refers to a key frame it never saw, as at the start of a
        // recording cut inside a group of pictures). A picture carries its
        // own packet's time: the times before it are of packets that gave
        // none, and must not pass to the pictures after them.
        // Times that rise in the order packets are sent, from a stream with
        // B-frames, are decode-order times (an AVI index gives no others): a
        // B-frame's own packet time then belongs to a picture shown after it,
        // and the smallest time is its own.
        const bool decodeOrderTimes = !m_timesOutOfOrder && frame.pict_type == AV_PICTURE_TYPE_B;
        if (frame.pts != AV_NOPTS_VALUE && !decodeOrderTimes) {
            const auto own = std::find_if(m_pending.begin(), m_pending.end(),
                                          [&](const auto& times) { return times.first == frame.pts; });
            if (own != m_pending.end()) {
                std::vector<REFERENCE_TIME> none;
                for (auto it = m_pending.begin(); it != own; ++it) none.push_back(it->first);
                m_pending.erase(m_pending.begin(), own);
                TellLostPictures(none);
            }
        }
        start = m_pending.begin()->first;
        stop = m_pending.begin()->second;
        m_pending.erase(m_pending.begin());
    } else if (m_haveLastStart) {
        start = m_lastStart + FrameDuration();
    }
    m_lastStart = start;
    m_haveLastStart = true;
    m_pictureSinceFlush = true;
    // Told whether or not it is shown: a picture decoded up to a seek target
    // is damage the recording holds, and the pictures after it refer to it.
    TellConcealedPicture(frame, start - m_mediaOffset);
    // The sample's own stop when it had one: with millisecond time stamps a
    // picture may end a little before the nominal frame duration, and a
    // picture that ends at a seek target must not be taken for the target.
    if (stop <= start) stop = start + FrameDuration();
    m_cache.Keep(frame, start, stop);
    if (m_skipPictures > 0) {
        --m_skipPictures;
        return S_OK;
    }
    return DeliverPicture(frame, start, stop);
}

HRESULT CVideoDecoderFilter::DeliverPicture(const AVFrame& frame, REFERENCE_TIME start, REFERENCE_TIME stop) {
    if (IsFlushing()) return S_FALSE;
    // Pictures decoded from the key frame up to a seek target end before the
    // segment start: they were needed as references only. Passed on, every
    // filter downstream would take them for the position for a moment.
    if (stop <= 0) {
        // A deinterlacer weighs each picture's fields against the picture
        // before it: the last of them goes to it ahead of the first picture
        // shown, marked preroll, so that the picture a seek or a step back
        // shows is the one playing through it showed.
        if (m_downstreamDeinterlaces) {
            m_beforeStart.reset(av_frame_clone(&frame));
            m_beforeStartTimes = {start, stop};
        }
        return S_OK;
    }
    if (m_beforeStart) {
        const AvFramePtr before = std::move(m_beforeStart);
        const HRESULT hr = DeliverSample(*before, m_beforeStartTimes.first, m_beforeStartTimes.second, true);
        if (hr != S_OK) return hr;
    }
    return DeliverSample(frame, start, stop, false);
}

HRESULT CVideoDecoderFilter::DeliverSample(const AVFrame& frame, REFERENCE_TIME start, REFERENCE_TIME stop,
                                           bool preroll) {
    IMediaSample* out = nullptr;
    HRESULT hr = Output()->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    if (!GivePlanes(frame, out)) {
        BYTE* buffer = nullptr;
        out->GetPointer(&buffer);
        if (!m_writer.Write(frame, m_layout, buffer, size_t(out->GetSize()))) {
            out->Release();
            return E_FAIL;
        }
    }
    out->SetActualDataLength(long(m_layout.size));
    out->SetTime(&start, &stop);
    out->SetSyncPoint(TRUE);
    out->SetPreroll(preroll ? TRUE : FALSE);
    out->SetDiscontinuity(m_discontinuity ? TRUE : FALSE);
    m_discontinuity = false;
    // The field order and the key pictures travel with each picture, for a
    // deinterlacer downstream.
    IMediaSample2* out2 = nullptr;
    if (SUCCEEDED(out->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&out2)))) {
        AM_SAMPLE2_PROPERTIES props{};
        if (SUCCEEDED(out2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)))) {
            props.dwTypeSpecificFlags = BP_VIDEO_FLAG_FIELD_ORDER_KNOWN |
                                        (frame.top_field_first ? AM_VIDEO_FLAG_FIELD1FIRST : 0) |
                                        (frame.interlaced_frame ? 0 : AM_VIDEO_FLAG_WEAVE) |
                                        (frame.key_frame ? BP_VIDEO_FLAG_KEY_PICTURE : 0);
            out2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props));
        }
        out2->Release();
    }
    hr = Deliver(out);
    out->Release();
    return hr;
}

bool CVideoDecoderFilter::GivePlanes(const AVFrame& frame, IMediaSample* sample) {
    // A picture whose size is not the type's would be scaled to it when
    // written. A deinterlacer takes it at its own size: scaled first, each
    // line would blend lines of both fields.
    const bool ownSize = frame.width == m_layout.width && frame.height == m_layout.height;
    if (!m_receiverTakesPlanes || frame.format != AV_PIX_FMT_YUV420P || m_layout.pixelFormat != AV_PIX_FMT_YUV420P ||
        (!ownSize && !m_downstreamDeinterlaces) || size_t(sample->GetSize()) < m_layout.size)
        return false;
    IPictureSample* picture = nullptr;
    if (FAILED(sample->QueryInterface(IID_IPictureSample, reinterpret_cast<void**>(&picture)))) return false;
    // A reference of its own: the codec reuses its frame for the next picture.
    AVFrame* held = av_frame_clone(&frame);
    bool given = false;
    if (held != nullptr) {
        std::shared_ptr<void> keep(held, [](void* f) {
            AVFrame* owned = static_cast<AVFrame*>(f);
            av_frame_free(&owned);
        });
        PicturePlanesView planes;
        for (int p = 0; p < 3; ++p) planes.data[p] = held->data[p], planes.pitch[p] = held->linesize[p];
        planes.width = held->width;
        planes.height = held->height;
        const PictureLayout layout = m_layout;
        given = SUCCEEDED(picture->SetPendingPicture(
            planes,
            // The writer's plain copy where the frame has the layout's format
            // and size; else it scales to the layout.
            [held, layout](BYTE* buffer) { CPictureWriter().Write(*held, layout, buffer, layout.size); },
            std::move(keep)));
    }
    picture->Release();
    return given;
}

HRESULT CVideoDecoderFilter::Drain() {
    if (!m_codec) return S_OK;
    if (m_cache.EndOfInput()) {
        const HRESULT rebuilt = RebuildFromCache();
        if (rebuilt != S_OK) return rebuilt;
    }
    FlushIfPending();  // what the codec held before a flush is not drained out
    avcodec_send_packet(m_codec.get(), nullptr);
    const HRESULT hr = ReceiveFrames();
    if (!m_pictureSinceFlush && m_picturesWithoutOutput > 0) TellUndecodable();
    // What is still waiting for a picture now gets none.
    std::vector<REFERENCE_TIME> none;
    for (const auto& times : m_pending) none.push_back(times.first);
    TellLostPictures(none);
    // A drained decoder takes packets again only after a flush.
    avcodec_flush_buffers(m_codec.get());
    m_codecFed = false;
    ForgetPending();
    m_codecFailures = 0;
    m_pictureSinceFlush = false;
    m_picturesWithoutOutput = 0;
    m_wholePictureSinceFlush = false;
    m_waitForKeyFrame = true;
    m_beforeStart.reset();  // no picture after the start came to take it along
    return hr;
}

void CVideoDecoderFilter::OnNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    (void)tStart;
    (void)tStop;
    (void)dRate;
    // Pictures the codec still holds for reordering or in its threads (the
    // last ones before a segment that comes without a flush, as a set's next
    // file) carry the old segment's times: they go out before the new
    // segment does, not after it. After a flush it holds none, and the
    // picture cache keeps what it holds for the steps to come.
    if (m_codecFed) Drain();
}

void CVideoDecoderFilter::Discard() {
    m_beforeStart.reset();
    ResetCodec();
    m_discontinuity = true;
    m_skipPictures = 0;
    m_cache.BeginSegment(m_sawSyncPoint, true);
}
