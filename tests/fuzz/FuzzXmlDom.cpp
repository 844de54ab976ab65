// Hostile header-metadata side files through the XML DOM.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sidefiles/XMLParser.h"

namespace {

// Touches every node, text and attribute of the tree.
std::size_t Walk(const CXMLElementPtr& element, int depth) {
    if (depth > kMaxXmlNesting + 2) __builtin_trap();
    std::size_t total = element->GetName().size() + element->Texts().size() + element->ClearItems().size();
    for (const auto& attribute : element->Attributes()) total += attribute.name.size() + attribute.value.has_value();
    for (std::size_t i = 0; i < element->ChildCount(); ++i) total += Walk(element->GetChild(i), depth + 1);
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    CXMLParseResult result;
    CXMLElementPtr element = ParseXMLString(text.c_str(), &result);
    // Only a text that ends inside an element yields an element with an error.
    if (result.m_iError == XML_ERROR_NONE && element.IsEmpty()) __builtin_trap();
    if (result.m_iError > XML_ERROR_UNCLOSED_ELEMENT && !element.IsEmpty()) __builtin_trap();
    volatile std::size_t sink = Walk(element, 0);
    (void)sink;
    CXMLElementPtr start = element->GetChildElement("header")->GetChildElement("start");
    if (const char* value = start->GetText()) sink = std::string(value).size();
    return 0;
}
