// A read-only XML DOM, the subset of the system XML parser's document the
// side-file readers use: synchronous load from a file, the first child, the
// elements of a name at any depth, child nodes with their names and text.
// Whitespace-only text and comments are not kept. DTDs are never processed:
// only the five predefined entities and character references are expanded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "win32/Errors.h"
#include "win32/Types.h"

namespace bpxml {

enum class XmlNodeType { Null, Element, Text, Other };

// A handle to a node of a document; valid while the document lives and
// keeps the content it was taken from.
class XmlNode {
public:
    XmlNode() = default;
    explicit XmlNode(void* node) : m_node(node) {}

    bool IsNull() const { return m_node == nullptr; }
    XmlNodeType Type() const;
    // The element's name; "#text" for text; "" for a null node.
    std::wstring Name() const;
    // The node's text: for an element, the text of everything below it in
    // document order (the typed value of an untyped element), without white
    // space at either end and with each run of it inside made one blank;
    // CDATA sections are kept as written.
    std::wstring TypedValue() const;
    // Elements and text nodes, in document order.
    std::vector<XmlNode> ChildNodes() const;

private:
    void* m_node = nullptr;
};

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Replaces the content with the file's, read in the encoding its XML
    // declaration names (UTF-8 without one, or when no converter knows the
    // name). S_OK when the file was read and
    // is well-formed; S_FALSE when it is not well-formed (the document is then
    // empty); a failure code when the file cannot be read or is larger than
    // kMaxFileSize.
    HRESULT Load(const std::wstring& path);
    bool IsLoaded() const { return m_bLoaded; }
    // Why the last Load failed, in words for the reviewer ("Permission
    // denied", "it is not valid XML at line 3 (...)"); "" after a good load
    // or when the file is not there.
    const std::wstring& Failure() const { return m_failure; }

    XmlNode FirstChild() const;
    // Every element named `name` (case-sensitive), at any depth, in document order.
    std::vector<XmlNode> GetElementsByTagName(const std::wstring& name) const;

    static constexpr std::uint64_t kMaxFileSize = 16u * 1024u * 1024u;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    bool m_bLoaded = false;
    std::wstring m_failure;
};

}  // namespace bpxml
