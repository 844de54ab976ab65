// The recording named on playprobe's command line, taken as the player takes
// it: a local file, a share name (\\server\share\path) or an http, https or
// ftp URL (which may carry a query of its own, as a download link does),
// each optionally followed by its "?key=value;..." parameters.
#pragma once

#include <string>

namespace playprobe {

struct RecordingName {
    std::string openString;  // what the graph manager is given
    std::string extension;   // of the name's last component, lower case ("" when it has none)
    bool local = true;       // a file on this machine, which must exist
};

// A name without parameters opens as the player opens a local recording:
// "?clear_cache=0;play_local=0;".
RecordingName ParseRecordingName(const std::string& argument);

}  // namespace playprobe
