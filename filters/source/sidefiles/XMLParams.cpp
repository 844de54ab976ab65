/*
 * Finds the XML beside a recording, loads it and hands it to the reader that suits the video mode.
 * OpenFile builds the name and calls Load; Parse then reads the document that Load left behind, so
 * it should follow only an OpenFile or Load that succeeded. Both leave the reason for a failure in
 * the same member.
 */
#include "sidefiles/XMLParams.h"

#include <cstring>
#include <new>

#include "log/FILELog.h"
#include "util/CaseBlindFile.h"
#include "win32/Paths.h"

std::wstring WithExtension(const std::wstring& path, const std::wstring& extension) {
    const size_t nameStart = path.find_last_of(L"/\\");
    const size_t dot = path.find_last_of(L'.');
    // A dot in a folder name is no extension: "a.b/rec" becomes "a.b/rec.xml".
    const bool hasExtension = dot != std::wstring::npos && (nameStart == std::wstring::npos || dot > nameStart);
    return (hasExtension ? path.substr(0, dot) : path) + extension;
}

CXMLParams::CXMLParams(CKVZSourceFilter* pOwner) : m_pOwner(pOwner) {}

CXMLParams::~CXMLParams() = default;

HRESULT CXMLParams::Init() {
    m_pDocument.reset(new (std::nothrow) bpxml::XmlDocument());
    return m_pDocument ? S_OK : E_OUTOFMEMORY;
}

HRESULT CXMLParams::Load(const wchar_t* path) {
    m_failure.clear();
    // A missing file leaves the failure text empty, which ReadXMLData takes as nothing to report.
    if (path == nullptr || !PathFileExistsW(path)) {
        FILE_LOG(LOG_WARNING) << "CXMLParams::Load(EXITING) - XML file does not exist, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    // The document is made once and reused, as one object may load several files in turn.
    if (!m_bInitialized) {
        const HRESULT hr = Init();
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG) << "CXMLParams::Load(EXITING) - Init() Failed";
            return hr;
        }
        m_bInitialized = TRUE;
    }
    m_strLoadedPath = path;
    m_firstChild = bpxml::XmlNode();
    if (m_pDocument->Load(m_strLoadedPath) != S_OK) {
        m_failure = m_pDocument->Failure().empty() ? L"it could not be read" : m_pDocument->Failure();
        FILE_LOG(LOG_DEBUG) << "CXMLParams::Load(EXITING) - Load() Failed, returning E_FAIL";
        return E_FAIL;
    }
    m_firstChild = m_pDocument->FirstChild();
    return S_OK;
}

BOOL CXMLParams::Parse(VIDEO_MODE mode, CXMLData3* pData) {
    if (pData == nullptr) return FALSE;
    const Container container = ContainerOf(mode);
    if (container == Container::Undefined) return FALSE;
    const bool rurOv = container == Container::RurOv;
    // Both readers clear the record first, so a failed parse does not keep its earlier contents.
    // When no document is loaded, the reason given by Load stays.
    if (SUCCEEDED(rurOv ? ParseRurOvXml(pData) : ParseHeaderXml(pData))) return TRUE;
    // A file that loaded but holds no such element is some other XML.
    if (m_pDocument && m_pDocument->IsLoaded())
        m_failure = rurOv ? L"it holds no <rurov> element the player can read"
                       : L"it holds no <header> element the player can read";
    return FALSE;
}

BOOL CXMLParams::OpenFile(const wchar_t* path) {
    if (path == nullptr) return FALSE;
    const std::wstring xmlPath = FileNamedIgnoringCase(WithExtension(path, L".xml"));
    return SUCCEEDED(Load(xmlPath.c_str())) ? TRUE : FALSE;
}
