// A file-backed asynchronous source. In "growing" mode only the first
// `available` bytes can be read and Length reports them below the total, as
// for a recording that is still downloading. A read reaching the "failing"
// byte fails, as on a medium going bad under the reader.
#pragma once

#include <atomic>
#include <string>

#include "dshow/AsyncReader.h"

class CFileAsyncStream : public CAsyncStream {
public:
    CFileAsyncStream() = default;
    ~CFileAsyncStream() override;
    HRESULT Open(const std::string& path);
    // -1 serves the whole file; otherwise only this many bytes are available.
    void SetAvailable(LONGLONG available) { m_available = available; }
    void SetAlignment(DWORD alignment) { m_alignment = alignment; }
    // -1 never fails; otherwise every read reaching this byte answers E_FAIL.
    void SetFailFrom(LONGLONG failFrom) { m_failFrom = failFrom; }

    HRESULT SetPointer(LONGLONG llPos) override;
    HRESULT Read(PBYTE pbBuffer, DWORD dwBytesToRead, BOOL bAlign, LPDWORD pdwBytesRead) override;
    LONGLONG Size(LONGLONG* pSizeAvailable) override;
    DWORD Alignment() override { return m_alignment; }
    void Lock() override { m_lock.Lock(); }
    void Unlock() override { m_lock.Unlock(); }

private:
    LONGLONG Available() const;

    CCritSec m_lock;
    int m_fd = -1;
    LONGLONG m_size = 0;
    LONGLONG m_position = 0;
    std::atomic<LONGLONG> m_available{-1};
    std::atomic<LONGLONG> m_failFrom{-1};
    DWORD m_alignment = 1;
};

class CFileAsyncSource : public CAsyncReader, public IFileSourceFilter {
public:
    CFileAsyncSource();

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The name is a UTF-8 path; pmt (optional) gives the subtype offered.
    HRESULT Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
    HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

    CFileAsyncStream& Stream() { return m_stream; }

private:
    CFileAsyncStream m_stream;
    std::wstring m_fileName;
};
