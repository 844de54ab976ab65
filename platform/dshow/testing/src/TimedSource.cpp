/*
 * Generates numbered frames at a fixed frame duration and supports seeking. Push runs on a worker
 * thread, starting at m_position, and writes the frame number into each sample. A seek flushes
 * downstream, ends the worker, stores the new position and starts a new worker. m_lock guards the
 * stop flag, positions and seek count, while m_seekLock keeps seeks, activation and deactivation
 * from handling the thread at once. When both are needed, m_seekLock is taken first.
 */
#include "dshowtest/TimedSource.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "dshow/VfwErrors.h"

CTimedOutput::CTimedOutput(CTimedSource* pSource, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(L"Timed output", pSource, pLock, phr, L"Out"), m_pSource(pSource) {}

CTimedOutput::~CTimedOutput() { Halt(); }

HRESULT CTimedOutput::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTimedOutput::CheckMediaType(const CMediaType* pmt) {
    // Only the major type has to match; the subtype and format are left open.
    return pmt->majortype == m_pSource->type.majortype ? S_OK : S_FALSE;
}

HRESULT CTimedOutput::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = m_pSource->type;
    return S_OK;
}

HRESULT CTimedOutput::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    ALLOCATOR_PROPERTIES request = *pProps;
    request.cBuffers = std::max<LONG>(request.cBuffers, 3);
    // The payload is a 4-byte frame number, so 16 bytes are ample.
    request.cbBuffer = std::max<LONG>(request.cbBuffer, 16);
    if (request.cbAlign == 0) request.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return pAlloc->SetProperties(&request, &actual);
}

HRESULT CTimedOutput::Active() {
    const HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> seek(m_seekLock);
    Start();
    return S_OK;
}

// Raises the stop flag and decommits before taking m_seekLock, so that a seek waiting for the
// worker to end can finish and release the lock. Halt then raises the flag again, because that
// seek may have called Start, which clears it.
HRESULT CTimedOutput::Inactive() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    const HRESULT hr = CBaseOutputPin::Inactive();  // wakes a wait for a buffer
    std::lock_guard<std::mutex> seek(m_seekLock);
    Halt();
    return hr;
}

// The previous worker must have been joined, since assigning to a joinable std::thread terminates
// the process. The flag is cleared before the thread exists, so the new worker cannot see the old
// stop.
void CTimedOutput::Start() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = false;
    }
    m_thread = std::thread([this] { Push(); });
}

void CTimedOutput::Halt() {
    {
        // Setting the flag under the lock keeps the worker from missing the wake-up between
        // testing it and going to sleep.
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

// 10 frames of 400,000 units last 4,000,000, or 0.4 seconds.
LONGLONG CTimedOutput::Duration() const { return m_pSource->frameCount * m_pSource->frameDuration; }

void CTimedOutput::Push() {
    LONGLONG position;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        position = m_position;
    }
    const REFERENCE_TIME duration = m_pSource->frameDuration;
    DeliverNewSegment(position, Duration(), 1.0);
    if (m_pSource->firstFrameDelayMs > 0) {
        std::unique_lock<std::mutex> lock(m_lock);
        // True means a stop came during the delay, and the worker ends; a timeout lets it go on to
        // the first frame.
        if (m_wake.wait_for(lock, std::chrono::milliseconds(m_pSource->firstFrameDelayMs), [&] { return m_stop; }))
            return;
    }
    int sent = 0;
    for (int n = static_cast<int>(position / duration); n < m_pSource->frameCount; ++n) {
        // After blockAfter samples the worker sleeps until stopped and sends no end of stream.
        // Zero blocks before the first frame, and a negative value turns this off.
        if (m_pSource->blockAfter >= 0 && sent >= m_pSource->blockAfter) {
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait(lock, [&] { return m_stop; });
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stop) return;
        }
        IMediaSample* sample = nullptr;
        if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const int32_t frame = n;
        std::memcpy(data, &frame, sizeof(frame));
        sample->SetActualDataLength(sizeof(frame));
        // Times are relative to the segment start. A seek to 1,000,000 with frames of 400,000
        // begins at frame 2, which gets -200,000 to 200,000 because it started before the target.
        REFERENCE_TIME start = n * duration - position;
        REFERENCE_TIME stop = start + duration;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(sent == 0 ? TRUE : FALSE);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Stored before delivery, which may block, so GetCurrentPosition reports the frame
            // being delivered.
            m_current = n * duration;
        }
        const HRESULT hr = Deliver(sample);
        sample->Release();
        ++sent;
        // S_FALSE also ends the worker, as downstream returns it when it wants no more data, for
        // instance during a flush. No end of stream follows.
        if (hr != S_OK) return;
    }
    DeliverEndOfStream();
}

// Moves the current position only; the stop arguments are ignored, and playback runs to the end. A
// target outside the stream is clamped, so -5 becomes 0. A seek to exactly the duration sends no
// frames, just a new segment and the end of stream.
HRESULT CTimedOutput::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG*, DWORD) {
    if ((dwCurrentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning) return S_OK;
    if (pCurrent == nullptr) return E_POINTER;
    if ((dwCurrentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_AbsolutePositioning) return E_INVALIDARG;
    const LONGLONG target = std::clamp<LONGLONG>(*pCurrent, 0, Duration());
    std::lock_guard<std::mutex> seek(m_seekLock);
    // A worker that has run to its end stays joinable until joined, so a seek after the last frame
    // also restarts delivery.
    const bool streaming = m_thread.joinable();
    if (streaming) {
        // Flushing releases whatever downstream holds, so the thread can end.
        DeliverBeginFlush();
        Halt();
        // Ends the flush only after the old worker has been joined, so none of its samples can
        // arrive after it.
        DeliverEndFlush();
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_position = target;
        m_current = target;
        ++m_seeks;
    }
    if (streaming) Start();
    return S_OK;
}

int CTimedOutput::Seeks() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seeks;
}

HRESULT CTimedOutput::GetCapabilities(DWORD* p) {
    if (p == nullptr) return E_POINTER;
    *p = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
         AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration;
    return S_OK;
}
// Leaves in the mask only what is supported: S_OK if nothing was removed, S_FALSE if something
// remains, E_FAIL if nothing does.
HRESULT CTimedOutput::CheckCapabilities(DWORD* p) {
    if (p == nullptr) return E_POINTER;
    DWORD mine = 0;
    GetCapabilities(&mine);
    const DWORD asked = *p;
    *p &= mine;
    return *p == asked ? S_OK : (*p != 0 ? S_FALSE : E_FAIL);
}
HRESULT CTimedOutput::IsFormatSupported(const GUID* p) {
    if (p == nullptr) return E_POINTER;
    return *p == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}
HRESULT CTimedOutput::QueryPreferredFormat(GUID* p) { return GetTimeFormat(p); }
HRESULT CTimedOutput::GetTimeFormat(GUID* p) {
    if (p == nullptr) return E_POINTER;
    *p = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}
HRESULT CTimedOutput::IsUsingTimeFormat(const GUID* p) { return IsFormatSupported(p); }
// S_FALSE is a success code, so an unsupported format has to be turned into an error here.
HRESULT CTimedOutput::SetTimeFormat(const GUID* p) { return IsFormatSupported(p) == S_OK ? S_OK : E_INVALIDARG; }
HRESULT CTimedOutput::GetDuration(LONGLONG* p) {
    if (p == nullptr) return E_POINTER;
    *p = Duration();
    return S_OK;
}
// The stop is the end of the stream, in line with SetPositions ignoring stop requests.
HRESULT CTimedOutput::GetStopPosition(LONGLONG* p) { return GetDuration(p); }
HRESULT CTimedOutput::GetCurrentPosition(LONGLONG* p) {
    if (p == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *p = m_current;
    return S_OK;
}
HRESULT CTimedOutput::ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) { return E_NOTIMPL; }
HRESULT CTimedOutput::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    if (pCurrent != nullptr) GetCurrentPosition(pCurrent);
    if (pStop != nullptr) GetDuration(pStop);
    return S_OK;
}
HRESULT CTimedOutput::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    if (pEarliest != nullptr) *pEarliest = 0;
    if (pLatest != nullptr) *pLatest = Duration();
    return S_OK;
}
HRESULT CTimedOutput::SetRate(double dRate) { return dRate == 1.0 ? S_OK : E_NOTIMPL; }
HRESULT CTimedOutput::GetRate(double* p) {
    if (p == nullptr) return E_POINTER;
    *p = 1.0;
    return S_OK;
}
HRESULT CTimedOutput::GetPreroll(LONGLONG* p) {
    if (p == nullptr) return E_POINTER;
    *p = 0;
    return S_OK;
}

CTimedSource::CTimedSource()
    : CBaseFilter(L"Timed source", nullptr, &m_csFilter, GUID_NULL), m_output(this, &m_csFilter, nullptr) {
    // Default type for the pin to offer: video with no particular subtype.
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_NULL;
}

// Stops the worker while the filter's settings, which Push reads, still exist.
CTimedSource::~CTimedSource() { Stop(); }
