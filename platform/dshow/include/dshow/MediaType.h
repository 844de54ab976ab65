// AM_MEDIA_TYPE, the description of a connection's data, and CMediaType, the
// owning wrapper that copies, compares and frees its format block.
#pragma once

#include "com/Unknown.h"
#include "dshow/Guids.h"

struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;  // task memory, owned by the media type
};

// Largest format block a media type accepts; far above any real format and
// low enough that a hostile size cannot exhaust memory.
constexpr ULONG MAX_FORMAT_BLOCK = 16u * 1024u * 1024u;

// Frees the format block and the pUnk reference; the structure itself stays.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees a media type made by CreateMediaType (both parts in task memory).
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// Deep copy; E_OUTOFMEMORY when the format block cannot be copied.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pTarget, const AM_MEDIA_TYPE* pSource);
// A deep copy in task memory, or null.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSource);

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID* majorType);
    CMediaType(const AM_MEDIA_TYPE& source, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& source);
    ~CMediaType();

    CMediaType& operator=(const AM_MEDIA_TYPE& source);
    CMediaType& operator=(const CMediaType& source);
    // Equal when major type, subtype, format type and format bytes agree.
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    HRESULT Set(const CMediaType& source);
    HRESULT Set(const AM_MEDIA_TYPE& source);
    BOOL IsValid() const { return majortype != GUID_NULL ? TRUE : FALSE; }

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* type) { majortype = *type; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* type) { formattype = *type; }

    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
    void SetSampleSize(ULONG size);  // 0 makes the samples variable-sized
    void SetVariableSize();
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Replaces the format block with a copy of `format`; FALSE on failure.
    BOOL SetFormat(const BYTE* format, ULONG length);
    // A zeroed format block of `length` bytes (kept when already that size).
    BYTE* AllocFormatBuffer(ULONG length);
    BYTE* ReallocFormatBuffer(ULONG length);
    void ResetFormatBuffer();

    void InitMediaType();
    BOOL IsPartiallySpecified() const;
    BOOL MatchesPartial(const CMediaType* partial) const;
};
