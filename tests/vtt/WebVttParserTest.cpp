/*
 * Feeds literal WebVTT texts to the parser and compares the cues, errors and final result that the
 * callbacks and Parse leave in a Collected. Several tests repeat the same text with different
 * chunk sizes, because the outcome must not depend on where the input is cut. Parsing ends at the
 * first error unless a test passes false for stopOnError, so an expected error list normally holds
 * one entry. The test with two parsers drives ParseChunk and Finish itself, and the timestamp
 * rules are checked by direct calls without a parser.
 */
#include "VttTestSupport.h"

#include "sidefiles/WebVttTokenizer.h"

#include <gtest/gtest.h>

namespace {

using vtttest::Parse;
using vtttest::Utf8;

const std::string kHeader = "WEBVTT\n\n";

TEST(WebVttParser, EveryReportedErrorCode) {
    // The two long strings exceed what the parser holds for an identifier and for a cue's text;
    // the first must give VTT_ID_TRUNCATED, the second VTT_ALLOCATION_FAILED.
    const std::string longId(70000, 'a');
    const std::string longText(1100000, 't');
    struct Case {
        int code;
        std::string text;
    };
    // Each text must go wrong in one way first, since parsing stops there. Some differ from valid
    // input by very little: "60:00.000" has no hours field, so 60 counts as minutes and is out of
    // range, while the 61 in "61:00:00.000" would be hours. In "00:00:10.000 x 00:00:11.000 -->"
    // the arrow makes the line a times line although it stands in the wrong place; with no arrow
    // at all the line would be an identifier.
    const Case cases[] = {
        {VTT_ALLOCATION_FAILED, kHeader + "00:00:01.000 --> 00:00:02.000\n" + longText + "\n\n"},
        {VTT_MALFORMED_TAG, "webvtt\n\n"},
        {VTT_EXPECTED_EOL, "WEBVTT\n00:00:10.000 --> 00:00:11.000\n\n"},
        {VTT_EXPECTED_WHITESPACE, kHeader + "00:00:10.000 -->00:00:11.000\n\n"},
        {VTT_EXPECTED_WHITESPACE, kHeader + "00:00:10.000 --> 00:00:11.000position:10%\n\n"},
        {VTT_ID_TRUNCATED, kHeader + longId + "\n00:00:01.000 --> 00:00:02.000\n\n"},
        {VTT_MALFORMED_TIMESTAMP, kHeader + "00:00:10.00 --> 00:00:11.000\n\n"},
        {VTT_MALFORMED_TIMESTAMP, kHeader + "60:00.000 --> 61:00:00.000\n\n"},
        {VTT_EXPECTED_TIMESTAMP, kHeader + "00:00:10.000 --> x\n\n"},
        {VTT_EXPECTED_TIMESTAMP, kHeader + "00:00:10.000 --> 00:00:0\n\n"},
        {VTT_MISSING_CUETIME_SEPARATOR, kHeader + "00:00:10.000 x 00:00:11.000 -->\n\n"},
        {VTT_INVALID_ENDTIME, kHeader + "00:00:11.000 --> 00:00:10.000\n\n"},
        {VTT_INVALID_CUESETTING, kHeader + "00:00:10.000 --> 00:00:11.000 left:1\n\n"},
        {VTT_VERTICAL_ALREADY_SET, kHeader + "00:00:10.000 --> 00:00:11.000 vertical:rl vertical:lr\n\n"},
        {VTT_VERTICAL_BAD_VALUE, kHeader + "00:00:10.000 --> 00:00:11.000 vertical:start\n\n"},
        {VTT_LINE_ALREADY_SET, kHeader + "00:00:10.000 --> 00:00:11.000 line:1 line:2\n\n"},
        {VTT_LINE_BAD_VALUE, kHeader + "00:00:10.000 --> 00:00:11.000 line:-5%\n\n"},
        {VTT_LINE_BAD_VALUE, kHeader + "00:00:10.000 --> 00:00:11.000 line:%\n\n"},
        {VTT_POS_ALREADY_SET, kHeader + "00:00:10.000 --> 00:00:11.000 position:1% position:2%\n\n"},
        {VTT_POS_BAD_VALUE, kHeader + "00:00:10.000 --> 00:00:11.000 position:30\n\n"},
        {VTT_SIZE_ALREADY_SET, kHeader + "00:00:10.000 --> 00:00:11.000 size:1% size:2%\n\n"},
        {VTT_SIZE_BAD_VALUE, kHeader + "00:00:10.000 --> 00:00:11.000 size:50\n\n"},
        {VTT_ALIGN_ALREADY_SET, kHeader + "00:00:10.000 --> 00:00:11.000 align:start align:end\n\n"},
        {VTT_ALIGN_BAD_VALUE, kHeader + "00:00:10.000 --> 00:00:11.000 align:left\n\n"},
        {VTT_SEPARATOR_IN_TEXT, kHeader + "00:00:10.000 --> 00:00:11.000\nfoo --> bar\n\n"},
        {VTT_CUE_INCOMPLETE, kHeader + "cue1\n\n00:00:10.000 --> 00:00:11.000\n\n"},
        {VTT_CUE_INCOMPLETE, kHeader + "NOTE a comment\nspanning two lines\n\n"},
    };
    for (const auto& c : cases) {
        // Chunk 0 passes the text whole, 1 cuts inside all longer tokens, and 7 cuts at shifting
        // places. 4096 splits only the two very long texts, as the others fit in one chunk.
        for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            const auto result = Parse(c.text, chunk);
            // Only the first 80 characters are shown, since one of the texts is over a million
            // characters long.
            SCOPED_TRACE("code " + std::to_string(c.code) + " chunk " + std::to_string(chunk) + ": " + c.text.substr(0, 80));
            ASSERT_EQ(result.errors.size(), 1u);
            EXPECT_EQ(result.errors[0].code, c.code);
            EXPECT_EQ(result.lastResult, WebVttParser::kStopped);
        }
    }
}

TEST(WebVttParser, ErrorPositions) {
    // The signature is case-sensitive: lower case is refused at its very first character.
    EXPECT_EQ(Parse("webvtt\n").errors, (std::vector<vtttest::Error>{{1, 1, VTT_MALFORMED_TAG}}));
    const auto result = Parse(kHeader + "00:00:10.000 --> 00:00:11.000\n\n00:00:11.000 --> 00:00:10.000\n\n");
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].line, 5u);
    EXPECT_EQ(result.cues.size(), 1u);  // delivered before the error: stays delivered
}

TEST(WebVttParser, AcceptedSignatures) {
    // The second entry starts with the UTF-8 byte order mark, which must be skipped; chunks of 1
    // and 2 bytes cut through the mark and the word. "WEBVTTX" shows that no space is needed after
    // the six letters.
    for (const std::string signature : {"WEBVTT", "\xEF\xBB\xBFWEBVTT", "WEBVTTX", "WEBVTT - title", "WEBVTT\tx"}) {
        for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
            const auto result = Parse(signature + "\n\n00:00:01.000 --> 00:00:02.000\nhi\n\n", chunk);
            EXPECT_TRUE(result.errors.empty()) << signature;
            EXPECT_EQ(result.cues.size(), 1u) << signature;
        }
    }
    // A signature without a line end is a complete file with no cues. For the empty text no chunk
    // is fed, so kOk comes from Finish alone.
    const auto onlySignature = Parse("WEBVTT");
    EXPECT_TRUE(onlySignature.errors.empty());
    EXPECT_EQ(onlySignature.lastResult, WebVttParser::kOk);
    EXPECT_EQ(Parse("").lastResult, WebVttParser::kOk);
}

TEST(WebVttParser, ZeroLengthCueWithoutText) {
    // An end equal to the start is valid; only an end before the start gives VTT_INVALID_ENDTIME.
    const auto result = Parse(kHeader + "00:00:10.000 --> 00:00:10.000\n\n00:00:10.500 --> 00:00:10.500\n\n");
    ASSERT_TRUE(result.errors.empty());
    ASSERT_EQ(result.cues.size(), 2u);
    EXPECT_EQ(result.cues[0].startTime, 10.0);
    EXPECT_EQ(result.cues[0].endTime, 10.0);
    // A cue closed by a blank line has the text "\n" even when no text line was written. It
    // differs from a times line cut off by the end of input, whose text is missing.
    EXPECT_EQ(Utf8(result.cues[0].text), "\n");
    EXPECT_FALSE(result.cues[0].id.has_value());
    EXPECT_EQ(result.cues[1].startTime, 10.5);
}

TEST(WebVttParser, CueFieldsAndSettings) {
    // Hours may be left out or have one digit: "00:01.500" is 1.5 seconds and "1:00:00.000" is
    // 3600. The settings come in no fixed order, and the space after the last one must do no harm.
    const auto result = Parse(kHeader +
                              "first cue\n"
                              "00:01.500 --> 1:00:00.000 position:30% line:-2 size:50% align:end vertical:rl \n"
                              "line one\nline two\n\n"
                              "00:00:10.000 00:00:11.000\n"
                              "00:00:12.000 --> 00:00:13.000 line:40%\n"
                              "x\n\n");
    ASSERT_TRUE(result.errors.empty());
    ASSERT_EQ(result.cues.size(), 2u);
    const WebVttCue& cue = result.cues[0];
    EXPECT_EQ(Utf8(cue.id), "first cue");
    EXPECT_EQ(cue.startTime, 1.5);
    EXPECT_EQ(cue.endTime, 3600.0);
    EXPECT_EQ(cue.position, 30);
    // A plain number, which may be negative, leaves linePercent at 0; the second cue's "line:40%"
    // stores 40 and sets linePercent to 1.
    EXPECT_EQ(cue.line, -2);
    EXPECT_EQ(cue.linePercent, 0);
    EXPECT_EQ(cue.size, 50);
    EXPECT_EQ(cue.align, 2);
    EXPECT_EQ(cue.vertical, 2);
    EXPECT_EQ(Utf8(cue.text), "line one\nline two\n");
    // Without "-->" the line is an identifier, not a times line.
    EXPECT_EQ(Utf8(result.cues[1].id), "00:00:10.000 00:00:11.000");
    EXPECT_EQ(result.cues[1].line, 40);
    EXPECT_EQ(result.cues[1].linePercent, 1);
}

TEST(WebVttParser, EndOfInput) {
    // A last cue whose text has no line end is delivered by Finish.
    auto result = Parse(kHeader + "00:00:01.000 --> 00:00:02.000\nlast words");
    ASSERT_EQ(result.cues.size(), 1u);
    // The input ended without a line end, so none is added to the text.
    EXPECT_EQ(Utf8(result.cues[0].text), "last words");
    // A last times line without a line end (a writer that joins its lines
    // with line ends), or ended by a lone CR, is a cue without text: a trace
    // point written last must not be lost. Only a times line read whole
    // makes one.
    for (const std::string& last :
         {std::string("00:00:20.000 --> 00:00:20.000"), std::string("00:00:20.000 --> 00:00:20.000 align:end "),
          std::string("id\n00:00:20.000 --> 00:00:20.000"), std::string("00:00:20.000 --> 00:00:20.000\r")}) {
        for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
            result = Parse(kHeader + "00:00:10.000 --> 00:00:10.000\n\n" + last, chunk);
            SCOPED_TRACE(last + " chunk " + std::to_string(chunk));
            EXPECT_TRUE(result.errors.empty());
            EXPECT_EQ(result.lastResult, WebVttParser::kOk);
            ASSERT_EQ(result.cues.size(), 2u);
            EXPECT_EQ(result.cues[1].startTime, 20.0);
            EXPECT_EQ(result.cues[1].endTime, 20.0);
            // Missing, not "\n": no blank line was read after the times.
            EXPECT_FALSE(result.cues[1].text.has_value());
        }
    }
    // Here the input ends before the second time has begun, so there is no whole times line and no
    // cue may be made up from the first time alone.
    for (const std::string& cut : {std::string("00:00:01.000 -->"), std::string("00:00:01.000 --> ")}) {
        result = Parse(kHeader + cut);
        EXPECT_TRUE(result.cues.empty()) << cut;
    }
    // The order of the times is checked even when the line is completed only by the end of input.
    result = Parse(kHeader + "00:00:02.000 --> 00:00:01.000");
    EXPECT_EQ(result.errors.size(), 1u);
    EXPECT_TRUE(result.cues.empty());
    result = Parse(kHeader + "00:00:01.000 --> 00:00:0");
    EXPECT_EQ(result.errors, (std::vector<vtttest::Error>{{3, 26, VTT_EXPECTED_TIMESTAMP}}));
    EXPECT_TRUE(result.cues.empty());
    // An identifier at the end of the file has no times line.
    result = Parse(kHeader + "cue-id\n");
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].code, VTT_CUE_INCOMPLETE);
}

TEST(WebVttParser, ChunkBoundariesDoNotChangeTheResult) {
    // LF and CR LF files; every chunk size cuts tokens, separators in text
    // and CR LF pairs somewhere.
    std::string lf = kHeader;
    for (int i = 0; i < 12; ++i) {
        // Start and end are equal, and seconds below 10 get a leading zero because the format
        // wants two digits: cue 5 runs from 00:00:05.250 to 00:00:05.250, cue 11 from
        // 00:00:11.250.
        lf += "cue" + std::to_string(i) + "\n00:00:" + (i < 10 ? "0" : "") + std::to_string(i) + ".250 --> 00:00:" +
              (i < 10 ? "0" : "") + std::to_string(i) + ".250 align:start size:10%\n";
        // Cues 0, 3, 6 and 9 have no text, so the cuts also fall around cues that are a times line
        // only.
        if (i % 3 != 0) lf += "text of " + std::to_string(i) + "\nsecond line\n";
        lf += "\n";
    }
    std::string crlf;
    for (char c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    for (const std::string* text : {&lf, &crlf}) {
        // The whole parse is the reference for the pieces of the same text. LF and CR LF results
        // are not compared with each other.
        const auto whole = Parse(*text);
        ASSERT_TRUE(whole.errors.empty());
        ASSERT_EQ(whole.cues.size(), 12u);
        for (std::size_t chunk = 1; chunk <= 64; ++chunk) {
            const auto pieces = Parse(*text, chunk);
            ASSERT_TRUE(pieces.errors.empty()) << "chunk " << chunk;
            ASSERT_EQ(pieces.cues.size(), whole.cues.size()) << "chunk " << chunk;
            for (std::size_t i = 0; i < whole.cues.size(); ++i) {
                EXPECT_EQ(pieces.cues[i].startTime, whole.cues[i].startTime);
                EXPECT_EQ(pieces.cues[i].id, whole.cues[i].id);
                // The optionals themselves are compared, so a missing text does not pass for an
                // empty one.
                EXPECT_EQ(pieces.cues[i].text, whole.cues[i].text) << "chunk " << chunk << " cue " << i;
            }
        }
    }
    // A separator in text found even when the chunk boundary cuts it.
    const std::string separated = kHeader + "00:00:01.000 --> 00:00:02.000\nab --> cd\n\n";
    // The last size equals the length of the text and feeds it in one piece.
    for (std::size_t chunk = 1; chunk <= separated.size(); ++chunk) {
        const auto result = Parse(separated, chunk);
        ASSERT_EQ(result.errors.size(), 1u) << "chunk " << chunk;
        EXPECT_EQ(result.errors[0].code, VTT_SEPARATOR_IN_TEXT);
    }
}

TEST(WebVttParser, RecoveryGoesOnAfterErrorsLetGo) {
    // A caller that lets errors go: the separator line in text starts a
    // new cue, the earlier text stays with the old one.
    const auto result = Parse(kHeader + "00:00:01.000 --> 00:00:02.000\nfirst\n00:00:03.000 --> 00:00:04.000\nsecond\n\n",
                              0, false);
    // The times line inside the text is reported once and then used as the start of the next cue,
    // so nothing of either cue is lost.
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].code, VTT_SEPARATOR_IN_TEXT);
    ASSERT_EQ(result.cues.size(), 2u);
    EXPECT_EQ(Utf8(result.cues[0].text), "first\n");
    EXPECT_EQ(result.cues[1].startTime, 3.0);
    EXPECT_EQ(Utf8(result.cues[1].text), "second\n");
    // Garbage everywhere still ends, and a backwards cue is not delivered.
    const auto garbage = Parse("xx\x01WEBVTT\nzz\n\n00:00:05.000 --> 00:00:04.000 q:1 line:\n\n", 3, false);
    // The number of errors is left open; what matters is that Parse returns and that no cue comes
    // out.
    EXPECT_FALSE(garbage.errors.empty());
    EXPECT_TRUE(garbage.cues.empty());
}

TEST(WebVttParser, TwoParsersKeepTheirOwnCues) {
    // Declared before the parsers because they hold pointers to these as callback context.
    vtttest::Collected a, b;
    WebVttParser first(vtttest::OnCue, vtttest::OnError, &a);
    WebVttParser second(vtttest::OnCue, vtttest::OnError, &b);
    const std::string one = kHeader + "00:00:01.000 --> 00:00:01.000\n\n";
    const std::string two = kHeader + "00:00:02.000 --> 00:00:02.000\n\n00:00:03.000 --> 00:00:03.000\n\n";
    // Ten bytes are the 8-byte header and the first "00" of the start time. The second parser then
    // takes its whole input while the first is stopped inside that token, so state shared between
    // them would mix up the cues.
    first.ParseChunk(reinterpret_cast<const std::uint8_t*>(one.data()), 10);
    second.ParseChunk(reinterpret_cast<const std::uint8_t*>(two.data()), two.size());
    first.ParseChunk(reinterpret_cast<const std::uint8_t*>(one.data()) + 10, one.size() - 10);
    EXPECT_EQ(first.Finish(), WebVttParser::kOk);
    EXPECT_EQ(second.Finish(), WebVttParser::kOk);
    ASSERT_EQ(a.cues.size(), 1u);
    ASSERT_EQ(b.cues.size(), 2u);
    EXPECT_EQ(a.cues[0].startTime, 1.0);
    EXPECT_EQ(b.cues[1].startTime, 3.0);
}

TEST(WebVttTimestamp, Rules) {
    struct Case {
        const char* text;
        bool valid;
        double seconds;
    };
    // Minutes and seconds need two digits and stay below 60, and the fraction needs exactly three
    // digits. The hours may have one digit or three: "123:59:59.999" is 446399.999 seconds.
    // "0:10.000" fails because a lone first field is minutes, not hours.
    const Case cases[] = {
        {"01:02.500", true, 62.5},     {"1:00:00.000", true, 3600},  {"00:00:10.000", true, 10},
        {"123:59:59.999", true, 123 * 3600 + 59 * 60 + 59.999},      {"60:00.000", false, 0},
        {"00:60.000", false, 0},       {"00:00:60.000", false, 0},   {"00:00:10.00", false, 0},
        {"0:10.000", false, 0},        {"00:1:10.000", false, 0},    {"00:00:10.0000", false, 0},
    };
    for (const auto& c : cases) {
        double seconds = -1;
        EXPECT_EQ(ParseVttTimestamp(c.text, &seconds), c.valid) << c.text;
        if (c.valid) {
            // 59.999 has no exact binary form, so a few units in the last place are tolerated.
            EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
        }
    }
}

}  // namespace
