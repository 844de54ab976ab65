#include "xml/XmlDocument.h"

#include <cstdio>
#include <memory>
#include <pugixml.hpp>

#include "win32/Files.h"
#include "win32/Strings.h"

namespace bpxml {

struct XmlDocument::Impl {
    pugi::xml_document document;
};

namespace {

pugi::xml_node NodeOf(void* handle) { return pugi::xml_node(static_cast<pugi::xml_node_struct*>(handle)); }

void* HandleOf(const pugi::xml_node& node) { return node.internal_object(); }

bool IsText(const pugi::xml_node& node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Walks the subtree without recursion: a hostile file may nest deeply.
void AppendText(const pugi::xml_node& root, std::string& out) {
    if (IsText(root)) {
        out += root.value();
        return;
    }
    pugi::xml_node node = root.first_child();
    while (node) {
        if (IsText(node)) out += node.value();
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != root && !node.next_sibling()) node = node.parent();
        if (!node || node == root) break;
        node = node.next_sibling();
    }
}

}  // namespace

XmlNodeType XmlNode::Type() const {
    if (!m_node) return XmlNodeType::Null;
    const pugi::xml_node node = NodeOf(m_node);
    if (node.type() == pugi::node_element) return XmlNodeType::Element;
    if (IsText(node)) return XmlNodeType::Text;
    return XmlNodeType::Other;
}

std::wstring XmlNode::Name() const {
    switch (Type()) {
    case XmlNodeType::Element:
        return Utf8ToWide(NodeOf(m_node).name());
    case XmlNodeType::Text:
        return L"#text";
    default:
        return {};
    }
}

std::wstring XmlNode::TypedValue() const {
    if (!m_node) return {};
    std::string text;
    AppendText(NodeOf(m_node), text);
    return Utf8ToWide(text);
}

std::vector<XmlNode> XmlNode::ChildNodes() const {
    std::vector<XmlNode> children;
    if (!m_node) return children;
    for (pugi::xml_node child = NodeOf(m_node).first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element || IsText(child)) children.emplace_back(HandleOf(child));
    }
    return children;
}

XmlDocument::XmlDocument() : m_impl(std::make_unique<Impl>()) {}
XmlDocument::~XmlDocument() = default;

HRESULT XmlDocument::Load(const std::wstring& path) {
    m_impl->document.reset();
    m_bLoaded = false;
    // Through the layer's own open, so a side file on a share is read where it lies.
    std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(path.c_str(), L"rb"), &std::fclose);
    if (!file) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (_fseeki64(file.get(), 0, SEEK_END) != 0) return E_FAIL;
    const __int64 size = _ftelli64(file.get());
    if (size < 0) return E_FAIL;
    if (static_cast<std::uint64_t>(size) > kMaxFileSize) return E_OUTOFMEMORY;
    std::string bytes(static_cast<size_t>(size), '\0');
    if (_fseeki64(file.get(), 0, SEEK_SET) != 0) return E_FAIL;
    if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return E_FAIL;

    // No parse_doctype: a DOCTYPE is skipped, never read or resolved, and
    // only the predefined entities are expanded (parse_escapes).
    constexpr unsigned kOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol;
    const pugi::xml_parse_result result = m_impl->document.load_buffer(bytes.data(), bytes.size(), kOptions);
    if (!result) {
        m_impl->document.reset();
        return S_FALSE;
    }
    m_bLoaded = true;
    return S_OK;
}

XmlNode XmlDocument::FirstChild() const {
    if (!m_bLoaded) return {};
    const pugi::xml_node first = m_impl->document.first_child();
    return first ? XmlNode(HandleOf(first)) : XmlNode();
}

std::vector<XmlNode> XmlDocument::GetElementsByTagName(const std::wstring& name) const {
    std::vector<XmlNode> found;
    if (!m_bLoaded) return found;
    const std::string wanted = WideToUtf8(name);
    struct Walker : pugi::xml_tree_walker {
        const std::string* wanted = nullptr;
        std::vector<XmlNode>* found = nullptr;
        bool for_each(pugi::xml_node& node) override {
            if (node.type() == pugi::node_element && *wanted == node.name()) found->emplace_back(HandleOf(node));
            return true;
        }
    } walker;
    walker.wanted = &wanted;
    walker.found = &found;
    m_impl->document.traverse(walker);
    return found;
}

}  // namespace bpxml
