// The filter's pins: "Video 1" and "Video 2" take decoded pictures, "Video
// Out" delivers one picture per sample.
#pragma once

#include "dshow/BaseInputPin.h"
#include "dshow/BaseOutputPin.h"
#include "dshow/PosPassThru.h"

class CKVZTransformFilter;

class CKVZTransformInputPin : public CBaseInputPin {
public:
    CKVZTransformInputPin(CKVZTransformFilter* pFilter, HRESULT* phr, LPCWSTR pName, int nInput);

    // Answers IID_IPictureSampleReceiver: the picture routine reads a
    // decoder's planes itself where it can (see TransformDirect).
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT BreakConnect() override;
    HRESULT CheckStreaming() override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    HRESULT Receive(IMediaSample* pSample) override;

    // The base pin's check of the sample (state, properties, type change).
    HRESULT BaseReceive(IMediaSample* pSample) { return CBaseInputPin::Receive(pSample); }
    int Input() const { return m_nInput; }

private:
    CKVZTransformFilter* m_pTransform;
    int m_nInput;
};

class CKVZTransformOutputPin : public CBaseOutputPin {
public:
    CKVZTransformOutputPin(CKVZTransformFilter* pFilter, HRESULT* phr);
    ~CKVZTransformOutputPin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    HRESULT Notify(IBaseFilter* pSelf, Quality q) override;
    HRESULT Active() override;

    IMemInputPin* DownstreamInput() { return m_pInputPin; }

private:
    void TouchBuffers();

    CKVZTransformFilter* m_pTransform;
    CPosPassThru* m_pPosition = nullptr;
};
