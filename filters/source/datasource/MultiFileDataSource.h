// Several consecutive local recordings of one event (an interview-room set)
// read as one byte stream: the first file, then the second, and so on.
// Opening a Matroska or MP4 set also parses every file and keeps one
// file-information record per file in the filter.
#pragma once

#include <array>

#include <string>
#include <vector>

#include "datasource/DataSource.h"
#include "kvz/KvzBoxReader.h"

class CMultiFileDataSource : public CDataSource {
public:
    CMultiFileDataSource(CKVZSourceFilter* pFilter, const std::vector<std::wstring>& files, BOOL bClearCache,
                         BOOL bPlayLocal);
    ~CMultiFileDataSource() override;

    // A set opens with OpenFiles: E_INVALIDARG.
    HRESULT Open(LPCWSTR pszPath, BOOL bXMLFileReady, LONGLONG llIndexOffset, DWORD ulIndexSize) override;
    DWORD Read(BYTE* pBuffer, DWORD dwCount) override;
    BOOL IsEndOfData() override { return GetPos() == m_llTotalLength; }
    // FALSE at or past the end of the set.
    BOOL SetPos(LONGLONG llPos) override;
    LONGLONG GetPos() override;
    LONGLONG GetAvailableSize() override;
    // E_UNEXPECTED unless every part was opened and measured.
    HRESULT GetSize(LONGLONG* pllSize) override;
    BOOL IsLocalSource() override { return TRUE; }

    BOOL OpenPart(int index);
    HRESULT OpenFiles();

    size_t PartCount() const { return m_vecFiles.size(); }
    // Why the set cannot be read as one stream: the first of its files that
    // could not be opened or measured, named with the system's reason; empty
    // when every file was.
    std::wstring UnopenedPartReason() const;
    // The system's code of that failure; S_OK when every file was opened.
    HRESULT UnopenedPartCode() const;

private:
    HRESULT ParseMatroskaSet();
    HRESULT RefuseOverlappingKvzFiles();
    // The first and last picture times of each camera in a KVZ file of the
    // set, read from its head and tail; not found for a camera when either
    // holds no picture box of it.
    using KvzSpans = std::array<kvz::PictureTimes, 2>;
    KvzSpans KvzFileSpans(size_t index);
    // Reads up to `length` bytes of a file of the set from `offset`.
    std::vector<BYTE> ReadPartBytes(size_t index, LONGLONG offset, size_t length);
    HRESULT ParseMp4Set();
    bool AllPartsMeasured() const { return !m_vecFiles.empty() && m_vecPartSizes.size() == m_vecFiles.size(); }

    std::vector<std::wstring> m_vecFiles;
    std::vector<ULONGLONG> m_vecPartSizes;
    int m_nCurrentPart = -1;
    LONGLONG m_llTotalLength = 0;
    std::vector<HANDLE> m_vecHandles;
    int m_nUnopenedPart = -1;
    DWORD m_dwUnopenedError = 0;
};
