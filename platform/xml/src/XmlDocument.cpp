#include "xml/XmlDocument.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>

#include <sys/stat.h>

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

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text of a value as the system's XML component gives it when it does
// not preserve white space: the layout's white space before and after the
// value goes, a run of it inside becomes one blank. CDATA is taken as written.
class NormalizedText {
public:
    void Add(const pugi::xml_node& node) {
        const char* text = node.value();
        if (node.type() == pugi::node_cdata) {
            Flush();
            m_out += text;
            return;
        }
        for (; *text != '\0'; ++text) {
            if (IsXmlSpace(*text)) {
                m_space = !m_out.empty();
                continue;
            }
            Flush();
            m_out += *text;
        }
    }
    std::string& Text() { return m_out; }

private:
    void Flush() {
        if (m_space) m_out += ' ';
        m_space = false;
    }
    std::string m_out;
    bool m_space = false;
};

// Walks the subtree without recursion: a hostile file may nest deeply.
void AppendText(const pugi::xml_node& root, NormalizedText& out) {
    if (IsText(root)) {
        out.Add(root);
        return;
    }
    pugi::xml_node node = root.first_child();
    while (node) {
        if (IsText(node)) out.Add(node);
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != root && !node.next_sibling()) node = node.parent();
        if (!node || node == root) break;
        node = node.next_sibling();
    }
}

// An encoding name as a declaration may give it: letters, digits and a few
// marks, nothing a converter could read as a path or an option.
constexpr size_t kMaxEncodingName = 40;
bool IsEncodingNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == ':';
}

// The encoding the XML declaration at the very start of the file names;
// nothing without one (a byte-order mark already says how the file is coded).
std::optional<std::string> DeclaredEncoding(const std::string& bytes) {
    constexpr size_t kMaxDeclaration = 1024;
    if (bytes.compare(0, 5, "<?xml") != 0) return std::nullopt;
    const std::string declaration = bytes.substr(0, std::min(bytes.find("?>"), kMaxDeclaration));
    size_t i = declaration.find("encoding");
    if (i == std::string::npos) return std::nullopt;
    i += 8;
    while (i < declaration.size() && IsXmlSpace(declaration[i])) ++i;
    if (i >= declaration.size() || declaration[i] != '=') return std::nullopt;
    ++i;
    while (i < declaration.size() && IsXmlSpace(declaration[i])) ++i;
    if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) return std::nullopt;
    const size_t end = declaration.find(declaration[i], i + 1);
    if (end == std::string::npos) return std::nullopt;
    std::string name = declaration.substr(i + 1, end - i - 1);
    if (name.empty() || name.size() > kMaxEncodingName) return std::nullopt;
    for (char c : name)
        if (!IsEncodingNameChar(c)) return std::nullopt;
    return name;
}

bool IsUnicodeEncodingName(const std::string& name) {
    const auto startsWith = [&name](const char* prefix) {
        for (size_t i = 0; prefix[i] != '\0'; ++i) {
            if (i >= name.size() || (name[i] | 0x20) != prefix[i]) return false;
        }
        return true;
    };
    return startsWith("utf") || startsWith("ucs");
}

// The bytes in UTF-8; nothing when no converter knows the encoding or the
// bytes are not valid in it.
std::optional<std::string> ToUtf8(const std::string& bytes, const std::string& encoding) {
    const iconv_t converter = iconv_open("UTF-8", encoding.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char chunk[4096];
    bool ok = true;
    while (inLeft > 0) {
        char* next = chunk;
        size_t room = sizeof chunk;
        const size_t result = iconv(converter, &in, &inLeft, &next, &room);
        out.append(chunk, static_cast<size_t>(next - chunk));
        if (result == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    iconv_close(converter);
    if (!ok) return std::nullopt;
    return out;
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
    NormalizedText text;
    AppendText(NodeOf(m_node), text);
    return Utf8ToWide(text.Text());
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
    m_failure.clear();
    // The system's words for why it did not open or read ("Permission denied").
    const auto fail = [this](int error, HRESULT hr) {
        m_failure = Utf8ToWide(error != 0 ? std::strerror(error) : "the read failed");
        return hr;
    };
    // Through the layer's own open, so a side file on a share is read where it lies.
    std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(path.c_str(), L"rb"), &std::fclose);
    if (!file) {
        const int error = errno;
        if (error == ENOENT) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        return fail(error, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    }
    // A folder of that name opens but reads nothing a size can be had of.
    if (struct stat st {}; ::fstat(::fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode)) return fail(EISDIR, E_FAIL);
    errno = 0;
    if (_fseeki64(file.get(), 0, SEEK_END) != 0) return fail(errno, E_FAIL);
    const __int64 size = _ftelli64(file.get());
    if (size < 0) return fail(errno, E_FAIL);
    if (static_cast<std::uint64_t>(size) > kMaxFileSize) {
        m_failure = L"it is larger than the 16 MB a header may have";
        return E_OUTOFMEMORY;
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    if (_fseeki64(file.get(), 0, SEEK_SET) != 0) return fail(errno, E_FAIL);
    if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return fail(errno, E_FAIL);

    // No parse_doctype: a DOCTYPE is skipped, never read or resolved, and
    // only the predefined entities are expanded (parse_escapes).
    constexpr unsigned kOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol;
    // The parser knows only the Unicode encodings and Latin-1 by their
    // declared names; a file a Windows program wrote in its code page
    // ("windows-1252") would read as broken UTF-8.
    pugi::xml_encoding encoding = pugi::encoding_auto;
    if (const std::optional<std::string> declared = DeclaredEncoding(bytes);
        declared && !IsUnicodeEncodingName(*declared)) {
        if (std::optional<std::string> utf8 = ToUtf8(bytes, *declared)) {
            bytes = std::move(*utf8);
            encoding = pugi::encoding_utf8;
        }
    }
    const pugi::xml_parse_result result =
        m_impl->document.load_buffer(bytes.data(), bytes.size(), kOptions, encoding);
    if (!result) {
        m_impl->document.reset();
        // The line the parser stopped at, counted in what it was given.
        const size_t stop = std::min(bytes.size(), static_cast<size_t>(std::max<std::ptrdiff_t>(result.offset, 0)));
        const auto line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(stop), '\n');
        m_failure = Utf8ToWide("it is not valid XML at line " + std::to_string(line) + " (" + result.description() + ")");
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
