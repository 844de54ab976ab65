// Finding and reading the side XML of the recording being opened.
#include "KVZSourceFilter.h"
#include "datasource/SideFileRetrieval.h"
#include "datasource/TextHelpers.h"
#include "log/FILELog.h"
#include "win32/FileApi.h"
#include "sidefiles/XMLParams.h"

BOOL CKVZSourceFilter::ReadXMLData(VIDEO_MODE mode) {
    CXMLParams params(this);
    // Reads the header of `recording` from `path` (its ".xml" or a copy of
    // it). A recording may have no header; one it has that is unreadable or
    // not a header would leave the panels empty as if it had none, so that
    // is told.
    const auto readHeader = [&](const std::wstring& recording, const std::wstring& path, const std::wstring& host,
                          CXMLData3* pData) {
        if (params.OpenFile(path.c_str()) && params.Parse(mode, pData)) return TRUE;
        if (!params.Failure().empty())
            NoteSideFileTrouble(SideFileReadTroubleText(recording, WithExtension(recording, L".xml"), host,
                                                        params.Failure(), kHeaderNotShown));
        return FALSE;
    };
    if (IgnoreCaseStartsWith(m_pszFileName, L"http://") || IgnoreCaseStartsWith(m_pszFileName, L"https://") ||
        IgnoreCaseStartsWith(m_pszFileName, L"ftp://") || IgnoreCaseStartsWith(m_pszFileName, L"\\\\")) {
        // The side XML comes from beside the recording into the cache folder.
        auto* network = dynamic_cast<CNetworkDataSource*>(m_pDataSource.get());
        if (network == nullptr) return FALSE;
        if (network->ReadsInPlace()) {
            return readHeader(network->Path(), network->Path(), network->Host(), &m_XMLData);
        }
        std::wstring local;
        std::wstring trouble;
        const BOOL fetched = FetchNetworkXml(*network, m_strFileBaseDirectory, &local, &trouble);
        NoteSideFileTrouble(trouble);
        const BOOL result = fetched && readHeader(network->FileName(), local, network->Host(), &m_XMLData) ? TRUE : FALSE;
        // The XML names the officer: with clear_cache it never outlives its reading.
        if (network->ClearCache() && !local.empty()) DeleteFileW(local.c_str());
        return result;
    }
    if (!m_bInterviewRoomMode) {
        if (!m_pDataSource) return FALSE;
        return readHeader(m_pDataSource->Path(), m_pDataSource->Path(), std::wstring(), &m_XMLData);
    }
    for (const std::wstring& name : m_vecFilenames) {
        if (readHeader(name, name, std::wstring(), &m_XMLData)) m_vecInterviewRoomXMLData.push_back(m_XMLData);
    }
    return m_vecInterviewRoomXMLData.size() == m_vecFilenames.size() ? TRUE : FALSE;
}
