// What the indexer keeps of an interview-room set: its files in set order,
// where each lies in the joined content, and their start times. The set
// builders fill it; the set's frame-list queries read it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MultiFileReader.h"
#include "records/MkvFileInfo.h"

struct InterviewRoomFileInfo {
    std::string mediaPath;
    ULONGLONG size = 0;
    ULONGLONG baseOffset = 0;  // of the file's first byte in the joined content
    LONGLONG startTime = -1;   // 100 ns, relative to the set's first file
    LONGLONG firstEntry[4] = {-1, 0, 0, 0};
    LONGLONG entryCount[4] = {0, 0, 0, 0};
    LONGLONG lastEntry[4] = {-1, 0, 0, 0};
    bool indexValid = false;
    MkvFileInfo mkvInfo;     // Matroska sets: the source filter's record of the file
    double timeShift = 0.0;  // Matroska sets: seconds from the file's own clock to the set's
};

struct InterviewRoomSet {
    // A set was loaded: from then on the content is a joined content.
    bool active = false;
    std::vector<MultiFileEntry> files;  // index file name and its size, in set order
    std::vector<LONGLONG> startTimes;
    std::map<std::string, std::shared_ptr<InterviewRoomFileInfo>> filesInfo;  // by index file name
};
