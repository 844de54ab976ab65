/*
 * Holds what data sources share: it splits a recording's name into path, file name and options,
 * and searches for byte patterns through the Read, SetPos and GetPos that a derived class
 * supplies. ParseName hands each item to the virtual ParseParameter, so a derived class can handle
 * keys of its own. The video mode is kept in the filter; the accessors here pass it on under this
 * source's lock.
 */
#include "datasource/DataSource.h"

#include <algorithm>
#include <cstring>

#include "KVZSourceFilter.h"
#include "datasource/TextHelpers.h"
#include "util/RecordingNameParts.h"

CDataSource::CDataSource(CKVZSourceFilter* pFilter, BOOL bClearCache, BOOL bPlayLocal)
    : m_bClearCache(bClearCache), m_bPlayLocal(bPlayLocal), m_pFilter(pFilter) {}

CDataSource::~CDataSource() = default;

HRESULT CDataSource::Open(LPCWSTR, BOOL, LONGLONG, DWORD) { return S_OK; }

VIDEO_MODE CDataSource::GetVideoMode() {
    CAutoLock lock(&m_csLock);
    return m_pFilter->GetVideoModeInternal();
}

void CDataSource::SetVideoMode(VIDEO_MODE mode) {
    CAutoLock lock(&m_csLock);
    m_pFilter->SetVideoModeInternal(mode);
}

// A failed search does not restore the position, so a caller that needs the old one must save it
// first.
BOOL CDataSource::FindPattern(const BYTE* pattern, DWORD dwLength, LONG lBytesToSearch) {
    constexpr DWORD kBlock = 1024;
    // Repeating four bytes covers a pattern of up to five bytes that straddles two blocks.
    constexpr DWORD kOverlap = 4;
    if (pattern == nullptr || dwLength == 0 || dwLength > kBlock) return FALSE;
    BYTE block[kBlock];
    LONGLONG budget = lBytesToSearch;
    // Each full block uses up 1020 of the budget: 2000 allows two blocks (2000, 980, then -40). A
    // budget of 0 still reads one.
    while (budget >= 0) {
        const LONGLONG blockStart = GetPos();
        const DWORD got = Read(block, kBlock);
        if (got < dwLength) return FALSE;
        const BYTE* end = block + got;
        const BYTE* hit = std::search(static_cast<const BYTE*>(block), end, pattern, pattern + dwLength);
        if (hit != end) return SetPos(blockStart + (hit - block));
        // Blocks overlap so that a pattern across a block boundary is found.
        if (got <= kOverlap || !SetPos(blockStart + got - kOverlap)) return FALSE;
        budget -= static_cast<LONGLONG>(got - kOverlap);
    }
    return FALSE;
}

void CDataSource::ParseParameter(const std::wstring& item) {
    // The value is all after the first "=": a password may hold "=" of its
    // own (a generated one often ends in "=="). An item without a value
    // counts as an empty value.
    const size_t equals = item.find(L'=');
    const std::wstring key = item.substr(0, equals);
    const std::wstring value = equals == std::wstring::npos ? std::wstring() : item.substr(equals + 1);
    // Other values turn a flag off, so "clear_cache" without a value overrides a TRUE given to the
    // constructor.
    const auto isOn = [](const std::wstring& v) { return IgnoreCaseEquals(v, L"true") || IgnoreCaseEquals(v, L"1"); };
    if (IgnoreCaseEquals(key, L"password")) {
        m_strPassword = UnescapeParameterValue(value);
    } else if (IgnoreCaseEquals(key, L"user")) {
        m_strUser = UnescapeParameterValue(value);
    } else if (IgnoreCaseEquals(key, L"clear_cache")) {
        m_bClearCache = isOn(value) ? TRUE : FALSE;
    } else if (IgnoreCaseEquals(key, L"play_local")) {
        m_bPlayLocal = isOn(value) ? TRUE : FALSE;
    }
}

void CDataSource::ParseName(const std::wstring& name) {
    const RecordingNameParts parts = SplitRecordingName(name);
    m_strPath = parts.address;
    const size_t slash = m_strPath.find_last_of(L"/\\");
    m_strFileName = slash == std::wstring::npos ? m_strPath : m_strPath.substr(slash + 1);
    std::vector<std::wstring> items;
    Tokenize(parts.parameters, L";", items);
    for (const std::wstring& item : items) ParseParameter(item);
    // A path that ends in a separator leaves no file name and makes the name invalid.
    m_bNameValid = (!m_strPath.empty() && !m_strFileName.empty()) ? TRUE : FALSE;
}
