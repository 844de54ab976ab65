/*
 * Offers a byte stream to a downstream pin that pulls its data through IAsyncReader. The output
 * pin turns media samples into byte ranges and buffers and passes them to the CAsyncIo it shares
 * with the filter, which does the reading. A connection stands only if the peer asked for
 * IAsyncReader while it was being made. Activating the pin starts the I/O worker, and deactivating
 * it stops the worker.
 */
#include "dshow/AsyncReader.h"

#include "dshow/MemAllocator.h"
#include "dshow/VfwErrors.h"

CAsyncOutputPin::CAsyncOutputPin(HRESULT* phr, CAsyncReader* pReader, CAsyncIo* pIo, CCritSec* pLock,
                                 LPCWSTR pName)
    : CBasePin(L"Async output pin", pReader, pLock, phr, pName, PINDIR_OUTPUT), m_pReader(pReader), m_pIo(pIo) {}

HRESULT CAsyncOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IAsyncReader) {
        // Remembers that the peer knows how to pull data; CompleteConnect refuses the connection
        // without this.
        m_bQueriedForAsyncReader = TRUE;
        return GetInterface(static_cast<IAsyncReader*>(this), ppv);
    }
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAsyncOutputPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    return m_pReader->Connect(pReceivePin, pmt);
}

HRESULT CAsyncOutputPin::BeginFlush() { return m_pIo->BeginFlush(); }
HRESULT CAsyncOutputPin::EndFlush() { return m_pIo->EndFlush(); }

// Offers a single type, the one the filter holds for its stream: index 0 gives it and higher
// indexes end the enumeration.
HRESULT CAsyncOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = *m_pReader->LoadType();
    return S_OK;
}

HRESULT CAsyncOutputPin::CheckMediaType(const CMediaType* pType) {
    const CMediaType* mine = m_pReader->LoadType();
    // The peer may leave the subtype open; the major type must match.
    if (*pType->Type() != *mine->Type()) return S_FALSE;
    if (*pType->Subtype() != GUID_NULL && *pType->Subtype() != *mine->Subtype()) return S_FALSE;
    return S_OK;
}

HRESULT CAsyncOutputPin::CheckConnect(IPin* pPin) {
    // Cleared before each attempt, so that a query made in an earlier one does not count for this
    // peer.
    m_bQueriedForAsyncReader = FALSE;
    return CBasePin::CheckConnect(pPin);
}

HRESULT CAsyncOutputPin::CompleteConnect(IPin* pReceivePin) {
    if (!m_bQueriedForAsyncReader) return VFW_E_NO_TRANSPORT;
    return CBasePin::CompleteConnect(pReceivePin);
}

HRESULT CAsyncOutputPin::BreakConnect() {
    m_bQueriedForAsyncReader = FALSE;
    return CBasePin::BreakConnect();
}

HRESULT CAsyncOutputPin::Active() { return m_pIo->AsyncActive(); }
HRESULT CAsyncOutputPin::Inactive() { return m_pIo->AsyncInactive(); }

HRESULT CAsyncOutputPin::InitAllocator(IMemAllocator** ppAlloc) { return CreateMemoryAllocator(ppAlloc); }

// Tries the caller's allocator first and makes one of its own if that one refuses the properties
// or ends up with an unsuitable alignment. Either way the caller receives a reference that it must
// release.
HRESULT CAsyncOutputPin::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                          IMemAllocator** ppActual) {
    if (pProps == nullptr || ppActual == nullptr) return E_POINTER;
    *ppActual = nullptr;
    // Only the alignment matters to the reader: at least the stream's.
    LONG align = 1;
    m_pIo->Alignment(&align);
    // IsAligned tests here whether the wanted alignment is a multiple of the stream's. With a
    // stream alignment of 512, a request for 1 is raised to 512, while 4096 stays as it is.
    if (pProps->cbAlign == 0 || !m_pIo->IsAligned(pProps->cbAlign)) pProps->cbAlign = align;

    ALLOCATOR_PROPERTIES actual{};
    if (pPreferred != nullptr) {
        const HRESULT hr = pPreferred->SetProperties(pProps, &actual);
        if (SUCCEEDED(hr) && m_pIo->IsAligned(actual.cbAlign)) {
            pPreferred->AddRef();
            *ppActual = pPreferred;
            return S_OK;
        }
    }
    IMemAllocator* allocator = nullptr;
    HRESULT hr = InitAllocator(&allocator);
    if (FAILED(hr)) return hr;
    hr = allocator->SetProperties(pProps, &actual);
    if (SUCCEEDED(hr) && !m_pIo->IsAligned(actual.cbAlign)) hr = E_INVALIDARG;
    if (FAILED(hr)) {
        allocator->Release();
        return hr;
    }
    *ppActual = allocator;
    return S_OK;
}

// Sample times carry byte offsets multiplied by UNITS, not clock times. A sample from 4096 * UNITS
// to 8192 * UNITS asks for 4096 bytes at offset 4096. The range has to fit the sample's buffer,
// and the outputs are set only on success.
HRESULT CAsyncOutputPin::SampleRange(IMediaSample* pSample, LONGLONG* pPos, LONG* pLength) {
    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tStop = 0;
    const HRESULT hr = pSample->GetTime(&tStart, &tStop);
    if (FAILED(hr)) return hr;
    const LONGLONG pos = tStart / UNITS;
    LONGLONG length = (tStop - tStart) / UNITS;
    if (pos < 0 || length < 0 || length > pSample->GetSize()) return E_INVALIDARG;
    // A range past the end of the file is cut at the end, rounded up to the alignment.
    LONGLONG total = 0;
    LONGLONG available = 0;
    m_pIo->Length(&total, &available);
    if (pos + length > total) {
        LONG align = 1;
        m_pIo->Alignment(&align);
        length = total - pos;
        if (length < 0) length = 0;
        // Aligned reads need an aligned length even at the end of the file. With 10000 bytes in
        // total, an alignment of 512 and 4096 bytes wanted at 8192, 1808 remain and are rounded up
        // to 2048. A start beyond the end gives 0.
        length = (length + align - 1) & ~static_cast<LONGLONG>(align - 1);
        // Rounding up must not take the read past the end of the sample's buffer.
        if (length > pSample->GetSize()) length = pSample->GetSize();
    }
    *pPos = pos;
    *pLength = static_cast<LONG>(length);
    return S_OK;
}

HRESULT CAsyncOutputPin::Request(IMediaSample* pSample, DWORD_PTR dwUser) {
    if (pSample == nullptr) return E_POINTER;
    LONGLONG pos = 0;
    LONG length = 0;
    HRESULT hr = SampleRange(pSample, &pos, &length);
    if (FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    hr = pSample->GetPointer(&buffer);
    if (FAILED(hr)) return hr;
    // The sample travels as the request's context, which is how WaitForNext finds it again. No
    // reference is added here, so the caller has to keep the sample and its buffer alive until it
    // comes back.
    return m_pIo->Request(pos, length, TRUE, buffer, pSample, dwUser);
}

HRESULT CAsyncOutputPin::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
    if (ppSample == nullptr) return E_POINTER;
    LONG actual = 0;
    LPVOID context = nullptr;
    const HRESULT hr = m_pIo->WaitForNext(dwTimeout, &context, pdwUser, &actual);
    // The context stays null when nothing was collected, for example on a timeout. A failed or
    // cancelled read still returns its sample, so that the caller can reuse or release it, but its
    // data length is not set.
    auto* sample = static_cast<IMediaSample*>(context);
    *ppSample = sample;
    if (sample != nullptr && SUCCEEDED(hr)) sample->SetActualDataLength(actual);
    return hr;
}

HRESULT CAsyncOutputPin::SyncReadAligned(IMediaSample* pSample) {
    if (pSample == nullptr) return E_POINTER;
    LONGLONG pos = 0;
    LONG length = 0;
    HRESULT hr = SampleRange(pSample, &pos, &length);
    if (FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    hr = pSample->GetPointer(&buffer);
    if (FAILED(hr)) return hr;
    // Starts at 0, so a read refused for its alignment or range leaves the sample marked as empty.
    LONG actual = 0;
    hr = m_pIo->SyncReadAligned(pos, length, buffer, &actual, pSample);
    pSample->SetActualDataLength(actual);
    return hr;
}

HRESULT CAsyncOutputPin::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
    if (pBuffer == nullptr) return E_POINTER;
    return m_pIo->SyncRead(llPosition, lLength, pBuffer);
}

HRESULT CAsyncOutputPin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) { return m_pIo->Length(pTotal, pAvailable); }

CAsyncReader::CAsyncReader(LPCWSTR pName, LPUNKNOWN pUnk, CAsyncStream* pStream, HRESULT* phr, REFCLSID clsid,
                           LPCWSTR pPinName)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid, phr),
      m_Io(pStream),
      m_OutputPin(phr, this, &m_Io, &m_csFilter, pPinName) {}

CAsyncReader::~CAsyncReader() = default;

// The pin is hidden until the filter has a media type: while the major type is GUID_NULL, the
// count is 0 and GetPin gives null, so there is nothing to connect to.
int CAsyncReader::GetPinCount() { return *m_mt.Type() == GUID_NULL ? 0 : 1; }

CBasePin* CAsyncReader::GetPin(int n) { return (n == 0 && GetPinCount() > 0) ? &m_OutputPin : nullptr; }
