// Small text helpers shared by the parsers and their reports.
#pragma once

#include "win32/Types.h"

#include <string>

bool EqualsNoCase(const std::string& a, const std::string& b);
bool EndsWithNoCase(const std::string& text, const std::string& suffix);
bool StartsWithNoCase(const std::string& text, const std::string& prefix);

// True when one floating-point number read from the text (leading white
// space skipped) uses all of it; the empty text counts as numeric.
bool IsNumeric(const std::string& text);

// "HH:MM:SS.mmm" of a time in 100-ns units.
std::string FormatDuration(LONGLONG time);

// Divides both by their greatest common divisor; leaves both unchanged when
// either is 0.
void ReduceFraction(DWORD& numerator, DWORD& denominator);
