// The MP4 frame-list builder on hostile frame tables: each 10 bytes of input
// make one sample (its step from the one before, duration and key flag, in any
// order), and the displayed time is one of the samples' or the input's own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Mp4FrameListBuilder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kSample = 10;
    if (size < 8 || size > (1u << 16)) return 0;
    std::int64_t asked = 0;
    std::memcpy(&asked, data, 8);
    CMp4FrameListBuilder::Frames frames;
    std::int64_t time = 0;
    for (std::size_t pos = 8; pos + kSample <= size; pos += kSample) {
        std::int32_t step = 0, duration = 0;
        std::memcpy(&step, data + pos, 4);
        std::memcpy(&duration, data + pos + 4, 4);
        auto f = std::make_shared<MP4_FRAME>();
        time += step;
        f->time = time;
        f->duration = duration;
        f->sampleId = data[pos + 8];
        f->frameType = (data[pos + 9] & 1) ? MP4_KEY_FRAME : MP4_DELTA_FRAME;
        frames.push_back(f);
    }
    if (!frames.empty() && (asked & 1)) asked = frames[static_cast<std::size_t>(asked >> 1) % frames.size()]->time;
    const CMp4FrameListBuilder builder(frames);
    std::vector<FRAME_INFO> list;
    builder.PreviousFrames(asked, &list);
    builder.NextFrames(asked, &list);
    return 0;
}
