// A push source of timed frames: frame n starts at n * frameDuration of
// media time and carries n (int32) in its first bytes. Its output serves
// seeking in media time: a seek flushes downstream, opens a new segment at
// the position and goes on from the frame there, time-stamped from 0. With
// `blockAfter` set, the thread stops delivering after that many frames and
// waits (as a source waiting for data does) until it is stopped or seeks.
// With `firstFrameDelayMs`, each run's first frame comes that long after the
// thread starts, as a decoder's first picture comes after reading and
// decoding.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "dshow/BaseFilter.h"
#include "dshow/BaseOutputPin.h"
#include "dshow/SeekingInterfaces.h"

class CTimedSource;

class CTimedOutput : public CBaseOutputPin, public IMediaSeeking {
public:
    CTimedOutput(CTimedSource* pSource, CCritSec* pLock, HRESULT* phr);
    ~CTimedOutput() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // IMediaSeeking, media time only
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

    // Number of seeks served (each flushes once).
    int Seeks();

private:
    void Start();
    void Halt();
    void Push();
    LONGLONG Duration() const;

    CTimedSource* m_pSource;
    std::mutex m_seekLock;  // serialises seeks with starting and stopping the thread
    std::mutex m_lock;      // the fields below
    std::condition_variable m_wake;
    bool m_stop = false;
    LONGLONG m_position = 0;  // segment start
    LONGLONG m_current = 0;   // start of the last frame sent
    int m_seeks = 0;
    std::thread m_thread;
};

class CTimedSource : public CBaseFilter {
public:
    CTimedSource();
    ~CTimedSource() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_output : nullptr; }

    int frameCount = 50;
    REFERENCE_TIME frameDuration = 400'000;  // 40 ms
    int blockAfter = -1;
    int firstFrameDelayMs = 0;
    CMediaType type;  // offered; video by default

    CTimedOutput* Output() { return &m_output; }

private:
    CCritSec m_csFilter;
    CTimedOutput m_output;
};
