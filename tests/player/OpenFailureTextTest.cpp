// The texts a failure is told with: the detail line of a failed open for
// each family of failure codes, and the lines composed from the reason a
// part gave or, without one, from the code alone.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "CommandFailureText.h"
#include "GraphText.h"
#include "OpenFailureText.h"
#include "dshow/VfwErrors.h"
#include "win32/ErrorText.h"
#include "win32/Errors.h"
#include "win32/InternetErrors.h"
#include "win32/Strings.h"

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
        // A system text that names no cause gives way to the number.
        {E_UNEXPECTED, L"Error 0x8000FFFF"},
        {E_FAIL, L"Error 0x80004005"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.detail, OpenFailureDetail(c.code)) << std::hex << c.code;

    // The graph's own codes read with the graph's texts.
    const std::wstring graph = OpenFailureDetail(VFW_E_UNKNOWN_FILE_TYPE);
    EXPECT_EQ(0u, graph.find(L"Media Graph Error: "));
    EXPECT_GT(graph.size(), std::wstring(L"Media Graph Error: ").size());
}

TEST(OpenFailureText, MessageHasTheFirstLineThenTheDetail) {
    EXPECT_EQ(L"Failed to open URL\nError 0x80004005", OpenFailureMessage(E_FAIL));
}

// What the user reads: the open's message box, and a failure while playing
// ("The recording could not be read past HH:MM:SS: REASON"), whose reason
// keeps the code because that line has no detail line above it.
TEST(OpenFailureText, TheFileAndAReasonAreToldWithOrWithoutAReasonOfItsOwn) {
    const std::wstring name = L"/evidence/unit 7/rec.kvz";
    struct Case {
        const char* label;
        HRESULT code;
        const wchar_t* reason;  // the part's own, or none
        const wchar_t* box;
        const wchar_t* playing;  // the reason while playing, from the code alone
    } cases[] = {
        {"a reason of its own", E_UNEXPECTED, L"the file /evidence/unit 7/rec.kvz does not exist",
         L"Failed to open URL\nError 0x8000FFFF\n"
         L"Could not open /evidence/unit 7/rec.kvz: the file /evidence/unit 7/rec.kvz does not exist",
         nullptr},
        {"no reason, unexpected", E_UNEXPECTED, L"",
         L"Failed to open URL\nError 0x8000FFFF\n"
         L"Could not open /evidence/unit 7/rec.kvz: an internal fault of the player stopped it; the log names the "
         L"step that failed",
         L"an internal fault of the player stopped it (error 0x8000FFFF); the log names the step that failed"},
        {"no reason, unspecified", E_FAIL, L"",
         L"Failed to open URL\nError 0x80004005\n"
         L"Could not open /evidence/unit 7/rec.kvz: a part of the player failed without giving a reason; the log "
         L"names the step that failed",
         L"a part of the player failed without giving a reason (error 0x80004005); the log names the step that failed"},
        {"no reason, a code without a text", static_cast<HRESULT>(0x8BAD0001u), L"",
         L"Failed to open URL\nUnknown error 0x8BAD0001\n"
         L"Could not open /evidence/unit 7/rec.kvz: a part of the player failed with a code that has no description; "
         L"the log names the step that failed",
         L"a part of the player failed with a code that has no description (error 0x8BAD0001); the log names the step "
         L"that failed"},
        {"no reason, a system text that is one", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), L"",
         L"Failed to open URL\nAccess is denied.\nCould not open /evidence/unit 7/rec.kvz: access is denied",
         L"access is denied (error 0x80070005)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.box, OpenFailureMessage(c.code, OpenFailureReasonLine(c.code, name, c.reason)));
        if (c.playing != nullptr) {
            EXPECT_EQ(c.playing, playergraph::FailureReason(c.code));
        }
    }
    // Parameters and credentials of the name stay out of the message.
    EXPECT_EQ(L"Could not open http://***@10.0.0.9/rec.kvz: access is denied",
              OpenFailureReasonLine(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
                                    L"http://officer:pw@10.0.0.9/rec.kvz?clear_cache=1", L""));
}

// No code whose system text names no cause reaches the user as that text,
// and each keeps its number for support.
TEST(OpenFailureText, NoBareSystemTextReachesTheUser) {
    for (const HRESULT code : {E_UNEXPECTED, E_FAIL, E_NOTIMPL, E_NOINTERFACE, E_POINTER, E_ABORT, E_INVALIDARG,
                               E_HANDLE, E_PENDING, REGDB_E_CLASSNOTREG}) {
        SCOPED_TRACE(std::to_string(static_cast<unsigned>(code)));
        const char* system = ErrorTextOf(static_cast<DWORD>(code));
        const std::wstring box = OpenFailureMessage(code, OpenFailureReasonLine(code, L"/r/rec.kvz", L""));
        const std::wstring playing = playergraph::FailureReason(code);
        wchar_t number[16];
        std::swprintf(number, 16, L"0x%08X", static_cast<unsigned>(code));
        for (const std::wstring& text : {box, playing}) {
            if (system != nullptr) {
                EXPECT_EQ(std::wstring::npos, text.find(Utf8ToWide(system))) << WideToUtf8(text);
            }
            EXPECT_NE(std::wstring::npos, text.find(number)) << WideToUtf8(text);
        }
    }
}

// A command's failure names the recording by its file name alone (no
// folder, no credentials or parameters of a network name) and the camera
// only where one was named.
TEST(CommandFailureText, TheRecordingIsNamedByItsFileAndTheCameraWhenThereAreTwo) {
    const struct {
        const wchar_t* file;
        int camera;
        const wchar_t* subject;
    } cases[] = {
        {L"/evidence/unit 7/rec.kvz", 1, L"rec.kvz, camera 2"},
        {L"/evidence/unit 7/rec.kvz", -1, L"rec.kvz"},
        {L"http://officer:pw@10.0.0.9/cases/rec.mkv?clear_cache=1;password=pw;", 0, L"rec.mkv, camera 1"},
        {L"\\\\server\\share\\rec.avi", -1, L"rec.avi"},
        {L"", 0, L"camera 1"},
        {L"", -1, L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.subject, CommandSubject(c.file, c.camera)) << WideToUtf8(c.file);
    EXPECT_EQ(L"Could not pause (rec.kvz): access is denied (error 0x80070005)",
              CommandFailureLine(L"pause", L"rec.kvz", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)));
    EXPECT_EQ(L"Could not switch the camera: no camera is shown",
              CommandFailureLine(L"switch the camera", L"", S_FALSE, L"no camera is shown"));
    EXPECT_EQ(L"01:02:03", MediaClockText(REFERENCE_TIME(3723) * 10000000 + 9999999));
}

}  // namespace
