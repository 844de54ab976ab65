/*
 * Exercises the XML parser through ParseXMLString, from the text handed in to the element tree and
 * the error record that come out. Parse bundles both results so that a test can check the tree and
 * the error with its position together. The tests go from finding the header-metadata element
 * through attributes, entities, texts and clear items to malformed input, nesting limits and the
 * lifetime of handles. Most look up children by name from the returned element, which is the
 * header-metadata element and not the document around it.
 */
#include <gtest/gtest.h>

#include <string>

#include "sidefiles/XMLParser.h"

namespace {

struct Parsed {
    CXMLElementPtr element;
    CXMLParseResult result;
};

Parsed Parse(const std::string& text) {
    Parsed p;
    p.element = ParseXMLString(text.c_str(), &p.result);
    return p;
}

// GetText may return null for an element without text; the placeholder keeps that case from
// building a string out of a null pointer.
std::string TextOf(const CXMLElementPtr& element) {
    const char* text = element->GetText();
    return text ? text : "<none>";
}

TEST(XmlDom, FindsTheHeaderMetadataElement) {
    const char* documents[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<header-metadata><header/></header-metadata>",
        "<header-metadata><header/></header-metadata>",
        "<HEADER-METADATA><header/></HEADER-METADATA>",
        "<metadata><other/><header-metadata><header/></header-metadata></metadata>",
        "<!DOCTYPE x [<!ENTITY e \"v\">]>\r\n<header-metadata>\r\n<header/>\r\n</header-metadata>\r\n",
    };
    for (const char* doc : documents) {
        Parsed p = Parse(doc);
        EXPECT_EQ(p.result.m_iError, XML_ERROR_NONE) << doc;
        ASSERT_FALSE(p.element.IsEmpty()) << doc;
        // The name keeps the case it was written in, while the child lookup below ignores case and
        // finds `header` as HEADER.
        EXPECT_TRUE(p.element->GetName() == "header-metadata" || p.element->GetName() == "HEADER-METADATA");
        EXPECT_FALSE(p.element->GetChildElement("HEADER").IsEmpty()) << doc;
    }
}

TEST(XmlDom, DeclarationAttributesDropTheClosingMark) {
    // Unquoted values run up to the closing mark, so `y=2?>` must yield 2 without the question
    // mark. Attribute b has no value at all, which is kept distinct from an empty one.
    Parsed p = Parse("<?xml version=\"1.0\" standalone=yes?><header-metadata a='1' b c=x><?pi y=2?><in/></header-metadata>");
    ASSERT_FALSE(p.element.IsEmpty());
    EXPECT_EQ(p.result.m_iError, XML_ERROR_NONE);
    CXMLElementPtr declaration = p.element->GetChildElement("pi");
    EXPECT_TRUE(declaration->IsDeclaration());
    ASSERT_EQ(declaration->Attributes().size(), 1u);
    EXPECT_EQ(declaration->Attributes()[0].value.value_or("?"), "2");
    // A declaration's content runs on until an enclosing element ends.
    EXPECT_FALSE(declaration->GetChildElement("in").IsEmpty());
    const auto& attributes = p.element->Attributes();
    ASSERT_EQ(attributes.size(), 3u);
    EXPECT_EQ(attributes[0].value.value_or("?"), "1");
    EXPECT_FALSE(attributes[1].value.has_value());
    EXPECT_EQ(attributes[2].value.value_or("?"), "x");
}

TEST(XmlDom, EntitiesInTextsAndAttributes) {
    // Entity names ignore case, and hexadecimal 41 and decimal 65 both give A. Blanks around the
    // text are trimmed, those inside it stay.
    Parsed p = Parse("<header-metadata v=\"&QUOT;&apos;&#x41;\"> &lt;b&gt; &amp; &#65;&#x42; </header-metadata>");
    ASSERT_EQ(p.result.m_iError, XML_ERROR_NONE);
    EXPECT_EQ(TextOf(p.element), "<b> & AB");
    EXPECT_EQ(p.element->Attributes()[0].value.value_or("?"), "\"'A");
}

TEST(XmlDom, CommentBetweenTwoTextsJoinsThem) {
    Parsed p = Parse("<header-metadata>first <!-- note --> second<x/>third<!--kept--><y/></header-metadata>");
    ASSERT_EQ(p.result.m_iError, XML_ERROR_NONE);
    // Both pieces are trimmed before they are joined, hence no blank in "firstsecond". The comment
    // between them is dropped, whereas the one between a text and an element is kept as a clear
    // item.
    ASSERT_EQ(p.element->Texts().size(), 2u);
    EXPECT_EQ(p.element->Texts()[0], "firstsecond");
    EXPECT_EQ(p.element->Texts()[1], "third");
    ASSERT_EQ(p.element->ClearItems().size(), 1u);
    EXPECT_EQ(p.element->ClearItems()[0].content, "kept");
    // Document order: text, child x, text, comment, child y.
    const std::vector<std::uint32_t> order = {0 * 4 + 2, 0 * 4 + 0, 1 * 4 + 2, 0 * 4 + 3, 1 * 4 + 0};
    // Each entry is the index within its kind times 4 plus the kind: 0 child, 2 text, 3 clear
    // item. The second text is therefore 1 * 4 + 2 = 6, and the whole order 2, 0, 6, 3, 4.
    EXPECT_EQ(p.element->Order(), order);
}

TEST(XmlDom, ClearItemsKeepTheirContent) {
    // Markup and entities inside a clear item stay as written, and so do the outer blanks, unlike
    // in ordinary text.
    Parsed p = Parse("<header-metadata><![CDATA[a<b>&c]]><PRE> x < y </PRE></header-metadata>");
    ASSERT_EQ(p.result.m_iError, XML_ERROR_NONE);
    ASSERT_EQ(p.element->ClearItems().size(), 2u);
    EXPECT_EQ(p.element->ClearItems()[0].content, "a<b>&c");
    EXPECT_EQ(p.element->ClearItems()[1].closing, "</PRE>");
    EXPECT_EQ(p.element->ClearItems()[1].content, " x < y ");
}

TEST(XmlDom, EndTagClosesEnclosingElements) {
    // The end tag matches `header` whatever its case and closes the open `start` on the way, so
    // `after` becomes a child of the root.
    Parsed p = Parse("<header-metadata><header><start>1</HEADER><after/></header-metadata>");
    ASSERT_EQ(p.result.m_iError, XML_ERROR_NONE);
    EXPECT_FALSE(p.element->GetChildElement("after").IsEmpty());
    EXPECT_EQ(TextOf(p.element->GetChildElement("header")->GetChildElement("start")), "1");
}

TEST(XmlDom, ErrorCodesAndPositions) {
    // Lines and columns count from 1. The opening tag takes 17 columns, so an error right behind
    // it is at 18. Columns count characters, not bytes: the two accented letters, the t and the
    // blank fill 18 to 21, which puts the bad entity at 22.
    struct Case {
        const char* text;
        int error, line, column;
    };
    const Case cases[] = {
        {"   just text", XML_ERROR_NO_ELEMENT, 1, 13},
        {"<header-metadata>\n  <>", XML_ERROR_NO_TAG_NAME, 2, 3},
        {"<header-metadata><?>", XML_ERROR_NO_TAG_NAME, 1, 18},
        {"<header-metadata></ >", XML_ERROR_BAD_END_TAG, 1, 18},
        {"<header-metadata></header-metadata", XML_ERROR_BAD_END_TAG, 1, 18},
        {"<header-metadata><a></b></header-metadata>", XML_ERROR_UNMATCHED_END_TAG, 1, 21},
        {"<header-metadata><!-- open", XML_ERROR_UNCLOSED_CLEAR_TAG, 1, 18},
        {"<header-metadata><![CDATA[ open", XML_ERROR_UNCLOSED_CLEAR_TAG, 1, 18},
        {"<header-metadata a=>", XML_ERROR_BAD_START_TAG, 1, 20},
        {"<header-metadata \"q\">", XML_ERROR_BAD_START_TAG, 1, 18},
        {"<header-metadata <a>", XML_ERROR_BAD_START_TAG, 1, 18},
        {"<a><b/></a>", XML_ERROR_NO_HEADER_METADATA, 0, 0},
        {"<header-metadata>\xC3\xA9t\xC3\xA9 &nbsp;</header-metadata>", XML_ERROR_BAD_ENTITY, 1, 22},
        {"<header-metadata>&#12a;</header-metadata>", XML_ERROR_BAD_ENTITY, 1, 18},
        {"<header-metadata>&#x;</header-metadata>", XML_ERROR_BAD_ENTITY, 1, 18},
        {"<header-metadata>&amp</header-metadata>", XML_ERROR_BAD_ENTITY, 1, 18},
        {"<header-metadata>&#300;</header-metadata>", XML_ERROR_CHARACTER_RANGE, 1, 18},
        {"<header-metadata a='&#x100;'/>", XML_ERROR_CHARACTER_RANGE, 1, 21},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.text);
        EXPECT_TRUE(p.element.IsEmpty()) << c.text;
        EXPECT_EQ(p.result.m_iError, c.error) << c.text;
        // Position 0, 0 stands for an error that belongs to no place in the text, such as a
        // document without the wanted element.
        EXPECT_EQ(p.result.m_iLine, c.line) << c.text;
        EXPECT_EQ(p.result.m_iColumn, c.column) << c.text;
    }

    CXMLParseResult none;
    EXPECT_TRUE(ParseXMLString(nullptr, &none).IsEmpty());
    EXPECT_EQ(none.m_iError, XML_ERROR_NO_TEXT);
    EXPECT_EQ(none.m_iLine, 0);
}

TEST(XmlDom, TextEndingInsideAnElementStillYieldsIt) {
    Parsed p = Parse("<header-metadata><header><start>20240101120000</start>");
    EXPECT_EQ(p.result.m_iError, XML_ERROR_UNCLOSED_ELEMENT);
    EXPECT_EQ(p.result.m_iLine, 1);
    // The text is 17 + 8 + 7 + 14 + 8 = 54 characters long, so the error points just past its end.
    // This error, unlike those above, still returns the element.
    EXPECT_EQ(p.result.m_iColumn, 55);
    ASSERT_FALSE(p.element.IsEmpty());
    EXPECT_EQ(TextOf(p.element->GetChildElement("header")->GetChildElement("start")), "20240101120000");
}

TEST(XmlDom, NestingDepthIsBounded) {
    // The root counts as a level too: kMaxXmlNesting - 1 inner elements just fit and one more is
    // too deep.
    auto nested = [](int depth) {
        std::string text = "<header-metadata>";
        for (int i = 0; i < depth; ++i) text += "<a>";
        for (int i = 0; i < depth; ++i) text += "</a>";
        return text + "</header-metadata>";
    };
    EXPECT_EQ(Parse(nested(kMaxXmlNesting - 1)).result.m_iError, XML_ERROR_NONE);
    Parsed deep = Parse(nested(kMaxXmlNesting));
    EXPECT_EQ(deep.result.m_iError, XML_ERROR_TOO_DEEP);
    EXPECT_TRUE(deep.element.IsEmpty());
    // Far deeper than any stack would hold if the parser followed it.
    std::string hostile;
    for (int i = 0; i < 1'000'000; ++i) hostile += "<a>";
    EXPECT_EQ(Parse(hostile).result.m_iError, XML_ERROR_TOO_DEEP);
}

TEST(XmlDom, HandlesOutliveTheirDocument) {
    // Declared outside the block so that it is the only handle left once the parsed document is
    // gone.
    CXMLElementPtr start;
    {
        Parsed p = Parse("<header-metadata><header><start>1</start><stop>2</stop></header></header-metadata>");
        start = p.element->GetChildElement("header")->GetChildElement("start");
    }
    EXPECT_EQ(TextOf(start), "1");
    // The element keeps itself alive but not its parent, so Parent has to turn null and not
    // dangle.
    EXPECT_EQ(start->Parent(), nullptr);
    EXPECT_TRUE(start->GetChildElement("missing").IsEmpty());
    // An empty handle can be followed too, which lets lookups be chained without a check at each
    // step.
    EXPECT_TRUE(CXMLElementPtr()->GetChildElement("x").IsEmpty());
}

}  // namespace
