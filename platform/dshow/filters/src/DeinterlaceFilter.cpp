#include "dshowfilters/DeinterlaceFilter.h"

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "com/ComPtr.h"
#include "dshow/Formats.h"
#include "dshow/PictureSample.h"
#include "dshow/VfwErrors.h"
#include "dshowfilters/FilterIds.h"

namespace {

DWORD InterlaceFlags(const AM_MEDIA_TYPE& mt) {
    if (mt.formattype != FORMAT_VideoInfo2 || mt.cbFormat < sizeof(VIDEOINFOHEADER2)) return 0;
    return reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->dwInterlaceFlags;
}

}  // namespace

CDeinterlaceFilter::CDeinterlaceFilter(LPUNKNOWN pUnk)
    : CSimpleTransformFilter(kFieldmixName, pUnk, CLSID_Fieldmix, L"Input", L"Output") {}

CDeinterlaceFilter::~CDeinterlaceFilter() = default;

CUnknown* CDeinterlaceFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    if (phr != nullptr) *phr = S_OK;
    return new CDeinterlaceFilter(pUnk);
}

HRESULT CDeinterlaceFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IFieldmix) return GetInterface(static_cast<IFieldmix*>(this), ppv);
    return CSimpleTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CDeinterlaceFilter::IsActive(BOOL* pbActive) {
    if (pbActive == nullptr) return E_POINTER;
    *pbActive = m_enabled.load() ? TRUE : FALSE;
    return S_OK;
}

HRESULT CDeinterlaceFilter::EnableDeinterlacing(BOOL bEnable) {
    m_enabled = bEnable != FALSE;
    return S_OK;
}

HRESULT CDeinterlaceFilter::InitializeLogging(const WCHAR* pszLogPath) {
    CAutoLock lock(&m_csFilter);
    m_logPath = pszLogPath != nullptr ? pszLogPath : L"";
    return S_OK;
}

HRESULT CDeinterlaceFilter::CheckInputType(const CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    PictureLayout layout;
    // yadif works on planar and semi-planar YUV; packed and RGB pictures are refused.
    if (!DescribePicture(*pmt, &layout)) return VFW_E_TYPE_NOT_ACCEPTED;
    return layout.pixelFormat == AV_PIX_FMT_YUV420P || layout.pixelFormat == AV_PIX_FMT_NV12 ? S_OK
                                                                                                : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDeinterlaceFilter::SetInputType(const CMediaType* pmt) {
    if (!DescribePicture(*pmt, &m_inLayout)) return VFW_E_TYPE_NOT_ACCEPTED;
    const DWORD flags = InterlaceFlags(*pmt);
    // Field 1 first is the top field first; an interlaced type without it is bottom first.
    m_topFieldFirst = (flags & AMINTERLACE_IsInterlaced) == 0 || (flags & AMINTERLACE_Field1First) != 0;
    return S_OK;
}

HRESULT CDeinterlaceFilter::GetOutputType(int iPosition, CMediaType* pmt) {
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = Input()->CurrentMediaType();
    if (pmt->formattype == FORMAT_VideoInfo2 && pmt->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        // What leaves this filter is progressive.
        reinterpret_cast<VIDEOINFOHEADER2*>(pmt->pbFormat)->dwInterlaceFlags = 0;
    }
    return S_OK;
}

HRESULT CDeinterlaceFilter::CheckOutputType(const CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    PictureLayout layout;
    if (!DescribePicture(*pmt, &layout)) return VFW_E_TYPE_NOT_ACCEPTED;
    const CMediaType& in = Input()->CurrentMediaType();
    return pmt->subtype == in.subtype && layout.width == m_inLayout.width && layout.height == m_inLayout.height
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDeinterlaceFilter::SetOutputType(const CMediaType* pmt) {
    return DescribePicture(*pmt, &m_outLayout) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDeinterlaceFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    pProps->cBuffers = std::max<LONG>(pProps->cBuffers, 3);
    pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, LONG(m_outLayout.size));
    if (pProps->cbAlign == 0) pProps->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(pProps, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < LONG(m_outLayout.size) ? E_FAIL : S_OK;
}

HRESULT CDeinterlaceFilter::BuildGraph() {
    m_graph.reset(avfilter_graph_alloc());
    m_source = nullptr;
    m_sink = nullptr;
    if (!m_graph) return E_OUTOFMEMORY;
    const std::string args = "video_size=" + std::to_string(m_graphWidth) + "x" + std::to_string(m_graphHeight) +
                             ":pix_fmt=" + std::to_string(m_inLayout.pixelFormat) +
                             ":time_base=1/1000:pixel_aspect=1/1";
    if (avfilter_graph_create_filter(&m_source, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr,
                                     m_graph.get()) < 0 ||
        avfilter_graph_create_filter(&m_sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                     m_graph.get()) < 0) {
        return E_FAIL;
    }
    AVFilterContext* yadif = nullptr;
    // The field order comes with each picture (auto parity reads it from the frame).
    const char* yadifArgs = "mode=send_frame:parity=auto:deint=all";
    if (avfilter_graph_create_filter(&yadif, avfilter_get_by_name("yadif"), "yadif", yadifArgs, nullptr,
                                     m_graph.get()) < 0 ||
        avfilter_link(m_source, 0, yadif, 0) < 0 || avfilter_link(yadif, 0, m_sink, 0) < 0 ||
        avfilter_graph_config(m_graph.get(), nullptr) < 0) {
        return E_FAIL;
    }
    m_times.clear();
    m_nextPts = 0;
    return S_OK;
}

HRESULT CDeinterlaceFilter::StartStreaming() {
    m_in.reset(av_frame_alloc());
    m_out.reset(av_frame_alloc());
    if (!m_in || !m_out) return E_OUTOFMEMORY;
    m_graphEnabled = m_enabled.load();
    m_graphWidth = m_inLayout.width;
    m_graphHeight = m_inLayout.height;
    m_discontinuity = true;
    return m_graphEnabled ? BuildGraph() : S_OK;
}

void CDeinterlaceFilter::StopStreaming() {
    m_graph.reset();
    m_source = nullptr;
    m_sink = nullptr;
    m_times.clear();
}

HRESULT CDeinterlaceFilter::DeliverPicture(const AVFrame& frame, REFERENCE_TIME start, REFERENCE_TIME stop) {
    if (IsFlushing()) return S_FALSE;
    IMediaSample* out = nullptr;
    HRESULT hr = Output()->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    out->GetPointer(&buffer);
    if (!m_writer.Write(frame, m_outLayout, buffer, size_t(out->GetSize()))) {
        out->Release();
        return E_FAIL;
    }
    out->SetActualDataLength(LONG(m_outLayout.size));
    out->SetTime(&start, &stop);
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(m_discontinuity ? TRUE : FALSE);
    m_discontinuity = false;
    hr = Deliver(out);
    out->Release();
    return hr;
}

HRESULT CDeinterlaceFilter::PullFrames() {
    for (;;) {
        const int ret = av_buffersink_get_frame(m_sink, m_out.get());
        if (ret < 0) return S_OK;
        Times times{0, 0, true};
        if (!m_times.empty()) {
            times = m_times.front();
            m_times.pop_front();
        }
        // A picture that came only to be looked back on is not shown.
        const HRESULT hr = times.shown ? DeliverPicture(*m_out, times.start, times.stop) : S_OK;
        av_frame_unref(m_out.get());
        if (hr != S_OK) return hr;
    }
}

bool CDeinterlaceFilter::TakePicture(IMediaSample* pSample) {
    av_frame_unref(m_in.get());
    PicturePlanesView planes;
    bpcom::ComPtr<IPictureSample> picture;
    if (m_inLayout.pixelFormat == AV_PIX_FMT_YUV420P && picture.QueryFrom(pSample, IID_IPictureSample) == S_OK &&
        picture->GetPendingPlanes(&planes) == S_OK && planes.width > 0 && planes.height > 0) {
        m_in->format = AV_PIX_FMT_YUV420P;
        m_in->width = planes.width;
        m_in->height = planes.height;
        for (int p = 0; p < 3; ++p) {
            m_in->data[p] = const_cast<uint8_t*>(planes.data[p]);
            m_in->linesize[p] = planes.pitch[p];
        }
        return true;
    }
    // Asked for, the buffer holds the picture even where planes were given.
    BYTE* buffer = nullptr;
    if (FAILED(pSample->GetPointer(&buffer)) || buffer == nullptr) return false;
    m_in->format = m_inLayout.pixelFormat;
    m_in->width = m_inLayout.width;
    m_in->height = m_inLayout.height;
    PicturePlanes(m_inLayout, buffer, m_in->data, m_in->linesize);
    return true;
}

HRESULT CDeinterlaceFilter::Process(IMediaSample* pSample) {
    const AM_SAMPLE2_PROPERTIES* props = InputProps();
    if (pSample == nullptr || props->pbBuffer == nullptr ||
        size_t(std::min(props->lActual, props->cbBuffer)) < m_inLayout.size || !TakePicture(pSample)) {
        return S_OK;
    }
    // A switch of the deinterlacing takes effect at the next picture, and so
    // does a picture of another size: what the filter holds goes out first.
    if (m_enabled.load() != m_graphEnabled || m_in->width != m_graphWidth || m_in->height != m_graphHeight) {
        Drain();
        m_graphEnabled = m_enabled.load();
        m_graphWidth = m_in->width;
        m_graphHeight = m_in->height;
        if (m_graphEnabled && FAILED(BuildGraph())) m_graphEnabled = false;
    }
    // A preroll picture (the one before the first a seek shows) is not
    // shown: it gives the next picture the fields that came before it.
    const bool preroll = (props->dwSampleFlags & AM_SAMPLE_PREROLL) != 0;
    if (preroll && !m_graphEnabled) return S_OK;
    const REFERENCE_TIME start = (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0 ? props->tStart : 0;
    const REFERENCE_TIME stop = (props->dwSampleFlags & AM_SAMPLE_STOPVALID) != 0 ? props->tStop : start + 1;

    // A decoder that knows the field order marks each picture; otherwise
    // the media type's order holds.
    const DWORD pictureFlags = props->dwTypeSpecificFlags;
    const bool topFirst = (pictureFlags & BP_VIDEO_FLAG_FIELD_ORDER_KNOWN) != 0
                              ? (pictureFlags & AM_VIDEO_FLAG_FIELD1FIRST) != 0
                              : m_topFieldFirst;
    m_in->interlaced_frame = 1;
    m_in->top_field_first = topFirst ? 1 : 0;
    if (!m_graphEnabled) return DeliverPicture(*m_in, start, stop);

    // A seek onto a key picture decodes none before it, so none is looked at
    // when playing through it either: the pictures before it are finished
    // without it, and it starts afresh. Each picture then shows the same
    // however it was reached (played, sought, stepped to).
    if ((pictureFlags & BP_VIDEO_FLAG_KEY_PICTURE) != 0 && m_nextPts > 0) {
        const HRESULT drained = Drain();
        if (drained != S_OK) return drained;
    }
    m_in->pts = m_nextPts++;
    m_times.push_back(Times{start, stop, !preroll});
    // The sample's buffer goes back upstream after this call: the filter keeps a copy.
    if (av_buffersrc_write_frame(m_source, m_in.get()) < 0) {
        m_times.pop_back();
        return S_OK;
    }
    return PullFrames();
}

HRESULT CDeinterlaceFilter::Drain() {
    if (!m_graphEnabled || m_source == nullptr) return S_OK;
    const HRESULT hr = av_buffersrc_add_frame(m_source, nullptr) < 0 ? S_OK : PullFrames();
    // A graph that saw its end takes no more pictures.
    const HRESULT rebuilt = BuildGraph();
    return FAILED(rebuilt) ? rebuilt : hr;
}

void CDeinterlaceFilter::Discard() {
    if (m_graphEnabled) BuildGraph();
    m_discontinuity = true;
}
