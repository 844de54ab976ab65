// A source filter serving a byte stream through IAsyncReader: CAsyncReader
// (the filter, one media type, a filter lock) and CAsyncOutputPin.
#pragma once

#include "dshow/AsyncIo.h"
#include "dshow/BaseFilter.h"
#include "dshow/BasePin.h"
#include "dshow/ReaderInterfaces.h"

class CAsyncReader;

class CAsyncOutputPin : public CBasePin, public IAsyncReader {
public:
    CAsyncOutputPin(HRESULT* phr, CAsyncReader* pReader, CAsyncIo* pIo, CCritSec* pLock, LPCWSTR pName = L"Output");

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPin
    HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    // Both IPin's and IAsyncReader's: flushing the pin flushes the reader.
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    // CBasePin
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT CheckMediaType(const CMediaType* pType) override;
    HRESULT CheckConnect(IPin* pPin) override;
    // Fails with VFW_E_NO_TRANSPORT when the peer never asked for IAsyncReader.
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // IAsyncReader
    HRESULT RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                             IMemAllocator** ppActual) override;
    HRESULT Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
    HRESULT WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
    HRESULT SyncReadAligned(IMediaSample* pSample) override;
    HRESULT SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
    HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;

private:
    // Reads the byte range that the sample's times give (bytes x UNITS).
    HRESULT SampleRange(IMediaSample* pSample, LONGLONG* pPos, LONG* pLength);
    HRESULT InitAllocator(IMemAllocator** ppAlloc);

    CAsyncReader* m_pReader;
    CAsyncIo* m_pIo;
    std::atomic<BOOL> m_bQueriedForAsyncReader{FALSE};
};

class CAsyncReader : public CBaseFilter {
public:
    // pStream is not owned; pPinName names the output pin.
    CAsyncReader(LPCWSTR pName, LPUNKNOWN pUnk, CAsyncStream* pStream, HRESULT* phr,
                 REFCLSID clsid = GUID_NULL, LPCWSTR pPinName = L"Output");
    ~CAsyncReader() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    // The one media type of the output pin.
    const CMediaType* LoadType() const { return &m_mt; }
    virtual HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
        return m_OutputPin.CBasePin::Connect(pReceivePin, pmt);
    }

protected:
    CCritSec m_csFilter;
    CAsyncIo m_Io;
    CAsyncOutputPin m_OutputPin;
    CMediaType m_mt;
};
