// The byte stream under an asynchronous reader. The reader holds the
// stream's lock around each SetPointer and Read pair.
#pragma once

#include "win32/Errors.h"
#include "win32/Types.h"

class CAsyncStream {
public:
    virtual ~CAsyncStream() = default;
    virtual HRESULT SetPointer(LONGLONG llPos) = 0;
    // *pdwBytesRead may be below dwBytesToRead at the end of what is available.
    virtual HRESULT Read(PBYTE pbBuffer, DWORD dwBytesToRead, BOOL bAlign, LPDWORD pdwBytesRead) = 0;
    // Total size; *pSizeAvailable gets the bytes readable now (below total while the file grows).
    virtual LONGLONG Size(LONGLONG* pSizeAvailable = nullptr) = 0;
    virtual DWORD Alignment() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};
