// What goes into a recording, in file order, before any byte is written:
// the configuration boxes that start every file, then the media, metadata
// and trace boxes ordered by time. Damage is added to the plan afterwards
// (Damage.h), and the writer turns it into bytes (RecordingWriter.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "GeneratorOptions.h"
#include "MediaInput.h"
#include "kvz/HeaderXml.h"
#include "kvz/NalFraming.h"

namespace kvzgen {

enum class ItemKind {
    Box,        // a box (with `badMagic`, one whose magic is not "qbox")
    Garbage,    // `payload` written as it is
    Undersize,  // a 24-byte header whose size field is `sizeField` (< 24)
    Oversize,   // a header whose size field is `sizeField` (> 819,200), then `payload` as filler
};

struct WriteItem {
    ItemKind kind = ItemKind::Box;
    uint16_t streamId = 0;
    uint32_t flags = 0;
    int64_t time = 0;  // 90 kHz ticks after the recording's start (not wrapped)
    kvz::Bytes payload;
    uint32_t sizeField = 0;
    bool badMagic = false;
};

struct Inputs {
    VideoTrack video1;
    std::optional<VideoTrack> video2;
    std::optional<AudioTrack> audio1;
    std::optional<AudioTrack> audio2;
};

struct RecordingPlan {
    std::vector<WriteItem> config;
    std::vector<WriteItem> media;
    int64_t endTime = 0;  // end of the last Video 1 frame, 90 kHz after the start
    std::vector<kvz::ChannelProps> channels;
};

// Throws std::runtime_error when a trace point names a missing stream.
RecordingPlan BuildPlan(const GeneratorOptions& options, const Inputs& inputs);

// Header time of an item: the start time plus its time, on the 32-bit clock.
uint32_t ClockTime(uint32_t startPts, int64_t time);

}  // namespace kvzgen
