/*
 * Checks time formatting, the conversion between calendar dates and file times, and the tick
 * counter. Fixed dates and times give exact expected values; for the current time only the shape
 * of the text is compared.
 */
#include <gtest/gtest.h>

#include <regex>

#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/Time.h"

namespace {

TEST(Time, TimePictureFormats) {
    SYSTEMTIME t{};
    t.wHour = 14;
    t.wMinute = 3;
    t.wSecond = 7;
    char buf[200];
    // Doubled letters pad to two digits and single ones do not; h counts to 12, so 14 becomes 2
    // with PM. Quotes enclose literal text, and two quotes inside it stand for one apostrophe.
    struct Case {
        const char* picture;
        const char* expected;
    } cases[] = {
        {"HH':'mm':'ss", "14:03:07"},
        {"h:m:s tt", "2:3:7 PM"},
        {"'It''s' HH", "It's 14"},
    };
    for (const auto& c : cases) {
        ASSERT_GT(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &t, c.picture, buf, sizeof buf), 0) << c.picture;
        EXPECT_STREQ(buf, c.expected);
    }
    // Eight characters and the zero make 9, so the buffer of 8 below is one short.
    EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &t, "HH':'mm':'ss", nullptr, 0), 9);
    EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &t, "HH':'mm':'ss", buf, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &t, "HH':mm", buf, sizeof buf), 0);  // unclosed quote
}

TEST(Time, CurrentLocalTimeText) {
    char buf[200];
    ASSERT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, nullptr, "HH':'mm':'ss", buf, sizeof buf), 9);
    // The seconds may start with 6 to admit a leap second.
    EXPECT_TRUE(std::regex_match(buf, std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]"))) << buf;
}

TEST(Time, SystemTimeToFileTimeCountsFrom1601AndRejectsInvalidDates) {
    // The third field is the day of the week, ahead of the day of the month; the conversion to
    // file time does not need it.
    SYSTEMTIME epoch{1970, 1, 0, 1, 0, 0, 0, 0};
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&epoch, &ft));
    // The count is in units of 100 ns since 1601, split into two 32-bit halves.
    EXPECT_EQ((ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 116444736000000000ULL);
    SYSTEMTIME leap{2024, 2, 0, 29, 23, 59, 59, 999};
    ASSERT_TRUE(SystemTimeToFileTime(&leap, &ft));
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, 2024);
    EXPECT_EQ(back.wMonth, 2);
    EXPECT_EQ(back.wDay, 29);
    // The input carried 0 here, so the 4 is worked out from the date, with Sunday as 0.
    EXPECT_EQ(back.wDayOfWeek, 4);  // a Thursday
    EXPECT_EQ(back.wMilliseconds, 999);
    // In turn: 29 February outside a leap year, month 13, hour 24, and a year before the count
    // begins.
    for (SYSTEMTIME bad : {SYSTEMTIME{2023, 2, 0, 29, 0, 0, 0, 0}, SYSTEMTIME{2023, 13, 0, 1, 0, 0, 0, 0},
                           SYSTEMTIME{2023, 1, 0, 1, 24, 0, 0, 0}, SYSTEMTIME{1600, 1, 0, 1, 0, 0, 0, 0}})
        EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
}

TEST(Time, TickCountIsMonotonic) {
    const DWORD a = GetTickCount();
    const DWORD b = GetTickCount();
    // The difference is unsigned: a counter that went back would wrap to a huge value and fail.
    EXPECT_LE(b - a, 1000u);
}

}  // namespace
