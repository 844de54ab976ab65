// Token reader of the WebVTT parser: reads one token at the start of a span
// of bytes, without keeping any state, so the parser can resume a token cut
// by a chunk boundary by reading it again once more bytes have arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class VttToken {
    Bad,         // a byte that cannot start or continue a token
    Unfinished,  // the span ended inside the token
    Signature,   // "WEBVTT" and the rest of the word
    Integer,
    Percentage,
    Timestamp,
    Separator,   // "-->"
    LineEnd,     // LF, CR LF or a lone CR
    Whitespace,
    FullStop,
    PositionName,
    AlignName,
    SizeName,
    LineName,
    VerticalName,
    RightToLeft,  // "rl"
    LeftToRight,  // "lr"
    Start,
    Middle,
    End,
    ByteOrderMark,
};

struct VttLexResult {
    VttToken token = VttToken::Bad;
    std::size_t length = 0;  // bytes that belong to the token
    bool tookBack = false;   // one more byte was looked at and left for the next token
};

// Token texts are bounded: a token that reaches this length ends there.
constexpr std::size_t kVttMaxTokenLength = 255;

// `sourceEnds`: no byte follows the span (a complete line); otherwise
// reaching its end inside a token gives Unfinished.
VttLexResult LexVttToken(const std::uint8_t* data, std::size_t size, bool sourceEnds);

// Value in seconds of a timestamp token ([hours:]mm:ss.ttt); false when the
// token breaks the timestamp rules.
bool ParseVttTimestamp(std::string_view text, double* seconds);

// An integer or percentage token's value: 64-bit accumulation, low 32 bits kept.
std::int32_t ParseVttInteger(std::string_view text);
