/*
 * Settles when a recording starts and produces the start and end texts and the bounds of the time
 * display's clock. ResolveStartTime comes first and picks the source: the start option, else the
 * header, else zero. Its result, with the same video mode, goes to ComputeDateTexts. Times are
 * carried as file times and pass through the system-time conversions to be checked and split into
 * fields. KVZ headers are read as UTC and shown in the computer's zone; other modes' headers and
 * the start option are shown without a zone shift.
 */
#include "RecordingStartTime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "win32/Strings.h"
#include "win32/Time.h"

namespace playerui {
namespace {

// File time of 1970-01-01, the start of the system's own clock.
constexpr REFERENCE_TIME kUnixEpochFileTime = 116444736000000000LL;
// File times count units of 100 nanoseconds.
constexpr REFERENCE_TIME kUnitsPerSecondHere = 10000000;
// Shorter texts cannot hold a date and a time.
constexpr size_t kMinDateTimeLength = 14;
// The last separator of a 14-digit header text goes before this place.
constexpr size_t kMinHeaderDigits = 12;
// Length of "hh:mm:ss", the tail of a formatted date and time.
constexpr size_t kTimeOfDayLength = 8;

// Fields as read, not yet checked; ToFileTime refuses impossible ones. ParseHeaderDateTime fills
// them by position, so the order of the members matters.
struct DateFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The integer at the start of text[pos, pos + count), as the C library
// reads it; a field past the end of the text is 0.
template <typename Char> int FieldAt(const std::basic_string<Char>& text, size_t pos, size_t count) {
    // Also keeps the unsigned subtraction below from wrapping round.
    if (pos >= text.size())
        return 0;
    // Zero-filled, with at most seven characters copied, so atoi finds a terminator.
    char buffer[8] = {};
    const size_t n = std::min({count, text.size() - pos, sizeof buffer - 1});
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<long>(text[pos + i]);
        // A character outside ASCII must not be cut down to a byte, which could make a digit of
        // it: U+0131 would turn into "1". The question mark ends the number instead.
        buffer[i] = (c >= 0 && c < 0x80) ? static_cast<char>(c) : '?';
    }
    return std::atoi(buffer);
}

bool ToFileTime(const DateFields& f, REFERENCE_TIME* out) {
    // A value that a WORD cannot hold, such as -1, becomes 0xFFFF, which is no valid month, day or
    // time of day.
    const auto word = [](int v) { return static_cast<WORD>(v < 0 || v > 0xFFFF ? 0xFFFF : v); };
    SYSTEMTIME st{};
    st.wYear = word(f.year);
    st.wMonth = word(f.month);
    st.wDay = word(f.day);
    st.wHour = word(f.hour);
    st.wMinute = word(f.minute);
    st.wSecond = word(f.second);
    FILETIME ft{};
    // The conversion is also the check on the fields, such as a month of 0 or 13. On failure *out
    // is left as it was.
    if (!SystemTimeToFileTime(&st, &ft))
        return false;
    *out = static_cast<REFERENCE_TIME>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return true;
}

std::wstring FormatFields(int year, int month, int day, int hour, int minute, int second) {
    wchar_t text[40];
    std::swprintf(text, 40, L"%i-%02i-%02i %02i:%02i:%02i", year, month, day, hour, minute, second);
    return text;
}

// The header's date forms; "#" stands for any one character (a run of
// question marks would read as trigraphs in the source).
std::wstring Pattern(const wchar_t* form) {
    std::wstring p(form);
    for (wchar_t& c : p)
        if (c == L'#')
            c = L'?';
    return p;
}

// Cuts "1601-01-01 00:01:30" down to "00:01:30"; a text of eight characters or fewer is returned
// whole.
std::wstring TimeOfDay(const std::wstring& text) {
    return text.size() > kTimeOfDayLength ? text.substr(text.size() - kTimeOfDayLength) : text;
}

}  // namespace

// Reads fixed columns and does not look at the separators, so "2024-05-06T07:08:09" reads like the
// form with a blank. Seconds missing from the end count as 0. *fileTime is written only on
// success.
bool ParseDateTime(const std::string& text, REFERENCE_TIME* fileTime) {
    if (text.size() < kMinDateTimeLength)
        return false;
    DateFields f;
    f.year = FieldAt(text, 0, 4);
    f.month = FieldAt(text, 5, 2);
    f.day = FieldAt(text, 8, 2);
    f.hour = FieldAt(text, 11, 2);
    f.minute = FieldAt(text, 14, 2);
    f.second = FieldAt(text, 17, 2);
    REFERENCE_TIME t = 0;
    if (!ToFileTime(f, &t))
        return false;
    *fileTime = t;
    return true;
}

bool WildcardMatch(const std::wstring& pattern, const std::wstring& text) {
    size_t p = 0, t = 0;
    size_t starPattern = std::wstring::npos, starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            // Remembers the place after the star and lets the star take nothing at first.
            starPattern = ++p;
            starText = t;
        } else if (starPattern != std::wstring::npos) {
            // A mismatch after a star goes back to it and lets it take one more character. With
            // "*b" and "abb" the star ends up taking "ab". Only the latest star needs remembering.
            p = starPattern;
            t = ++starText;
        } else {
            return false;
        }
    }
    // Stars left over at the end match the empty rest, so "ab*" accepts "ab".
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}

std::wstring FormatDateTime(REFERENCE_TIME fileTime) {
    FILETIME ft{};
    // Times before the first file time are shown as that first moment, the same text as for a time
    // that cannot be converted.
    const auto u = static_cast<ULONGLONG>(fileTime < 0 ? 0 : fileTime);
    ft.dwLowDateTime = static_cast<DWORD>(u & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(u >> 32);
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&ft, &st))
        return FormatFields(1601, 1, 1, 0, 0, 0);
    return FormatFields(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

REFERENCE_TIME LocalFileTime(REFERENCE_TIME utc) {
    const REFERENCE_TIME sinceEpoch = utc - kUnixEpochFileTime;
    // Rounds down, where plain division would round towards zero: half a second before 1970 is
    // -5000000 units, which divides to 0 and is corrected to -1.
    const time_t seconds =
        static_cast<time_t>(sinceEpoch / kUnitsPerSecondHere - (sinceEpoch % kUnitsPerSecondHere < 0 ? 1 : 0));
    struct tm local {};
    if (!localtime_r(&seconds, &local))
        return utc;
    // The offset is the one in force at that moment, daylight saving included, and is negative
    // west of UTC. The result can therefore fall below zero for the earliest file times.
    return utc + static_cast<REFERENCE_TIME>(local.tm_gmtoff) * kUnitsPerSecondHere;
}

// The forms fix only the length and the separators, not that the rest are digits. Fourteen letters
// match the last form, read as zeros and are then refused by ToFileTime.
std::optional<REFERENCE_TIME> ParseHeaderDateTime(const std::wstring& text) {
    DateFields f;
    if (WildcardMatch(Pattern(L"####-##-## ##:##:##"), text)) {
        f = {FieldAt(text, 0, 4), FieldAt(text, 5, 2),   FieldAt(text, 8, 2),
             FieldAt(text, 11, 2), FieldAt(text, 14, 2), FieldAt(text, 17, 2)};
    } else if (WildcardMatch(Pattern(L"####-##-## ##:##"), text)) {
        f = {FieldAt(text, 0, 4), FieldAt(text, 5, 2), FieldAt(text, 8, 2), FieldAt(text, 11, 2), FieldAt(text, 14, 2), 0};
    } else if (WildcardMatch(Pattern(L"##/##/#### ##:##"), text)) {
        // Month first: "05/06/2024 07:08" is 6 May.
        f = {FieldAt(text, 6, 4), FieldAt(text, 0, 2), FieldAt(text, 3, 2), FieldAt(text, 11, 2), FieldAt(text, 14, 2), 0};
    } else if (WildcardMatch(Pattern(L"##############"), text)) {
        f = {FieldAt(text, 0, 4),  FieldAt(text, 4, 2),  FieldAt(text, 6, 2),
             FieldAt(text, 8, 2), FieldAt(text, 10, 2), FieldAt(text, 12, 2)};
    } else {
        return std::nullopt;
    }
    REFERENCE_TIME utc = 0;
    if (!ToFileTime(f, &utc))
        return std::nullopt;
    return utc;
}

// Takes the text as UTC: with the computer two hours ahead, "20240506230000" becomes "2024-05-07
// 01:00:00".
std::optional<std::wstring> FormatLocalDateTime(const std::wstring& text) {
    const std::optional<REFERENCE_TIME> utc = ParseHeaderDateTime(text);
    if (!utc)
        return std::nullopt;
    return FormatDateTime(LocalFileTime(*utc));
}

// "20240506070809" becomes "2024-05-06 07:08:09". Twelve digits leave a trailing colon, which
// ParseDateTime reads as 0 seconds. With fewer, the last append would start past the end of the
// text and throw.
std::optional<std::string> InsertDateSeparators(const std::string& digits) {
    if (digits.size() < kMinHeaderDigits)
        return std::nullopt;
    // Year, month and day joined by "-", a blank, then the time joined by ":".
    std::string out;
    out.reserve(digits.size() + 5);
    out.append(digits, 0, 4);
    out.push_back('-');
    out.append(digits, 4, 2);
    out.push_back('-');
    out.append(digits, 6, 2);
    out.push_back(' ');
    out.append(digits, 8, 2);
    out.push_back(':');
    out.append(digits, 10, 2);
    out.push_back(':');
    out.append(digits, 12, std::string::npos);
    return out;
}

RecordingStartTime ResolveStartTime(const RecordingStartTime& previous, const std::string& startOption,
                                    const std::string& headerStart, VIDEO_MODE mode) {
    // Starts from the previous result, so texts not replaced here carry over; the flags and the
    // UTC start are cleared because they tell which of the values count.
    RecordingStartTime r = previous;
    r.fromCommandLine = false;
    r.shownInLocalZone = false;
    r.utcStart = 0;
    if (!startOption.empty()) {
        r.startText = startOption;
        // An option that cannot be read leaves the flag false, and the header is tried next.
        r.fromCommandLine = ParseDateTime(startOption, &r.startTime);
    }
    if (r.fromCommandLine) {
        r.fromMetadata = false;
        return r;
    }
    r.fromMetadata = false;
    if (!headerStart.empty()) {
        r.headerStart = headerStart;
        if (mode != KVZ_VIDEO_MODE && mode != KVZ_HD_VIDEO_MODE) {
            // The time is taken as written, with no zone applied.
            if (std::optional<std::string> separated = InsertDateSeparators(headerStart)) {
                r.startTextOther = *separated;
                r.fromMetadata = ParseDateTime(*separated, &r.startTime);
            }
        } else if (const std::optional<REFERENCE_TIME> utc = ParseHeaderDateTime(Utf8ToWide(headerStart))) {
            // A zone behind UTC can take the first day of file times before it.
            if (const REFERENCE_TIME local = LocalFileTime(*utc); local >= 0) {
                // Both forms are kept: the local one as the start time, the UTC one for a clock
                // that is converted to the zone when shown.
                r.startTime = local;
                r.utcStart = *utc;
                r.shownInLocalZone = r.fromMetadata = true;
            }
        }
    }
    // Without a start of its own the recording's clock starts at zero, not
    // at the start of whichever recording was open before.
    if (!r.fromMetadata)
        r.startTime = 0;
    return r;
}

DateTexts ComputeDateTexts(const RecordingStartTime& start, VIDEO_MODE mode, REFERENCE_TIME roundedDuration,
                           const std::string& endOption, const std::string& headerStop) {
    DateTexts texts;
    const bool noStart = !start.fromCommandLine && !start.fromMetadata;
    if (start.fromCommandLine)
        texts.start = Utf8ToWide(start.startText);
    else if (noStart)
        texts.start = L"00:00:00";
    else if (mode != KVZ_VIDEO_MODE && mode != KVZ_HD_VIDEO_MODE)
        texts.start = Utf8ToWide(start.startTextOther);
    else
        texts.start = FormatLocalDateTime(Utf8ToWide(start.headerStart)).value_or(std::wstring());

    texts.clockInLocalZone = start.fromMetadata && start.shownInLocalZone;
    // Zero without a start, UTC when the display applies the zone itself, and otherwise the start
    // as it stands.
    texts.clockStart = noStart ? 0 : texts.clockInLocalZone ? start.utcStart : start.startTime;
    texts.clockEnd = texts.clockStart;
    if (roundedDuration > 0) {
        texts.clockEnd = texts.clockStart + roundedDuration;
        // The zone is applied to the end itself rather than to the start, so a daylight saving
        // change during the recording shows in the end text.
        texts.end = FormatDateTime(texts.clockInLocalZone ? LocalFileTime(texts.clockEnd) : texts.clockEnd);
    } else if (start.fromCommandLine && !endOption.empty()) {
        texts.end = Utf8ToWide(endOption);
    } else if (start.fromMetadata && !headerStop.empty()) {
        // A stop text that cannot be read gives an empty end text, not an absent one.
        texts.end = FormatLocalDateTime(Utf8ToWide(headerStop)).value_or(std::wstring());
    }
    // Without a start the clock counts from file time zero, whose date means nothing here. A
    // duration of 90 seconds formats as "1601-01-01 00:01:30" and is shown as "00:01:30".
    if (noStart && texts.end)
        texts.end = TimeOfDay(*texts.end);
    return texts;
}

}  // namespace playerui
