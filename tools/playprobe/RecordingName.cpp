#include "RecordingName.h"

#include <cctype>

#include "util/RecordingNameParts.h"
#include "win32/Strings.h"

namespace playprobe {
namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size() ||
            std::tolower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(prefix[i]))
            return false;
    }
    return true;
}

}  // namespace

RecordingName ParseRecordingName(const std::string& argument) {
    RecordingName name;
    const std::wstring wide = Utf8ToWide(argument);
    // A download link's own query is no part of the path; a name without the
    // player's parameter part gets the one the player gives a local file.
    const std::string path = WideToUtf8(RecordingPath(wide));
    name.local = !(StartsWithNoCase(path, "http://") || StartsWithNoCase(path, "https://") ||
                   StartsWithNoCase(path, "ftp://") || path.rfind("\\\\", 0) == 0);
    name.openString = SplitRecordingName(wide).hasParameters ? argument : argument + "?clear_cache=0;play_local=0;";
    const size_t separator = path.find_last_of(name.local ? "/" : "/\\");
    const size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) {
        name.extension = path.substr(dot);
        for (char& c : name.extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

}  // namespace playprobe
