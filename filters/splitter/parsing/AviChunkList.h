// Timing of RurOv AVI chunks from the chunk list the indexer supplies (one
// entry per non-empty chunk its idx1 or OpenDML indexes list, with its
// stream, its index within the stream and its media time): a chunk's time, its duration, the counting of
// chunk indexes after a seek, and the frame-rate segments the video's frame
// durations make. Pure code over the list; the filter owns the list.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "IKVZIndexer.h"

namespace kvzparse {

// What a stream's own header and chunk table say, for times the chunk list
// does not hold.
struct AviStreamTiming {
    std::uint32_t dwScale = 0;
    std::uint32_t dwRate = 0;
    std::uint16_t wFormatTag = 0;  // audio only
    std::uint64_t chunkCount = 0;  // entries in the stream's chunk table
    std::uint64_t totalSize = 0;   // their bytes together
};

// Media time (100 ns) of chunk `n` of a stream (VIDEO_STREAM1 or
// AUDIO_STREAM1): the list's entry for it at or after position n, else
// worked out from the stream's rate; 0 when a divisor is 0.
std::int64_t GetChunkTime(const std::vector<AVI_CHUNK_INFO>& chunks, STREAM_TYPE stream, std::uint32_t n,
                          const AviStreamTiming& timing);

// Duration of the chunk of `stream` at `mediaTime`: up to the stream's next
// later entry, or up to the recording's duration for its last. Nothing when
// the list holds no entry of that stream at that time.
std::optional<std::int64_t> GetChunkDuration(const std::vector<AVI_CHUNK_INFO>& chunks, STREAM_TYPE stream,
                                             std::int64_t mediaTime, std::int64_t duration);

// Counts chunk indexes within their streams as chunks are read in file order.
// After a seek the counters restart from the chunk list's start entry.
class CAviChunkCounter {
public:
    // `startEntry` indexes `chunks`; an index past the list leaves the
    // counters as they are.
    void Restart(const std::vector<AVI_CHUNK_INFO>& chunks, std::size_t startEntry, bool hasAudio);

    // The index of the next chunk read of the stream id (1 "dc", 3 "wb").
    std::uint32_t Next(int streamId);

private:
    std::uint32_t m_nVideoChunk = 0;
    std::uint32_t m_nAudioChunk = 0;
    bool m_bRestarted = false;
};

// Follows Video 1's frame durations and answers a new frame-rate segment
// (index and start, 100 ns) when the duration moves to another rate. The
// durations are classified in 90 kHz ticks, the unit the rate table is in.
class CAviFrameDurationTracker {
public:
    struct Segment {
        std::int32_t nRateIndex;
        std::int64_t rtStart;
    };

    std::optional<Segment> Track(std::int64_t time);
    void Reset() { m_rtPrevFrameTime = -1; }

private:
    std::int64_t m_rtPrevFrameTime = -1;
    std::int64_t m_rtLastFrameDuration = 0;
};

}  // namespace kvzparse
