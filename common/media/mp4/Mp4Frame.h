// One sample of an MP4 recording as the parser hands it out: the frame table
// crosses from the source filter to the splitter and the indexer, which read
// each sample from the file by its offset and size.
#pragma once

#include <cstdint>

enum MP4_TRACK_TYPE : std::int32_t {
    MP4_VIDEO_TRACK = 0,
    MP4_AUDIO_TRACK = 1,
};

enum MP4_FRAME_TYPE : std::int32_t {
    MP4_DELTA_FRAME = 0,
    MP4_KEY_FRAME = 1,  // a sync sample of its track
};

struct MP4_FRAME {
    std::int64_t time = 0;      // start, 100-ns units (no earlier than the recording's start)
    std::int64_t duration = 0;  // 100-ns units
    // How long before `time` the frame begins, 100-ns units. The edit list
    // leaves that part out (an encoder's priming, the pictures of a group
    // before a cut): the frame is still decoded, as the frames after it need
    // it, its sound is played from `time` on, which keeps what follows on
    // time, and a picture that ends by the start is not shown.
    std::int64_t lead = 0;
    // 64-bit so that samples of recordings over 4 GiB keep their place.
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t sampleId = 0;  // from 1, within its track
    MP4_TRACK_TYPE track = MP4_VIDEO_TRACK;
    MP4_FRAME_TYPE frameType = MP4_DELTA_FRAME;
};
