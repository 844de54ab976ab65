// A recording that is one file on a local disk (or the complete local copy
// of a network recording). Opening it also does the container work the
// splitter needs before it connects: the Matroska and MP4 start-up parses
// and the AVI headers.
#pragma once

#include <atomic>

#include "datasource/DataSource.h"

class CFileDataSource : public CDataSource {
public:
    // `name` is "path?parameters"; a relative path is taken from the current
    // folder once, here, so that every later user reads the same file.
    CFileDataSource(CKVZSourceFilter* pFilter, LPCWSTR name, BOOL bClearCache, BOOL bPlayLocal);
    ~CFileDataSource() override;

    HRESULT Open(LPCWSTR pszPath, BOOL bXMLFileReady, LONGLONG llIndexOffset, DWORD ulIndexSize) override;
    DWORD Read(BYTE* pBuffer, DWORD dwCount) override;
    BOOL IsEndOfData() override { return GetPos() == m_llFileSize; }
    BOOL SetPos(LONGLONG llPos) override;
    LONGLONG GetPos() override;
    LONGLONG GetAvailableSize() override;
    HRESULT GetSize(LONGLONG* pllSize) override;
    BOOL IsLocalSource() override { return TRUE; }
    void Abort() override;

    BOOL SetName(const std::wstring& name);

private:
    HRESULT OpenMatroska(const std::wstring& localName);
    HRESULT OpenMp4();
    HRESULT OpenHandle();

    // Atomic: the filter's Abort reads it from another thread while Open sets it.
    std::atomic<HANDLE> m_hFile;
    LONGLONG m_llFileSize = 0;
};
