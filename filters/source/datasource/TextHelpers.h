// Small text helpers of the source filter: splitting names and parameter
// parts, and case-insensitive comparisons of names, extensions and prefixes.
#pragma once

#include <string>
#include <vector>

// Appends every maximal run of characters without any of `delimiters`;
// empty runs (leading, trailing or repeated delimiters) give no token.
void Tokenize(const std::wstring& text, const std::wstring& delimiters, std::vector<std::wstring>& tokens);

bool IgnoreCaseEquals(const std::wstring& a, const std::wstring& b);
bool IgnoreCaseEndsWith(const std::wstring& s, const std::wstring& suffix);
bool IgnoreCaseStartsWith(const std::wstring& s, const std::wstring& prefix);

// The UTF-8 form of a name, for log lines and narrow file calls.
std::string Narrow(const std::wstring& text);
