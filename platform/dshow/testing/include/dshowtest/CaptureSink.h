// A sink that records everything that reaches its input pin: samples (times,
// flags, bytes), new segments, flushes and end of stream. It offers seeking
// through its input pin and raises EC_COMPLETE at end of stream, as a renderer does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "dshow/BaseFilter.h"
#include "dshow/BaseInputPin.h"
#include "dshow/PosPassThru.h"

struct CaptureEntry {
    enum Kind { Sample, NewSegment, BeginFlush, EndFlush, EndOfStream };
    explicit CaptureEntry(Kind k) : kind(k) {}
    Kind kind;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT timeResult = S_OK;  // of GetTime, for samples
    DWORD flags = 0;            // AM_SAMPLE_* of the sample
    double rate = 0;
    size_t length = 0;          // the sample's actual data length
    std::vector<BYTE> data;     // its bytes, when the sink keeps them
};

class CCaptureSink;

class CCaptureInputPin : public CBaseInputPin {
public:
    CCaptureInputPin(CCaptureSink* pSink, CCritSec* pLock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    HRESULT ReceiveCanBlock() override { return S_OK; }
    void SetTryMyTypesFirst(bool first) { m_bTryMyTypesFirst = first ? TRUE : FALSE; }

private:
    CCaptureSink* m_pSink;
};

class CCaptureSink : public CBaseFilter {
public:
    CCaptureSink();
    ~CCaptureSink() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return 1; }
    // Paused without a sample since pausing, a renderer is still cueing:
    // VFW_S_STATE_INTERMEDIATE (when `cues` is set).
    HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    HRESULT Pause() override;
    bool cues = false;
    CBasePin* GetPin(int n) override;

    // Types the pin offers while connecting (none by default) and accepts
    // (anything when empty).
    std::vector<CMediaType> offered;
    std::vector<CMediaType> accepted;
    void SetTryMyTypesFirst(bool first);
    // Keep each sample's bytes in the log.
    bool keepData = true;

    CCaptureInputPin* InputPin() { return &m_input; }
    std::vector<CaptureEntry> Log();
    size_t Count(CaptureEntry::Kind kind);
    // Waits until the log satisfies `done`; FALSE after dwMilliseconds.
    BOOL WaitUntil(const std::function<bool(const std::vector<CaptureEntry>&)>& done, DWORD dwMilliseconds);

private:
    friend class CCaptureInputPin;
    void Append(CaptureEntry entry);

    CCritSec m_csFilter;
    CCaptureInputPin m_input;
    CPosPassThru* m_pPosition = nullptr;
    std::mutex m_logLock;
    std::condition_variable m_logChanged;
    std::vector<CaptureEntry> m_log;
    std::atomic<bool> m_bHaveSample{false};
};
