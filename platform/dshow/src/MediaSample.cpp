/*
 * A media sample over a slice of the allocator's memory, carrying times, flags, an optional media
 * type and an optional picture that is written late. Its life is a cycle: CMemAllocator hands it
 * out, users add and drop references, and the last Release clears its state and gives it back
 * instead of deleting it. m_dwFlags decides which of the stored times and types count, so the
 * setters change value and flag together. A pending picture stays a callback until GetPointer is
 * called, and until then GetPendingPlanes offers its planes directly.
 */
#include "dshow/MediaSample.h"

#include <utility>

#include "dshow/MemAllocator.h"
#include "dshow/VfwErrors.h"

CMediaSample::CMediaSample(CMemAllocator* pAllocator, BYTE* pBuffer, LONG length)
    : m_pAllocator(pAllocator), m_pBuffer(pBuffer), m_cbBuffer(length), m_lActual(length) {}

CMediaSample::~CMediaSample() { ClearMediaType(); }

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // IUnknown requests and the two sample interfaces get the same IMediaSample2 base.
    // IPictureSample is a separate base, so IUnknown must keep coming from one of them for pointer
    // identity to hold, as SameObject relies on.
    if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2) {
        *ppv = static_cast<IMediaSample2*>(this);
        AddRef();
        return S_OK;
    }
    if (riid == IID_IPictureSample) {
        *ppv = static_cast<IPictureSample*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return static_cast<ULONG>(++m_cRef); }

// The result comes from the local copy, because once ReleaseBuffer has run the sample may be in
// another user's hands or destroyed by a decommit that was waiting for it.
ULONG CMediaSample::Release() {
    const LONG ref = --m_cRef;
    if (ref == 0) {
        // Clearing comes first, since another thread may take the sample as soon as it is on the
        // free list.
        ResetForReuse();
        m_pAllocator->ReleaseBuffer(this);
    }
    return static_cast<ULONG>(ref);
}

void CMediaSample::ResetForReuse() {
    ClearMediaType();
    m_pendingWrite = nullptr;
    m_pendingKeep.reset();
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    m_lActual = m_cbBuffer;
}

void CMediaSample::ClearMediaType() {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
}

HRESULT CMediaSample::GetPointer(BYTE** ppBuffer) {
    if (ppBuffer == nullptr) return E_POINTER;
    if (m_pendingWrite) {
        // The callback is taken out before it runs, so it fills the buffer once and a GetPointer
        // call from inside it does not start it again. m_pendingKeep is dropped after the write,
        // so what it owns lives through the call.
        const std::function<void(BYTE*)> write = std::exchange(m_pendingWrite, nullptr);
        write(m_pBuffer);
        m_pendingKeep.reset();
    }
    *ppBuffer = m_pBuffer;
    return S_OK;
}

HRESULT CMediaSample::SetPendingPicture(const PicturePlanesView& planes, std::function<void(BYTE*)> write,
                                        std::shared_ptr<void> keep) {
    if (!write) return E_POINTER;
    m_pendingPlanes = planes;
    m_pendingWrite = std::move(write);
    m_pendingKeep = std::move(keep);
    return S_OK;
}

// The planes are offered while the write is outstanding; after GetPointer has run it, S_FALSE
// sends the reader to the buffer.
HRESULT CMediaSample::GetPendingPlanes(PicturePlanesView* planes) {
    if (planes == nullptr) return E_POINTER;
    if (!m_pendingWrite) return S_FALSE;
    *planes = m_pendingPlanes;
    return S_OK;
}

LONG CMediaSample::GetSize() { return m_cbBuffer; }

HRESULT CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
    if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
    *pTimeStart = m_Start;
    // Without a stop time the end becomes start plus one unit: a start of 1000 gives 1001 with
    // VFW_S_NO_STOP_TIME, a success code.
    if (m_dwFlags & Sample_StopValid) {
        *pTimeEnd = m_End;
        return S_OK;
    }
    *pTimeEnd = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (pTimeStart == nullptr) {
        m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
        return S_OK;
    }
    m_Start = *pTimeStart;
    m_dwFlags |= Sample_TimeValid;
    if (pTimeEnd == nullptr) {
        m_dwFlags &= ~Sample_StopValid;
        return S_OK;
    }
    m_End = *pTimeEnd;
    m_dwFlags |= Sample_StopValid;
    return S_OK;
}

HRESULT CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
    m_dwFlags = bIsSyncPoint ? (m_dwFlags | Sample_SyncPoint) : (m_dwFlags & ~Sample_SyncPoint);
    return S_OK;
}

HRESULT CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetPreroll(BOOL bIsPreroll) {
    m_dwFlags = bIsPreroll ? (m_dwFlags | Sample_Preroll) : (m_dwFlags & ~Sample_Preroll);
    return S_OK;
}

LONG CMediaSample::GetActualDataLength() { return m_lActual; }

HRESULT CMediaSample::SetActualDataLength(LONG length) {
    if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}

// The caller gets its own copy and frees it with DeleteMediaType. No type change is reported as
// S_FALSE with a null pointer.
HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (ppMediaType == nullptr) return E_POINTER;
    if (!(m_dwFlags & Sample_TypeChanged) || m_pMediaType == nullptr) {
        *ppMediaType = nullptr;
        return S_FALSE;
    }
    *ppMediaType = CreateMediaType(m_pMediaType);
    return *ppMediaType != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
    ClearMediaType();
    if (pMediaType == nullptr) {
        m_dwFlags &= ~Sample_TypeChanged;
        return S_OK;
    }
    m_pMediaType = CreateMediaType(pMediaType);
    if (m_pMediaType == nullptr) {
        m_dwFlags &= ~Sample_TypeChanged;
        return E_OUTOFMEMORY;
    }
    m_dwFlags |= Sample_TypeChanged;
    return S_OK;
}

HRESULT CMediaSample::IsDiscontinuity() { return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
    m_dwFlags = bDiscontinuity ? (m_dwFlags | Sample_Discontinuity) : (m_dwFlags & ~Sample_Discontinuity);
    return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
    if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
    *pTimeStart = m_MediaStart;
    *pTimeEnd = m_MediaEnd;
    return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (pTimeStart == nullptr) {
        m_dwFlags &= ~Sample_MediaTimeValid;
        return S_OK;
    }
    if (pTimeEnd == nullptr) return E_POINTER;
    m_MediaStart = *pTimeStart;
    m_MediaEnd = *pTimeEnd;
    m_dwFlags |= Sample_MediaTimeValid;
    return S_OK;
}

HRESULT CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
    if (cbProperties == 0) return S_OK;
    if (pbProperties == nullptr) return E_POINTER;
    AM_SAMPLE2_PROPERTIES props{};
    // A caller with a shorter structure gets the leading bytes that fit, and cbData tells how
    // many: room for 16 bytes yields cbData 16.
    props.cbData = cbProperties < sizeof(props) ? cbProperties : static_cast<DWORD>(sizeof(props));
    props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    // The structure has no media time fields, so that flag stays internal.
    props.dwSampleFlags = m_dwFlags & ~Sample_MediaTimeValid;
    props.lActual = m_lActual;
    props.tStart = m_Start;
    props.tStop = m_End;
    props.dwStreamId = m_dwStreamId;
    // This pointer is lent, not copied, and stays owned by the sample.
    props.pMediaType = (m_dwFlags & Sample_TypeChanged) ? m_pMediaType : nullptr;
    props.pbBuffer = m_pBuffer;
    props.cbBuffer = m_cbBuffer;
    std::memcpy(pbProperties, &props, props.cbData);
    return S_OK;
}

HRESULT CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
    if (pbProperties == nullptr) return E_POINTER;
    AM_SAMPLE2_PROPERTIES props{};
    // The fields stored further down lie before pbBuffer, so a structure that ends there is
    // enough.
    if (cbProperties < offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer)) return E_INVALIDARG;
    std::memcpy(&props, pbProperties, cbProperties < sizeof(props) ? cbProperties : sizeof(props));
    // The buffer itself cannot be changed through the properties.
    if (cbProperties >= sizeof(props) && (props.pbBuffer != m_pBuffer || props.cbBuffer != m_cbBuffer)) {
        return E_INVALIDARG;
    }
    if (props.lActual < 0 || props.lActual > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    if (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
        const HRESULT hr = SetMediaType(props.pMediaType);
        if (FAILED(hr)) return hr;
    }
    m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
    // The caller's flags replace the stored ones except for media time validity, which is carried
    // over from the sample.
    m_dwFlags = (props.dwSampleFlags & ~Sample_MediaTimeValid) | (m_dwFlags & Sample_MediaTimeValid);
    // TypeChanged may arrive with a null type; the flag must not outlive the type it announces.
    if (m_pMediaType == nullptr) m_dwFlags &= ~Sample_TypeChanged;
    m_lActual = props.lActual;
    m_Start = props.tStart;
    m_End = props.tStop;
    m_dwStreamId = props.dwStreamId;
    return S_OK;
}
