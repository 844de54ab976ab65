/*
 * Copies samples from an input pin to an output pin, whichever side drives the transfer. If the
 * upstream pin offers IAsyncReader, a CPassThroughPull worker fetches the data and hands it to the
 * input pin as if it had been pushed; otherwise upstream pushes. Both ways end in
 * CPassThrough::Deliver, which copies into an output buffer and gives it to a COutputQueue.
 * Seeking on the output pin is answered here in pull mode and forwarded upstream in push mode.
 * m_receiveLock keeps deliveries and the final teardown apart, and the queue lives from the
 * output's Active to its Inactive.
 */
#include "dshowtest/PassThrough.h"

#include "dshow/EventCodes.h"
#include "dshow/VfwErrors.h"

namespace {

// The pull reader of the pass-through's input: what it reads goes to the
// input pin as if pushed.
class CPassThroughPull : public CPullPin {
public:
    CPassThroughPull(CPassThroughInput* pInput, CBaseFilter* pFilter) : m_pInput(pInput), m_pFilter(pFilter) {}
    // Disconnecting here matters because virtual calls made once the base destructor runs no
    // longer reach the overrides below.
    ~CPassThroughPull() override { Disconnect(); }

    HRESULT Receive(IMediaSample* pSample) override { return m_pInput->Receive(pSample); }
    HRESULT EndOfStream() override { return m_pInput->EndOfStream(); }
    void OnError(HRESULT hr) override {
        // Decommitted buffers and a stopped downstream are how a stop looks from here.
        if (hr == VFW_E_NOT_COMMITTED || hr == VFW_E_WRONG_STATE) return;
        // Any other failure goes out as an EC_ERRORABORT event with the HRESULT as its first
        // parameter.
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    HRESULT BeginFlush() override { return m_pInput->BeginFlush(); }
    HRESULT EndFlush() override { return m_pInput->EndFlush(); }

private:
    CPassThroughInput* m_pInput;
    CBaseFilter* m_pFilter;
};

}  // namespace

CPassThroughInput::CPassThroughInput(CPassThrough* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"Pass-through input", pFilter, pLock, phr, L"In"), m_pPassThrough(pFilter) {}

CPassThroughInput::~CPassThroughInput() = default;

HRESULT CPassThroughInput::CheckMediaType(const CMediaType* pmt) {
    (void)pmt;
    // Any type will do on the input. The output then offers this same type, or outputType when
    // that is set.
    return S_OK;
}

// Chooses between push and pull for the length of the connection. A non-null m_pPull is what the
// rest of the filter reads as pull mode, so it is set only after the puller has connected.
HRESULT CPassThroughInput::CompleteConnect(IPin* pReceivePin) {
    IAsyncReader* reader = nullptr;
    if (FAILED(pReceivePin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader)))) return S_OK;
    // The query was only a probe; the puller is given the pin itself and makes its own connection.
    reader->Release();
    // A reader upstream: this pin pulls.
    auto pull = std::make_unique<CPassThroughPull>(this, m_pPassThrough);
    const HRESULT hr = pull->Connect(pReceivePin, nullptr, m_pPassThrough->pullSync, &m_pPassThrough->pullProps);
    if (FAILED(hr)) return hr;
    m_pPull = std::move(pull);
    return S_OK;
}

HRESULT CPassThroughInput::BreakConnect() {
    // The puller goes first, so it lets go of the upstream pin before the base class breaks the
    // connection.
    m_pPull.reset();
    return CBaseInputPin::BreakConnect();
}

HRESULT CPassThroughInput::Active() {
    // The pull starts once the filter is paused (CPassThrough::Pause): its
    // first sample would be refused while the filter still reads as stopped.
    if (m_pPull) return S_OK;
    return CBaseInputPin::Active();
}

// Pull mode does not go through the base Inactive, so the run-time error and flushing flags are
// cleared here before the worker is stopped.
HRESULT CPassThroughInput::Inactive() {
    if (!m_pPull) return CBaseInputPin::Inactive();
    m_bRunTimeError = FALSE;
    m_bFlushing = FALSE;
    return m_pPull->Inactive();
}

// Pushed and pulled samples both pass here. A result other than S_OK from the base, such as
// S_FALSE during a flush, ends the call before anything is copied. The second argument to Deliver
// tells it whether it must announce new segments itself.
HRESULT CPassThroughInput::Receive(IMediaSample* pSample) {
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    return m_pPassThrough->Deliver(pSample, m_pPull != nullptr);
}

HRESULT CPassThroughInput::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_pPassThrough->EndOfStream();
}

// The base call comes first so that the pin refuses new samples before the queue throws away what
// it holds. EndFlush goes the other way round: the queue is ready again before the pin accepts
// samples. There is no queue while the output is inactive, hence the null checks.
HRESULT CPassThroughInput::BeginFlush() {
    CBaseInputPin::BeginFlush();
    COutputQueue* queue = m_pPassThrough->Output()->Queue();
    if (queue != nullptr) queue->BeginFlush();
    return S_OK;
}

HRESULT CPassThroughInput::EndFlush() {
    COutputQueue* queue = m_pPassThrough->Output()->Queue();
    if (queue != nullptr) queue->EndFlush();
    return CBaseInputPin::EndFlush();
}

HRESULT CPassThroughInput::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CBasePin::NewSegment(tStart, tStop, dRate);
    COutputQueue* queue = m_pPassThrough->Output()->Queue();
    // Going through the queue keeps the segment in order with the samples already waiting in it.
    if (queue != nullptr) queue->NewSegment(tStart, tStop, dRate);
    return S_OK;
}

CPassThroughOutput::CPassThroughOutput(CPassThrough* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(L"Pass-through output", pFilter, pLock, phr, L"Out"), m_pPassThrough(pFilter) {}

CPassThroughOutput::~CPassThroughOutput() {
    m_pQueue.reset();
    // The helper was created with this pin's owner as its outer object, so an ordinary Release
    // would count on the owner. The non-delegating pair acts on the helper's own count.
    if (m_pPosition != nullptr) m_pPosition->NonDelegatingRelease();
}

HRESULT CPassThroughOutput::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Nothing is acceptable before the input is connected, because the offered type is normally the
// input's. After that the type must equal the single offered one.
HRESULT CPassThroughOutput::CheckMediaType(const CMediaType* pmt) {
    CPassThroughInput* input = m_pPassThrough->Input();
    if (!input->IsConnected()) return S_FALSE;
    const CMediaType& offered = m_pPassThrough->outputType ? *m_pPassThrough->outputType : input->CurrentMediaType();
    return *pmt == offered ? S_OK : S_FALSE;
}

HRESULT CPassThroughOutput::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    CPassThroughInput* input = m_pPassThrough->Input();
    if (iPosition > 0 || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = m_pPassThrough->outputType ? *m_pPassThrough->outputType : input->CurrentMediaType();
    return S_OK;
}

// Raises the downstream request to the configured minimums but never lowers it: with outputBuffers
// 2, a request for 5 stays 5 and a request for 1 becomes 2. An allocator that settles on smaller
// buffers than requested fails the connection.
HRESULT CPassThroughOutput::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    ALLOCATOR_PROPERTIES request = *pProps;
    if (request.cBuffers < m_pPassThrough->outputBuffers) request.cBuffers = m_pPassThrough->outputBuffers;
    if (request.cbBuffer < m_pPassThrough->outputBufferSize) request.cbBuffer = m_pPassThrough->outputBufferSize;
    if (request.cbAlign == 0) request.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(&request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < request.cbBuffer ? E_FAIL : S_OK;
}

HRESULT CPassThroughOutput::Active() {
    const HRESULT hr = CBaseOutputPin::Active();
    // On a start from stopped this runs twice, first from CPassThrough::Pause and then from the
    // base Pause. The second call finds the queue and keeps it.
    if (FAILED(hr) || m_pQueue) return hr;
    HRESULT hrQueue = S_OK;
    // Automatic mode is off and queueing is on, so delivery happens on the queue's own thread, in
    // batches of one sample.
    m_pQueue = std::make_unique<COutputQueue>(GetConnected(), &hrQueue, FALSE, TRUE, 1, FALSE, DEFAULTCACHE,
                                              THREAD_PRIORITY_ABOVE_NORMAL);
    // A queue that failed to construct is dropped, so a null queue reliably means there is nowhere
    // to deliver.
    if (FAILED(hrQueue)) m_pQueue.reset();
    return hrQueue;
}

// Separate from Inactive so that Stop can wake a blocked delivery while the queue it may still use
// exists.
void CPassThroughOutput::DecommitAllocator() {
    if (m_pAllocator != nullptr) m_pAllocator->Decommit();
}

HRESULT CPassThroughOutput::Inactive() {
    // Decommitting first wakes a deliverer waiting for a buffer.
    const HRESULT hr = CBaseOutputPin::Inactive();
    m_pQueue.reset();
    return hr;
}

// Creates the seeking helper on first use and keeps it until the pin is destroyed. It passes calls
// through the input pin to whatever is connected upstream.
IMediaSeeking* CPassThroughOutput::Upstream() {
    if (m_pPosition == nullptr) {
        HRESULT hr = S_OK;
        m_pPosition = new CPosPassThru(L"Pass-through seeking", GetOwner(), &hr, m_pPassThrough->Input());
        m_pPosition->NonDelegatingAddRef();
    }
    return m_pPosition;
}

namespace {

// AM_SEEKING_CanGetCurrentPos is absent: in pull mode GetCurrentPosition returns the stored start
// position, not the progress of playback.
constexpr DWORD kPullCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                    AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos |
                                    AM_SEEKING_CanGetDuration;

}  // namespace

// Must come first in a method: it declares pull in the method's own scope and may return from it.
// The code after it therefore runs in pull mode only, with pull non-null.
#define BP_PULL_OR_UPSTREAM(call)                                 \
    CPullPin* pull = m_pPassThrough->Input()->Pull();             \
    if (pull == nullptr) return Upstream()->call;

HRESULT CPassThroughOutput::GetCapabilities(DWORD* p) {
    BP_PULL_OR_UPSTREAM(GetCapabilities(p));
    (void)pull;
    if (p == nullptr) return E_POINTER;
    *p = kPullCapabilities;
    return S_OK;
}

HRESULT CPassThroughOutput::CheckCapabilities(DWORD* p) {
    BP_PULL_OR_UPSTREAM(CheckCapabilities(p));
    (void)pull;
    if (p == nullptr) return E_POINTER;
    const DWORD asked = *p;
    *p &= kPullCapabilities;
    // S_OK means everything asked for is there, S_FALSE only part of it, E_FAIL none. Asking for
    // absolute seeking plus AM_SEEKING_CanGetCurrentPos leaves just the first bit and gives
    // S_FALSE.
    return *p == asked ? S_OK : (*p != 0 ? S_FALSE : E_FAIL);
}

HRESULT CPassThroughOutput::IsFormatSupported(const GUID* p) {
    BP_PULL_OR_UPSTREAM(IsFormatSupported(p));
    (void)pull;
    if (p == nullptr) return E_POINTER;
    return *p == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CPassThroughOutput::QueryPreferredFormat(GUID* p) {
    BP_PULL_OR_UPSTREAM(QueryPreferredFormat(p));
    (void)pull;
    if (p == nullptr) return E_POINTER;
    *p = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT CPassThroughOutput::GetTimeFormat(GUID* p) { return QueryPreferredFormat(p); }

HRESULT CPassThroughOutput::IsUsingTimeFormat(const GUID* p) { return IsFormatSupported(p); }

HRESULT CPassThroughOutput::SetTimeFormat(const GUID* p) {
    BP_PULL_OR_UPSTREAM(SetTimeFormat(p));
    (void)pull;
    if (p == nullptr) return E_POINTER;
    return *p == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT CPassThroughOutput::GetDuration(LONGLONG* p) {
    BP_PULL_OR_UPSTREAM(GetDuration(p));
    return pull->Duration(p);
}

HRESULT CPassThroughOutput::GetStopPosition(LONGLONG* p) {
    BP_PULL_OR_UPSTREAM(GetStopPosition(p));
    if (p == nullptr) return E_POINTER;
    // A stored stop of zero counts as not set, and the full duration stands in for it.
    if (m_tStop == 0) return pull->Duration(p);
    *p = m_tStop;
    return S_OK;
}

HRESULT CPassThroughOutput::GetCurrentPosition(LONGLONG* p) {
    BP_PULL_OR_UPSTREAM(GetCurrentPosition(p));
    (void)pull;
    if (p == nullptr) return E_POINTER;
    *p = m_tStart;
    return S_OK;
}

HRESULT CPassThroughOutput::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                              const GUID* pSourceFormat) {
    BP_PULL_OR_UPSTREAM(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat));
    (void)pull;
    if (pTarget == nullptr) return E_POINTER;
    // A null format pointer stands for the current format, which is media time in pull mode.
    const GUID target = pTargetFormat != nullptr ? *pTargetFormat : TIME_FORMAT_MEDIA_TIME;
    const GUID source = pSourceFormat != nullptr ? *pSourceFormat : TIME_FORMAT_MEDIA_TIME;
    if (target == source) {
        *pTarget = Source;
        return S_OK;
    }
    // One byte counts as one second, that is UNITS (10,000,000) time units. 4096 bytes become
    // 40,960,000,000, and 15,000,000 time units come back as 1 byte because the division drops the
    // remainder.
    if (source == TIME_FORMAT_MEDIA_TIME && target == TIME_FORMAT_BYTE) {
        *pTarget = Source / UNITS;
        return S_OK;
    }
    if (source == TIME_FORMAT_BYTE && target == TIME_FORMAT_MEDIA_TIME) {
        *pTarget = Source * UNITS;
        return S_OK;
    }
    return E_INVALIDARG;
}

// Works out the new range from the stored one and the absolute positions given, checks it, stores
// it and then seeks the puller. The checks come before the stores, so a rejected call leaves the
// old range in place.
HRESULT CPassThroughOutput::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                         DWORD dwStopFlags) {
    BP_PULL_OR_UPSTREAM(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags));
    REFERENCE_TIME duration = 0;
    pull->Duration(&duration);
    REFERENCE_TIME start = m_tStart;
    REFERENCE_TIME stop = m_tStop != 0 ? m_tStop : duration;
    if ((dwCurrentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning) {
        if (pCurrent == nullptr) return E_POINTER;
        start = *pCurrent;
    }
    if ((dwStopFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning) {
        if (pStop == nullptr) return E_POINTER;
        stop = *pStop;
    }
    if (start < 0 || start > duration) return E_INVALIDARG;
    // A stop past the end is cut back, while a start past the end was refused above. With a
    // duration of 50,000,000, a seek to 20,000,000 with stop 90,000,000 runs from 20,000,000 to
    // 50,000,000.
    if (stop > duration) stop = duration;
    // Nothing was asked to move, so the running stream is not disturbed by a seek.
    if ((dwCurrentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning &&
        (dwStopFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning) {
        return S_OK;
    }
    m_tStart = start;
    m_tStop = stop;
    if ((dwCurrentFlags & AM_SEEKING_ReturnTime) && pCurrent != nullptr) *pCurrent = start;
    if ((dwStopFlags & AM_SEEKING_ReturnTime) && pStop != nullptr) *pStop = stop;
    return m_pPassThrough->SeekPull(start, stop);
}

HRESULT CPassThroughOutput::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    BP_PULL_OR_UPSTREAM(GetPositions(pCurrent, pStop));
    if (pCurrent != nullptr) *pCurrent = m_tStart;
    if (pStop != nullptr) {
        if (m_tStop != 0) {
            *pStop = m_tStop;
        } else {
            pull->Duration(pStop);
        }
    }
    return S_OK;
}

HRESULT CPassThroughOutput::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    BP_PULL_OR_UPSTREAM(GetAvailable(pEarliest, pLatest));
    if (pEarliest != nullptr) *pEarliest = 0;
    if (pLatest != nullptr) pull->Duration(pLatest);
    return S_OK;
}

HRESULT CPassThroughOutput::SetRate(double dRate) {
    BP_PULL_OR_UPSTREAM(SetRate(dRate));
    (void)pull;
    // The pulled stream runs at normal speed only; GetRate and the segments sent by Deliver use
    // the same fixed 1.0.
    return dRate == 1.0 ? S_OK : E_INVALIDARG;
}

HRESULT CPassThroughOutput::GetRate(double* pdRate) {
    BP_PULL_OR_UPSTREAM(GetRate(pdRate));
    (void)pull;
    if (pdRate == nullptr) return E_POINTER;
    *pdRate = 1.0;
    return S_OK;
}

HRESULT CPassThroughOutput::GetPreroll(LONGLONG* p) {
    BP_PULL_OR_UPSTREAM(GetPreroll(p));
    (void)pull;
    if (p == nullptr) return E_POINTER;
    *p = 0;
    return S_OK;
}

#undef BP_PULL_OR_UPSTREAM

CPassThrough::CPassThrough()
    : CBaseFilter(L"Pass-through", nullptr, &m_csFilter, GUID_NULL),
      m_input(this, &m_csFilter, nullptr),
      m_output(this, &m_csFilter, nullptr) {}

// Stopping here ends the worker and the queue while both pins still exist.
CPassThrough::~CPassThrough() { Stop(); }

CBasePin* CPassThrough::GetPin(int n) {
    if (n == 0) return &m_input;
    if (n == 1) return &m_output;
    return nullptr;
}

// Starts in three steps: output queue, filter state, pull worker. The middle step has to come
// before the last because samples are refused while the state is still stopped.
HRESULT CPassThrough::Pause() {
    // The output queue must exist before the input starts pulling into it.
    const bool wasStopped = m_State == State_Stopped;
    if (wasStopped && m_output.IsConnected()) {
        const HRESULT hr = m_output.Active();
        if (FAILED(hr)) return hr;
    }
    const HRESULT hr = CBaseFilter::Pause();
    // The worker is started only on the way up from stopped. Pausing a running filter, or one fed
    // by pushes, is done at this point.
    if (FAILED(hr) || !wasStopped || m_input.Pull() == nullptr) return hr;
    return m_input.Pull()->Active();
}

HRESULT CPassThrough::Stop() {
    if (m_State != State_Stopped) {
        // Decommitting the output wakes a deliverer waiting for a buffer; the
        // pull worker then ends; the queue goes once no delivery is running.
        if (m_output.IsConnected()) m_output.DecommitAllocator();
        if (m_input.IsConnected()) m_input.Inactive();
    }
    // Taken only after the worker has been stopped. Holding it earlier could deadlock, since the
    // worker may need it in Deliver before it can end. From here the base Stop can destroy the
    // queue without a delivery using it.
    std::lock_guard<std::mutex> lock(m_receiveLock);
    return CBaseFilter::Stop();
}

HRESULT CPassThrough::EndOfStream() {
    std::lock_guard<std::mutex> lock(m_receiveLock);
    COutputQueue* queue = m_output.Queue();
    // The end of stream is queued behind the samples already accepted, so it cannot overtake them.
    if (queue != nullptr) queue->EOS();
    return S_OK;
}

// Copies one sample with its times and flags into a fresh output buffer and queues it. The receive
// lock is held throughout, including while waiting for a free buffer, which is why Stop decommits
// the allocator before it takes the same lock.
HRESULT CPassThrough::Deliver(IMediaSample* pSample, bool pullMode) {
    std::lock_guard<std::mutex> lock(m_receiveLock);
    COutputQueue* queue = m_output.Queue();
    if (queue == nullptr) return VFW_E_NOT_CONNECTED;
    // No NewSegment call comes from a pulled source, so a discontinuity is taken as the start of a
    // new segment. It is queued ahead of the sample it applies to.
    if (pullMode && pSample->IsDiscontinuity() == S_OK) {
        REFERENCE_TIME stop = 0;
        m_output.GetStopPosition(&stop);
        queue->NewSegment(m_input.Pull()->CurrentSegmentStart(), stop, 1.0);
    }
    IMediaSample* out = nullptr;
    HRESULT hr = m_output.GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    pSample->GetPointer(&src);
    out->GetPointer(&dst);
    const LONG length = pSample->GetActualDataLength();
    // Checked before the copy, because the output buffer size was negotiated separately from the
    // input's. The buffer goes back to the allocator on failure.
    if (length > out->GetSize()) {
        out->Release();
        return VFW_E_BUFFER_OVERFLOW;
    }
    std::memcpy(dst, src, static_cast<size_t>(length));
    out->SetActualDataLength(length);
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    hr = pSample->GetTime(&start, &stop);
    // A sample may carry both times, a start alone or none; only what is present is copied.
    if (hr == S_OK) {
        out->SetTime(&start, &stop);
    } else if (hr == VFW_S_NO_STOP_TIME) {
        out->SetTime(&start, nullptr);
    }
    out->SetSyncPoint(pSample->IsSyncPoint() == S_OK);
    out->SetDiscontinuity(pSample->IsDiscontinuity() == S_OK);
    out->SetPreroll(pSample->IsPreroll() == S_OK);
    hr = queue->Receive(out);
    // This drops the reference from GetDeliveryBuffer; the queue holds its own for as long as the
    // sample waits.
    out->Release();
    return hr;
}

// Reached from the output pin's SetPositions with a range already checked there. Without a puller
// there is nothing to seek.
HRESULT CPassThrough::SeekPull(REFERENCE_TIME tStart, REFERENCE_TIME tStop) {
    CPullPin* pull = m_input.Pull();
    if (pull == nullptr) return E_NOTIMPL;
    return pull->Seek(tStart, tStop);
}
