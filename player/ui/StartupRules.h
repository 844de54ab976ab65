// The application's rules for the recordings named on the command line:
// which files, which video mode, whether they stream, and whether several
// can play as one.
#pragma once

#include <string>
#include <vector>

#include "VideoMode.h"
#include "win32/Types.h"

namespace playerui {

// The "file" value split at ";" with empty pieces dropped; a bare file name
// (no folder, no drive or scheme) is taken from the program's folder, which
// ends with a separator.
std::vector<std::wstring> SplitFileList(const std::wstring& value, const std::wstring& exeFolder);

struct FileClass {
    VIDEO_MODE mode = UNDEF_VIDEO_MODE;
    BOOL streaming = FALSE;
    BOOL clearsDisplaySpeed = FALSE;  // containers without the speed data of KVZ recordings
};
// Classifies a recording by its name, letter case ignored: network schemes
// stream; a share path streams only when its copy is played locally.
FileClass ClassifyRecording(const std::wstring& name, int playLocal);

// Several recordings play as one only when they are KVZ or Matroska.
bool MultiFileAllowed(VIDEO_MODE firstMode);

// Start-up progress as stored: 0-100, a negative value counting as 100
// (the value is taken as unsigned).
int ClampSplashProgress(int percent);

}  // namespace playerui

namespace playerui {

// The open string the graph's source filter takes: the recordings joined by
// ";", then "?" and the options, each ended by ";". The credentials go in
// only when both are given. The options always begin with "user=" or
// "clear_cache=", which is how the source tells them from a download link's
// own query (util/RecordingNameParts.h).
std::wstring BuildOpenString(const std::vector<std::wstring>& files, const std::string& user,
                             const std::string& password, int clearCache, int playLocal);

}  // namespace playerui
