/*
 * Implements the element tree: reference-counted nodes whose children, texts and unparsed items
 * lie in separate arrays, tied together by one order array that records their sequence in the
 * source. The builder appends to a content array and to the order array in the same call, so the
 * two must stay in step. Lookups hand out handles that own one reference, or the shared empty node
 * when there is no match.
 */
#include "sidefiles/XMLElement.h"

#include <algorithm>
#include <cctype>

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter: std::tolower is undefined for a negative char, which bytes from 0x80
        // can be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

CXMLElement* CXMLElement::Empty() {
    // Created on first use and marked immortal, so AddRef and ReleaseElement skip it and any
    // number of empty handles can share it.
    static CXMLElement empty(true);
    return &empty;
}

CXMLElement::~CXMLElement() {
    for (CXMLElement* child : m_vecChildren) {
        // The link is cleared first, or a child reaching zero would call DetachChild and erase
        // from the array this loop walks. A child that a handle still holds lives on without a
        // parent.
        child->m_pParent = nullptr;
        child->ReleaseElement();
    }
}

void CXMLElement::AddRef() {
    if (m_bImmortal) return;
    ++m_lRefCount;
}

void CXMLElement::ReleaseElement() {
    if (m_bImmortal) return;
    if (--m_lRefCount > 0) return;
    if (m_pParent != nullptr) m_pParent->DetachChild(this);
    delete this;
}

void CXMLElement::DetachChild(const CXMLElement* child) {
    auto it = std::find(m_vecChildren.begin(), m_vecChildren.end(), child);
    if (it == m_vecChildren.end()) return;
    auto index = static_cast<std::uint32_t>(it - m_vecChildren.begin());
    m_vecChildren.erase(it);
    // Drop the child's order entry and renumber the children after it.
    std::erase(m_vecOrder, index * 4 + ORDER_CHILD);
    for (std::uint32_t& entry : m_vecOrder) {
        // After child 1 is removed, entry 8 (child 2) becomes 4. Entries of other kinds index
        // other arrays and stay.
        if (entry % 4 == ORDER_CHILD && entry / 4 > index) entry -= 4;
    }
}

CXMLElementPtr CXMLElement::GetChildElement(std::string_view name) const {
    for (CXMLElement* child : m_vecChildren) {
        if (EqualsNoCase(child->m_strName, name)) {
            // Adopt does not count, so the handle's own reference is taken here.
            child->AddRef();
            return CXMLElementPtr::Adopt(child);
        }
    }
    return CXMLElementPtr();
}

CXMLElementPtr CXMLElement::GetChild(std::size_t index) const {
    if (index >= m_vecChildren.size()) return CXMLElementPtr();
    m_vecChildren[index]->AddRef();
    return CXMLElementPtr::Adopt(m_vecChildren[index]);
}

const char* CXMLElement::GetText() const {
    // The pointer belongs to the node's string; it must not be used after the node is freed.
    if (m_vecTexts.empty()) return nullptr;
    return m_vecTexts.front().c_str();
}

CXMLElementPtr CXMLElementBuilder::NewNode(std::string name, bool declaration) {
    // A new node starts with a count of 1, which the handle takes over.
    CXMLElementPtr node = CXMLElementPtr::Adopt(new CXMLElement());
    node->m_strName = std::move(name);
    node->m_bDeclaration = declaration;
    return node;
}

void CXMLElementBuilder::AppendChild(CXMLElement& parent, const CXMLElementPtr& child) {
    auto index = static_cast<std::uint32_t>(parent.m_vecChildren.size());
    // Reserving first means the last push_back cannot throw and leave a child without its order
    // entry.
    parent.m_vecOrder.reserve(parent.m_vecOrder.size() + 1);
    parent.m_vecChildren.push_back(child.get());
    child->AddRef();
    child->m_pParent = &parent;
    parent.m_vecOrder.push_back(index * 4 + CXMLElement::ORDER_CHILD);
}

void CXMLElementBuilder::AppendText(CXMLElement& node, std::string text) {
    auto index = static_cast<std::uint32_t>(node.m_vecTexts.size());
    node.m_vecOrder.reserve(node.m_vecOrder.size() + 1);
    node.m_vecTexts.push_back(std::move(text));
    // The second text has index 1 and gets entry 1 * 4 + 2 = 6.
    node.m_vecOrder.push_back(index * 4 + CXMLElement::ORDER_TEXT);
}

void CXMLElementBuilder::AppendToLastText(CXMLElement& node, const std::string& text) {
    if (node.m_vecTexts.empty()) return;
    node.m_vecTexts.back() += text;
}

void CXMLElementBuilder::AppendClearItem(CXMLElement& node, CXMLElement::ClearItem item) {
    auto index = static_cast<std::uint32_t>(node.m_vecClearItems.size());
    node.m_vecOrder.reserve(node.m_vecOrder.size() + 1);
    node.m_vecClearItems.push_back(std::move(item));
    node.m_vecOrder.push_back(index * 4 + CXMLElement::ORDER_CLEAR);
}

void CXMLElementBuilder::RemoveLastClearItem(CXMLElement& node) {
    if (node.m_vecClearItems.empty()) return;
    // Only the last item goes, so no other entry needs renumbering.
    auto index = static_cast<std::uint32_t>(node.m_vecClearItems.size() - 1);
    node.m_vecClearItems.pop_back();
    std::erase(node.m_vecOrder, index * 4 + CXMLElement::ORDER_CLEAR);
}

void CXMLElementBuilder::AppendAttribute(CXMLElement& node, std::string name) {
    // No value yet: this keeps a bare name distinct from one with an empty value.
    node.m_vecAttributes.push_back(CXMLElement::Attribute{std::move(name), std::nullopt});
}

void CXMLElementBuilder::SetLastAttributeValue(CXMLElement& node, std::string value) {
    if (node.m_vecAttributes.empty()) return;
    node.m_vecAttributes.back().value = std::move(value);
}

CXMLElement::Attribute* CXMLElementBuilder::LastAttribute(CXMLElement& node) {
    return node.m_vecAttributes.empty() ? nullptr : &node.m_vecAttributes.back();
}

void CXMLElementBuilder::SetName(CXMLElement& node, std::string name) {
    node.m_strName = std::move(name);
}

void CXMLElementBuilder::Shrink(CXMLElement& node) {
    node.m_vecChildren.shrink_to_fit();
    node.m_vecTexts.shrink_to_fit();
    node.m_vecClearItems.shrink_to_fit();
    node.m_vecAttributes.shrink_to_fit();
    node.m_vecOrder.shrink_to_fit();
}
