// Length rules and ownership of BSTRs.
#include <gtest/gtest.h>

#include "com/Bstr.h"

namespace {

TEST(Bstr, LengthRules) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);

    // Lengths are stored in bytes, and a character takes four here, so chars is bytes / 4 rounded
    // down: 5 bytes give 1 character and 2 bytes give 0.
    struct Case {
        const char* what;
        BSTR value;
        UINT chars;
        UINT bytes;
    } cases[] = {
        {"plain", SysAllocString(L"abc"), 3, 12},
        {"empty", SysAllocString(L""), 0, 0},
        {"embedded null kept", SysAllocStringLen(L"ab\0cd", 5), 5, 20},
        {"null source zeroed", SysAllocStringLen(nullptr, 4), 4, 16},
        {"odd byte length kept", SysAllocStringByteLen("hello", 5), 1, 5},
        {"byte length below one char", SysAllocStringByteLen("xy", 2), 0, 2},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.value, nullptr) << c.what;
        EXPECT_EQ(SysStringLen(c.value), c.chars) << c.what;
        EXPECT_EQ(SysStringByteLen(c.value), c.bytes) << c.what;
        // Index of the first whole character past the data, rounding up: 12 bytes give 3, while 5
        // bytes give 2, the character at bytes 8 to 11.
        EXPECT_EQ(c.value[(c.bytes + 3) / 4], L'\0') << c.what << ": always null-terminated";
    }
    EXPECT_EQ(std::wmemcmp(cases[2].value, L"ab\0cd", 5), 0);
    EXPECT_EQ(std::memcmp(cases[4].value, "hello", 5), 0);
    EXPECT_EQ(reinterpret_cast<const char*>(cases[4].value)[5], '\0');
    for (const Case& c : cases) SysFreeString(c.value);

    // At four bytes each, this many characters need exactly 2^32 bytes, which would wrap to 0 in
    // 32 bits.
    EXPECT_EQ(SysAllocStringLen(L"x", 0x40000000u), nullptr) << "a length beyond the cap is refused, not wrapped";
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, CopiesAreDistinctAndReallocationMayReadItsOwnString) {
    BSTR a = SysAllocString(L"evidence");
    BSTR b = SysAllocStringLen(a, SysStringLen(a));
    EXPECT_NE(a, b);
    EXPECT_STREQ(a, b);
    // The source lies inside the string being replaced, so it must be copied before the old one is
    // freed.
    ASSERT_TRUE(SysReAllocStringLen(&a, a + 2, 4));
    EXPECT_STREQ(a, L"iden");
    ASSERT_TRUE(SysReAllocString(&b, nullptr));
    EXPECT_EQ(b, nullptr);
    SysFreeString(a);

    // Eight UTF-8 bytes become 7 characters. The literal is split because "f" would otherwise be
    // read as part of the hex escape.
    BSTR utf = bpcom::BstrFromUtf8("Pr\xC3\xBC" "fung");
    EXPECT_EQ(SysStringLen(utf), 7u);
    EXPECT_EQ(bpcom::Utf8FromBstr(utf), "Pr\xC3\xBC" "fung");
    SysFreeString(utf);
}

}  // namespace
