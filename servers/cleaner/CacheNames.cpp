/*
 * Works on cache file names as plain text, without touching the disk. RecordingGroupOf cuts at the
 * first dot and RemoveExtension at the last, so a group key and a stem are not interchangeable.
 */
#include "CacheNames.h"

#include <algorithm>

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string RecordingGroupOf(std::string_view name) {
    // "Show_HEAD.avi.idx" becomes "show_head", then "show". A name that is just "_head" stays
    // whole.
    std::string group(name.substr(0, name.find('.')));
    for (char& c : group) c = LowerAscii(c);
    for (std::string_view partner : {"_head", "-post"}) {
        if (group.size() > partner.size() && group.compare(group.size() - partner.size(), partner.size(), partner) == 0) {
            group.resize(group.size() - partner.size());
            break;
        }
    }
    return group;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

bool IsCacheAviName(std::string_view name) {
    if (std::count(name.begin(), name.end(), '_') != 3 || !EndsWithNoCase(name, ".avi")) return false;
    std::string_view tail = name.substr(name.find('_'));
    // The extension was checked above. "ab_12_3_45.avi" leaves "_12_3_45", which passes; the text
    // before the first underscore is free.
    tail.remove_suffix(4);
    return std::all_of(tail.begin(), tail.end(), [](char c) { return (c >= '0' && c <= '9') || c == '_'; });
}

std::string_view RemoveExtension(std::string_view path) {
    size_t slash = path.rfind('/');
    size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // A dot in a folder name or at the start of the file name begins no extension.
    if (dot == std::string_view::npos || dot <= nameStart) return path;
    return path.substr(0, dot);
}

bool MatchesDeletedFile(std::string_view path, const std::vector<std::string>& deleted) {
    // The folder counts too: "/c/show.idx" matches a deleted "/c/Show.avi", but "/d/show.idx" does
    // not.
    std::string_view stem = RemoveExtension(path);
    return std::any_of(deleted.begin(), deleted.end(),
                       [&](const std::string& gone) { return EqualsNoCase(stem, RemoveExtension(gone)); });
}
