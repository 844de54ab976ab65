/*
 * Compares text without regard to case, tests for numbers, and prepares durations, fractions and
 * names for display. The three public comparisons share one byte loop and check sizes before
 * calling it, because the loop has no bounds check of its own.
 */
#include "util/StringHelpers.h"

#include "util/FormatString.h"

#include <cctype>
#include <cmath>
#include <sstream>

namespace {

bool SameNoCase(const char* a, const char* b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        // tolower is undefined for negative values, which a plain char above 0x7F may have.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

}  // namespace

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && SameNoCase(a.data(), b.data(), a.size());
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && SameNoCase(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size());
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && SameNoCase(text.data(), prefix.data(), prefix.size());
}

bool IsNumeric(const std::string& text) {
    std::istringstream stream(text);
    double value = 0;
    stream >> value;
    // The end is reached only if extraction stopped at nothing: "12.5" passes, while "12.5x" and
    // "12.5 " do not.
    return stream.eof();
}

std::string FormatDuration(LONGLONG time) {
    // Rounded to whole milliseconds before it is split, so a time a hair
    // short of a minute reads 00:01:00.000, never 00:00:60.000.
    const LONGLONG milliseconds = std::llround(static_cast<double>(time) / 10000.0);
    // Hours are not wrapped at 24. 36,615,000,000 units are 3,661,500 ms and read 01:01:01.500.
    const int hours = static_cast<int>(milliseconds / 3600000);
    const int minutes = static_cast<int>(milliseconds / 60000 % 60);
    const double seconds = static_cast<double>(milliseconds % 60000) / 1000.0;
    return FormatString("%02d:%02d:%06.3f", hours, minutes, seconds);
}

void ReduceFraction(DWORD& numerator, DWORD& denominator) {
    if (numerator == 0 || denominator == 0) return;
    DWORD a = numerator;
    DWORD b = denominator;
    // Euclid's algorithm: 1920 and 1080 leave 840, 240, 120, then 0, so both are divided by 120 to
    // give 16 and 9.
    while (b != 0) {
        const DWORD r = a % b;
        a = b;
        b = r;
    }
    numerator /= a;
    denominator /= a;
}

std::string ShownName(const std::string& fromFile, const char* unnamed) {
    std::string shown;
    for (const char c : fromFile) {
        // The limit counts characters kept, not characters read.
        if (shown.size() == kShownNameLength) break;
        if (c > 0x20 && c < 0x7F) shown += c;
    }
    return shown.empty() ? std::string(unnamed) : shown;
}
