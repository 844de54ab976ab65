// One frame-list builder per container format: the frames before and after a
// displayed frame, from which the splitter steps one frame back or forward.
// The indexer object checks the arguments, holds its index lock and picks the
// builder; a builder only reads the index it is given and the recording's
// bytes, so it is tested and fuzzed on its own.
#pragma once

#include <vector>

#include "IKVZIndexer.h"

// The displayed frame: the camera and its time (90 kHz for KVZ and Matroska,
// 100 ns for MP4).
struct FrameListQuery {
    LONG videoIdx = 0;  // 0 or 1
    LONGLONG mediaTime = 0;
};

class IFrameListBuilder {
public:
    virtual ~IFrameListBuilder() = default;
    // From the key frame before the displayed one up to it, that one excluded.
    virtual HRESULT PreviousFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) = 0;
    // From the frame after the displayed one up to the next key frame.
    virtual HRESULT NextFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) = 0;
};
