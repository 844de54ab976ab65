// Streaming: start and stop, the inputs' Receive, the dispatch per input and
// the picture routine that turns a decoded picture into an output sample.
#include <algorithm>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "FormatTables.h"
#include "KVZEvents.h"
#include "KVZTransformFilter.h"
#include "com/ComPtr.h"
#include "dshow/EventCodes.h"
#include "dshow/Guids.h"
#include "dshow/PictureSample.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"
#include "win32/Strings.h"
#include "VideoModeNames.h"

namespace {

// The picture went onto a queue for the other input: nothing to output.
constexpr HRESULT kPictureQueued = 2;
// The picture needs scaling, padding or composing: the general way.
constexpr HRESULT kNotDirect = 3;

const char* RoutinePrefix(int nInput) {
    return nInput == 0 ? "CKVZTransformFilter::TransformVideoStream1() - "
                       : "CKVZTransformVideoStream2Filter::TransformVideoStream2() - ";
}

// Whether the renderer shows the picture of `sample`: not preroll, and not
// ending at or before the segment's start (a picture decoded only to reach
// a seek's target).
bool ShownPicture(IMediaSample* sample) {
    if (sample->IsPreroll() == S_OK) return false;
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT hr = sample->GetTime(&start, &stop);
    if (FAILED(hr)) return true;
    return hr == S_OK && stop > start ? stop > 0 : start >= 0;
}

// Copies `rows` rows of `bytes` bytes between pitches, within both buffers.
void CopyRows(const uint8_t* src, int srcPitch, uint8_t* dst, int dstPitch, int bytes, int rows) {
    for (int y = 0; y < rows; ++y) std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstPitch, src + static_cast<ptrdiff_t>(y) * srcPitch, static_cast<size_t>(bytes));
}

}  // namespace

HRESULT CKVZTransformFilter::Pause() {
    CAutoLock lock(&m_csState);
    HRESULT hr = S_OK;
    if (!m_pInput[0]->IsConnected()) {
        if (!m_bEOSDelivered) m_pOutput->DeliverEndOfStream();
        m_bEOSDelivered = TRUE;
        m_State = State_Paused;
    } else if (!m_pOutput->IsConnected()) {
        m_State = State_Paused;
    } else if (m_State == State_Stopped) {
        m_stepHold.Stop(false);
        m_inputStates.Set({});
        {
            CAutoLock streaming(&m_csStreaming);
            hr = StartStreaming();
        }
        if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
    } else {
        hr = CBaseFilter::Pause();
    }
    m_delivery.Set({});
    return hr;
}

HRESULT CKVZTransformFilter::Stop() {
    CAutoLock lock(&m_csState);
    KeepSnapshotBytes();
    if (m_State == State_Stopped) return S_OK;
    // A picture held for a backward step would hold its streaming thread.
    m_stepHold.Stop(true);
    if (m_pInput[0]->IsConnected() && m_pOutput->IsConnected()) {
        m_pInput[0]->Inactive();
        if (m_pInput[1]->IsConnected()) m_pInput[1]->Inactive();
        CAutoLock streaming(&m_csStreaming);
        m_pOutput->Inactive();
        StopStreaming();
        // Again once the inputs are inactive: a picture on its way when Stop
        // began may have stored one since.
        KeepSnapshotBytes();
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE;
        ClearPictureQueues();
        return S_OK;
    }
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
    return S_OK;
}

HRESULT CKVZTransformFilter::Run(REFERENCE_TIME tStart) {
    const VIDEO_MODE mode = VideoMode();
    if (mode == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG) << "CKVZTransformFilter::Run() - Invalid Video Mode: " << VideoModeName(mode, "");
        return E_UNEXPECTED;
    }
    return CBaseFilter::Run(tStart);
}

HRESULT CKVZTransformFilter::StopStreaming() {
    FILE_LOG(LOG_INFO) << "CKVZTransformFilter::StopStreaming()";
    return S_OK;
}

HRESULT CKVZTransformFilter::StartStreaming() {
    if (m_bStreamingStarted) return S_OK;
    const VIDEO_MODE mode = VideoMode();
    if (mode == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG) << "CKVZTransformFilter::StartStreaming() - Invalid Video Mode: " << VideoModeName(mode, "");
        return E_UNEXPECTED;
    }
    if (m_pInput[1]->IsConnected()) {
        m_nConnectedInputs = 2;
        m_paceInput.Set(PaceInput());
    } else {
        m_nConnectedInputs = 1;
        m_paceInput.Set(0);
    }
    // The working pictures are made (and remade after a format change) by the
    // picture routine itself, at the sizes in force for each picture.
    m_detection.Set({{-1, -1}, {FALSE, FALSE}});
    // The shown input's adjustment graph is set up while its first picture
    // is decoded, at the size the picture routine will hand it: the scaled
    // picture, or the output's when it pillarboxes a narrower one. (The other
    // input's is set up when its pictures are first used, as before.)
    const int shown = m_displayed.Get().input;
    if (shown >= 0 && shown < m_nConnectedInputs) {
        const bool pad = m_nOutputWidth != m_nScaledWidth[shown];
        m_work[static_cast<size_t>(shown)].adjustment.Prepare(AdjustmentOf(shown),
                                                              pad ? m_nOutputWidth : m_nScaledWidth[shown],
                                                              pad ? m_nOutputHeight : m_nScaledHeight[shown]);
    }
    FILE_LOG(LOG_INFO) << "CKVZTransformFilter::StartStreaming() - m_nOutputWidth: " << m_nOutputWidth
                       << ", m_nOutputHeight: " << m_nOutputHeight << ", m_lStride: " << m_lStride;
    m_bStreamingStarted = TRUE;
    return S_OK;
}

int CKVZTransformFilter::PaceInput() {
    // The camera with the shorter frame time paces, so that each of its
    // pictures is shown; at the same frame time, the camera whose pictures go
    // on longer, or its pictures past the other's end would have no output
    // picture to go into.
    if (m_rtAvgTimePerFrame[1] != m_rtAvgTimePerFrame[0]) return m_rtAvgTimePerFrame[1] < m_rtAvgTimePerFrame[0] ? 1 : 0;
    const std::array<REFERENCE_TIME, 2> ends = m_cameraEnds.Get();
    return ends[0] >= 0 && ends[1] > ends[0] ? 1 : 0;
}

void CKVZTransformFilter::SetFlushing(BOOL bFlushing) {
    m_flushing.Set(bFlushing);
}

bool CKVZTransformFilter::PipPossible(int pipMode) {
    // Composition needs both cameras and the inset sizes of the two KVZ modes;
    // any other combination shows the displayed input alone.
    if (pipMode < PIP_TOP_LEFT_LARGE || pipMode > PIP_BOTTOM_RIGHT_SMALL) return false;
    const VIDEO_MODE mode = VideoMode();
    if (mode != KVZ_VIDEO_MODE && mode != KVZ_HD_VIDEO_MODE) return false;
    return m_pInput[0]->IsConnected() && m_pInput[1]->IsConnected() && m_nConnectedInputs == 2;
}

void CKVZTransformFilter::NotifyGraph(LONG code, LONG_PTR p1, LONG_PTR p2) { NotifyEvent(code, p1, p2); }

HRESULT CKVZTransformFilter::Receive(int nInput, IMediaSample* pSample) {
    int pipMode = 0, sizeClass = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_csPip);
        pipMode = m_nPipMode, sizeClass = m_nPipSizeClass;
    }
    {
        if (m_flushing.Get()) return S_FALSE;
    }
    if (pSample == nullptr) return E_POINTER;
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(pSample->GetTime(&start, &stop))) return S_OK;
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (pSample->GetMediaTime(&mediaStart, &mediaStop) != S_OK) {
        const REFERENCE_TIME offset = m_mediaTimeOffset.Get().offset;
        mediaStart = start + offset;
        mediaStop = stop + offset;
        pSample->SetMediaTime(&mediaStart, &mediaStop);
    }
    BOOL bActivated = FALSE;
    {
        std::lock_guard<std::mutex> lock(m_csActivation);
        bActivated = m_evActivation.Check();
    }
    if (m_nConnectedInputs == 2) DetectStream(nInput, mediaStart, mediaStop);
    const HRESULT hr = m_pInput[nInput]->BaseReceive(pSample);
    if (hr != S_OK) return hr;
    return ReceiveVideoStream(nInput, pSample, mediaStart, mediaStop, pipMode, sizeClass, bActivated);
}

HRESULT CKVZTransformFilter::ReceiveVideoStream(int nInput, IMediaSample* pSample, REFERENCE_TIME start,
                                                REFERENCE_TIME stop, int pipMode, int sizeClass, BOOL bActivated) {
    const int displayed = m_displayed.Get().input;
    if (!PipPossible(pipMode)) pipMode = PIP_OFF;
    if (displayed != nInput && pipMode == PIP_OFF) return nInput == 0 ? S_FALSE : S_OK;
    if (displayed == nInput && !m_bPlayingReported[nInput]) {
        m_rtPlayingStart = start;
        NotifyGraph(EC_STREAM_PLAYING, nInput, reinterpret_cast<LONG_PTR>(&m_rtPlayingStart));
        m_bPlayingReported[nInput] = TRUE;
        m_bPlayingReported[1 - nInput] = FALSE;
    }
    IMemInputPin* downstream = m_pOutput->DownstreamInput();
    if (downstream == nullptr) return VFW_E_NOT_CONNECTED;
    if (m_pInput[nInput]->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return downstream->Receive(pSample);

    const int pace = m_paceInput.Get();
    const bool producesOutput = pipMode == PIP_OFF || pace == nInput;
    bpcom::ComPtr<IMediaSample> pOut;
    if (producesOutput) {
        HRESULT hr = InitializeOutputSample(pSample, pOut.Put());
        if (FAILED(hr)) return hr;
        const HRESULT preroll = pSample->IsPreroll();
        const HRESULT discontinuity = pSample->IsDiscontinuity();
        if ((preroll != S_OK && preroll != S_FALSE) || (discontinuity != S_OK && discontinuity != S_FALSE))
            return E_UNEXPECTED;
        pOut->SetPreroll(preroll == S_OK);
        pOut->SetDiscontinuity(discontinuity == S_OK);
    }
    HRESULT hr = TransformVideoStream(nInput, pSample, pOut.Get(), start, stop, pipMode, sizeClass, bActivated);
    if (FAILED(hr)) return hr;
    if (!producesOutput) {
        if (displayed == nInput) TellShownCameraEnded(nInput, start, stop);
        return S_OK;
    }
    // Nothing was written into the sample: a blank or stale buffer is never shown.
    if (hr != S_OK) return S_OK;
    hr = m_pOutput->Deliver(pOut.Get());
    pOut.Reset();
    if (displayed == nInput) TellShownCameraEnded(nInput, start, stop);
    // The quality change is told once, the flag set in the same step that finds it clear.
    const bool qualityChanged = m_delivery.Update([hr](DeliveryFlags& flags) {
        if (hr == S_OK) flags.sampleSkipped = false;
        if (hr != S_FALSE) return false;
        flags.sampleSkipped = true;
        return !std::exchange(flags.qualityChanged, true);
    });
    if (qualityChanged) NotifyGraph(EC_QUALITY_CHANGE, 0, 0);
    return hr;
}

HRESULT CKVZTransformFilter::InitializeOutputSample(IMediaSample* pIn, IMediaSample** ppOut) {
    *ppOut = nullptr;
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(pIn->GetTime(&start, &stop));
    DWORD flags = 0;
    if (m_delivery.Get().sampleSkipped) flags |= AM_GBF_PREVFRAMESKIPPED;
    if (pIn->IsSyncPoint() != S_OK) flags |= AM_GBF_NOTASYNCPOINT;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(ppOut, timed ? &start : nullptr, timed ? &stop : nullptr, flags);
    if (FAILED(hr)) return hr;
    IMediaSample* out = *ppOut;
    if (timed) out->SetTime(&start, &stop);
    out->SetSyncPoint(pIn->IsSyncPoint() == S_OK);
    if (pIn->IsDiscontinuity() == S_OK) {
        out->SetDiscontinuity(TRUE);
        m_delivery.Update([](DeliveryFlags& delivery) { delivery.sampleSkipped = false; });
    }
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (pIn->GetMediaTime(&mediaStart, &mediaStop) == S_OK) out->SetMediaTime(&mediaStart, &mediaStop);
    return S_OK;
}

HRESULT CKVZTransformFilter::TransformVideoStream(int nInput, IMediaSample* pIn, IMediaSample* pOut,
                                                  REFERENCE_TIME start, REFERENCE_TIME stop, int pipMode,
                                                  int sizeClass, BOOL bActivated) {
    const VIDEO_MODE mode = VideoMode();
    const int pace = m_paceInput.Get();
    const DisplayedInput shown = m_displayed.Get();
    const int displayed = shown.input;
    const REFERENCE_TIME switchStop = shown.switchStop;
    if (nInput == 1 && m_BrevantMode != KVZ_MODE && m_BrevantMode != KVZ_HD_MODE) return E_UNEXPECTED;

    // Held back while a backward step searches: neither made, shown, told
    // nor kept for a snapshot until the search ends on it; a flush drops it.
    if (pOut != nullptr && ShownPicture(pIn) && !m_stepHold.Pass(start, [this] { return m_flushing.Get() != FALSE; }))
        return S_FALSE;
    HRESULT hr = pipMode == PIP_OFF && pOut != nullptr ? TransformDirect(nInput, pIn, pOut, start) : kNotDirect;
    if (hr == kNotDirect) hr = TransformGeneral(nInput, pIn, pOut, start, stop, pipMode, sizeClass, displayed, pace);
    if (hr == kPictureQueued) return S_OK;
    if (hr != S_OK) return hr;
    if (pOut == nullptr) return S_OK;

    if (bActivated) m_pOutput->DeliverNewSegment(start, switchStop, 1.0);
    if (ContainerOf(mode) == Container::Kvz) ReportMetaData(start, ShownPicture(pIn));
    UpdateMediaTime(start);
    return S_OK;
}

HRESULT CKVZTransformFilter::TransformGeneral(int nInput, IMediaSample* pIn, IMediaSample* pOut, REFERENCE_TIME start,
                                              REFERENCE_TIME stop, int pipMode, int sizeClass, int displayed,
                                              int pace) {
    AVFrame* current = nullptr;
    HRESULT hr = UnpackPicture(nInput, pIn, &current);
    if (hr != S_OK) return hr;
    hr = ScalePicture(nInput, &current);
    if (hr != S_OK) return hr;

    // Pillarbox a narrower picture to the output width (the second camera of the HD mode).
    PerInput& work = m_work[static_cast<size_t>(nInput)];
    const bool pad = (nInput == 1 || displayed == 0) && m_nOutputWidth != current->width;
    if (pad) {
        if (!work.paddedPicture.Ensure(AV_PIX_FMT_YUV420P, m_nOutputWidth, m_nOutputHeight)) return E_OUTOFMEMORY;
        AVFrame* padded = work.paddedPicture.Frame();
        const int left = std::max(0, (m_nOutputWidth - current->width) / 2) & ~1;
        const uint8_t black[3] = {16, 128, 128};
        for (int p = 0; p < 3; ++p) {
            const int shift = p == 0 ? 0 : 1;
            const int rows = std::min(m_nOutputHeight, current->height) >> shift;
            const int bytes = std::min(current->width, m_nOutputWidth - left) >> shift;
            std::memset(padded->data[p], black[p], static_cast<size_t>(padded->linesize[p]) * static_cast<size_t>(m_nOutputHeight >> shift));
            CopyRows(current->data[p], current->linesize[p], padded->data[p] + (left >> shift), padded->linesize[p], bytes, rows);
        }
        current = padded;
    }

    if (!AdjustPicture(nInput, &current)) return S_FALSE;

    if (pipMode != PIP_OFF) {
        hr = PictureInPicture(nInput, &current, start, stop, pipMode, sizeClass, displayed, pace);
        if (hr == kPictureQueued) return kPictureQueued;
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG) << (nInput == 0 ? "CKVZTransformFilter::TransformVideoStream1()"
                                                : "CKVZTransformFilter::TransformVideoStream2()")
                                << " - PerformPictureInPicture() FAILED";
            return S_FALSE;
        }
        if (hr != S_OK) return hr;
    }

    StoreSnapshot(current, nInput, start);
    if (pOut == nullptr) return S_OK;
    return WriteOutputSample(nInput, current, pOut);
}

// The usual picture (planar, shown alone, at the output's size or scaled to
// it) is read from the decoder's sample, scaled straight into the output
// sample where its size asks for it, and adjusted there through the
// adjustment's tables: the general way's unpacking, graph, snapshot copy and
// output copy are four more passes over the picture and wake the graph's
// slice threads, which on a busy machine wait for a processor. The scaler
// and the tables are the general way's own, so the pixels are the same.
HRESULT CKVZTransformFilter::TransformDirect(int nInput, IMediaSample* pIn, IMediaSample* pOut, REFERENCE_TIME start) {
    int width = 0, height = 0;
    GUID inputSubtype = GUID_NULL, outputSubtype = GUID_NULL;
    AVPixelFormat outputFormat = AV_PIX_FMT_NONE;
    LONG stride = 0;
    {
        std::lock_guard<std::mutex> lock(m_csFormat);
        width = m_nInputWidth[nInput], height = m_nInputHeight[nInput];
        inputSubtype = m_InputSubtype[nInput];
        outputSubtype = m_OutputSubtype, outputFormat = m_OutputPixelFormat, stride = m_lStride;
    }
    const bool inputYv12 = inputSubtype == MEDIASUBTYPE_YV12;
    const bool outputYv12 = outputSubtype == MEDIASUBTYPE_YV12;
    if ((!inputYv12 && inputSubtype != MEDIASUBTYPE_I420) || (!outputYv12 && outputFormat != AV_PIX_FMT_YUV420P))
        return kNotDirect;
    const int outWidth = m_nOutputWidth, outHeight = m_nOutputHeight;
    if (width <= 0 || height <= 0 || m_nScaledWidth[nInput] != outWidth || m_nScaledHeight[nInput] != outHeight ||
        outWidth <= 0 || outHeight <= 0 || stride < outWidth)
        return kNotDirect;
    const bool scaled = width != outWidth || height != outHeight;
    // A short sample is unpacked over the last picture's bytes by the general way.
    const int inputSize = PictureSize(AV_PIX_FMT_YUV420P, width, height);
    if (inputSize <= 0 || pIn->GetActualDataLength() < inputSize) return kNotDirect;
    const int outputSize = PictureSize(outputFormat, static_cast<int>(stride), outHeight);
    if (outputSize <= 0 || outputSize > pOut->GetSize()) return kNotDirect;

    std::string failure;
    const AdjustmentTables* tables = m_work[static_cast<size_t>(nInput)].adjustment.Tables(AdjustmentOf(nInput), &failure);
    if (tables == nullptr) {
        AdjustmentFailed(nInput, failure);
        return S_FALSE;
    }
    // The decoder's own planes where it gave them (no copy into the sample
    // on its way here), else the packed picture in the sample.
    const uint8_t* from[4] = {};
    int fromPitch[4] = {};
    PicturePlanesView planes;
    bpcom::ComPtr<IPictureSample> picture;
    if (picture.QueryFrom(pIn, IID_IPictureSample) == S_OK && picture->GetPendingPlanes(&planes) == S_OK &&
        planes.width == width && planes.height == height) {
        for (int p = 0; p < 3; ++p) from[p] = planes.data[p], fromPitch[p] = planes.pitch[p];
    } else {
        BYTE* source = nullptr;
        const HRESULT got = pIn->GetPointer(&source);
        if (FAILED(got)) return got;
        uint8_t* packed[4] = {};
        if (av_image_fill_arrays(packed, fromPitch, source, AV_PIX_FMT_YUV420P, width, height, 1) < 0) return E_FAIL;
        for (int p = 0; p < 3; ++p) from[p] = packed[p];
        // YV12 carries V before U.
        if (inputYv12) std::swap(from[1], from[2]);
    }
    BYTE* destination = nullptr;
    const HRESULT hr = pOut->GetPointer(&destination);
    if (FAILED(hr)) return hr;
    uint8_t* to[4] = {};
    int toPitch[4] = {};
    if (av_image_fill_arrays(to, toPitch, destination, AV_PIX_FMT_YUV420P, static_cast<int>(stride), outHeight, 1) < 0)
        return E_FAIL;
    if (outputYv12) std::swap(to[1], to[2]);

    std::lock_guard<std::mutex> stage(m_csOutputStage);
    if (scaled) {
        PerInput& work = m_work[static_cast<size_t>(nInput)];
        work.scale = sws_getCachedContext(work.scale, width, height, AV_PIX_FMT_YUV420P, outWidth, outHeight,
                                          AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (work.scale == nullptr || sws_scale(work.scale, from, fromPitch, 0, height, to, toPitch) < 0) return E_FAIL;
        // The tables now work on the scaled picture, in place.
        for (int p = 0; p < 3; ++p) from[p] = to[p], fromPitch[p] = toPitch[p];
    }
    for (int p = 0; p < AdjustmentTables::kPlanes; ++p) {
        const int rows = p == 0 ? outHeight : (outHeight + 1) / 2;
        const int bytes = p == 0 ? outWidth : (outWidth + 1) / 2;
        if (tables->unchanged[p]) {
            if (!scaled) CopyRows(from[p], fromPitch[p], to[p], toPitch[p], bytes, rows);
            continue;
        }
        const uint8_t* table = tables->value[p];
        const AdjustmentTables::Affine affine = tables->affine[p];
        for (int y = 0; y < rows; ++y) {
            const uint8_t* in = from[p] + static_cast<ptrdiff_t>(y) * fromPitch[p];
            uint8_t* out = to[p] + static_cast<ptrdiff_t>(y) * toPitch[p];
            if (affine.found) {
                for (int x = 0; x < bytes; ++x) {
                    const int value = ((in[x] * affine.mul) >> affine.shift) + affine.add;
                    out[x] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
                }
            } else {
                for (int x = 0; x < bytes; ++x) out[x] = table[in[x]];
            }
        }
    }
    pOut->SetActualDataLength(outputSize);
    StoreSnapshotSample(pOut, to, toPitch, outWidth, outHeight, nInput, start);
    return S_OK;
}

HRESULT CKVZTransformFilter::UnpackPicture(int nInput, IMediaSample* pIn, AVFrame** current) {
    BYTE* source = nullptr;
    HRESULT hr = pIn->GetPointer(&source);
    if (FAILED(hr)) return hr;
    const LONG length = std::max<LONG>(0, pIn->GetActualDataLength());
    PerInput& work = m_work[static_cast<size_t>(nInput)];

    int width = 0, height = 0, scaledWidth = 0, scaledHeight = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    GUID subtype = GUID_NULL;
    {
        std::lock_guard<std::mutex> lock(m_csFormat);
        width = m_nInputWidth[nInput], height = m_nInputHeight[nInput];
        format = m_InputPixelFormat[nInput];
        subtype = m_InputSubtype[nInput];
    }
    scaledWidth = m_nScaledWidth[nInput], scaledHeight = m_nScaledHeight[nInput];
    if (width <= 0 || height <= 0 || scaledWidth <= 0 || scaledHeight <= 0) return E_UNEXPECTED;

    const bool planar = subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_YV12;
    // A picture that needs no scaling is unpacked into a reference-counted
    // buffer, which the adjustment graph takes by reference instead of copying.
    const bool direct = planar && width == scaledWidth && height == scaledHeight;
    const AVPixelFormat unpackedFormat = planar ? AV_PIX_FMT_YUV420P : format;
    AVFrame* target = nullptr;
    if (direct) {
        target = work.unpacked.Writable(unpackedFormat, width, height);
    } else if (work.inputPicture.Ensure(unpackedFormat, width, height)) {
        target = work.inputPicture.Frame();
    }
    if (target == nullptr) return E_OUTOFMEMORY;
    uint8_t* const bytes = target->data[0];
    const size_t capacity = static_cast<size_t>(PictureSize(unpackedFormat, width, height));
    const size_t have = static_cast<size_t>(length);
    if (subtype == MEDIASUBTYPE_YV12) {
        // YV12 carries V before U: exchange the chroma planes on the way in.
        const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
        const size_t chroma = static_cast<size_t>(target->linesize[1]) * static_cast<size_t>((height + 1) / 2);
        std::memcpy(bytes, source, std::min(luma, have));
        if (have > luma + chroma) std::memcpy(bytes + luma, source + luma + chroma, std::min(chroma, have - luma - chroma));
        if (have > luma) std::memcpy(bytes + luma + chroma, source + luma, std::min(chroma, have - luma));
    } else {
        std::memcpy(bytes, source, std::min(capacity, have));
    }
    *current = target;
    return S_OK;
}

HRESULT CKVZTransformFilter::ScalePicture(int nInput, AVFrame** current) {
    PerInput& work = m_work[static_cast<size_t>(nInput)];
    const int scaledWidth = m_nScaledWidth[nInput], scaledHeight = m_nScaledHeight[nInput];
    AVFrame* source = *current;
    if (source->format == AV_PIX_FMT_YUV420P && source->width == scaledWidth && source->height == scaledHeight)
        return S_OK;
    if (!work.scaledPicture.Ensure(AV_PIX_FMT_YUV420P, scaledWidth, scaledHeight)) return E_OUTOFMEMORY;
    work.scale = sws_getCachedContext(work.scale, source->width, source->height,
                                      static_cast<AVPixelFormat>(source->format), scaledWidth, scaledHeight,
                                      AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (work.scale == nullptr) return E_FAIL;
    AVFrame* scaled = work.scaledPicture.Frame();
    if (sws_scale(work.scale, source->data, source->linesize, 0, source->height, scaled->data, scaled->linesize) < 0)
        return E_FAIL;
    *current = scaled;
    return S_OK;
}

std::string CKVZTransformFilter::AdjustmentOf(int nInput) {
    return AdjustmentDescription(m_ProcAmp.ValueOf(nInput, VideoProcAmp_Brightness),
                                 m_ProcAmp.ValueOf(nInput, VideoProcAmp_Saturation),
                                 m_ProcAmp.ValueOf(nInput, VideoProcAmp_Contrast));
}

bool CKVZTransformFilter::AdjustPicture(int nInput, AVFrame** current) {
    PerInput& work = m_work[static_cast<size_t>(nInput)];
    const std::string description = AdjustmentOf(nInput);
    std::string failure;
    AVFrame* adjusted = nullptr;
    const CAdjustmentGraph::Result result = work.adjustment.Apply(description, *current, &adjusted, &failure);
    if (result == CAdjustmentGraph::Failed) {
        AdjustmentFailed(nInput, failure);
        return false;
    }
    if (result == CAdjustmentGraph::NoPicture) return false;
    *current = adjusted;
    return true;
}

void CKVZTransformFilter::AdjustmentFailed(int nInput, const std::string& failure) {
    FILE_LOG(LOG_DEBUG) << RoutinePrefix(nInput) << failure;
    // Without a word the screen would stay black or frozen while the sound
    // plays on. The library installed may lack the filter (an FFmpeg built
    // without its GPL parts has no "eq").
    if (!m_failure.Reason().empty()) return;
    std::wstring reason = L"the pictures of camera " + std::to_wstring(nInput + 1) +
                          L" could not be adjusted for brightness, contrast and saturation, so none of them is "
                          L"shown (the FFmpeg filter library failed: " +
                          Utf8ToWide(failure) +
                          L"). The FFmpeg filter library installed may lack its \"eq\" filter.";
    m_failure.Note(reason);
    if (m_failure.Reason() != reason) return;  // another input told it first
    FILE_LOG(LOG_WARNING) << RoutinePrefix(nInput) << "the pictures cannot be adjusted: " << failure;
    NotifyGraph(EC_ERRORABORT, E_FAIL, 0);
}

HRESULT CKVZTransformFilter::WriteOutputSample(int nInput, AVFrame* current, IMediaSample* pOut) {
    BYTE* destination = nullptr;
    HRESULT hr = pOut->GetPointer(&destination);
    if (FAILED(hr)) return hr;
    const size_t capacity = static_cast<size_t>(std::max<LONG>(0, pOut->GetSize()));
    LONG stride = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    GUID subtype = GUID_NULL;
    {
        std::lock_guard<std::mutex> lock(m_csFormat);
        stride = m_lStride, format = m_OutputPixelFormat, subtype = m_OutputSubtype;
    }
    const int width = m_nOutputWidth, height = m_nOutputHeight;
    if (stride < width || format == AV_PIX_FMT_NONE) return S_FALSE;
    const size_t needed = static_cast<size_t>(PictureSize(format, static_cast<int>(stride), height));
    if (needed == 0 || needed > capacity) {
        // The downstream buffers are still those of an older, smaller format.
        FILE_LOG(LOG_DEBUG) << RoutinePrefix(nInput) << "output sample too small for the output format";
        return S_FALSE;
    }

    std::lock_guard<std::mutex> stage(m_csOutputStage);
    const bool yv12 = subtype == MEDIASUBTYPE_YV12;
    const AVPixelFormat planeFormat = yv12 ? AV_PIX_FMT_YUV420P : format;
    const bool samePicture = current->format == planeFormat && current->width == width && current->height == height;
    AVFrame* picture = current;
    if (!samePicture) {
        if (!m_outputPicture.Ensure(planeFormat, width, height)) return E_OUTOFMEMORY;
        m_toOutput = sws_getCachedContext(m_toOutput, current->width, current->height,
                                          static_cast<AVPixelFormat>(current->format), width, height, planeFormat,
                                          SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (m_toOutput == nullptr) return E_FAIL;
        picture = m_outputPicture.Frame();
        if (sws_scale(m_toOutput, current->data, current->linesize, 0, current->height, picture->data,
                      picture->linesize) < 0)
            return E_FAIL;
    }
    // Write the planes at the downstream row pitch; YV12 takes V before U.
    uint8_t* planes[4] = {};
    int pitches[4] = {};
    if (av_image_fill_arrays(planes, pitches, destination, format, static_cast<int>(stride), height, 1) < 0) return E_FAIL;
    if (yv12) std::swap(planes[1], planes[2]);
    const uint8_t* sourcePlanes[4] = {picture->data[0], picture->data[1], picture->data[2], picture->data[3]};
    av_image_copy(planes, pitches, sourcePlanes, picture->linesize, planeFormat, width, height);
    pOut->SetActualDataLength(static_cast<LONG>(needed));
    return S_OK;
}

CKVZTransformFilter::SnapshotData& CKVZTransformFilter::NewLatestSnapshot() {
    // The slot of the picture before the latest is reused (its buffer kept).
    std::swap(m_Snapshots[0], m_Snapshots[1]);
    SnapshotData& latest = m_Snapshots[0];
    latest.sample.Reset();
    return latest;
}

void CKVZTransformFilter::StoreSnapshot(AVFrame* current, int nInput, REFERENCE_TIME start) {
    const auto format = static_cast<AVPixelFormat>(current->format);
    const int size = PictureSize(format, current->width, current->height);
    if (size <= 0) return;
    std::lock_guard<std::mutex> lock(m_csSnapshot);
    SnapshotData& latest = NewLatestSnapshot();
    if (latest.bytes.size() < static_cast<size_t>(size)) latest.bytes.resize(static_cast<size_t>(size));
    av_image_copy_to_buffer(latest.bytes.data(), size, current->data, current->linesize, format, current->width,
                            current->height, 1);
    latest.width = current->width;
    latest.height = current->height;
    latest.pixelFormat = format;
    latest.input = nInput;
    latest.time = start;
}

void CKVZTransformFilter::StoreSnapshotSample(IMediaSample* sample, uint8_t* const planes[3], const int pitches[3],
                                              int width, int height, int nInput, REFERENCE_TIME start) {
    std::lock_guard<std::mutex> lock(m_csSnapshot);
    SnapshotData& latest = NewLatestSnapshot();
    latest.sample = bpcom::ComPtr<IMediaSample>(sample);
    for (int p = 0; p < 3; ++p) latest.planes[p] = planes[p], latest.pitches[p] = pitches[p];
    latest.width = width;
    latest.height = height;
    latest.pixelFormat = AV_PIX_FMT_YUV420P;
    latest.input = nInput;
    latest.time = start;
}

void CKVZTransformFilter::KeepSnapshotBytes() {
    std::lock_guard<std::mutex> lock(m_csSnapshot);
    for (SnapshotData& snapshot : m_Snapshots) {
        if (!snapshot.sample) continue;
        const int size = PictureSize(AV_PIX_FMT_YUV420P, snapshot.width, snapshot.height);
        if (size > 0) {
            snapshot.bytes.resize(static_cast<size_t>(size));
            av_image_copy_to_buffer(snapshot.bytes.data(), size, snapshot.planes, snapshot.pitches, AV_PIX_FMT_YUV420P,
                                    snapshot.width, snapshot.height, 1);
        } else {
            snapshot.pixelFormat = -1;
        }
        snapshot.sample.Reset();
    }
}

HRESULT CKVZTransformFilter::EndOfStream(int nInput) {
    CAutoLock lock(&m_csStreaming);
    const HRESULT hr = m_pInput[nInput]->CheckStreaming();
    if (hr != S_OK) return hr;
    const bool second = m_pInput[1]->IsConnected();
    const bool allEnded = m_inputStates.Update([&](InputStates& states) {
        states.endOfStream[nInput] = true;
        return InputStates::Both(states.endOfStream, second);
    });
    if (allEnded) m_pOutput->DeliverEndOfStream();
    return hr;
}

HRESULT CKVZTransformFilter::BeginFlushStream(int nInput) {
    const bool second = m_pInput[1]->IsConnected();
    const bool allFlushing = m_inputStates.Update([&](InputStates& states) {
        states.flushing[nInput] = true;
        states.flushEnded[nInput] = false;
        states.endOfStream[nInput] = false;
        return InputStates::Both(states.flushing, second);
    });
    m_InsetQueue[nInput].Clear();
    m_MainQueue[nInput].Clear();
    m_stepHold.Drop();
    // What was shown before the flush has no record to come (forgotten again
    // as it ends, after a picture in the middle of its way when it began).
    ForgetShownPicture();
    if (allFlushing) return m_pOutput->DeliverBeginFlush();
    return S_OK;
}

HRESULT CKVZTransformFilter::EndFlushStream(int nInput) {
    const bool second = m_pInput[1]->IsConnected();
    const bool allEnded = m_inputStates.Update([&](InputStates& states) {
        states.flushEnded[nInput] = true;
        states.flushing[nInput] = false;
        return InputStates::Both(states.flushEnded, second);
    });
    ForgetShownPicture();
    if (!allEnded) return S_OK;
    ClearPictureQueues();
    {
        std::lock_guard<std::recursive_mutex> lock(m_csPip);
        ApplyPictureInPictureMode(m_nPipModeSet);
    }
    const HRESULT hr = m_pOutput->DeliverEndFlush();
    SetFlushing(FALSE);
    return hr;
}

void CKVZTransformFilter::ClearPictureQueues() {
    for (int n = 0; n < 2; ++n) {
        m_InsetQueue[n].Clear();
        m_MainQueue[n].Clear();
    }
    m_LastInset.Reset();
    m_LastMain.Reset();
}
