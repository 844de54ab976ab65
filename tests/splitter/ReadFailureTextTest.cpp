// The reason the splitter gives when reading a recording stops, as the user
// reads it after "The recording could not be read past HH:MM:SS: ": what
// failed, at which byte of which file, and why, with the code, never the
// bare system text of a code that names no cause.
#include <gtest/gtest.h>

#include <string>

#include "ReadFailure.h"
#include "util/FailureWords.h"
#include "win32/ErrorText.h"
#include "win32/Errors.h"
#include "win32/Strings.h"

namespace {

using Step = ReadFailure::Step;

TEST(ReadFailureText, SaysWhatFailedWhereAndWhy) {
    const RecordingNames single{{}, L"/evidence/unit 7/rec.kvz"};
    // A set of three files joined back to back: the second starts at byte 1000.
    const RecordingNames set{{{L"/ev/a.kvz", L"/ev/a.idx", 0, 1000},
                              {L"/ev/b.kvz", L"/ev/b.idx", 1000, 500},
                              {L"/ev/c.kvz", L"/ev/c.idx", 1500, 800}},
                             L"/ev/a.kvz;/ev/b.kvz;/ev/c.kvz"};
    const RecordingNames network{{}, L"https://officer:s3cret@10.0.0.9/cams/unit7/rec.kvz?token=abc/def"};
    struct Case {
        const char* label;
        ReadFailure failure;
        const RecordingNames& names;
        const wchar_t* text;
    } cases[] = {
        {"a read without a cause of its own", {Step::Read, E_FAIL, 4096, 69632, 0}, single,
         L"reading /evidence/unit 7/rec.kvz at its byte 4096 failed: a part of the player failed without giving a "
         L"reason (error 0x80004005); the log names the step that failed"},
        {"a read the system has words for", {Step::Read, HRESULT_FROM_WIN32(ERROR_READ_FAULT), 1200, 1400, 0}, set,
         L"reading /ev/b.kvz at its byte 200 failed: the device cannot be read from (error 0x8007001E)"},
        {"a short read names the byte where the bytes stopped", {Step::ShortRead, E_FAIL, 1400, 1600, 150}, set,
         L"/ev/c.kvz at its byte 50 could not be read: only 150 of the 200 bytes asked for came (error 0x80004005); "
         L"check that the file is still there, whole, and on a drive or share that answers"},
        {"a read that brought nothing", {Step::ShortRead, E_FAIL, 65536, 131072, 0}, single,
         L"/evidence/unit 7/rec.kvz at its byte 65536 could not be read: no byte came (error 0x80004005); check that "
         L"the file is still there, whole, and on a drive or share that answers"},
        {"bytes that could not be handed on", {Step::Deliver, E_UNEXPECTED, 2000, 2100, 0}, set,
         L"the bytes read from /ev/c.kvz at its byte 500 could not be handed on to be played: an internal fault of "
         L"the player stopped it (error 0x8000FFFF); the log names the step that failed"},
        {"a piece no read buffer holds names where it starts", {Step::Oversized, HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT),
         1100, 36000000, 35192832}, set,
         L"/ev/b.kvz at its byte 100 could not be read: the piece of the recording that starts there runs on past the "
         L"35192832 bytes the player reads a recording through, so the recording is damaged there and is not played "
         L"past it (error 0x80070570)"},
        // Damage with nothing readable after it: where it begins and which
        // times of the recording it took.
        {"damage running to the end", {Step::DamagedToTheEnd, HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT), 1200, 2300, 0,
         19000000, 40320000}, set,
         L"/ev/b.kvz at its byte 200 is damaged and nothing of the recording after it can be read (1100 bytes to its "
         L"end): the recording from 00:00:01.900 to 00:00:04.032 cannot be played (error 0x80070570)"},
        {"no buffer to read into", {Step::Buffer, E_OUTOFMEMORY, -1, -1, 0}, single,
         L"there was no buffer to read the recording into: not enough memory is available to complete this "
         L"operation (error 0x8007000E)"},
        // The address's credentials and parameters stay out: the file's name is enough.
        {"a network recording", {Step::Read, E_FAIL, 10, 20, 0}, network,
         L"reading rec.kvz at its byte 10 failed: a part of the player failed without giving a reason (error "
         L"0x80004005); the log names the step that failed"},
        {"no name known", {Step::Read, HRESULT_FROM_WIN32(ERROR_READ_FAULT), 10, 20, 0}, RecordingNames{},
         L"reading the recording at its byte 10 failed: the device cannot be read from (error 0x8007001E)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::wstring text = ReadFailureText(c.failure, c.names);
        EXPECT_EQ(c.text, text);
        // "Catastrophic failure." and its like never reach the user.
        const char* system = ErrorTextOf(static_cast<DWORD>(c.failure.code));
        if (failuretext::HasNoSystemReason(c.failure.code) && system != nullptr) {
            EXPECT_EQ(std::wstring::npos, text.find(Utf8ToWide(system))) << WideToUtf8(text);
        }
    }
}

}  // namespace

// What the splitter logs or shows of a recording's name (a cut file, a file
// ending on bytes that hold no box): a network name's credentials, host and
// parameters never reach the log.
TEST(ReadFailureText, ANetworkNameIsNamedByItsFileOnly) {
    const struct {
        const wchar_t* name;
        const wchar_t* shown;
    } cases[] = {
        {L"/evidence/unit 7/rec.kvz", L"/evidence/unit 7/rec.kvz"},
        {L"ftp://officer:secret@host/cams/rec.kvz", L"rec.kvz"},
        {L"https://host/rec.kvz?user=officer;password=secret", L"rec.kvz"},
        {L"smb://officer:secret@server/share/unit7/b.kvz#part", L"b.kvz"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShownRecordingName(c.name), c.shown) << WideToUtf8(c.name);
}
