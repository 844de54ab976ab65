// Text forms of GUIDs.
#include <gtest/gtest.h>

#include "com/Guid.h"
#include "com/TaskMem.h"

namespace {

// Converts one GUID to text and back, through the wide COM-style calls and the narrow bpcom
// helpers, and checks which spellings each parser refuses. The mixed digits, including a zero byte
// in the last group, would expose lost leading zeros or swapped bytes.
BP_DEFINE_GUID(kCacheUtil, 0x7D531112, 0x9F5B, 0x4266, 0xB7, 0x17, 0x8C, 0x00, 0x5D, 0x98, 0xAB, 0x9D);

TEST(Guid, TextFormsRoundTrip) {
    // Braces, hyphens and 32 digits make 38 characters, and the null makes 39. The returned count
    // includes the null.
    wchar_t buffer[39];
    EXPECT_EQ(StringFromGUID2(kCacheUtil, buffer, 38), 0) << "no room for the null";
    ASSERT_EQ(StringFromGUID2(kCacheUtil, buffer, 39), 39);
    EXPECT_STREQ(buffer, L"{7D531112-9F5B-4266-B717-8C005D98AB9D}");

    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(kCacheUtil, &text), S_OK);
    EXPECT_STREQ(text, buffer);
    // StringFromCLSID allocates the text, and the caller frees it with the task allocator.
    CoTaskMemFree(text);

    EXPECT_EQ(bpcom::GuidToString(kCacheUtil), "{7D531112-9F5B-4266-B717-8C005D98AB9D}");
    EXPECT_EQ(bpcom::GuidToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, ParsingAcceptsOnlyTheBracedForm) {
    struct Case {
        const wchar_t* text;
        HRESULT hr;
    } cases[] = {
        {L"{7D531112-9F5B-4266-B717-8C005D98AB9D}", S_OK},
        {L"{7d531112-9f5b-4266-b717-8c005d98ab9d}", S_OK},
        {L"7D531112-9F5B-4266-B717-8C005D98AB9D", CO_E_CLASSSTRING},
        {L"{7D531112-9F5B-4266-B717-8C005D98AB9D", CO_E_CLASSSTRING},
        {L"{7D531112-9F5B-4266-B717-8C005D98AB9D}x", CO_E_CLASSSTRING},
        {L"{7D531112-9F5B-4266-B717-8C005D98AB9G}", CO_E_CLASSSTRING},
        {L"{7D531112+9F5B-4266-B717-8C005D98AB9D}", CO_E_CLASSSTRING},
        {L"{ 7D53112-9F5B-4266-B717-8C005D98AB9D}", CO_E_CLASSSTRING},
        {L"", CO_E_CLASSSTRING},
    };
    for (const Case& c : cases) {
        // Reset for each case, so that an earlier success cannot pass for this one's result.
        CLSID parsed{};
        EXPECT_EQ(CLSIDFromString(c.text, &parsed), c.hr) << "input " << testing::PrintToString(std::wstring(c.text));
        if (c.hr == S_OK) {
            EXPECT_EQ(parsed, kCacheUtil);
        }
    }
    EXPECT_EQ(CLSIDFromString(nullptr, nullptr), E_INVALIDARG);

    GUID g{};
    // Unlike CLSIDFromString, this helper also takes the form without braces, but a doubled
    // closing brace is still refused.
    EXPECT_TRUE(bpcom::GuidFromString(std::string("7D531112-9F5B-4266-B717-8C005D98AB9D"), &g));
    EXPECT_EQ(g, kCacheUtil);
    EXPECT_FALSE(bpcom::GuidFromString(std::string("{7D531112-9F5B-4266-B717-8C005D98AB9D}}"), &g));
}

}  // namespace
