// The recording's start time and its date texts: parsing, the header's
// forms, the zone conversion, and which source wins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "RecordingStartTime.h"
#include "TimeDisplay.h"

namespace {

using namespace playerui;

constexpr REFERENCE_TIME kSec = 10000000;

// Header times are shown in the computer's zone: a fixed zone five hours
// behind UTC without daylight saving makes the conversions exact.
class StartTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ"))
            m_savedTz = tz;
        setenv("TZ", "EST5", 1);
        tzset();
    }
    void TearDown() override {
        if (m_savedTz)
            setenv("TZ", m_savedTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_savedTz;
};

REFERENCE_TIME Parsed(const std::string& text) {
    REFERENCE_TIME t = -1;
    EXPECT_TRUE(ParseDateTime(text, &t)) << text;
    return t;
}

TEST_F(StartTimeTest, ParseDateTimeChecksLengthAndDate) {
    EXPECT_EQ(116444736000000000LL, Parsed("1970-01-01 00:00:00"));
    struct Case {
        const char* text;
        const char* shownAs;  // null: refused
    } cases[] = {
        {"2017-06-13 14:36:06", "2017-06-13 14:36:06"},
        {"2017-06-13 14:36", "2017-06-13 14:36:00"},  // the seconds lie past the end
        {"2017-06-13 14:3", "2017-06-13 14:03:00"},
        {"2017-06-13 14", nullptr},  // 13 characters
        {"", nullptr},
        {"2017-02-30 10:00:00", nullptr},
        {"2017-06-13 24:00:00", nullptr},
        {"2017-13-01 10:00:00", nullptr},
        {"yyyy-mm-dd hh:mm:ss", nullptr},
    };
    for (const Case& c : cases) {
        REFERENCE_TIME t = 42;
        const bool ok = ParseDateTime(c.text, &t);
        EXPECT_EQ(c.shownAs != nullptr, ok) << c.text;
        if (c.shownAs) {
            EXPECT_EQ(std::wstring(c.shownAs, c.shownAs + std::char_traits<char>::length(c.shownAs)),
                      FormatDateTime(t))
                << c.text;
        } else {
            EXPECT_EQ(42, t) << "a refused text leaves the time alone: " << c.text;
        }
    }
}

TEST_F(StartTimeTest, WildcardMatch) {
    struct Case {
        const wchar_t* pattern;
        const wchar_t* text;
        bool match;
    } cases[] = {
        {L"a*c", L"abbbc", true},  {L"a*c", L"abbbd", false}, {L"*", L"", true},
        {L"??", L"a", false},      {L"a*b*c", L"axbyc", true}, {L"abc", L"ABC", false},
        {L"a**", L"a", true},      {L"????", L"abcde", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.match, WildcardMatch(c.pattern, c.text)) << std::wstring(c.pattern) << " / " << c.text;
}

TEST_F(StartTimeTest, HeaderFormsAreShownInTheLocalZone) {
    struct Case {
        const wchar_t* header;
        const wchar_t* local;  // null: no text
    } cases[] = {
        {L"2017-06-13 14:36:06", L"2017-06-13 09:36:06"},
        {L"20170613143606", L"2017-06-13 09:36:06"},
        {L"2017-06-13 14:36", L"2017-06-13 09:36:00"},
        {L"06/13/2017 14:36", L"2017-06-13 09:36:00"},
        {L"2017-01-01 02:00:00", L"2016-12-31 21:00:00"},
        {L"2017-06-13T14:36:06", nullptr},
        {L"2017-13-13 14:36:06", nullptr},
        {L"201706131436", nullptr},
        {L"", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<std::wstring> text = FormatLocalDateTime(c.header);
        ASSERT_EQ(c.local != nullptr, text.has_value()) << c.header;
        if (c.local) {
            EXPECT_EQ(c.local, *text) << c.header;
        }
    }
}

TEST_F(StartTimeTest, HeaderDigitsGetTheirSeparators) {
    EXPECT_EQ("2017-06-13 14:36:06", InsertDateSeparators("20170613143606").value_or("?"));
    EXPECT_EQ("2017-06-13 14:36:", InsertDateSeparators("201706131436").value_or("?"));
    EXPECT_FALSE(InsertDateSeparators("20170613143").has_value());
    EXPECT_FALSE(InsertDateSeparators("").has_value());
}

TEST_F(StartTimeTest, StartComesFromTheOptionThenTheHeader) {
    const RecordingStartTime none;
    // A parsable option wins over the header.
    RecordingStartTime r = ResolveStartTime(none, "2020-01-02 03:04:05", "20170613143606", KVZ_VIDEO_MODE);
    EXPECT_TRUE(r.fromCommandLine);
    EXPECT_FALSE(r.fromMetadata);
    EXPECT_EQ(Parsed("2020-01-02 03:04:05"), r.startTime);

    // Too short to parse: the KVZ header gives the start, read in the local zone.
    r = ResolveStartTime(none, "2020-01-02", "20170613143606", KVZ_VIDEO_MODE);
    EXPECT_FALSE(r.fromCommandLine);
    EXPECT_TRUE(r.fromMetadata);
    EXPECT_EQ("2020-01-02", r.startText);
    EXPECT_EQ(Parsed("2017-06-13 09:36:06"), r.startTime);

    // Other recordings take the header's digits as they stand.
    r = ResolveStartTime(none, "", "20170613143606", RUROV2_VIDEO_MODE);
    EXPECT_TRUE(r.fromMetadata);
    EXPECT_EQ("2017-06-13 14:36:06", r.startTextOther);
    EXPECT_EQ(Parsed("2017-06-13 14:36:06"), r.startTime);

    // A header too short for its separators gives no start, and no fault.
    r = ResolveStartTime(none, "", "2017061", MP4_SD_VIDEO_MODE);
    EXPECT_FALSE(r.fromMetadata);

    // The next recording without a start does not keep the last one's.
    const RecordingStartTime previous = ResolveStartTime(none, "", "20170613143606", KVZ_VIDEO_MODE);
    r = ResolveStartTime(previous, "", "", KVZ_VIDEO_MODE);
    EXPECT_FALSE(r.fromMetadata);
    EXPECT_EQ(0, r.startTime);
}

TEST_F(StartTimeTest, DateTexts) {
    const RecordingStartTime none;
    const RecordingStartTime option = ResolveStartTime(none, "2020-01-02 03:04:05", "", KVZ_VIDEO_MODE);
    const RecordingStartTime kvz = ResolveStartTime(none, "", "20170613143606", KVZ_VIDEO_MODE);
    const RecordingStartTime rurov = ResolveStartTime(none, "", "20170613143606", RUROV3_SD_VIDEO_MODE);
    struct Case {
        const char* name;
        RecordingStartTime start;
        VIDEO_MODE mode;
        REFERENCE_TIME duration;
        const char* endOption;
        const char* headerStop;
        const wchar_t* startText;
        const wchar_t* endText;  // null: left as it was
    } cases[] = {
        {"option", option, KVZ_VIDEO_MODE, 10 * kSec, "", "", L"2020-01-02 03:04:05", L"2020-01-02 03:04:15"},
        {"option, no duration", option, KVZ_VIDEO_MODE, 0, "2020-01-02 04:00:00", "", L"2020-01-02 03:04:05",
         L"2020-01-02 04:00:00"},
        {"kvz header", kvz, KVZ_VIDEO_MODE, 61 * kSec, "", "", L"2017-06-13 09:36:06", L"2017-06-13 09:37:07"},
        {"kvz header, stop", kvz, KVZ_VIDEO_MODE, 0, "", "20170613144000", L"2017-06-13 09:36:06",
         L"2017-06-13 09:40:00"},
        {"rurov header", rurov, RUROV3_SD_VIDEO_MODE, 10 * kSec, "", "", L"2017-06-13 14:36:06",
         L"2017-06-13 14:36:16"},
        {"no start", none, KVZ_VIDEO_MODE, 3661 * kSec, "", "", L"00:00:00", L"01:01:01"},
        {"no start, no duration", none, KVZ_VIDEO_MODE, 0, "x", "y", L"00:00:00", nullptr},
    };
    for (const Case& c : cases) {
        const DateTexts t = ComputeDateTexts(c.start, c.mode, c.duration, c.endOption, c.headerStop);
        EXPECT_EQ(c.startText, t.start) << c.name;
        ASSERT_EQ(c.endText != nullptr, t.end.has_value()) << c.name;
        if (c.endText) {
            EXPECT_EQ(c.endText, *t.end) << c.name;
        }
    }
}

// A KVZ recording that runs across the change of the clocks in spring: its
// start and each later time are UTC shown in the zone at that time, so the
// end and the clock after the change read the hour the clocks showed then.
TEST_F(StartTimeTest, TimesAcrossAChangeOfTheClocksShowTheHourOfTheirOwnMoment) {
    setenv("TZ", "America/New_York", 1);
    tzset();
    // 01:59:58 EST; the clocks go from 02:00 EST to 03:00 EDT two seconds later.
    const RecordingStartTime kvz = ResolveStartTime(RecordingStartTime{}, "", "20260308065958", KVZ_VIDEO_MODE);
    ASSERT_TRUE(kvz.fromMetadata);
    const DateTexts texts = ComputeDateTexts(kvz, KVZ_VIDEO_MODE, 4 * kSec, "", "");
    EXPECT_EQ(L"2026-03-08 01:59:58", texts.start);
    ASSERT_TRUE(texts.end.has_value());
    EXPECT_EQ(L"2026-03-08 03:00:02", *texts.end);
    ASSERT_TRUE(texts.clockInLocalZone);
    struct Case {
        REFERENCE_TIME t;
        const wchar_t* current;
    } cases[] = {{kSec, L"Current Time: 01:59:59"}, {3 * kSec, L"Current Time: 03:00:01"},
                 {9 * kSec, L"Current Time: 03:00:02"}};
    for (const Case& c : cases)
        EXPECT_EQ(c.current,
                  ComputeTimeTexts(c.t, texts.clockStart, texts.clockEnd, 4 * kSec, texts.clockInLocalZone).current)
            << c.t;

    // Other recordings' starts carry no zone: their clock runs on as written.
    const RecordingStartTime rurov = ResolveStartTime(RecordingStartTime{}, "", "20260308015958", RUROV2_VIDEO_MODE);
    const DateTexts other = ComputeDateTexts(rurov, RUROV2_VIDEO_MODE, 4 * kSec, "", "");
    EXPECT_EQ(L"2026-03-08 02:00:02", other.end.value_or(L"?"));
    EXPECT_EQ(L"Current Time: 02:00:01",
              ComputeTimeTexts(3 * kSec, other.clockStart, other.clockEnd, 4 * kSec, other.clockInLocalZone).current);
}

}  // namespace
