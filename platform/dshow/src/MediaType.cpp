/*
 * Copying, freeing and comparing of AM_MEDIA_TYPE structures, which own a format block from
 * CoTaskMemAlloc and a reference in pUnk. The free functions work on raw structures:
 * CreateMediaType and DeleteMediaType pair up for heap ones, CopyMediaType and FreeMediaType for
 * the contents alone. CMediaType wraps the same structure as a value, frees its contents on
 * destruction, and falls back to the null GUID state of InitMediaType when Set fails.
 */
#include "dshow/MediaType.h"



#include "com/TaskMem.h"

void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.cbFormat != 0 || mt.pbFormat != nullptr) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    if (mt.pUnk != nullptr) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

// The target is overwritten without being freed, so it must not own anything yet; Set frees its
// object first for that reason.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pTarget, const AM_MEDIA_TYPE* pSource) {
    if (pTarget == nullptr || pSource == nullptr) return E_POINTER;
    if (pTarget == pSource) return S_OK;
    *pTarget = *pSource;
    // Cut loose from the source's block at once, so that a failure below cannot leave two owners
    // of it.
    pTarget->pbFormat = nullptr;
    pTarget->cbFormat = 0;
    if (pSource->cbFormat != 0 && pSource->pbFormat != nullptr) {
        if (pSource->cbFormat > MAX_FORMAT_BLOCK) {
            // The plain copy took pUnk without adding a reference, and a later FreeMediaType would
            // release one that belongs to the source.
            pTarget->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        pTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pSource->cbFormat));
        if (pTarget->pbFormat == nullptr) {
            pTarget->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(pTarget->pbFormat, pSource->pbFormat, pSource->cbFormat);
        pTarget->cbFormat = pSource->cbFormat;
    }
    if (pTarget->pUnk != nullptr) pTarget->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSource) {
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (pmt == nullptr) return nullptr;
    if (FAILED(CopyMediaType(pmt, pSource))) {
        // A failed copy leaves nothing owned inside, so freeing the structure itself is enough.
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

CMediaType::CMediaType() : AM_MEDIA_TYPE{} { InitMediaType(); }

CMediaType::CMediaType(const GUID* majorType) : AM_MEDIA_TYPE{} {
    InitMediaType();
    majortype = *majorType;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& source, HRESULT* phr) : AM_MEDIA_TYPE{} {
    const HRESULT hr = CopyMediaType(this, &source);
    if (phr != nullptr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& source) : AM_MEDIA_TYPE{} { CopyMediaType(this, &source); }

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& source) {
    Set(source);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& source) {
    Set(source);
    return *this;
}

// Sample size, the fixed size and compression flags and pUnk do not take part in the comparison.
bool CMediaType::operator==(const CMediaType& other) const {
    if (majortype != other.majortype || subtype != other.subtype || formattype != other.formattype) return false;
    if (cbFormat != other.cbFormat) return false;
    return cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0;
}

HRESULT CMediaType::Set(const CMediaType& source) { return Set(static_cast<const AM_MEDIA_TYPE&>(source)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& source) {
    // Freeing first would destroy the source when it is the same object.
    if (&source == this) return S_OK;
    FreeMediaType(*this);
    const HRESULT hr = CopyMediaType(this, &source);
    if (FAILED(hr)) InitMediaType();
    return hr;
}

void CMediaType::SetSampleSize(ULONG size) {
    if (size == 0) {
        SetVariableSize();
        return;
    }
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
}

void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
    if (length != 0 && format == nullptr) return FALSE;
    if (AllocFormatBuffer(length) == nullptr && length != 0) return FALSE;
    if (length != 0) std::memcpy(pbFormat, format, length);
    return TRUE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (length == 0 || length > MAX_FORMAT_BLOCK) return nullptr;
    // A block of the right length is returned with its old contents; zeroing happens for a new
    // block alone.
    if (cbFormat == length && pbFormat != nullptr) return pbFormat;
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, length);
    // The old block goes after the new one exists, so a failed allocation leaves the format
    // intact.
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (length == 0 || length > MAX_FORMAT_BLOCK) return nullptr;
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, length);
    // Going from 40 to 88 bytes keeps the 40 and leaves 48 zero; going from 88 to 40 keeps the
    // first 40.
    if (pbFormat != nullptr) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return pbFormat;
}

void CMediaType::ResetFormatBuffer() {
    CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

void CMediaType::InitMediaType() {
    // The constructors zero the base first, so this finds null pointers instead of garbage to
    // free.
    ResetFormatBuffer();
    if (pUnk != nullptr) {
        pUnk->Release();
        pUnk = nullptr;
    }
    majortype = GUID_NULL;
    subtype = GUID_NULL;
    formattype = GUID_NULL;
    bFixedSizeSamples = TRUE;
    bTemporalCompression = FALSE;
    lSampleSize = 1;
}

BOOL CMediaType::IsPartiallySpecified() const {
    // GUID_NULL as subtype alone does not make a type partial.
    return (majortype == GUID_NULL || formattype == GUID_NULL) ? TRUE : FALSE;
}

BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
    if (partial->majortype != GUID_NULL && majortype != partial->majortype) return FALSE;
    if (partial->subtype != GUID_NULL && subtype != partial->subtype) return FALSE;
    // GUID_NULL in the partial type acts as a wildcard; for the format type it skips the format
    // block as well.
    if (partial->formattype == GUID_NULL) return TRUE;
    if (formattype != partial->formattype || cbFormat != partial->cbFormat) return FALSE;
    return (cbFormat == 0 || std::memcmp(pbFormat, partial->pbFormat, cbFormat) == 0) ? TRUE : FALSE;
}
