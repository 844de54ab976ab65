// The filter's byte stream: every read the splitter makes through the output
// pin ends here and positions and reads the current data source.
#pragma once

#include "datasource/DataSource.h"
#include "dshow/AsyncStream.h"
#include "win32/Sync.h"

class CFileStream : public CAsyncStream {
public:
    CFileStream() = default;
    ~CFileStream() override = default;

    // E_UNEXPECTED without a data source. A position the source refuses
    // (past the end of a set) makes the read that follows return nothing.
    HRESULT SetPointer(LONGLONG llPos) override;
    // Always S_OK; *pdwBytesRead is 0 without a source or when the read failed.
    HRESULT Read(PBYTE pbBuffer, DWORD dwBytesToRead, BOOL bAlign, LPDWORD pdwBytesRead) override;
    // 0 without a source or without pSizeAvailable.
    LONGLONG Size(LONGLONG* pSizeAvailable = nullptr) override;
    DWORD Alignment() override { return 1; }
    void Lock() override { m_csLock.Lock(); }
    void Unlock() override { m_csLock.Unlock(); }

    // Not owned. Set by the filter under the stream lock after a successful open.
    HRESULT SetDataSource(CDataSource* pDataSource);

private:
    CCritSec m_csLock;
    CDataSource* m_pDataSource = nullptr;
    bool m_bPositionValid = true;
};
