// Finding and reading the side XML of the recording being opened.
#include "KVZSourceFilter.h"
#include "datasource/SideFileRetrieval.h"
#include "datasource/TextHelpers.h"
#include "log/FILELog.h"
#include "win32/FileApi.h"
#include "sidefiles/XMLParams.h"

BOOL CKVZSourceFilter::ReadXMLData(VIDEO_MODE mode) {
    CXMLParams params(this);
    if (IgnoreCaseStartsWith(m_pszFileName, L"http://") || IgnoreCaseStartsWith(m_pszFileName, L"https://") ||
        IgnoreCaseStartsWith(m_pszFileName, L"ftp://") || IgnoreCaseStartsWith(m_pszFileName, L"\\\\")) {
        // The side XML comes from beside the recording into the cache folder.
        auto* network = dynamic_cast<CNetworkDataSource*>(m_pDataSource.get());
        if (network == nullptr) return FALSE;
        if (network->ReadsInPlace()) {
            return params.OpenFile(network->Path().c_str()) && params.Parse(mode, &m_XMLData) ? TRUE : FALSE;
        }
        std::wstring local;
        std::wstring trouble;
        const BOOL fetched = FetchNetworkXml(*network, m_strFileBaseDirectory, &local, &trouble);
        NoteSideFileTrouble(trouble);
        const BOOL result = fetched && params.OpenFile(local.c_str()) && params.Parse(mode, &m_XMLData) ? TRUE : FALSE;
        // The XML names the officer: with clear_cache it never outlives its reading.
        if (network->ClearCache() && !local.empty()) DeleteFileW(local.c_str());
        return result;
    }
    if (!m_bInterviewRoomMode) {
        if (!m_pDataSource || !params.OpenFile(m_pDataSource->Path().c_str())) return FALSE;
        return params.Parse(mode, &m_XMLData);
    }
    for (const std::wstring& name : m_vecFilenames) {
        if (params.OpenFile(name.c_str()) && params.Parse(mode, &m_XMLData)) m_vecInterviewRoomXMLData.push_back(m_XMLData);
    }
    return m_vecInterviewRoomXMLData.size() == m_vecFilenames.size() ? TRUE : FALSE;
}
