/*
 * Turns WebVTT bytes, fed in chunks of any size, into cues handed to a callback. ParseChunk
 * repeats Step, which by m_mode lexes tokens from the input, gathers a raw line into m_lineBuffer,
 * or lexes tokens out of that gathered line; m_state says what is expected next. A token cut by a
 * chunk's end waits in m_pendingToken, a cut line in m_lineBuffer. Syntax errors go through
 * Report, where the caller either stops the parser or lets it recover. Finish must follow the last
 * chunk, or a cue still open is not delivered.
 */
#include "sidefiles/WebVttParser.h"

#include <algorithm>
#include <cstring>

namespace {

// A cue identifier is cut at this length (the rest is dropped and reported);
// other lines are capped so that a hostile file cannot grow memory without
// bound.
constexpr std::size_t kMaxIdentifierLine = 65535;
// A cue's text lines gather in one buffer, so for text this cap of 1,048,576 bytes covers the
// whole cue and not a single line.
constexpr std::size_t kMaxLine = 1 << 20;

bool IsLineBreak(std::uint8_t c) { return c == '\r' || c == '\n'; }

// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string DecodeUtf8(const std::string& bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<std::uint8_t>(bytes[i]);
        // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot
        // lead. The euro sign E2 82 AC has 0xE2 >> 4 == 14, so 2 follow, and the code point grows
        // from 2 over 0x82 to 0x20AC.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        // A sequence cut off by the end of the string is malformed. The test for -1 comes first,
        // so that it is not converted to a huge unsigned offset.
        bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < bytes.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto next = static_cast<std::uint8_t>(bytes[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms (C0 80 would give 0, below the 0x80 a two-byte form must reach),
        // values past Unicode's end and lone surrogates. With ok false, kMinimum is not indexed by
        // -1.
        if (ok && (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            // One byte is given up, not the whole sequence, so a good character right after a
            // broken lead byte survives. E2 82 at the end of the string gives two replacement
            // characters.
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // Beyond 16 bits a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose
            // upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

}  // namespace

// With a null onCue the cues are dropped; with a null onError the first error stops the parser.
WebVttParser::WebVttParser(WebVttCueCallback onCue, WebVttErrorCallback onError, void* userData)
    : m_onCue(onCue), m_onError(onError), m_userData(userData) {}

WebVttParser::~WebVttParser() = default;

// Works until the chunk is used up or the parser stops. kUnfinished is no error: a token or a cue
// is still open and waits for the next chunk or for Finish.
int WebVttParser::ParseChunk(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr && size > 0) return kNullArgument;
    if (m_stopped) return kStopped;
    // The kept bytes go in front of the new ones so that the lexer sees the token whole, as with a
    // CR that ended one chunk and the LF that opens the next. m_input then points into m_joined,
    // which must not change until the loop is done.
    if (!m_pendingToken.empty()) {
        m_joined = m_pendingToken;
        if (size > 0) m_joined.append(reinterpret_cast<const char*>(data), size);
        m_pendingToken.clear();
        m_input = reinterpret_cast<const std::uint8_t*>(m_joined.data());
        m_inputSize = m_joined.size();
    } else {
        m_input = data;
        m_inputSize = size;
    }
    m_inputPosition = 0;
    while (Step()) {
    }
    // The caller's buffer is borrowed for this call alone; what must outlast it has been copied
    // into m_pendingToken or m_lineBuffer.
    m_input = nullptr;
    m_inputSize = 0;
    m_joined.clear();
    if (m_stopped) return kStopped;
    if (!m_pendingToken.empty() || m_cue) return kUnfinished;
    return kOk;
}

// Ends the input and settles the cue still open, depending on how far it got. A last text line
// without a line end is delivered as it stands, with no line feed added.
int WebVttParser::Finish() {
    if (m_stopped) return kStopped;
    m_finishing = true;
    if (m_cue) {
        switch (m_state) {
            // After a times line read whole: only its line end, a lone CR
            // that no LF can follow any more, is still pending.
            case State::AfterTimes:
            case State::BetweenCues:
            case State::TextLine:
            case State::AfterTextLine:
            case State::EndOfText:
                FinishCue();
                break;
            case State::FirstLine:
            case State::AfterIdentifier:
            case State::TimesLine:
                if (!m_lineBuffer.empty() && IsTimesLine()) {
                    // A last times line without a line end: a cue without
                    // text, as a trace point is written; a writer that
                    // joins its lines with line ends leaves the last one
                    // so, and that point must not be lost. Only a line
                    // read whole makes a cue.
                    m_linePosition = 0;
                    m_state = State::StartTime;
                    m_mode = Mode::LineTokens;
                    // With m_finishing set, StepLineToken gives up when the line runs out too
                    // early. A line that stops after "-->" therefore yields no cue, while one that
                    // reaches its end time gets to AfterTimes.
                    while (m_mode == Mode::LineTokens && StepLineToken()) {
                    }
                    if (!m_stopped && m_state == State::AfterTimes) {
                        FinishCue();
                        break;
                    }
                } else {
                    // An identifier was read but no times line, or the last line holds no "-->".
                    Report(VTT_CUE_INCOMPLETE);
                }
                m_cue.reset();
                m_lineBuffer.clear();
                break;
            default:
                break;
        }
    }
    m_finishing = false;
    return m_stopped ? kStopped : kOk;
}

// True means the caller let the error go and parsing continues. A negative answer sets m_stopped,
// and callers must then return false at once without touching the state further.
bool WebVttParser::Report(VTT_ERROR code) {
    if (m_onError == nullptr || m_onError(m_userData, m_line, m_column, code) < 0) {
        m_stopped = true;
        return false;
    }
    return true;
}

// Makes one move of the state machine. False means either that more input is needed or that the
// parser stopped; ParseChunk tells them apart by m_stopped.
bool WebVttParser::Step() {
    if (m_stopped) return false;
    switch (m_mode) {
        case Mode::InputTokens: return StepInputToken();
        case Mode::RawLine: return StepRawLine();
        case Mode::LineTokens: return StepLineToken();
    }
    return false;
}

// Keeps the position that Report hands out. Bytes gathered as a raw line are not counted while
// gathered; those of a times line are counted when LexLineBuffer lexes them.
void WebVttParser::Count(const VttLexResult& lexed) {
    m_column += static_cast<unsigned>(lexed.length) + (lexed.tookBack ? 1 : 0);
    if (lexed.token == VttToken::LineEnd) {
        ++m_line;
        m_column = 0;
    }
}

// An unfinished token is neither counted nor consumed, since its bytes will be lexed again. The
// returned text is a view into m_input and lasts no longer than the current chunk.
WebVttParser::Token WebVttParser::LexInput() {
    const std::size_t start = m_inputPosition;
    const VttLexResult lexed = LexVttToken(m_input + start, m_inputSize - start, false);
    const std::string_view text(reinterpret_cast<const char*>(m_input + start), lexed.length);
    if (lexed.token != VttToken::Unfinished) {
        Count(lexed);
        m_inputPosition += lexed.length;
    }
    return Token{lexed.token, text, start, lexed.length};
}

// Unlike LexInput, this counts and moves on whatever the result, because the line is complete and
// no further bytes can join it. The token's text points into m_lineBuffer, which must stay
// unchanged while the token is in use.
WebVttParser::Token WebVttParser::LexLineBuffer() {
    const std::size_t start = m_linePosition;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_lineBuffer.data());
    const VttLexResult lexed = LexVttToken(bytes + start, m_lineBuffer.size() - start, true);
    Count(lexed);
    m_linePosition += lexed.length;
    return Token{lexed.token, std::string_view(m_lineBuffer).substr(start, lexed.length), start, lexed.length};
}

void WebVttParser::SkipInput(const Token& token) {
    // A bad token may hold no byte at all; skipping it must still move on.
    if (token.length == 0 && m_inputPosition < m_inputSize) ++m_inputPosition;
}

bool WebVttParser::StepInputToken() {
    if (m_inputPosition >= m_inputSize) return false;
    if (m_atInputStart && m_state == State::Start) {
        static constexpr std::uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
        // Compares as many of the mark's three bytes as have arrived. If a chunk ends after EF BB,
        // both are kept and m_atInputStart stays true, so the test is repeated once the next chunk
        // is joined on.
        const std::size_t available = std::min<std::size_t>(3, m_inputSize - m_inputPosition);
        if (std::memcmp(m_input + m_inputPosition, kByteOrderMark, available) == 0) {
            if (available < 3) {
                m_pendingToken.assign(reinterpret_cast<const char*>(m_input + m_inputPosition), available);
                m_inputPosition = m_inputSize;
                return false;
            }
            m_inputPosition += 3;
            m_column = 0;
            m_atInputStart = false;
            return true;
        }
    }
    // From here on the same three bytes are ordinary input and no longer skipped.
    m_atInputStart = false;
    const Token token = LexInput();
    if (token.type == VttToken::Unfinished) {
        // Between cues and after a text line the bytes are read again as a
        // line, which carries across chunks by itself. A lone CR is kept
        // either way: whether an LF follows decides where the line ends.
        const bool loneCarriageReturn = token.length == 1 && token.text[0] == '\r';
        if ((m_state == State::BetweenCues || m_state == State::EndOfText) && !loneCarriageReturn) {
            return OnInputToken(token);
        }
        m_pendingToken.assign(token.text);
        m_inputPosition = m_inputSize;
        return false;
    }
    return OnInputToken(token);
}

// Handles the states that wait for a token straight from the input. A plain file runs Start,
// HeaderLine, AfterHeaderLine, BlankLine, BetweenCues, then per cue FirstLine, with an identifier
// also AfterIdentifier and TimesLine, then the times states, AfterTimes, TextLine, AfterTextLine,
// EndOfText and back to BetweenCues.
bool WebVttParser::OnInputToken(const Token& token) {
    const bool lineEnd = token.type == VttToken::LineEnd;
    switch (m_state) {
        case State::Start:
            if (token.type == VttToken::Signature) {
                m_state = State::HeaderLine;
                m_mode = Mode::RawLine;
                return true;
            }
            // When this is let go the state stays, so the search for the signature continues with
            // the following token.
            if (!Report(VTT_MALFORMED_TAG)) return false;
            SkipInput(token);
            return true;
        case State::BlankLine:
            if (lineEnd) {
                m_state = State::BetweenCues;
                return true;
            }
            if (!Report(VTT_EXPECTED_EOL)) return false;
            // Gives up one byte instead of the whole token, so the next attempt starts inside it.
            m_inputPosition = token.start + 1;
            return true;
        case State::BetweenCues:
            if (lineEnd) return true;
            // The token merely showed that a line begins here. It is read again as a raw line, and
            // its column starts over because LexLineBuffer may count the same bytes once more.
            m_inputPosition = token.start;
            m_column = 0;
            m_truncatedBytes = 0;
            m_state = State::FirstLine;
            m_mode = Mode::RawLine;
            return true;
        case State::EndOfText:
            // A second line end in a row is the blank line that closes the cue; anything else is
            // rewound and read as another text line. "A", "B" and a blank line thus give the text
            // "A\nB\n".
            if (lineEnd) {
                FinishCue();
                m_state = State::BetweenCues;
                return true;
            }
            m_inputPosition = token.start;
            m_state = State::TextLine;
            m_mode = Mode::RawLine;
            return true;
        default:
            break;
    }
    // The remaining input states each wait for the line end that closes a
    // line read whole before.
    if (!lineEnd) {
        if (!Report(VTT_EXPECTED_EOL)) return false;
        SkipInput(token);
        return true;
    }
    switch (m_state) {
        case State::AfterHeaderLine: m_state = State::BlankLine; break;
        case State::AfterIdentifier:
            m_state = State::TimesLine;
            m_mode = Mode::RawLine;
            break;
        case State::AfterTimes:
            m_state = State::TextLine;
            m_mode = Mode::RawLine;
            break;
        case State::AfterTextLine: m_state = State::EndOfText; break;
        default: break;
    }
    return true;
}

// Gathers bytes up to the next CR or LF and leaves the break itself in the input for the state
// that follows. Without a break in this chunk the mode stays RawLine, and the next chunk continues
// the same line.
bool WebVttParser::StepRawLine() {
    const std::uint8_t* begin = m_input + m_inputPosition;
    const std::uint8_t* end = std::find_if(begin, m_input + m_inputSize, IsLineBreak);
    const std::size_t partLength = static_cast<std::size_t>(end - begin);
    const bool complete = end != m_input + m_inputSize;

    // What follows the signature on its line is skipped without being stored, so no length limit
    // applies to it.
    if (m_state == State::HeaderLine) {
        m_inputPosition += partLength;
        if (!complete) return false;
        m_state = State::AfterHeaderLine;
        m_mode = Mode::InputTokens;
        return true;
    }
    if (m_state != State::TextLine && !EnsureCue()) return false;
    const std::size_t before = m_lineBuffer.size();
    if (!AppendToLine(begin, partLength, m_state == State::FirstLine)) return false;
    m_inputPosition += partLength;
    if (m_state == State::TextLine) {
        // Look at the whole current line, so a separator cut by a chunk
        // boundary is found as well.
        const std::size_t from = std::max(m_textLineStart, before >= 2 ? before - 2 : 0);
        // Going back two bytes is enough to join a cut separator: with "ab--" held and ">"
        // arriving, before is 4 and the search from 2 finds it. m_textLineStart keeps the search
        // out of earlier lines.
        if (m_lineBuffer.find("-->", from) != std::string::npos && !OnSeparatorInText()) return false;
    }
    if (!complete) return false;
    // The state is tested anew because OnSeparatorInText may have turned this text line into a
    // times line.
    if (m_state == State::TextLine) return OnTextLineComplete();
    return OnFirstOrTimesLine();
}

// A cue already open is kept, so the times line after an identifier fills the same cue. The record
// of used settings starts afresh with each new cue.
bool WebVttParser::EnsureCue() {
    if (m_cue) return true;
    m_cue = std::make_unique<WebVttCue>();
    m_seenSettings = 0;
    return true;
}

bool WebVttParser::AppendToLine(const std::uint8_t* data, std::size_t size, bool limitAsIdentifier) {
    const std::size_t limit = limitAsIdentifier ? kMaxIdentifierLine : kMaxLine;
    // The inner min keeps the result at 0 when the buffer is already past the limit, as after
    // OnTextLineComplete adds a line feed to a full one; a plain subtraction would wrap around.
    const std::size_t room = limit - std::min(limit, m_lineBuffer.size());
    const std::size_t kept = std::min(room, size);
    m_lineBuffer.append(reinterpret_cast<const char*>(data), kept);
    if (kept == size) return true;
    // An overlong first line is cut quietly and reported once it is complete: with 65,530 bytes
    // held and 10 arriving, 5 are kept and 5 counted. The limit also holds for a times line
    // without an identifier, as the kind of line is not known until its end.
    if (limitAsIdentifier) {
        m_truncatedBytes += size - kept;
        return true;
    }
    // If this is let go, the line goes on without the bytes that found no room.
    return Report(VTT_ALLOCATION_FAILED);
}

bool WebVttParser::IsTimesLine() const {
    // The search stops at a zero byte, as a C string search would.
    const std::string_view line(m_lineBuffer.c_str());
    return line.find("-->") != std::string_view::npos;
}

// Decides what a complete line is. One with "-->" holds the times, whether or not an identifier
// came before; without it, a first line is the identifier and a second one is an error.
bool WebVttParser::OnFirstOrTimesLine() {
    if (m_state == State::FirstLine && m_truncatedBytes > 0) {
        m_truncatedBytes = 0;
        if (!Report(VTT_ID_TRUNCATED)) return false;
    }
    // A blank line straight after the identifier. Its line end is still in the input and is passed
    // over in BetweenCues.
    if (m_state == State::TimesLine && m_lineBuffer.empty()) {
        if (!Report(VTT_CUE_INCOMPLETE)) return false;
        m_state = State::BetweenCues;
        m_mode = Mode::InputTokens;
        return true;
    }
    if (IsTimesLine()) {
        // m_lineBuffer is kept, since the token steps now read from it; the line break stays in
        // the input until AfterTimes.
        m_linePosition = 0;
        m_state = State::StartTime;
        m_mode = Mode::LineTokens;
        return true;
    }
    if (m_state == State::FirstLine) {
        m_cue->id = DecodeUtf8(m_lineBuffer);
        m_lineBuffer.clear();
        m_state = State::AfterIdentifier;
        m_mode = Mode::InputTokens;
        return true;
    }
    m_lineBuffer.clear();
    if (!Report(VTT_CUE_INCOMPLETE)) return false;
    m_state = State::BetweenCues;
    m_mode = Mode::InputTokens;
    return true;
}

// Takes one token from the gathered times line. The line may properly end after the end time or
// after blanks that follow it, which is why SettingName counts as an end too.
bool WebVttParser::StepLineToken() {
    const bool usedUp = m_linePosition >= m_lineBuffer.size();
    if (usedUp && (m_state == State::AfterEndTime || m_state == State::SettingName)) return EndTimesLine();
    if (usedUp && m_finishing) return false;
    // If the line is used up in another state, the lexer gets zero bytes, and OnTimesToken reports
    // what is missing there.
    const Token token = LexLineBuffer();
    if (!OnTimesToken(token)) return false;
    // A token without bytes would be met again at the same place forever, so one byte is given up.
    if (token.length == 0 && m_linePosition < m_lineBuffer.size() && m_mode == Mode::LineTokens) ++m_linePosition;
    // The line ended early and the error was let go: nothing more to read.
    if (usedUp && m_mode == Mode::LineTokens) return EndTimesLine();
    return true;
}

// Empties the buffer because the cue's text gathers in it next. The line break has not been
// consumed yet; AfterTimes waits for it.
bool WebVttParser::EndTimesLine() {
    m_lineBuffer.clear();
    m_linePosition = 0;
    m_textLineStart = 0;
    m_state = State::AfterTimes;
    m_mode = Mode::InputTokens;
    return true;
}

// Moves through start time, separator, end time and settings. Where a case simply returns Report,
// an error that is let go keeps the state: the bad token is dropped and the next one is tried in
// its place.
bool WebVttParser::OnTimesToken(const Token& token) {
    const VttToken type = token.type;
    switch (m_state) {
        case State::StartTime:
            if (type != VttToken::Timestamp) return Report(VTT_EXPECTED_TIMESTAMP);
            if (!ParseVttTimestamp(token.text, &m_cue->startTime) && !Report(VTT_MALFORMED_TIMESTAMP)) return false;
            m_state = State::AfterStartTime;
            return true;
        case State::AfterStartTime:
            if (type == VttToken::Whitespace) {
                m_state = State::Separator;
                return true;
            }
            if (!Report(VTT_EXPECTED_WHITESPACE)) return false;
            // A separator directly after the start time still counts once the missing blank was
            // let go.
            if (type == VttToken::Separator) m_state = State::AfterSeparator;
            return true;
        case State::Separator:
            if (type == VttToken::Separator) {
                m_state = State::AfterSeparator;
                return true;
            }
            if (!Report(VTT_MISSING_CUETIME_SEPARATOR)) return false;
            // Recovery: a timestamp where the separator should be is taken as the end time, under
            // the stricter comparison of TakeEndTime.
            return type == VttToken::Timestamp ? TakeEndTime(token, true) : true;
        case State::AfterSeparator:
            if (type == VttToken::Whitespace) {
                m_state = State::EndTime;
                return true;
            }
            if (!Report(VTT_EXPECTED_WHITESPACE)) return false;
            return type == VttToken::Timestamp ? TakeEndTime(token, true) : true;
        case State::EndTime:
            if (type != VttToken::Timestamp) return Report(VTT_EXPECTED_TIMESTAMP);
            return TakeEndTime(token, false);
        // Settings loop from here: a blank leads to SettingName, a name to its value state, and an
        // accepted value back here, so two settings need a blank between them.
        case State::AfterEndTime:
            if (type == VttToken::Whitespace) {
                m_state = State::SettingName;
                return true;
            }
            return Report(VTT_EXPECTED_WHITESPACE);
        case State::SettingName:
            switch (type) {
                case VttToken::VerticalName: return OnSettingName(kVertical, State::VerticalValue, VTT_VERTICAL_ALREADY_SET);
                case VttToken::PositionName: return OnSettingName(kPosition, State::PositionValue, VTT_POS_ALREADY_SET);
                case VttToken::LineName: return OnSettingName(kLine, State::LineValue, VTT_LINE_ALREADY_SET);
                case VttToken::SizeName: return OnSettingName(kSize, State::SizeValue, VTT_SIZE_ALREADY_SET);
                case VttToken::AlignName: return OnSettingName(kAlign, State::AlignValue, VTT_ALIGN_ALREADY_SET);
                default: return Report(VTT_INVALID_CUESETTING);
            }
        case State::VerticalValue:
            // A bad value that is let go leaves the parser waiting for a value, so the next token
            // is tried as one.
            if (type != VttToken::LeftToRight && type != VttToken::RightToLeft) return Report(VTT_VERTICAL_BAD_VALUE);
            m_cue->vertical = type == VttToken::LeftToRight ? 1 : 2;
            m_state = State::AfterEndTime;
            return true;
        case State::PositionValue:
            if (type != VttToken::Percentage) return Report(VTT_POS_BAD_VALUE);
            m_cue->position = ParseVttInteger(token.text);
            m_state = State::AfterEndTime;
            return true;
        case State::LineValue:
            return OnLineValue(token);
        case State::SizeValue:
            if (type != VttToken::Percentage) return Report(VTT_SIZE_BAD_VALUE);
            m_cue->size = ParseVttInteger(token.text);
            m_state = State::AfterEndTime;
            return true;
        case State::AlignValue:
            if (type != VttToken::Start && type != VttToken::Middle && type != VttToken::End) return Report(VTT_ALIGN_BAD_VALUE);
            m_cue->align = type == VttToken::Start ? 0 : type == VttToken::Middle ? 1 : 2;
            m_state = State::AfterEndTime;
            return true;
        default:
            return true;
    }
}

bool WebVttParser::OnLineValue(const Token& token) {
    if (token.type == VttToken::Integer) {
        m_cue->line = ParseVttInteger(token.text);
        m_cue->linePercent = 0;
    } else if (token.type == VttToken::Percentage) {
        // A minus sign counts when a nonzero digit follows: "-5%" is refused, "-0%" passes. Line
        // numbers without a percent sign may be negative.
        const bool negative = token.text[0] == '-' && token.text.find_first_of("123456789") != std::string_view::npos;
        if (negative) {
            // Once let go, the cue keeps the line it had and parsing moves on to the next setting,
            // unlike the wrong token type below, which keeps waiting for a value.
            if (!Report(VTT_LINE_BAD_VALUE)) return false;
        } else {
            m_cue->line = ParseVttInteger(token.text);
            m_cue->linePercent = 1;
        }
    } else {
        return Report(VTT_LINE_BAD_VALUE);
    }
    m_state = State::AfterEndTime;
    return true;
}

bool WebVttParser::OnSettingName(Setting setting, State valueState, VTT_ERROR alreadyUsed) {
    // A repeated setting is reported; when that is let go the new value
    // replaces the old one.
    if ((m_seenSettings & setting) != 0 && !Report(alreadyUsed)) return false;
    // The bit is set when the name is read, before its value, so a setting whose value was bad
    // still counts as used.
    m_seenSettings |= setting;
    m_state = valueState;
    return true;
}

// equalIsError is passed as true when the end time was found by recovery. With start and end both
// 5.0, the regular path accepts the cue and the recovery path reports it.
bool WebVttParser::TakeEndTime(const Token& token, bool equalIsError) {
    if (!ParseVttTimestamp(token.text, &m_cue->endTime) && !Report(VTT_MALFORMED_TIMESTAMP)) return false;
    const bool backwards = equalIsError ? m_cue->startTime >= m_cue->endTime : m_cue->startTime > m_cue->endTime;
    // If this is let go, the rest of the line is still read, but DeliverCue drops a cue that
    // starts after its end.
    if (backwards && !Report(VTT_INVALID_ENDTIME)) return false;
    m_state = State::AfterEndTime;
    return true;
}

// Text lines are joined with a line feed whatever break the file uses.
bool WebVttParser::OnTextLineComplete() {
    m_lineBuffer.push_back('\n');
    // An empty first text line is the blank line that ends a cue without
    // text: the line end that closed it is read again as the cue's end.
    m_state = m_lineBuffer.size() == 1 ? State::EndOfText : State::AfterTextLine;
    m_mode = Mode::InputTokens;
    // Marks where the next text line will begin, so that OnSeparatorInText can split it off: after
    // "A\n" this is 2.
    m_textLineStart = m_lineBuffer.size();
    return true;
}

bool WebVttParser::OnSeparatorInText() {
    if (!Report(VTT_SEPARATOR_IN_TEXT)) return false;
    // Let go: the text before this line ends the old cue and this line
    // becomes the times line of a new one.
    std::string line = m_lineBuffer.substr(m_textLineStart);
    // FinishCue empties m_lineBuffer and resets m_textLineStart, so the line is copied out before
    // it and put back after. With "A\n" before the line, the old cue gets "A\n"; if the separator
    // is in the first text line, the old cue gets no text.
    m_lineBuffer.resize(m_textLineStart);
    FinishCue();
    EnsureCue();
    m_lineBuffer = std::move(line);
    m_state = State::TimesLine;
    return true;
}

// The text stays unset when nothing was gathered. The buffer and the line mark are reset for the
// next cue.
void WebVttParser::FinishCue() {
    if (!m_lineBuffer.empty()) m_cue->text = DecodeUtf8(m_lineBuffer);
    m_lineBuffer.clear();
    m_textLineStart = 0;
    DeliverCue();
}

void WebVttParser::DeliverCue() {
    // Moved out first, so no cue counts as open afterwards, whether this one is delivered or
    // dropped.
    std::unique_ptr<WebVttCue> cue = std::move(m_cue);
    // A cue whose times are equal is delivered; one that runs backwards is dropped here without a
    // further report.
    if (!cue || cue->startTime > cue->endTime) return;
    // The callback takes ownership; without one the cue is freed on return.
    if (m_onCue != nullptr) m_onCue(m_userData, std::move(cue));
}
