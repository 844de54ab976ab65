// Small text helpers shared by the parsers and their reports.
#pragma once

#include "win32/Types.h"

#include <cstddef>
#include <string>

bool EqualsNoCase(const std::string& a, const std::string& b);
bool EndsWithNoCase(const std::string& text, const std::string& suffix);
bool StartsWithNoCase(const std::string& text, const std::string& prefix);

// True when one floating-point number read from the text (leading white
// space skipped) uses all of it; the empty text counts as numeric.
bool IsNumeric(const std::string& text);

// A name a recording gives itself (a codec id, a sample entry's type) as a
// message or a log line may show it: its printable characters other than
// the space, at most kShownNameLength of them; `unnamed` when none is left.
// The file is not to be trusted: line breaks and control characters in a
// name would start lines of their own in the log and the failure message.
constexpr std::size_t kShownNameLength = 32;
std::string ShownName(const std::string& fromFile, const char* unnamed);

// "HH:MM:SS.mmm" of a time in 100-ns units.
std::string FormatDuration(LONGLONG time);

// Divides both by their greatest common divisor; leaves both unchanged when
// either is 0.
void ReduceFraction(DWORD& numerator, DWORD& denominator);
