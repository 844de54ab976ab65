/*
 * Turns side-file text into a tree in one forward pass of recursive descent, then picks out the
 * "header-metadata" element. The parsing methods share one read position; ParseContent and
 * ParseChild call each other for nested elements, and an end tag that closes several levels
 * travels up as a return status. A failure is kept as a code and byte offset and becomes a line
 * and column only after parsing. The tree built up to a failure stays attached to the document
 * node, so an unclosed element can still yield a usable result next to its error code.
 */
#include "sidefiles/XMLParser.h"

#include <cctype>
#include <new>
#include <string>
#include <string_view>

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The result still points into the buffer of `s`; AddText relies on that to work out offsets.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Bytes in the character that starts with `lead`.
std::size_t CharLength(unsigned char lead) {
    // Bytes that cannot start a character, such as 0x80 or 0xFF, count as length 1, so a scan
    // moves on over malformed text.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

struct ClearTag {
    std::string_view opening;
    std::string_view closing;
};
// Matched at "<" in this order, case-sensitively.
constexpr ClearTag kClearTags[] = {
    {"<![CDATA[", "]]>"},
    {"<!DOCTYPE", ">"},
    {"<!--", "-->"},
    {"<PRE>", "</PRE>"},
};
// Both constants are indexes into kClearTags and must follow any change of its order.
constexpr std::size_t kCommentTag = 2;
constexpr std::size_t kDoctypeTag = 1;

struct Failure {
    int code;
    std::size_t offset;
};

// Decodes the five named entities and character references below 256.
int DecodeEntities(std::string_view in, std::string& out, std::size_t& errorOffset) {
    out.clear();
    // A reference takes at least four characters and yields one, so the output never outgrows the
    // input.
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '&') {
            out += in[i];
            continue;
        }
        // Set before the reference is examined, so each error return below points at its "&". The
        // offset is relative to `in`; callers add their own base.
        errorOffset = i;
        std::size_t semicolon = in.find(';', i + 1);
        // The name runs to the next ";" however far off: in "a & b; c" it is " b", which fails as
        // an unknown entity.
        if (semicolon == std::string_view::npos) return XML_ERROR_BAD_ENTITY;
        std::string_view name = in.substr(i + 1, semicolon - i - 1);
        i = semicolon;
        if (!name.empty() && name[0] == '#') {
            // "&#x41;" leaves the digits "41", read as 4 * 16 + 1 = 65, the letter A; "&#65;"
            // gives the same.
            bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            std::string_view digits = name.substr(hex ? 2 : 1);
            if (digits.empty()) return XML_ERROR_BAD_ENTITY;
            unsigned value = 0;
            for (char c : digits) {
                int digit;
                if (c >= '0' && c <= '9') digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
                else return XML_ERROR_BAD_ENTITY;
                // The value stops growing once it reaches 256, so a long run of digits cannot
                // overflow it: "&#99999;" stays at 999. The remaining characters are still checked
                // to be digits.
                if (value < 256) value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
            }
            if (value >= 256) return XML_ERROR_CHARACTER_RANGE;
            out += static_cast<char>(value);
            continue;
        }
        // Names match in any case, so "&AMP;" works too.
        if (EqualsNoCase(name, "amp")) out += '&';
        else if (EqualsNoCase(name, "lt")) out += '<';
        else if (EqualsNoCase(name, "gt")) out += '>';
        else if (EqualsNoCase(name, "quot")) out += '"';
        else if (EqualsNoCase(name, "apos")) out += '\'';
        else return XML_ERROR_BAD_ENTITY;
    }
    return XML_ERROR_NONE;
}

// Parser for one text and one call of Parse, since position and failure are not reset. It stores
// only views of the text, which must outlive it. The position never moves back.
class XmlDomParser {
public:
    explicit XmlDomParser(std::string_view text) : m_text(text) {}

    // Fills the document node; returns the error code (0 when none).
    int Parse(CXMLElement& document) {
        Status status = ParseContent(document, 0);
        // The document node has an empty name, which no end tag can match, so a PassUp arriving
        // here belongs to no open element.
        if (status == Status::PassUp) m_failure = {XML_ERROR_UNMATCHED_END_TAG, m_endTagOffset};
        return status == Status::Error || status == Status::PassUp ? m_failure.code : XML_ERROR_NONE;
    }
    std::size_t ErrorOffset() const { return m_failure.offset; }
    std::size_t Offset() const { return m_pos; }

private:
    // Closed means the caller carries on with its next content. PassUp means m_endTag holds a name
    // that the enclosing elements must compare with their own. Error means m_failure is set.
    enum class Status { Closed, EndOfText, PassUp, Error };
    enum class StartTag { Open, Ended, Error };
    enum class Kind { End, Quoted, SlashClose, Clear, EndTagOpen, DeclOpen, TagOpen, Equals, Close, Plain };

    struct Token {
        Kind kind = Kind::End;
        std::size_t begin = 0;                 // where the token starts
        std::string_view text;                 // quoted or plain text
        std::size_t clearTag = 0;              // for Kind::Clear
    };

    // `pos` may equal the text size, where the comparison simply fails; beyond it substr would
    // throw.
    bool At(std::size_t pos, std::string_view s) const { return m_text.substr(pos, s.size()) == s; }

    std::size_t NextChar(std::size_t pos) const {
        // A character cut off by the end of the text must not carry the position past it.
        std::size_t next = pos + CharLength(static_cast<unsigned char>(m_text[pos]));
        return next < m_text.size() ? next : m_text.size();
    }

    // Returns Error so that callers can fail in one statement. They pass it straight up, so the
    // first failure is the one reported.
    Status Fail(int code, std::size_t offset) {
        m_failure = {code, offset};
        return Status::Error;
    }

    std::size_t PlainTextEnd(std::size_t pos) const {
        while (pos < m_text.size()) {
            char c = m_text[pos];
            // Only "/" directly before ">" ends the text: "a/b" stays whole, while "br/>" stops
            // after "br".
            if (IsSpace(c) || c == '<' || c == '>' || c == '=' || At(pos, "/>")) break;
            pos = NextChar(pos);
        }
        return pos;
    }

    Token NextToken() {
        while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) ++m_pos;
        Token t;
        t.begin = m_pos;
        if (m_pos >= m_text.size()) return t;
        char c = m_text[m_pos];
        if (c == '"' || c == '\'') {
            std::size_t p = m_pos + 1;
            while (p < m_text.size() && m_text[p] != c && m_text[p] != '<') p = NextChar(p);
            // The text leaves out both marks and so starts one byte after t.begin, which
            // ParseStartTag allows for in error offsets.
            if (p < m_text.size() && m_text[p] == c) {
                t.kind = Kind::Quoted;
                t.text = m_text.substr(m_pos + 1, p - m_pos - 1);
                m_pos = p + 1;
                return t;
            }
            // No closing mark before "<" or the end: the mark starts a plain text.
            return PlainToken(t);
        }
        if (At(m_pos, "/>")) return Simple(t, Kind::SlashClose, 2);
        if (c == '<') {
            // These are tried before the shorter "</", "<?" and "<", because a plain "<" would
            // match them all.
            for (std::size_t i = 0; i < std::size(kClearTags); ++i) {
                if (At(m_pos, kClearTags[i].opening)) {
                    t.clearTag = i;
                    return Simple(t, Kind::Clear, kClearTags[i].opening.size());
                }
            }
            if (At(m_pos, "</")) return Simple(t, Kind::EndTagOpen, 2);
            if (At(m_pos, "<?")) return Simple(t, Kind::DeclOpen, 2);
            return Simple(t, Kind::TagOpen, 1);
        }
        if (c == '=') return Simple(t, Kind::Equals, 1);
        if (c == '>') return Simple(t, Kind::Close, 1);
        return PlainToken(t);
    }

    Token Simple(Token t, Kind kind, std::size_t length) {
        t.kind = kind;
        m_pos += length;
        return t;
    }

    // The first character is taken whatever it is, so a plain token is never empty and the
    // position always advances.
    Token PlainToken(Token t) {
        // A quotation mark that opens no quoted text is part of the plain text.
        std::size_t end = PlainTextEnd(NextChar(m_pos));
        t.kind = Kind::Plain;
        t.text = m_text.substr(m_pos, end - m_pos);
        m_pos = end;
        return t;
    }

    // In a declaration a "?" just before ">" belongs to the "?>" closing.
    std::string_view DropDeclarationMark(const CXMLElement& node, std::string_view text) const {
        // The position is already behind the text here. In "<?xml a=1?>" the token "1?" becomes
        // "1"; after a quoted value the token is a lone "?" and becomes empty, which ParseStartTag
        // then ignores as a name.
        if (node.IsDeclaration() && !text.empty() && text.back() == '?' && m_pos < m_text.size() &&
            m_text[m_pos] == '>') {
            text.remove_suffix(1);
        }
        return text;
    }

    StartTag ParseStartTag(CXMLElement& node) {
        // True between "=" and its value; closing the tag in that state is an error.
        bool expectValue = false;
        for (;;) {
            Token t = NextToken();
            switch (t.kind) {
            case Kind::Plain: {
                std::string_view text = DropDeclarationMark(node, t.text);
                if (expectValue) {
                    if (!SetValue(node, text, t.begin)) return StartTag::Error;
                    expectValue = false;
                } else if (!text.empty()) {
                    // A name is stored at once without a value; a following "=" and value then
                    // apply to this last attribute.
                    CXMLElementBuilder::AppendAttribute(node, std::string(text));
                }
                break;
            }
            case Kind::Quoted:
                if (!expectValue) return FailTag(t.begin);
                if (!SetValue(node, t.text, t.begin + 1)) return StartTag::Error;
                expectValue = false;
                break;
            case Kind::Equals: {
                CXMLElement::Attribute* last = CXMLElementBuilder::LastAttribute(node);
                // An "=" needs a name in front that has no value yet, so "=b", "a==b" and "a=1=2"
                // are refused.
                if (expectValue || last == nullptr || last->value) return FailTag(t.begin);
                expectValue = true;
                break;
            }
            case Kind::Close:
                if (expectValue) return FailTag(t.begin);
                return StartTag::Open;
            case Kind::SlashClose:
                if (expectValue) return FailTag(t.begin);
                // An element ended by "/>" never reaches ParseEndTag, so its arrays are trimmed
                // here.
                CXMLElementBuilder::Shrink(node);
                return StartTag::Ended;
            default:
                // Also covers the end of the text, so a text that breaks off inside a start tag
                // gives this error and not the one for an unclosed element.
                return FailTag(t.begin);
            }
        }
    }

    StartTag FailTag(std::size_t offset) {
        Fail(XML_ERROR_BAD_START_TAG, offset);
        return StartTag::Error;
    }

    bool SetValue(CXMLElement& node, std::string_view raw, std::size_t rawOffset) {
        std::string value;
        std::size_t errorOffset = 0;
        int code = DecodeEntities(raw, value, errorOffset);
        if (code != XML_ERROR_NONE) {
            // With the raw value at offset 11 and the bad "&" at index 1 in it, the reported
            // offset is 12.
            Fail(code, rawOffset + errorOffset);
            return false;
        }
        CXMLElementBuilder::SetLastAttributeValue(node, std::move(value));
        return true;
    }

    // Adds the text between tags; returns false on a bad entity.
    bool AddText(CXMLElement& node, std::size_t begin, std::size_t end, bool joinWithEarlierText) {
        std::string_view raw = m_text.substr(begin, end - begin);
        std::string_view trimmed = Trim(raw);
        // Blank runs, such as the indentation between tags, leave no text and no order entry.
        if (trimmed.empty()) return true;
        std::string decoded;
        std::size_t errorOffset = 0;
        int code = DecodeEntities(trimmed, decoded, errorOffset);
        if (code != XML_ERROR_NONE) {
            // `trimmed` is a view into m_text, so the pointer difference is its offset there,
            // leading blanks included.
            Fail(code, static_cast<std::size_t>(trimmed.data() - m_text.data()) + errorOffset);
            return false;
        }
        // "ab <!--x--> cd" ends as the single text "abcd": each piece was trimmed before joining,
        // so the blanks around the comment are lost.
        if (joinWithEarlierText) {
            // text, comment, text: the comment goes and the texts become one.
            CXMLElementBuilder::RemoveLastClearItem(node);
            CXMLElementBuilder::AppendToLastText(node, decoded);
        } else {
            CXMLElementBuilder::AppendText(node, std::move(decoded));
        }
        return true;
    }

    bool LastOrderIsText(const CXMLElement& node) const {
        return !node.Order().empty() && node.Order().back() % 4 == CXMLElement::ORDER_TEXT;
    }

    // Stores everything up to the closing string without looking at it, so tags and entities
    // inside stay as written. Success is reported as Closed.
    Status AddClearItem(CXMLElement& node, const Token& t) {
        const ClearTag& tag = kClearTags[t.clearTag];
        std::size_t contentBegin = m_pos;
        std::string_view closing = tag.closing;
        std::size_t close = m_text.find(closing, contentBegin);
        if (t.clearTag == kDoctypeTag) {
            // A DOCTYPE with an internal subset ends with "]>".
            std::size_t lt = m_text.find('<', contentBegin);
            // In "<!DOCTYPE a [<!ELEMENT b ANY>]>" a "<" comes before the first ">", so that ">"
            // belongs to the subset. In "<!DOCTYPE a><b>" the "<" comes later and ">" remains the
            // closing.
            if (lt != std::string_view::npos && (close == std::string_view::npos || lt < close)) {
                closing = "]>";
                close = m_text.find(closing, contentBegin);
            }
        }
        if (close == std::string_view::npos) return Fail(XML_ERROR_UNCLOSED_CLEAR_TAG, t.begin);
        CXMLElement::ClearItem item{std::string(m_text.substr(contentBegin, close - contentBegin)),
                                    std::string(tag.opening), std::string(closing)};
        CXMLElementBuilder::AppendClearItem(node, std::move(item));
        // Uses the closing actually found, which is one byte longer for "]>".
        m_pos = close + closing.size();
        return Status::Closed;
    }

    // "</" name ">": Closed when it ends `node`, PassUp when it names an
    // enclosing element.
    Status ParseEndTag(CXMLElement& node, std::size_t tagBegin) {
        Token name = NextToken();
        // Each malformed end tag is reported at its "</", not at the token that broke it.
        if (name.kind != Kind::Plain) return Fail(XML_ERROR_BAD_END_TAG, tagBegin);
        Token close = NextToken();
        if (close.kind != Kind::Close) return Fail(XML_ERROR_BAD_END_TAG, tagBegin);
        if (EqualsNoCase(name.text, node.GetName())) {
            CXMLElementBuilder::Shrink(node);
            return Status::Closed;
        }
        // Kept for the enclosing ParseContent calls, which no longer have the token.
        m_endTag = name.text;
        m_endTagOffset = tagBegin;
        return Status::PassUp;
    }

    // "<" or "<?", a name, the start tag, then the content of the new child.
    Status ParseChild(CXMLElement& node, const Token& open, int depth) {
        Token name = NextToken();
        if (name.kind != Kind::Plain) return Fail(XML_ERROR_NO_TAG_NAME, open.begin);
        // The document is depth 0, so 256 nested elements pass and the next one is refused. This
        // bounds the recursion of the parser and of the node destructors.
        if (depth + 1 > kMaxXmlNesting) return Fail(XML_ERROR_TOO_DEEP, open.begin);

        // Created without a name because DropDeclarationMark must first ask the node whether it is
        // a declaration: the name token of "<?xml?>" is "xml?".
        CXMLElementPtr child = CXMLElementBuilder::NewNode(std::string(), open.kind == Kind::DeclOpen);
        CXMLElementBuilder::SetName(*child, std::string(DropDeclarationMark(*child, name.text)));
        // Attached before its tag and content are read: a later failure then keeps the partial
        // child in the tree, and ParseContent can tell by the parent that it is not the document.
        CXMLElementBuilder::AppendChild(node, child);

        StartTag tag = ParseStartTag(*child);
        if (tag == StartTag::Error) return Status::Error;
        if (tag == StartTag::Ended) return Status::Closed;
        return ParseContent(*child, depth + 1);
    }

    // Alternates between a run of text and one token starting with "<", until an end tag, the end
    // of the text or an error. Text runs may hold ">" and "=" as ordinary characters.
    Status ParseContent(CXMLElement& node, int depth) {
        bool commentFollowsText = false;
        for (;;) {
            std::size_t textBegin = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] != '<') m_pos = NextChar(m_pos);
            if (m_pos > textBegin) {
                if (!AddText(node, textBegin, m_pos, commentFollowsText)) return Status::Error;
                if (!Trim(m_text.substr(textBegin, m_pos - textBegin)).empty()) commentFollowsText = false;
            }
            if (m_pos >= m_text.size()) {
                // A declaration has no end tag of its own, so whatever follows "<?xml ...?>"
                // becomes its content and the end of the text ends it normally. The document,
                // which has no parent, ends the same way.
                if (!node.IsDeclaration() && node.Parent() != nullptr) {
                    return Fail(XML_ERROR_UNCLOSED_ELEMENT, m_text.size());
                }
                return Status::EndOfText;
            }

            Token t = NextToken();
            if (t.kind == Kind::Clear) {
                // Must be read before AddClearItem, which adds an order entry of its own.
                bool afterText = LastOrderIsText(node);
                if (AddClearItem(node, t) == Status::Error) return Status::Error;
                // Only a single comment directly after a text allows joining. With
                // "ab<!--x--><!--y-->cd" the second comment follows a clear item, so both comments
                // and two texts remain.
                commentFollowsText = afterText && t.clearTag == kCommentTag;
                continue;
            }
            commentFollowsText = false;
            if (t.kind == Kind::EndTagOpen) return ParseEndTag(node, t.begin);

            // Only "<" and "<?" are left at this point. If the child returns EndOfText, the loop
            // runs again and applies the end-of-text test above to this node.
            Status child = ParseChild(node, t, depth);
            if (child == Status::Error) return Status::Error;
            if (child == Status::PassUp) {
                // An end tag for an enclosing element closes every element
                // up to the one it names.
                if (!EqualsNoCase(m_endTag, node.GetName())) return Status::PassUp;
                // In "<a><b>x</a>" the end tag passes up from b and matches a, which closes here;
                // b stays in the tree as a child of a with its text.
                CXMLElementBuilder::Shrink(node);
                return Status::Closed;
            }
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    Failure m_failure{XML_ERROR_NONE, 0};
    // Meaningful only while a PassUp is on its way up.
    std::string_view m_endTag;
    std::size_t m_endTagOffset = 0;
};

}  // namespace

namespace {

// Line and column (both from 1, counted in characters) of a byte offset.
void SetPosition(std::string_view text, std::size_t offset, CXMLParseResult& result) {
    int line = 1;
    int column = 1;
    std::size_t pos = 0;
    while (pos < offset && pos < text.size()) {
        if (text[pos] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
        pos += CharLength(static_cast<unsigned char>(text[pos]));
    }
    result.m_iLine = line;
    result.m_iColumn = column;
}

bool HasChildElement(const CXMLElement& node) {
    return node.ChildCount() > 0;
}

CXMLElementPtr ParseText(std::string_view text, CXMLParseResult& result) {
    CXMLElementPtr document = CXMLElementBuilder::NewNode(std::string(), false);
    XmlDomParser parser(text);
    int error = parser.Parse(*document);

    if (!HasChildElement(*document)) {
        result.m_iError = XML_ERROR_NO_ELEMENT;
        SetPosition(text, error != XML_ERROR_NONE ? parser.ErrorOffset() : text.size(), result);
        return CXMLElementPtr();
    }
    CXMLElementPtr node = document;
    // A lone top element becomes the starting point of the search. After "<?xml ...?>" that is the
    // declaration, with "header-metadata" among its children; if anything stands beside the
    // element, the search starts at the document.
    if (document->ChildCount() == 1 && document->Texts().empty() && document->ClearItems().empty() &&
        document->Attributes().empty()) {
        node = document->GetChild(0);
    }
    // Depends on the numeric order of the codes: only XML_ERROR_UNCLOSED_ELEMENT lies below this
    // limit, so a text that was cut short goes on and can still return its partial tree.
    if (error > XML_ERROR_NO_ELEMENT) {
        result.m_iError = error;
        SetPosition(text, parser.ErrorOffset(), result);
        return CXMLElementPtr();
    }
    CXMLElementPtr found = EqualsNoCase(node->GetName(), "header-metadata") ? node
                                                                              : node->GetChildElement("header-metadata");
    if (found.IsEmpty()) {
        result.m_iError = XML_ERROR_NO_HEADER_METADATA;
        return CXMLElementPtr();
    }
    if (error != XML_ERROR_NONE) {
        result.m_iError = error;
        SetPosition(text, parser.ErrorOffset(), result);
    }
    // The handle's own reference keeps this element alive when the document is released on return;
    // the element then has no parent.
    return found;
}

}  // namespace

CXMLElementPtr ParseXMLString(const char* text, CXMLParseResult* result) {
    CXMLParseResult local;
    CXMLParseResult& out = result != nullptr ? *result : local;
    // Clears whatever an earlier call left in the caller's result.
    out = CXMLParseResult();
    if (text == nullptr) {
        out.m_iError = XML_ERROR_NO_TEXT;
        return CXMLElementPtr();
    }
    try {
        return ParseText(std::string_view(text), out);
    } catch (const std::bad_alloc&) {
        // Unwinding has already released the partial tree through its handles; the reset also
        // drops any position set before.
        out = CXMLParseResult();
        out.m_iError = XML_ERROR_OUT_OF_MEMORY;
        return CXMLElementPtr();
    }
}
