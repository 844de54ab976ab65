/*
 * Splits raw bytes into WebVTT tokens and turns the text of number and time tokens into values.
 * The first byte of the span picks one reading routine, which works purely on that span and
 * reports the token's type, its length and whether it peeked at the byte after it. When the bytes
 * run out too early the answer is Unfinished, and the same token has to be read again from its
 * first byte with more data behind it. The token reader checks only the rough shape of a
 * timestamp; the field widths and ranges are enforced later, when its text is converted to
 * seconds.
 */
#include "sidefiles/WebVttTokenizer.h"

#include <cstring>

namespace {

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

struct Keyword {
    const char* text;
    VttToken token;
};

// Matching is case-sensitive, and names include their colon, so "line" alone is not a token.
// Word() relies on no entry being the beginning of another; a new keyword that breaks this would
// hide the longer one.
constexpr Keyword kKeywords[] = {
    {"position:", VttToken::PositionName}, {"align:", VttToken::AlignName}, {"size:", VttToken::SizeName},
    {"line:", VttToken::LineName},         {"vertical:", VttToken::VerticalName}, {"rl", VttToken::RightToLeft},
    {"lr", VttToken::LeftToRight},         {"start", VttToken::Start},      {"middle", VttToken::Middle},
    {"end", VttToken::End},
};

// Holds a view of the caller's bytes for the length of one call. Every routine may assume that the
// span is not empty and that Token() has already checked the first byte.
class Lexer {
public:
    Lexer(const std::uint8_t* data, std::size_t size, bool sourceEnds) : d(data), n(size), ends(sourceEnds) {}

    VttLexResult Token() {
        // Guards the read of the first byte below; the result has length 0, so it moves nobody
        // forward.
        if (n == 0) return {VttToken::Bad, 0, false};
        const std::uint8_t c = d[0];
        if (c == 'W') return Signature();
        if (c == '-') return Hyphen();
        if (IsDigit(c)) return Number(0);
        if (c == '\n') return {VttToken::LineEnd, 1, false};
        if (c == '\r') return CarriageReturn();
        if (c == ' ' || c == '\t') return Whitespace();
        if (c == '.') return {VttToken::FullStop, 1, false};
        if (c == 0xEF) return ByteOrderMark();
        return Word();
    }

private:
    // The byte at `at` breaks the token: it is left for the next token.
    VttLexResult Bad(std::size_t at) const { return {VttToken::Bad, at, at < n}; }
    // The length covers the whole span, since all of it belongs to the token that is still open.
    VttLexResult Unfinished() const { return {VttToken::Unfinished, n, false}; }
    // The span ended after `at` bytes of a token that ends at the first
    // byte of another kind: complete when nothing follows the span.
    VttLexResult RunEnds(VttToken token, std::size_t at) const {
        return ends ? VttLexResult{token, at, false} : Unfinished();
    }

    VttLexResult Signature() const {
        static constexpr char kSignature[] = "WEBVTT";
        std::size_t i = 1;
        for (; i < 6; ++i) {
            // Unfinished even when the source ends here, because part of the signature is no token
            // by itself.
            if (i >= n) return Unfinished();
            if (d[i] != static_cast<std::uint8_t>(kSignature[i])) return Bad(i);
        }
        while (i < n && i < kVttMaxTokenLength && d[i] != ' ' && d[i] != '\t' && d[i] != '\r' && d[i] != '\n') ++i;
        // The limit is tested before the end of the span, so a word cut at 255 bytes is complete
        // even if the chunk stops right there.
        if (i >= kVttMaxTokenLength) return {VttToken::Signature, i, false};
        if (i >= n) return RunEnds(VttToken::Signature, i);
        return {VttToken::Signature, i, true};
    }

    VttLexResult Hyphen() const {
        if (n < 2) return Unfinished();
        if (IsDigit(d[1])) return Number(1);
        if (d[1] != '-') return Bad(1);
        if (n < 3) return Unfinished();
        if (d[2] != '>') return Bad(2);
        return {VttToken::Separator, 3, false};
    }

    // `i` is the index of the first digit: 0, or 1 after a minus sign. "50%" gives a Percentage of
    // length 3, while "50 " gives an Integer of length 2 with the space left over.
    VttLexResult Number(std::size_t i) const {
        i = Digits(i);
        if (i >= kVttMaxTokenLength) return {VttToken::Integer, i, false};
        if (i >= n) return RunEnds(VttToken::Integer, i);
        if (d[i] == '%') return {VttToken::Percentage, i + 1, false};
        if (d[i] == ':') return Timestamp(i + 1);
        return {VttToken::Integer, i, true};
    }

    // After the first field and its ":": more digits, an optional second
    // ":" and digits, ".", two digits and an optional third one.
    VttLexResult Timestamp(std::size_t i) const {
        // No digit is required here, so "1:.00" still passes as a Timestamp token and is turned
        // down only by ParseVttTimestamp.
        i = Digits(i);
        if (i >= kVttMaxTokenLength) return {VttToken::Timestamp, i, false};
        if (i >= n) return Unfinished();
        if (d[i] == ':') {
            i = Digits(i + 1);
            if (i >= kVttMaxTokenLength) return {VttToken::Timestamp, i, false};
            if (i >= n) return Unfinished();
        }
        if (d[i] != '.') return Bad(i);
        ++i;
        for (int k = 0; k < 2; ++k, ++i) {
            if (i >= n) return Unfinished();
            if (!IsDigit(d[i])) return Bad(i);
        }
        // Two decimals are enough to end the token, but a third may come in the next chunk, so
        // this is final only when the source ends.
        if (i >= n) return RunEnds(VttToken::Timestamp, i);
        if (IsDigit(d[i])) return {VttToken::Timestamp, i + 1, false};
        return {VttToken::Timestamp, i, true};
    }

    std::size_t Digits(std::size_t i) const {
        while (i < n && i < kVttMaxTokenLength && IsDigit(d[i])) ++i;
        return i;
    }

    VttLexResult CarriageReturn() const {
        // At the end of a chunk a CR has to wait: if it were taken as a line end now, an LF
        // opening the next chunk would count as a second one.
        if (n < 2) return RunEnds(VttToken::LineEnd, 1);
        if (d[1] == '\n') return {VttToken::LineEnd, 2, false};
        return {VttToken::LineEnd, 1, true};
    }

    VttLexResult Whitespace() const {
        // A run longer than the limit comes out as several tokens: 300 blanks give one of 255 and
        // one of 45.
        std::size_t i = 1;
        while (i < n && i < kVttMaxTokenLength && (d[i] == ' ' || d[i] == '\t')) ++i;
        if (i >= kVttMaxTokenLength) return {VttToken::Whitespace, i, false};
        if (i >= n) return RunEnds(VttToken::Whitespace, i);
        return {VttToken::Whitespace, i, true};
    }

    VttLexResult ByteOrderMark() const {
        static constexpr std::uint8_t kMark[] = {0xEF, 0xBB, 0xBF};
        for (std::size_t i = 1; i < 3; ++i) {
            if (i >= n) return Unfinished();
            if (d[i] != kMark[i]) return Bad(i);
        }
        return {VttToken::ByteOrderMark, 3, false};
    }

    // Setting names and values: read while the bytes are the start of a
    // keyword; no keyword starts another, so the first full match ends it.
    VttLexResult Word() const {
        for (std::size_t i = 1;; ++i) {
            bool prefix = false;
            for (const auto& keyword : kKeywords) {
                const std::size_t length = std::strlen(keyword.text);
                // The length test comes first so that memcmp never reads past the end of a shorter
                // keyword.
                if (length < i || std::memcmp(keyword.text, d, i) != 0) continue;
                if (length == i) return {keyword.token, i, false};
                prefix = true;
            }
            // The last byte compared broke the match and is left over: "lix" gives Bad with length
            // 2. If even the first byte fits no keyword the length is 0, and the caller must skip
            // that byte itself to get on.
            if (!prefix) return Bad(i - 1);
            if (i >= n) return Unfinished();
        }
    }

    const std::uint8_t* d;
    std::size_t n;
    bool ends;
};

struct TimestampFields {
    std::string_view fields[3];
    int count = 0;
};

bool AllDigits(std::string_view s) {
    for (char c : s) {
        if (!IsDigit(static_cast<std::uint8_t>(c))) return false;
    }
    return true;
}

// Expects digits only. Summing in a double means a long hours field loses precision instead of
// wrapping around.
double Value(std::string_view digits) {
    double value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

}  // namespace

VttLexResult LexVttToken(const std::uint8_t* data, std::size_t size, bool sourceEnds) {
    return Lexer(data, size, sourceEnds).Token();
}

// Works on the whole text and writes `seconds` only on success. "01:02:03.500" gives 3600 + 120 +
// 3 + 0.5 = 3723.5, and "00:05.250" gives 5.25.
bool ParseVttTimestamp(std::string_view text, double* seconds) {
    if (text.empty() || !IsDigit(static_cast<std::uint8_t>(text[0]))) return false;
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view millis = text.substr(dot + 1);
    if (millis.size() != 3 || !AllDigits(millis)) return false;

    TimestampFields parts;
    std::string_view head = text.substr(0, dot);
    for (;;) {
        const std::size_t colon = head.find(':');
        // Tested before storing, so a fourth field is refused instead of written past the array.
        if (parts.count == 3) return false;
        parts.fields[parts.count++] = head.substr(0, colon);
        if (colon == std::string_view::npos) break;
        head = head.substr(colon + 1);
    }
    if (parts.count < 2) return false;
    for (int i = 0; i < parts.count; ++i) {
        // An empty field passes this test; the size checks on minutes and seconds below catch it.
        if (!AllDigits(parts.fields[i])) return false;
    }
    // A first field of two digits below 60 may be the minutes; anything
    // else is the hours and needs minutes and seconds after it.
    const std::string_view first = parts.fields[0];
    const bool firstMayBeMinutes = first.size() == 2 && Value(first) < 60;
    // "75:10.000" fails here: 75 cannot be minutes, and as hours it lacks a field.
    if (!firstMayBeMinutes && parts.count != 3) return false;
    const bool hasHours = parts.count == 3;
    const std::string_view minutes = parts.fields[hasHours ? 1 : 0];
    const std::string_view secs = parts.fields[hasHours ? 2 : 1];
    if (minutes.size() != 2 || secs.size() != 2) return false;
    const double m = Value(minutes);
    const double s = Value(secs);
    if (m >= 60 || s > 59) return false;
    const double h = hasHours ? Value(first) : 0;
    *seconds = h * 3600 + m * 60 + s + Value(millis) * 0.001;
    return true;
}

// Stops at the first byte that is not a digit, so "-25%" gives -25; text without digits gives 0.
std::int32_t ParseVttInteger(std::string_view text) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    std::uint64_t value = 0;  // wraps like the 64-bit accumulator it stands for
    for (; i < text.size() && IsDigit(static_cast<std::uint8_t>(text[i])); ++i) value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Two's complement negation, done unsigned so that it is defined for every value.
    if (negative) value = ~value + 1;
    // Large numbers are cut, not clamped: 4294967297 becomes 1, so a range check on the result
    // cannot detect the overflow.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}
