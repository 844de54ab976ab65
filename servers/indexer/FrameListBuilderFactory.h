// The one place the indexer picks a frame-list builder: each frame-list
// request names its container and whether it is for a recording or an
// interview-room set, and gets that format's builder over what the indexer
// holds of it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "FrameListBuilder.h"
#include "IndexBuilderFactory.h"
#include "KvzFrameSources.h"
#include "MkvFrameListBuilder.h"
#include "VideoMode.h"

// What the frame-list builders read; all of it must outlive the builder made from it.
struct FrameListParts {
    const IndexStore& store;
    const std::atomic<bool>& abort;
    MkvIndexState& mkv;
    const Mp4IndexState& mp4;
    const InterviewRoomSet& set;
    // Kept from one query to the next (the open files, the Matroska parser,
    // the KVZ read buffer); the queries take turns with them under the index
    // lock.
    CMkvFrameTimesReader& mkvReader;
    KvzFrameListKeep& kvzKeep;
};

struct FrameListRequest {
    LONG videoIdx = 0;     // the camera whose entries are read: 0 or 1
    std::string media;     // a KVZ or Matroska recording's file
    const char* method = "";  // the query's name in the log
};

// Null for a container and scope without frame lists (RurOv: the splitter
// steps over the AVI chunk list itself; MP4 sets), for an MP4 recording
// without a video track, and for a camera other than 0 or 1.
std::unique_ptr<IFrameListBuilder> CreateFrameListBuilder(Container container, IndexScope scope,
                                                          const FrameListParts& parts, const FrameListRequest& request);
