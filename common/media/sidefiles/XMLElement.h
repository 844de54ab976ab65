// One node of the small XML DOM that reads header-metadata side files.
// Nodes are reference counted: a parent holds one reference to each child,
// and every handle handed out holds one more. A single static empty node
// stands for "not found".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CXMLElementPtr;

class CXMLElement {
public:
    // Content stored unparsed: CDATA, DOCTYPE, comment or PRE.
    struct ClearItem {
        std::string content;
        std::string opening;
        std::string closing;
    };
    struct Attribute {
        std::string name;
        std::optional<std::string> value;
    };
    // Kinds in the order array; each entry is (index in its array x 4) + kind.
    enum OrderKind : std::uint32_t { ORDER_CHILD = 0, ORDER_TEXT = 2, ORDER_CLEAR = 3 };

    // The node that lookups return when nothing was found.
    static CXMLElement* Empty();

    void AddRef();
    // Drops one reference; at zero the node leaves its parent, releases its
    // children and is freed. The empty node is never freed.
    void ReleaseElement();

    bool IsEmpty() const { return this == Empty(); }
    bool IsDeclaration() const { return m_bDeclaration; }
    const std::string& GetName() const { return m_strName; }
    // The first child whose name equals `name` ignoring case, or the empty node.
    CXMLElementPtr GetChildElement(std::string_view name) const;
    // The first text of the node, or null.
    const char* GetText() const;

    std::size_t ChildCount() const { return m_vecChildren.size(); }
    CXMLElementPtr GetChild(std::size_t index) const;
    const std::vector<std::string>& Texts() const { return m_vecTexts; }
    const std::vector<ClearItem>& ClearItems() const { return m_vecClearItems; }
    const std::vector<Attribute>& Attributes() const { return m_vecAttributes; }
    const std::vector<std::uint32_t>& Order() const { return m_vecOrder; }
    const CXMLElement* Parent() const { return m_pParent; }

private:
    friend class CXMLElementBuilder;
    explicit CXMLElement(bool immortal = false) : m_bImmortal(immortal) {}
    ~CXMLElement();
    CXMLElement(const CXMLElement&) = delete;
    CXMLElement& operator=(const CXMLElement&) = delete;

    void DetachChild(const CXMLElement* child);

    std::string m_strName;  // empty for the document node
    bool m_bDeclaration = false;
    bool m_bImmortal = false;
    CXMLElement* m_pParent = nullptr;
    std::vector<CXMLElement*> m_vecChildren;  // each holds one reference
    std::vector<std::string> m_vecTexts;
    std::vector<ClearItem> m_vecClearItems;
    std::vector<Attribute> m_vecAttributes;
    std::vector<std::uint32_t> m_vecOrder;
    long m_lRefCount = 1;
};

// A handle holding one reference to a node (the empty node when default-made).
class CXMLElementPtr {
public:
    CXMLElementPtr() : m_p(CXMLElement::Empty()) {}
    // Takes over a reference the caller already holds.
    static CXMLElementPtr Adopt(CXMLElement* p) { return CXMLElementPtr(p); }
    CXMLElementPtr(const CXMLElementPtr& other) : m_p(other.m_p) { m_p->AddRef(); }
    CXMLElementPtr(CXMLElementPtr&& other) noexcept : m_p(other.m_p) { other.m_p = CXMLElement::Empty(); }
    CXMLElementPtr& operator=(CXMLElementPtr other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~CXMLElementPtr() { m_p->ReleaseElement(); }

    CXMLElement* operator->() const { return m_p; }
    CXMLElement& operator*() const { return *m_p; }
    CXMLElement* get() const { return m_p; }
    bool IsEmpty() const { return m_p->IsEmpty(); }

private:
    explicit CXMLElementPtr(CXMLElement* p) : m_p(p ? p : CXMLElement::Empty()) {}
    CXMLElement* m_p;
};

// Builds trees for the parser: the only way to make and fill nodes.
class CXMLElementBuilder {
public:
    static CXMLElementPtr NewNode(std::string name, bool declaration);
    // Appends `child` (holding a new reference) to `parent`.
    static void AppendChild(CXMLElement& parent, const CXMLElementPtr& child);
    static void AppendText(CXMLElement& node, std::string text);
    static void AppendToLastText(CXMLElement& node, const std::string& text);
    static void AppendClearItem(CXMLElement& node, CXMLElement::ClearItem item);
    static void RemoveLastClearItem(CXMLElement& node);
    static void AppendAttribute(CXMLElement& node, std::string name);
    static void SetLastAttributeValue(CXMLElement& node, std::string value);
    static CXMLElement::Attribute* LastAttribute(CXMLElement& node);
    static void SetName(CXMLElement& node, std::string name);
    // Trims the arrays of a closed element to their exact sizes.
    static void Shrink(CXMLElement& node);
};
