// A filter that copies every sample from its input to its output through a
// COutputQueue. Its input works pushed (IMemInputPin) or, connected to an
// IAsyncReader, pulls the bytes itself with a CPullPin; in pull mode its
// output serves seeking in byte time (a byte is UNITS of media time).
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "dshow/BaseFilter.h"
#include "dshow/BaseInputPin.h"
#include "dshow/BaseOutputPin.h"
#include "dshow/OutputQueue.h"
#include "dshow/PosPassThru.h"
#include "dshow/PullPin.h"
#include "dshow/SeekingInterfaces.h"

class CPassThrough;

class CPassThroughInput : public CBaseInputPin {
public:
    CPassThroughInput(CPassThrough* pFilter, CCritSec* pLock, HRESULT* phr);
    ~CPassThroughInput() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    CPullPin* Pull() { return m_pPull.get(); }

private:
    CPassThrough* m_pPassThrough;
    std::unique_ptr<CPullPin> m_pPull;  // pull mode only
};

class CPassThroughOutput : public CBaseOutputPin, public IMediaSeeking {
public:
    CPassThroughOutput(CPassThrough* pFilter, CCritSec* pLock, HRESULT* phr);
    ~CPassThroughOutput() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // IMediaSeeking in pull mode (byte time); otherwise passed upstream.
    HRESULT GetCapabilities(DWORD* pCapabilities) override;
    HRESULT CheckCapabilities(DWORD* pCapabilities) override;
    HRESULT IsFormatSupported(const GUID* pFormat) override;
    HRESULT QueryPreferredFormat(GUID* pFormat) override;
    HRESULT GetTimeFormat(GUID* pFormat) override;
    HRESULT IsUsingTimeFormat(const GUID* pFormat) override;
    HRESULT SetTimeFormat(const GUID* pFormat) override;
    HRESULT GetDuration(LONGLONG* pDuration) override;
    HRESULT GetStopPosition(LONGLONG* pStop) override;
    HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
    HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                              const GUID* pSourceFormat) override;
    HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    HRESULT SetRate(double dRate) override;
    HRESULT GetRate(double* pdRate) override;
    HRESULT GetPreroll(LONGLONG* pllPreroll) override;

    COutputQueue* Queue() { return m_pQueue.get(); }
    void DecommitAllocator();

private:
    IMediaSeeking* Upstream();  // the pass-through over the input, not counted

    CPassThrough* m_pPassThrough;
    std::unique_ptr<COutputQueue> m_pQueue;
    CPosPassThru* m_pPosition = nullptr;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
};

class CPassThrough : public CBaseFilter {
public:
    CPassThrough();
    ~CPassThrough() override;

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    HRESULT Pause() override;
    HRESULT Stop() override;

    // When set, the output offers this type instead of the input's (a
    // converter, for intelligent-connection tests); samples pass unchanged.
    std::optional<CMediaType> outputType;
    // Output buffers: count and size (the size must hold the largest input sample).
    LONG outputBuffers = 4;
    LONG outputBufferSize = 256 * 1024;
    // Pull mode: synchronous reads and the pull pin's buffers.
    BOOL pullSync = TRUE;
    ALLOCATOR_PROPERTIES pullProps{5, 131072, 1, 0};

    CPassThroughInput* Input() { return &m_input; }
    CPassThroughOutput* Output() { return &m_output; }
    // Copies one sample to the output queue; a discontinuity in pull mode opens a new segment.
    HRESULT Deliver(IMediaSample* pSample, bool pullMode);
    // Re-reads from tStart (byte time); flushes downstream first.
    HRESULT SeekPull(REFERENCE_TIME tStart, REFERENCE_TIME tStop);
    HRESULT EndOfStream();

private:
    CCritSec m_csFilter;
    // Held while a sample or end of stream goes to the queue, so that the
    // queue is not deleted under a delivery.
    std::mutex m_receiveLock;
    CPassThroughInput m_input;
    CPassThroughOutput m_output;
};
