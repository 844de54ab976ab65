// Parses the text of a header-metadata side file into the small DOM of
// XMLElement.h and returns its "header-metadata" element.
#pragma once

#include "sidefiles/XMLElement.h"

enum XMLParseError {
    XML_ERROR_NONE = 0,
    XML_ERROR_UNCLOSED_ELEMENT = 1,     // the text ended inside an element without end tag
    XML_ERROR_NO_ELEMENT = 2,           // the text holds no element
    XML_ERROR_NO_TAG_NAME = 4,          // "<" or "<?" not followed by a tag name
    XML_ERROR_BAD_END_TAG = 5,          // "</" not followed by a name and ">"
    XML_ERROR_UNMATCHED_END_TAG = 6,    // an end tag that matches no open element
    XML_ERROR_UNCLOSED_CLEAR_TAG = 7,   // CDATA, DOCTYPE, comment or PRE without its closing string
    XML_ERROR_BAD_START_TAG = 8,        // an unexpected token inside a start tag
    XML_ERROR_NO_TEXT = 9,              // no text was given
    XML_ERROR_NO_HEADER_METADATA = 11,  // no "header-metadata" element
    XML_ERROR_BAD_ENTITY = 12,          // unknown entity or malformed character reference
    XML_ERROR_CHARACTER_RANGE = 13,     // a character reference of 256 or more
    XML_ERROR_TOO_DEEP = 14,            // elements nested deeper than kMaxXmlNesting
    XML_ERROR_OUT_OF_MEMORY = 15,       // memory ran out while building the tree
};

// Deepest element nesting the parser follows; deeper text is refused.
constexpr int kMaxXmlNesting = 256;

struct CXMLParseResult {
    int m_iError = XML_ERROR_NONE;
    int m_iLine = 0;    // from 1; 0 for errors 9, 11 and 15
    int m_iColumn = 0;  // from 1, counted in characters
};

// Parses a zero-terminated text and returns a handle to its "header-metadata"
// element (any case), or the empty node. The result, when given, receives
// the error code and its position.
CXMLElementPtr ParseXMLString(const char* text, CXMLParseResult* result = nullptr);
