// Name and path tests of the cache clean-up. "Ignoring case" lowers the ASCII
// letters A to Z only, as the C library's tolower does in the default locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

bool EndsWithNoCase(std::string_view text, std::string_view suffix);
bool EqualsNoCase(std::string_view a, std::string_view b);
// A camera recording's AVI name: exactly three "_", ends with ".avi" (ignoring
// case), and only digits and "_" from the first "_" up to the ".avi".
bool IsCacheAviName(std::string_view name);
// True when `path` without its last extension equals (ignoring case) a deleted
// path without its last extension.
bool MatchesDeletedFile(std::string_view path, const std::vector<std::string>& deleted);

// The path with its last extension removed ("/a/x.kvz" -> "/a/x"); a dot in a
// folder name or at the start of the name is not an extension.
std::string_view RemoveExtension(std::string_view path);

// The recording a cache file belongs to, by its name alone, lowered: the
// name up to its first dot, less a partner suffix ("x.kvz", "x.idx",
// "x.xml.part", "x_head.mkv" and "x-post.kvz" are all "x"). It may join two
// recordings into one group, which only keeps more files when one is in use.
std::string RecordingGroupOf(std::string_view name);
