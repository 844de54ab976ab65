/*
 * Turns a recording's start time from text into a std::tm and back into text. Both parsers first
 * refuse text of the wrong shape, then cut fields at fixed offsets into Time and end in Validate,
 * which runs them through the calendar and sets Valid and Exact. The formatting methods print Time
 * as it stands without looking at Valid, so callers check it first: a default record would read
 * 01/00/1900 00:00:00.
 */
#include "util/RecordingTime.h"

#include "util/FormatString.h"

#include <cstdlib>

namespace {

constexpr std::size_t kFileNameLength = 28;
constexpr std::size_t kDigitsLength = 14;
constexpr std::size_t kExtensionLength = 4;
constexpr std::size_t kNameFieldDigits = 6;  // YYMMDD, then HHMMSS

// Only digits: a sign, a point or a blank, which a number may hold, would
// shift the two-digit fields read at fixed places.
bool AllDigits(const std::string& text) {
    return text.find_first_not_of("0123456789") == std::string::npos;
}

int Field(const std::string& text, std::size_t offset, std::size_t width) {
    return std::atoi(text.substr(offset, width).c_str());
}

}  // namespace

RecordingTime::RecordingTime(bool isFileName, const std::string& text) {
    if (isFileName) {
        ParseFileName(text);
    } else {
        ParseDigits(text);
    }
}

void RecordingTime::ParseFileName(const std::string& text) {
    // The fixed length leaves ten characters before the first "_": 10 + 1 + 6 + 1 + 6 + 4 = 28. A
    // prefix with a "_" of its own fails the shape check below.
    if (text.size() != kFileNameLength) return;
    const std::size_t first = text.find('_');
    // Keeps the length computed next from wrapping below zero when the first "_" lies within the
    // last four characters.
    if (first == std::string::npos || first + 1 > text.size() - kExtensionLength) return;
    const std::string part = text.substr(first + 1, text.size() - kExtensionLength - (first + 1));
    const std::size_t second = part.find('_');
    if (second == std::string::npos) return;
    // Six digits on each side of the "_": any other shape puts other text
    // where the fields are read.
    const std::string date = part.substr(0, second), time = part.substr(second + 1);
    if (date.size() != kNameFieldDigits || time.size() != kNameFieldDigits || !AllDigits(date) || !AllDigits(time))
        return;
    // tm_year counts from 1900 and the two digits mean 2000 to 2099: "19" gives 119. Offset 6
    // holds the "_", so the hour starts at 7.
    Time.tm_year = Field(part, 0, 2) + 100;
    Time.tm_mon = Field(part, 2, 2) - 1;
    Time.tm_mday = Field(part, 4, 2);
    Time.tm_hour = Field(part, 7, 2);
    Time.tm_min = Field(part, 9, 2);
    Time.tm_sec = Field(part, 11, 2);
    Validate();
}

void RecordingTime::ParseDigits(const std::string& text) {
    if (text.size() != kDigitsLength || !AllDigits(text)) return;
    Time.tm_year = Field(text, 0, 4) - 1900;
    Time.tm_mon = Field(text, 4, 2) - 1;
    Time.tm_mday = Field(text, 6, 2);
    Time.tm_hour = Field(text, 8, 2);
    Time.tm_min = Field(text, 10, 2);
    Time.tm_sec = Field(text, 12, 2);
    Validate();
}

bool NormaliseCalendarTime(std::tm& time) {
    time.tm_isdst = 0;
    return timegm(&time) != static_cast<std::time_t>(-1);
}

void RecordingTime::Validate() {
    const std::tm given = Time;
    // Conversion rewrites Time in place: 30 February 2019 becomes 2 March, which leaves Valid true
    // and Exact false.
    if (!NormaliseCalendarTime(Time)) return;
    Valid = true;
    // timegm also fills in the weekday and the day of the year; neither comes from the text.
    Time.tm_wday = 0;
    Time.tm_yday = 0;
    Time.tm_isdst = 0;
    Exact = Time.tm_sec == given.tm_sec && Time.tm_min == given.tm_min && Time.tm_hour == given.tm_hour &&
            Time.tm_mday == given.tm_mday && Time.tm_mon == given.tm_mon && Time.tm_year == given.tm_year;
}

std::string RecordingTime::FormatDisplay() const {
    return FormatString("%02d/%02d/%d %02d:%02d:%02d", Time.tm_mon + 1, Time.tm_mday, Time.tm_year + 1900, Time.tm_hour,
                        Time.tm_min, Time.tm_sec);
}

std::string RecordingTime::FormatDigits() const {
    return FormatString("%d%02d%02d%02d%02d%02d", Time.tm_year + 1900, Time.tm_mon + 1, Time.tm_mday, Time.tm_hour,
                        Time.tm_min, Time.tm_sec);
}

std::string RecordingTime::MakeFileName(const std::string& prefix) const {
    return FormatString("%s_%02d%02d%02d_%02d%02d%02d.mkv", prefix.c_str(), Time.tm_year + 1900 - 2000, Time.tm_mon + 1,
                        Time.tm_mday, Time.tm_hour, Time.tm_min, Time.tm_sec);
}
