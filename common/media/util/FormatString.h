// printf-style formatting into a std::string, used by every text the parsers
// and their reports build.
#pragma once

#include <string>

// Formats with C99 vsnprintf semantics and returns the whole result, however
// long. The format is checked against its arguments at compile time, which
// keeps 32-bit values from being printed with 64-bit conversions.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
