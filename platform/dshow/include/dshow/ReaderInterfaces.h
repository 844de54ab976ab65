// The pull model between a source and a parser (IAsyncReader) and the way a
// source filter is given its file (IFileSourceFilter).
#pragma once

#include "dshow/SampleInterfaces.h"

struct IAsyncReader : IUnknown {
    virtual HRESULT RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                     IMemAllocator** ppActual) = 0;
    // Queues a read of the byte range the sample's times give (bytes x UNITS).
    virtual HRESULT Request(IMediaSample* pSample, DWORD_PTR dwUser) = 0;
    // The next completed request; VFW_E_TIMEOUT after dwTimeout ms, VFW_E_WRONG_STATE while flushing.
    virtual HRESULT WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) = 0;
    // Reads the sample's byte range now; S_FALSE with a shorter length at the end.
    virtual HRESULT SyncReadAligned(IMediaSample* pSample) = 0;
    virtual HRESULT SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) = 0;
    // Available below total means the file is still arriving (VFW_S_ESTIMATED).
    virtual HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;

protected:
    ~IAsyncReader() = default;
};

struct IFileSourceFilter : IUnknown {
    virtual HRESULT Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
    // The name comes in task memory; the media type is copied into *pmt.
    virtual HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;

protected:
    ~IFileSourceFilter() = default;
};

// One second in reference time: byte positions in the pull model are bytes x UNITS.
constexpr LONGLONG UNITS = 10000000;
constexpr LONGLONG MILLISECONDS = 10000;
