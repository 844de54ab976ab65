// Loads a recording's XML side file and fills the header-metadata record
// from it: the "rurov" camera parameters of a RurOv AVI recording, or the
// "header" element of the other recordings.
#pragma once

#include <memory>
#include <string>

#include "VideoMode.h"
#include "XMLData3.h"
#include "win32/Types.h"
#include "xml/XmlDocument.h"

class CKVZSourceFilter;

// The path with its extension replaced (or, without one, appended).
std::wstring WithExtension(const std::wstring& path, const std::wstring& extension);

class CXMLParams {
public:
    explicit CXMLParams(CKVZSourceFilter* pOwner);
    virtual ~CXMLParams();
    CXMLParams(const CXMLParams&) = delete;
    CXMLParams& operator=(const CXMLParams&) = delete;

    HRESULT Init();
    // E_INVALIDARG for a missing file, E_FAIL when it is not well-formed XML.
    HRESULT Load(const wchar_t* path);
    // TRUE when the reader that suits the mode filled the record.
    BOOL Parse(VIDEO_MODE mode, CXMLData3* pData);
    // Loads the ".xml" beside a recording (or the XML named directly).
    BOOL OpenFile(const wchar_t* path);
    // Why the last OpenFile or Parse failed, for the reviewer: the file there
    // but unreadable, not XML, or without the element the mode reads; "" when
    // it succeeded or no file is there.
    const std::wstring& Failure() const { return m_failure; }

    HRESULT ParseRurOvXml(CXMLData3* pData);
    HRESULT ParseHeaderXml(CXMLData3* pData);

private:
    BOOL m_bInitialized = FALSE;
    std::wstring m_strLoadedPath;
    std::wstring m_failure;
    std::unique_ptr<bpxml::XmlDocument> m_pDocument;
    bpxml::XmlNode m_firstChild;
    CKVZSourceFilter* m_pOwner;
};
