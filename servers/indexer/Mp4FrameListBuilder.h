// The frames around a displayed sample of an MP4 recording, from the video
// track's frame list that the source filter handed over: no file is read.
// Kept apart from the COM object so that it is checked on plain frame lists.
#pragma once

#include <memory>
#include <vector>

#include "FrameListBuilder.h"
#include "mp4/Mp4Frame.h"

class CMp4FrameListBuilder final : public IFrameListBuilder {
public:
    using Frames = std::vector<std::shared_ptr<MP4_FRAME>>;

    // `frames` in the order they are shown (the track's list); it must
    // outlive the builder. A list holding a null (a record the source filter
    // left incomplete) answers E_UNEXPECTED. The listed times count from
    // `origin` (100 ns), the start of the recording's media clock; without
    // one, from the first frame.
    explicit CMp4FrameListBuilder(const Frames& frames, LONGLONG origin = -1) : m_frames(frames), m_origin(origin) {}

    // From the key sample before `mediaTime` (or the very first sample) up to
    // the sample shown at `mediaTime`, that one excluded. E_FAIL when the shown
    // sample is that key sample, E_UNEXPECTED when no sample has the time.
    HRESULT PreviousFrames(LONGLONG mediaTime, std::vector<FRAME_INFO>* list) const;
    // From the sample after the one shown at `mediaTime` up to the next key
    // sample after it (or the last sample), that one included.
    HRESULT NextFrames(LONGLONG mediaTime, std::vector<FRAME_INFO>* list) const;

    // MP4 lists camera 1 only: the query's time alone counts, in 100 ns.
    HRESULT PreviousFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) override {
        return PreviousFrames(query.mediaTime, list);
    }
    HRESULT NextFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) override {
        return NextFrames(query.mediaTime, list);
    }

private:
    bool HasHoles() const;
    FRAME_INFO Info(size_t i) const;

    const Frames& m_frames;
    LONGLONG m_origin;
};
