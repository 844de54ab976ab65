/*
 * Creates the filter with its two inputs and one output, and agrees on formats and sizes before
 * pictures flow. The player's mode comes first: it fixes the output, scaled and inset sizes, and
 * type setting, type offers and buffer sizing all refuse to work without it. Types are then
 * matched against the shared format tables, and the values taken from an accepted type are stored
 * under the format lock for the streaming code. Output types are offered only once the first input
 * is connected, and the buffer size follows from the output type set last.
 */
#include "KVZTransformFilter.h"

#include <algorithm>
#include <new>

extern "C" {
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "FormatTables.h"
#include "dshow/Guids.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"
#include "mediatype/MediaTypeDescription.h"
#include "VideoModeNames.h"

// A filter whose constructor reported a failure is still returned, with the reason in *phr, so the
// caller has to look at both the pointer and the result.
CUnknown* CKVZTransformFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* filter = new (std::nothrow) CKVZTransformFilter(pUnk, phr);
    if (filter == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
    return filter;
}

CKVZTransformFilter::CKVZTransformFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(L"KVZ Transform", pUnk, &m_csFilter, CLSID_KVZTransformFilter, phr) {
    av_log_set_callback(nullptr);  // FFmpeg's own log output stays silent
    m_pInput[0] = new (std::nothrow) CKVZTransformInputPin(this, phr, L"Video 1", 0);
    m_pInput[1] = new (std::nothrow) CKVZTransformInputPin(this, phr, L"Video 2", 1);
    m_pOutput = new (std::nothrow) CKVZTransformOutputPin(this, phr);
    // With nothrow a failed allocation only leaves a null pin, so it has to be turned into a
    // result here.
    if ((m_pInput[0] == nullptr || m_pInput[1] == nullptr || m_pOutput == nullptr) && phr != nullptr) {
        *phr = E_OUTOFMEMORY;
    }
}

// The filter owns its pins and scaling contexts. Deleting a null pin and freeing a null context do
// nothing, so a partly built filter, or one that never streamed, goes through the same steps.
CKVZTransformFilter::~CKVZTransformFilter() {
    delete m_pInput[0];
    delete m_pInput[1];
    delete m_pOutput;
    for (PerInput& work : m_work) {
        sws_freeContext(work.scale);
        sws_freeContext(work.toBgr);
        sws_freeContext(work.toInset[0]);
        sws_freeContext(work.toInset[1]);
    }
    sws_freeContext(m_toOutput);
    sws_freeContext(m_toSnapshot);
}

// Each interface is a separate base with its own address inside the object, so every one needs its
// own cast before the pointer is handed out.
HRESULT CKVZTransformFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IKVZTransformFilter) return GetInterface(static_cast<IKVZTransformFilter*>(this), ppv);
    if (riid == IID_IAMVideoProcAmp) return GetInterface(static_cast<IAMVideoProcAmp*>(this), ppv);
    if (riid == IID_IKVZFailureReport) return GetInterface(static_cast<IKVZFailureReport*>(this), ppv);
    if (riid == IID_IKVZCameraEnds) return GetInterface(static_cast<IKVZCameraEnds*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// The numbers must stay in step with GetPinCount, which says 3: both inputs first, then the
// output, and null beyond them.
CBasePin* CKVZTransformFilter::GetPin(int n) {
    switch (n) {
        case 0: return m_pInput[0];
        case 1: return m_pInput[1];
        case 2: return m_pOutput;
        default: return nullptr;
    }
}

// Takes the lock, which is not recursive, so it must not be called with m_csMode already held;
// SetBrevantMode reads the field directly instead.
VIDEO_MODE CKVZTransformFilter::VideoMode() {
    std::lock_guard<std::mutex> lock(m_csMode);
    return m_VideoMode;
}

HRESULT CKVZTransformFilter::SetBrevantMode(BREVANT_MODE mode) {
    // Indexed by the numeric value of the BREVANT_MODE, so the order here must follow that
    // enumeration. From the third entry on, neighbours share a picture format: values 2 and 3 both
    // give RUROV2_VIDEO_MODE.
    static const VIDEO_MODE kModes[] = {
        KVZ_VIDEO_MODE,        KVZ_HD_VIDEO_MODE,     RUROV2_VIDEO_MODE,     RUROV2_VIDEO_MODE,
        RUROV3_HD_VIDEO_MODE,  RUROV3_HD_VIDEO_MODE,  RUROV3_SD_VIDEO_MODE,  RUROV3_SD_VIDEO_MODE,
        RUROV4_FHD_VIDEO_MODE, RUROV4_FHD_VIDEO_MODE, RUROV4_HD_VIDEO_MODE,  RUROV4_HD_VIDEO_MODE,
        RUROV4_SD_VIDEO_MODE,  RUROV4_SD_VIDEO_MODE,  ZRT3_SD_VIDEO_MODE,    ZRT3_SD_VIDEO_MODE,
        ZRT3_HD_VIDEO_MODE,    ZRT3_HD_VIDEO_MODE,    MP4_SD_VIDEO_MODE,     MP4_SD_VIDEO_MODE,
        MP4_HD_VIDEO_MODE,     MP4_HD_VIDEO_MODE,     MP4_FHD_VIDEO_MODE,    MP4_FHD_VIDEO_MODE};
    std::lock_guard<std::mutex> lock(m_csMode);
    m_BrevantMode = mode;
    const int value = static_cast<int>(mode);
    // A value outside the table leaves the earlier video mode in place, and the sizes below are
    // then worked out from that one again.
    if (value >= 0 && value < BREVANT_MODE_UNDEF) m_VideoMode = kModes[value];
    const ModeSizes sizes = SizesOfVideoMode(m_VideoMode);
    m_nOutputWidth = sizes.outputWidth;
    m_nOutputHeight = sizes.outputHeight;
    for (int n = 0; n < 2; ++n) {
        m_nScaledWidth[n] = sizes.scaledWidth[n];
        m_nScaledHeight[n] = sizes.scaledHeight[n];
    }
    // Only these two modes set inset sizes; any other leaves them as they were. The second index
    // picks the smaller or larger inset. In HD mode the first pair is 16:9 (320x180) and the
    // second 4:3 (240x180), with equal heights.
    if (mode == KVZ_MODE) {
        for (int n = 0; n < 2; ++n) {
            m_nInsetWidth[n][0] = 160, m_nInsetHeight[n][0] = 120;
            m_nInsetWidth[n][1] = 256, m_nInsetHeight[n][1] = 192;
        }
    } else if (mode == KVZ_HD_MODE) {
        m_nInsetWidth[0][0] = 320, m_nInsetHeight[0][0] = 180, m_nInsetWidth[0][1] = 512, m_nInsetHeight[0][1] = 288;
        m_nInsetWidth[1][0] = 240, m_nInsetHeight[1][0] = 180, m_nInsetWidth[1][1] = 384, m_nInsetHeight[1][1] = 288;
    }
    return S_OK;
}

// All three GUIDs must match the same table row. The picture size is not looked at here, so a type
// accepted now can still be refused by SetMediaType.
HRESULT CKVZTransformFilter::CheckInputType(const CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    for (const FormatEntry& entry : InputFormatTable()) {
        if (*pmt->Type() == *entry.majorType && *pmt->Subtype() == *entry.subtype &&
            *pmt->FormatType() == *entry.formatType)
            return S_OK;
    }
    FILE_LOG(LOG_INFO) << "CKVZTransformFilter::CheckInputType() - Rejected Media Type:";
    for (const std::string& line : mediatype::DescribeMediaType(*pmt)) FILE_LOG(LOG_INFO) << line;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

// The two types are checked separately and never against each other: any accepted input type goes
// with any output type in the table.
HRESULT CKVZTransformFilter::CheckTransform(const CMediaType* pmtIn, const CMediaType* pmtOut) {
    if (pmtIn == nullptr || pmtOut == nullptr) return E_POINTER;
    const HRESULT hr = CheckInputType(pmtIn);
    if (hr != S_OK) return hr;
    for (const FormatEntry& entry : OutputFormatTable()) {
        if (*pmtOut->Type() == *entry.majorType && *pmtOut->Subtype() == *entry.subtype &&
            *pmtOut->FormatType() == *entry.formatType)
            return S_OK;
    }
    FILE_LOG(LOG_INFO) << "CKVZTransformFilter::CheckTransform() - Rejected Media Type:";
    for (const std::string& line : mediatype::DescribeMediaType(*pmtOut)) FILE_LOG(LOG_INFO) << line;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

namespace {

// The bitmap header and frame time of a video format block; null when the block is too short.
const BITMAPINFOHEADER* VideoHeader(const CMediaType& mt, REFERENCE_TIME* avgTime) {
    // The length is checked before the block is read as the structure, because the format GUID
    // alone does not prove that the block is long enough.
    if (*mt.FormatType() == FORMAT_VideoInfo && mt.FormatLength() >= sizeof(VIDEOINFOHEADER)) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
        *avgTime = vih->AvgTimePerFrame;
        return &vih->bmiHeader;
    }
    if (*mt.FormatType() == FORMAT_VideoInfo2 && mt.FormatLength() >= sizeof(VIDEOINFOHEADER2)) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format());
        *avgTime = vih->AvgTimePerFrame;
        return &vih->bmiHeader;
    }
    // The frame time is left untouched here, so callers start it at 0 to mean unknown.
    return nullptr;
}

// Pictures larger than this are refused: no decoder of the recorders' streams makes them.
constexpr LONG kMaxDimension = 8192;

// A picture-in-picture take out of its time range waits half a frame for the
// other camera's picture; a frame time from a damaged or hostile header
// (days long, or negative) must neither overflow that wait nor stall the
// stream, so it stops at what one picture every four seconds needs.
constexpr REFERENCE_TIME kMaxHalfFrameWaitMs = 2000;
constexpr REFERENCE_TIME kUnitsPerHalfFrameMs = 20000;  // 100 ns units per ms, twice

// Rounds half the frame time to the nearest millisecond. For 333667 units, (333667 + 10000) /
// 20000 gives 17; a time of four seconds or more gives 2000.
int HalfFrameWaitMs(REFERENCE_TIME avgTime) {
    if (avgTime <= 0) return 0;
    const REFERENCE_TIME bounded = std::min(avgTime, kMaxHalfFrameWaitMs * kUnitsPerHalfFrameMs);
    return static_cast<int>((bounded + kUnitsPerHalfFrameMs / 2) / kUnitsPerHalfFrameMs);
}

}  // namespace

HRESULT CKVZTransformFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt, int nInput) {
    const VIDEO_MODE mode = VideoMode();
    if (mode == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG) << "CKVZTransformFilter::SetMediaType() - Invalid Video Mode: " << VideoModeName(mode, "");
        return E_UNEXPECTED;
    }
    const bool input = direction == PINDIR_INPUT;
    // The subtype alone picks the row, as only its pixel format is used; VideoHeader tells the two
    // format blocks apart.
    const FormatEntry* entry = FindFormatBySubtype(input ? InputFormatTable() : OutputFormatTable(), *pmt->Subtype());
    if (entry == nullptr) return E_FAIL;
    REFERENCE_TIME avgTime = 0;
    const BITMAPINFOHEADER* header = VideoHeader(*pmt, &avgTime);
    if (header == nullptr) return E_FAIL;
    const LONG width = header->biWidth;
    // A negative height marks rows stored top-down. The limits apply to its magnitude, while the
    // output side below keeps the sign.
    const LONG height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    // At the limit, a picture of 4 bytes a pixel takes 8192 * 8192 * 4 = 268435456 bytes, which
    // still fits a LONG.
    if (width <= 0 || width > kMaxDimension || height <= 0 || height > kMaxDimension) return E_FAIL;

    // Taken only after all the checks, so a refused type leaves the stored values alone. The
    // output values can change while pictures are streaming.
    std::lock_guard<std::mutex> lock(m_csFormat);
    if (input) {
        const int n = nInput & 1;
        m_nInputWidth[n] = static_cast<int>(width);
        m_nInputHeight[n] = static_cast<int>(height);
        m_rtAvgTimePerFrame[n] = avgTime;
        m_nHalfFrameTime[n] = HalfFrameWaitMs(avgTime);
        m_InputPixelFormat[n] = entry->pixelFormat;
        m_InputSubtype[n] = *pmt->Subtype();
        const HRESULT hr = m_mtInput[n].Set(*pmt);
        if (SUCCEEDED(hr)) m_bInputTypeSet[n] = TRUE;
        return hr;
    }
    // The type's width is used as the row length and may exceed the picture's: with a biWidth of
    // 768 for a 720 wide picture, the frame size is reckoned for 768. The height comes from the
    // mode, not from the type.
    m_lStride = width;
    m_lOutputHeightTyped = header->biHeight;
    m_OutputPixelFormat = entry->pixelFormat;
    m_OutputSubtype = *pmt->Subtype();
    m_lOutputFrameSize = PictureSize(m_OutputPixelFormat, static_cast<int>(m_lStride), m_nOutputHeight);
    const HRESULT hr = m_mtOutput.Set(*pmt);
    if (SUCCEEDED(hr)) m_bOutputTypeSet = TRUE;
    return hr;
}

HRESULT CKVZTransformFilter::GetMediaType(int iPosition, CMediaType* pmt) {
    const VIDEO_MODE mode = VideoMode();
    if (mode == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG) << "CKVZTransformFilter::GetMediaType() - Invalid Video Mode: " << VideoModeName(mode, "");
        return E_UNEXPECTED;
    }
    if (pmt == nullptr) return E_POINTER;
    // The frame time offered comes from the first input's type, so there is nothing to offer
    // before that pin is connected. The second input plays no part.
    if (!m_pInput[0]->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    if (iPosition < 0) return E_INVALIDARG;
    const std::vector<FormatEntry>& table = OutputFormatTable();
    if (static_cast<size_t>(iPosition) >= table.size()) return VFW_S_NO_MORE_ITEMS;
    const FormatEntry& entry = table[static_cast<size_t>(iPosition)];

    REFERENCE_TIME avgTime = 0;
    VideoHeader(m_pInput[0]->CurrentMediaType(), &avgTime);
    const int width = m_nOutputWidth, height = m_nOutputHeight;
    BITMAPINFOHEADER bmi{};
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = entry.bitCount;
    bmi.biCompression = entry.compression;
    bmi.biSizeImage = static_cast<DWORD>(PictureSize(entry.pixelFormat, width, height));
    const RECT rect{0, 0, width, height};

    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(entry.subtype);
    pmt->SetFormatType(entry.formatType);
    pmt->SetSampleSize(bmi.biSizeImage);
    pmt->SetTemporalCompression(FALSE);
    if (*entry.formatType == FORMAT_VideoInfo) {
        // These three RGB subtypes are offered top-down, but only with VIDEOINFOHEADER.
        // biSizeImage was worked out from the positive height, so the sign does not affect it.
        const bool topDown = *entry.subtype == MEDIASUBTYPE_RGB565 || *entry.subtype == MEDIASUBTYPE_RGB555 ||
                             *entry.subtype == MEDIASUBTYPE_RGB24;
        if (topDown) bmi.biHeight = -height;
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        if (vih == nullptr) return E_OUTOFMEMORY;
        vih->rcSource = rect;
        vih->rcTarget = rect;
        vih->AvgTimePerFrame = avgTime;
        vih->bmiHeader = bmi;
        return S_OK;
    }
    // Every format type other than FORMAT_VideoInfo ends up here, so output table rows may name
    // only the two video format blocks.
    auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    if (vih2 == nullptr) return E_OUTOFMEMORY;
    vih2->rcSource = rect;
    vih2->rcTarget = rect;
    vih2->AvgTimePerFrame = avgTime;
    AspectOfVideoMode(mode, &vih2->dwPictAspectRatioX, &vih2->dwPictAspectRatioY);
    vih2->bmiHeader = bmi;
    return S_OK;
}

HRESULT CKVZTransformFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    const VIDEO_MODE mode = VideoMode();
    if (mode == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG) << "CKVZTransformFilter::DecideBufferSize() - Invalid Video Mode: " << VideoModeName(mode, "");
        return E_UNEXPECTED;
    }
    if (pAlloc == nullptr || pProps == nullptr) return E_POINTER;
    if (!m_pInput[0]->IsConnected()) return E_UNEXPECTED;
    // The allocator takes new sizes only with all its samples back.
    KeepSnapshotBytes();
    LONG frameSize = 0;
    {
        // The size is copied out so that the format lock is not held during the allocator call.
        std::lock_guard<std::mutex> lock(m_csFormat);
        frameSize = m_lOutputFrameSize;
    }
    // Five buffers, without special alignment or prefix; the wishes in pProps are not used. The
    // two kept snapshots can each hold an output sample, so up to two of the five may be tied up
    // while streaming.
    ALLOCATOR_PROPERTIES request{5, frameSize, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(&request, &actual);
    if (FAILED(hr)) return hr;
    // The size must match exactly: an allocator that rounds the buffers up is refused too. The
    // number of buffers granted is not compared.
    return actual.cbBuffer != frameSize ? E_UNEXPECTED : S_OK;
}
