// A filter with one input and one output pin whose work may turn one input
// sample into none, one or several output samples (decoders hold frames back
// and give them out later). Subclasses answer the media-type questions and
// do the work in Process; the base keeps the pins, the streaming lock, the
// flushing and the end-of-stream drain in order.
#pragma once

#include <atomic>

#include "dshow/BaseFilter.h"
#include "dshow/BaseInputPin.h"
#include "dshow/BaseOutputPin.h"
#include "dshow/PosPassThru.h"

class CSimpleTransformFilter;

class CSimpleTransformInputPin : public CBaseInputPin {
public:
    CSimpleTransformInputPin(CSimpleTransformFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);

    // Answers IID_IPictureSampleReceiver for a filter that reads picture
    // samples' planes itself (ReadsPicturePlanes).
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT BreakConnect() override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

private:
    CSimpleTransformFilter* m_pTransform;
};

class CSimpleTransformOutputPin : public CBaseOutputPin {
public:
    CSimpleTransformOutputPin(CSimpleTransformFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;

private:
    CSimpleTransformFilter* m_pTransform;
    CPosPassThru* m_pPosition = nullptr;  // seeking pass-through, made on first request
    friend class CSimpleTransformFilter;
};

class CSimpleTransformFilter : public CBaseFilter {
public:
    CSimpleTransformFilter(LPCWSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, LPCWSTR inputName, LPCWSTR outputName);
    ~CSimpleTransformFilter() override;

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    HRESULT Stop() override;
    HRESULT Pause() override;

    // Media types. The input type is known before the output is asked.
    virtual HRESULT CheckInputType(const CMediaType* pmt) = 0;
    virtual HRESULT SetInputType(const CMediaType* pmt) = 0;
    virtual HRESULT CheckOutputType(const CMediaType* pmt) = 0;
    virtual HRESULT SetOutputType(const CMediaType* pmt) { (void)pmt; return S_OK; }
    virtual HRESULT GetOutputType(int iPosition, CMediaType* pmt) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) = 0;
    // Whether Process reads a picture sample's pending planes (at the
    // picture's own size) before it asks for the sample's buffer.
    virtual bool ReadsPicturePlanes() const { return false; }

    // Streaming, each called under the streaming lock.
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual void StopStreaming() {}
    // One input sample; its properties are in InputProps().
    virtual HRESULT Process(IMediaSample* pSample) = 0;
    // End of the input: give out whatever is held back.
    virtual HRESULT Drain() { return S_OK; }
    // After a flush: forget everything held back.
    virtual void Discard() {}
    // A new segment is about to pass downstream (under the streaming lock,
    // while streaming): what is held back belongs to the segment before it.
    virtual void OnNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
        (void)tStart; (void)tStop; (void)dRate;
    }

    CSimpleTransformInputPin* Input() { return &m_input; }
    CSimpleTransformOutputPin* Output() { return &m_output; }

protected:
    // Sends one output sample downstream; S_FALSE once the peer refuses more.
    HRESULT Deliver(IMediaSample* pSample);
    const AM_SAMPLE2_PROPERTIES* InputProps() const { return m_input.SampleProps(); }
    bool IsFlushing() const { return m_bFlushing.load(); }

    CCritSec m_csFilter;
    CCritSec m_csReceive;  // the streaming lock: Process, Drain, Discard
    std::atomic<bool> m_bFlushing{false};
    bool m_bStreaming = false;

private:
    friend class CSimpleTransformInputPin;
    HRESULT ReceiveSample(IMediaSample* pSample);
    HRESULT EndOfInput();
    void BeginSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    HRESULT BeginFlushAll();
    HRESULT EndFlushAll();

    CSimpleTransformInputPin m_input;
    CSimpleTransformOutputPin m_output;
};
