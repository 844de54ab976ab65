/*
 * Checks the conversions between UTF-8 and wide text and the number parsing modelled on the
 * Microsoft runtime. A wchar_t holds a whole code point here, so wide text contains no surrogate
 * pairs. Where a call is refused, the last error is read straight after it, before another call
 * can change it.
 */
#include <gtest/gtest.h>

#include "win32/CrtNumbers.h"
#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/Strings.h"

namespace {

TEST(Strings, RoundTripsEveryPlane) {
    const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA5";  // A, e-acute, euro, movie camera
    const std::wstring wide = Utf8ToWide(utf8);
    // The last character takes four bytes in UTF-8 but a single wchar_t.
    EXPECT_EQ(wide, (std::wstring{L'A', wchar_t(0xE9), wchar_t(0x20AC), wchar_t(0x1F3A5)}));
    EXPECT_EQ(WideToUtf8(wide), utf8);
}

TEST(Strings, InvalidInputBecomesReplacementCharacter) {
    struct Case {
        std::string input;
        std::wstring expected;
    };
    const wchar_t R = wchar_t(0xFFFD);
    // Each rejected byte yields one replacement character, and decoding resumes at the next byte,
    // so valid neighbours survive. The split literals keep the letter after a hex escape from
    // being read as part of that escape.
    const Case cases[] = {
        {"\xC3", {R}},                          // truncated at the end
        {"\xE2\x82", {R, R}},                   // truncated: each byte replaced, nothing read beyond
        {"\xC0\xAF", {R, R}},                   // overlong
        {"\xED\xA0\x80", {R, R, R}},            // UTF-16 surrogate
        {"\xF4\x90\x80\x80", {R, R, R, R}},     // above U+10FFFF
        {"a\xFF" "b", {L'a', R, L'b'}},         // invalid lead byte
        {"\x80" "c", {R, L'c'}},                // stray continuation byte
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.input), c.expected) << c.input.size();
    // A lone surrogate and a value above U+10FFFF have no UTF-8 form; each becomes the three bytes
    // of U+FFFD.
    const std::wstring badWide{L'x', wchar_t(0xD800), wchar_t(0x110000)};
    EXPECT_EQ(WideToUtf8(badWide), "x\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Strings, ConversionCallsSizeAndRefuseShortBuffers) {
    const char* text = "h\xC3\xA9";
    // Length -1 means the text ends at its zero, and size 0 only asks for the space needed: h,
    // e-acute and the zero make 3.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), 3);  // includes the zero
    wchar_t out[3];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, out, 3), 3);
    EXPECT_EQ(std::wstring(out), (std::wstring{L'h', wchar_t(0xE9)}));
    wchar_t small[2] = {L'!', L'!'};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    const wchar_t* wide = L"h\u00e9";
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr), 4);
    char bytes[4];
    // Two characters are counted, giving one byte for h and two for e-acute.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, 2, bytes, 4, nullptr, nullptr), 3);  // no zero when counted
    EXPECT_EQ(std::string(bytes, 3), text);
    char tiny[2];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, tiny, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    // With this flag a bad byte makes the call fail, where it would otherwise be replaced.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xFF", 1, out, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, text, -1, out, 3), 0);  // only UTF-8 and the ANSI page
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Parsing skips leading spaces and stops at the first character that does not fit; text without a
// number gives 0.
TEST(CrtNumbers, ParseLikeTheRuntime) {
    EXPECT_EQ(_wtoi(L"  42abc"), 42);
    EXPECT_EQ(_wtoi(L"-7"), -7);
    EXPECT_EQ(_wtoi(L"x"), 0);
    EXPECT_EQ(_wtoi(L"99999999999"), 2147483647);  // cut, not wrapped
    // The value is 2 to the power 33, which a 32-bit result could not hold.
    EXPECT_EQ(_wcstoi64(L"8589934592", nullptr, 10), 8589934592LL);
    EXPECT_DOUBLE_EQ(_wtof(L"29.97 fps"), 29.97);
}

}  // namespace
