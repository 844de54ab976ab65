// Construction, media type offer and buffers of the video output pins.
#include "VideoOutputPin.h"

#include <algorithm>
#include <cstring>

#include "dshow/Guids.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"

namespace {

// Adds the stop position and the duration to the basic set; the constructor picks it only when a
// duration above zero is known.
constexpr DWORD kAllSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                  AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
constexpr DWORD kBasicSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                    AM_SEEKING_CanSeekBackwards;
constexpr long kVideoBufferCount = 30;
// With 30 buffers, this floor already reserves 15,360,000 bytes for each connected pin.
constexpr long kMinVideoBufferSize = 512000;
// The agreed buffers are many: sized by the largest packet only up to this;
// a larger frame takes one of the pin's large-frame buffers.
constexpr long kMaxVideoBufferSize = 4 << 20;

}  // namespace

// Only the references inside `hosts` are kept, so the struct may be a temporary, but the objects
// it refers to must live as long as the pin uses them.
CVideoOutputPin::CVideoOutputPin(CBaseFilter* pFilter, const VideoPinHosts& hosts, const StreamInfo& info,
                                 CCritSec* pLock, HRESULT* phr, LPCWSTR pName, int nStreamIndex)
    : CSplitterOutputPin(L"CVideoOutputPin", pFilter, info, pLock, phr, pName, nStreamIndex),
      m_records(info.records),
      m_mediaTypes(hosts.mediaTypes),
      m_index(hosts.index),
      m_source(hosts.source),
      m_playback(hosts.playback),
      m_cameras(hosts.cameras) {
    // On connecting, the base class then proposes this pin's own types before those of the
    // downstream pin.
    m_bTryMyTypesFirst = TRUE;
    m_dwSeekingCaps = m_playback.GetDuration() > 0 ? kAllSeekingCaps : kBasicSeekingCaps;
    if (m_mediaTypes.GetCurrentVideoMode() == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::CVideoOutputPin() - Invalid Video Mode: UNDEF_VIDEO_MODE";
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::InitializePin(EXITING) - Invalid Video Mode: UNDEF_VIDEO_MODE";
        // The object is complete even so; the failure reaches the creator only through phr.
        if (phr != nullptr) *phr = E_UNEXPECTED;
    }
}

CVideoOutputPin::~CVideoOutputPin() = default;

HRESULT CVideoOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // Only the first video pin answers for seeking, so a seek enters the filter at one place; on
    // the other pin the query goes on to the base class.
    if (riid == IID_IMediaSeeking && m_nStreamIndex == VIDEO_STREAM1) {
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    }
    return CSplitterOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CVideoOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    CAutoLock lock(m_pLock);
    return OfferType(iPosition, pmt);
}

HRESULT CVideoOutputPin::CheckMediaType(const CMediaType* pmt) {
    CAutoLock lock(m_pLock);
    if (pmt == nullptr) return E_POINTER;
    const CMediaType* offered = OfferedTypeLike(*pmt);
    // S_FALSE is a success code that means refusal here, so callers must compare with S_OK and not
    // use SUCCEEDED.
    if (offered == nullptr) return S_FALSE;
    if (pmt->formattype == FORMAT_MPEG2Video) {
        // The flags lie 48 bytes into the header, so both format blocks need at least 52 bytes.
        // Checking this first also keeps an empty block from being read.
        const ULONG need = ULONG(offsetof(VIDEOINFOHEADER2, dwInterlaceFlags) + sizeof(DWORD));
        if (pmt->cbFormat < need || offered->cbFormat < need) return S_FALSE;
        DWORD theirs = 0, ours = 0;
        std::memcpy(&theirs, pmt->pbFormat + offsetof(VIDEOINFOHEADER2, dwInterlaceFlags), sizeof(DWORD));
        std::memcpy(&ours, offered->pbFormat + offsetof(VIDEOINFOHEADER2, dwInterlaceFlags), sizeof(DWORD));
        if (theirs != ours) return S_FALSE;
    }
    return S_OK;
}

HRESULT CVideoOutputPin::SetMediaType(const CMediaType* pmt) {
    CAutoLock lock(m_pLock);
    if (pmt == nullptr) return E_POINTER;
    // Compares only major type, subtype and format type; the interlace flags are compared in
    // CheckMediaType alone.
    if (OfferedTypeLike(*pmt) == nullptr) return E_UNEXPECTED;
    return CSplitterOutputPin::SetMediaType(pmt);
}

HRESULT CVideoOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    const VIDEO_MODE mode = m_mediaTypes.GetCurrentVideoMode();
    if (mode == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::DecideBufferSize(EXITING) - Invalid Video Mode: UNDEF_VIDEO_MODE";
        return E_UNEXPECTED;
    }
    if (pAlloc == nullptr || pProps == nullptr) return E_POINTER;
    const long maxPacket = RecordOf(m_records, m_nStreamIndex).nMaxPacketSize;
    if (m_mediaTypes.ContainerFacts().videoBuffersByPacket) {
        // A largest packet of 300,000 bytes gives 512,000, one of 1,000,000 stays as it is, and
        // one of 6,000,000 gives 4,194,304. Frames above the agreed size get their buffer through
        // GetFrameBuffer's large-frame path.
        pProps->cbBuffer = std::clamp(maxPacket, kMinVideoBufferSize, kMaxVideoBufferSize);
    } else {
        pProps->cbBuffer = kMinVideoBufferSize;
    }
    // Replaces whatever count the caller had put in pProps.
    pProps->cBuffers = kVideoBufferCount;
    pProps->cbAlign = 1;
    pProps->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    // The granted sizes are not kept here: GetFrameBuffer asks the allocator again for each frame.
    return pAlloc->SetProperties(pProps, &actual);
}

HRESULT CVideoOutputPin::GetAvgSampleTimeFromFrameRate(int i, REFERENCE_TIME* prtTime) {
    if (prtTime == nullptr) return E_POINTER;
    const VIDEO_MODE mode = m_mediaTypes.GetCurrentVideoMode();
    // Leaves *prtTime unwritten on this path, so the caller must look at the result before using
    // the time.
    if (mode == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG)
            << "CVideoOutputPin::GetAvgSampleTimeFromFrameRate(EXITING) - Invalid Video Mode: UNDEF_VIDEO_MODE";
        return E_UNEXPECTED;
    }
    *prtTime = m_mediaTypes.FrameTime(m_nStreamIndex, i, mode);
    return S_OK;
}
