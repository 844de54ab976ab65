// Where a recording's bytes come from. The filter owns one data source at a
// time; its byte stream positions and reads it. A name handed to a source is
// "path?key=value;key=value;..." with the keys user, password, clear_cache
// and play_local.
#pragma once

#include <string>
#include <vector>

#include "VideoMode.h"
#include "win32/Sync.h"
#include "win32/Types.h"

class CKVZSourceFilter;

class CDataSource {
public:
    CDataSource(CKVZSourceFilter* pFilter, BOOL bClearCache, BOOL bPlayLocal);
    virtual ~CDataSource();
    CDataSource(const CDataSource&) = delete;
    CDataSource& operator=(const CDataSource&) = delete;

    // Opens the recording; the last three are the side XML's flag and the
    // AVI index range to fetch first.
    virtual HRESULT Open(LPCWSTR pszPath, BOOL bXMLFileReady, LONGLONG llIndexOffset, DWORD ulIndexSize);
    // Bytes read at the current position; 0 on any failure.
    virtual DWORD Read(BYTE* pBuffer, DWORD dwCount) = 0;
    virtual BOOL IsEndOfData() = 0;
    virtual BOOL SetPos(LONGLONG llPos) = 0;
    virtual LONGLONG GetPos() = 0;
    virtual LONGLONG GetAvailableSize() = 0;
    virtual HRESULT GetSize(LONGLONG* pllSize) = 0;
    virtual BOOL IsLocalSource() { return FALSE; }
    // Searches forward from the current position for `pattern` within about
    // lBytesToSearch bytes; on a match the source stands at its first byte.
    virtual BOOL FindPattern(const BYTE* pattern, DWORD dwLength, LONG lBytesToSearch);
    // One "key=value" item of the name's parameter part.
    virtual void ParseParameter(const std::wstring& item);
    // Stops pending I/O (for the filter's Abort).
    virtual void Abort() {}

    VIDEO_MODE GetVideoMode();
    void SetVideoMode(VIDEO_MODE mode);

    const std::wstring& Path() const { return m_strPath; }
    const std::wstring& FileName() const { return m_strFileName; }
    const std::wstring& User() const { return m_strUser; }
    const std::wstring& Password() const { return m_strPassword; }
    BOOL IsNameValid() const { return m_bNameValid; }
    BOOL ClearCache() const { return m_bClearCache; }
    BOOL PlayLocal() const { return m_bPlayLocal; }
    LONGLONG ActualSize() const { return m_llActualSize; }
    LONGLONG TailLength() const { return m_llTailLength; }
    LONGLONG TailOffset() const { return m_llTailOffset; }
    const std::wstring& TailFileName() const { return m_strTailFileName; }

protected:
    // Splits "path?items" into the path and the items (the items parsed); the
    // split is the one of util/RecordingNameParts.h.
    void ParseName(const std::wstring& name);

    std::wstring m_strPassword;
    std::wstring m_strUser;
    std::wstring m_strPath;
    std::wstring m_strFileName;
    BOOL m_bNameValid = FALSE;
    BOOL m_bClearCache;
    BOOL m_bPlayLocal;
    LONG m_nHeadLength = 0;
    LONGLONG m_llTailLength = 0;
    LONGLONG m_llTailOffset = 0;
    LONGLONG m_llEndPosition = 0;
    LONGLONG m_llActualSize = 0;
    CKVZSourceFilter* m_pFilter;
    std::wstring m_strTailFileName;
    CCritSec m_csLock;
};
