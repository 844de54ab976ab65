#include "util/RecordingTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// The texts carry no zone; pin the machine's zone so daylight-saving rules
// of the test host cannot shift a time.
class RecordingTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        if (m_hadTz) m_savedTz = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (m_hadTz) {
            setenv("TZ", m_savedTz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // A zone with daylight saving, for what it must not change.
    static void UseZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    bool m_hadTz = false;
    std::string m_savedTz;
};

TEST_F(RecordingTimeTest, FileNameRoundTrips) {
    RecordingTime t(true, "ABCDEFGHIJ_190422_093015.mkv");
    ASSERT_TRUE(t.Valid);
    EXPECT_TRUE(t.Exact);
    EXPECT_EQ(t.FormatDisplay(), "04/22/2019 09:30:15");
    EXPECT_EQ(t.FormatDigits(), "20190422093015");
    EXPECT_EQ(t.MakeFileName("ABCDEFGHIJ"), "ABCDEFGHIJ_190422_093015.mkv");

    RecordingTime digits(false, "20190422093015");
    ASSERT_TRUE(digits.Valid);
    EXPECT_TRUE(digits.Exact);
    EXPECT_EQ(digits.FormatDisplay(), t.FormatDisplay());
}

TEST_F(RecordingTimeTest, ImpossibleDateIsValidButNormalised) {
    RecordingTime t(true, "ABCDEFGHIJ_190231_093015.mkv");
    ASSERT_TRUE(t.Valid);
    EXPECT_FALSE(t.Exact);
    EXPECT_EQ(t.FormatDisplay(), "03/03/2019 09:30:15");
    EXPECT_EQ(t.Time.tm_wday, 0);
    EXPECT_EQ(t.Time.tm_yday, 0);
}

// The texts carry no zone: a time in the hour the machine's zone skips in
// spring is the time the text says, and a stop computed across a change
// of the clocks is the start plus the duration on the calendar.
TEST_F(RecordingTimeTest, NoZoneOrDaylightSavingMovesATime) {
    UseZone("America/New_York");
    RecordingTime name(true, "ABCDEFGHIJ_190310_023015.mkv");
    ASSERT_TRUE(name.Valid);
    EXPECT_TRUE(name.Exact);
    EXPECT_EQ(name.FormatDisplay(), "03/10/2019 02:30:15");
    RecordingTime digits(false, "20190310023015");
    ASSERT_TRUE(digits.Valid);
    EXPECT_EQ(digits.FormatDigits(), "20190310023015");

    RecordingTime start(false, "20190310013000");
    ASSERT_TRUE(start.Valid);
    std::tm stop = start.Time;
    stop.tm_sec += 3600;
    ASSERT_TRUE(NormaliseCalendarTime(stop));
    EXPECT_EQ(stop.tm_hour, 2);
    EXPECT_EQ(stop.tm_min, 30);
}

TEST_F(RecordingTimeTest, WrongShapesAreNotValid) {
    struct Case {
        bool isFileName;
        const char* text;
    };
    const Case cases[] = {
        {true, "ABCDEFGHI_190422_093015.mkv"},     // 27 characters
        {true, "ABCDEFGHIJK_190422_093015.mkv"},   // 29 characters
        {true, "ABCDEFGHIJK1904220930150.mkv"},    // no "_"
        {true, "ABCDEFGHIJ_1904220930150.mkv"},    // one "_" only
        {true, "ABCDEFGHIJ_19O422_093015.mkv"},    // letter in the date
        {true, "ABCDEFGHIJ_190422_0930x5.mkv"},    // letter in the time
        {true, "ABCDEFGHIJKLMNOPQRST_1_2.mkv"},    // right length, fields missing
        // Numbers of another shape than six digits each: the fields at the
        // fixed places would read a time the name does not hold.
        {true, "ABCDEFGHIJ_1904_22093015.mkv"},
        {true, "ABCDEFGHI_190422_0930155.mkv"},
        {true, "ABCDEFGHIJ_+19042_093015.mkv"},
        {true, "ABCDEFGHIJ_ 19042_093015.mkv"},
        {true, "ABCDEFGHIJ_1904.2_093015.mkv"},
        {true, "ABCDEFGHIJ_190422_-93015.mkv"},
        {true, ""},
        {false, "2019042209301"},                  // 13 digits
        {false, "201904220930150"},                // 15 digits
        {false, "2019042209301x"},
        {false, "-0190422093015"},
        {false, "2019.422093015"},
        {false, ""},
    };
    for (const auto& c : cases) {
        RecordingTime t(c.isFileName, c.text);
        EXPECT_FALSE(t.Valid) << c.text;
        EXPECT_FALSE(t.Exact) << c.text;
    }
}

}  // namespace
