// The detail line of a failed open for each family of failure codes.
#include <gtest/gtest.h>

#include <string>

#include "OpenFailureText.h"
#include "dshow/VfwErrors.h"
#include "win32/InternetErrors.h"

namespace {

using namespace playerui;

TEST(OpenFailureText, DetailByFamilyOfCode) {
    struct Case {
        HRESULT code;
        const wchar_t* detail;
    } cases[] = {
        {HRESULT_FROM_INTERNET(ERROR_INTERNET_NAME_NOT_RESOLVED),
         L"Network Error: The server name or address could not be resolved."},
        {static_cast<HRESULT>(0x800C7FFFu), L"Unknown Network Error: 0x800c7fff"},
        {static_cast<HRESULT>(0x80070005u), L"Access is denied."},
        {static_cast<HRESULT>(0x80040400u), L"IDispatch error #512"},
        {static_cast<HRESULT>(0x12345678), L"Unknown error 0x12345678"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.detail, OpenFailureDetail(c.code)) << std::hex << c.code;

    // The graph's own codes read with the graph's texts.
    const std::wstring graph = OpenFailureDetail(VFW_E_UNKNOWN_FILE_TYPE);
    EXPECT_EQ(0u, graph.find(L"Media Graph Error: "));
    EXPECT_GT(graph.size(), std::wstring(L"Media Graph Error: ").size());
}

TEST(OpenFailureText, MessageHasTheFirstLineThenTheDetail) {
    EXPECT_EQ(L"Failed to open URL\nUnspecified error.", OpenFailureMessage(E_FAIL));
}

}  // namespace
