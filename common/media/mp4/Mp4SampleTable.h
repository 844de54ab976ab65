// The sample tables of one track (stts, ctts, stss, stsc, stsz/stz2, stco/co64)
// and the per-sample lookups made on them. Lookups walk cursors over the
// runs of the tables, so asking for samples 1, 2, 3, ... in turn costs O(1)
// each and a whole hour-long track is walked in linear time; a jump back
// restarts the walk from the nearest point that is still known.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace mp4 {

struct Mp4TimeToSampleEntry {
    std::uint32_t count = 0;
    std::uint32_t delta = 0;
};

// A run of samples with one composition offset: presentation time less
// decode time, signed (version 1 of the box, and version 0 as writers use it).
struct Mp4CompositionOffsetEntry {
    std::uint32_t count = 0;
    std::int32_t offset = 0;
};

struct Mp4SampleToChunkEntry {
    std::uint32_t firstChunk = 0;  // 1-based
    std::uint32_t samplesPerChunk = 0;
};

// Upper bound on the samples of one track that the reader accepts: a day of
// 60 fps video or of 48 kHz AAC stays well below it, and it keeps a forged
// sample count from making the callers build tables of billions of entries.
constexpr std::uint32_t kMaxSamplesPerTrack = 1u << 23;

class CMp4SampleTable {
public:
    void SetTimeToSample(std::vector<Mp4TimeToSampleEntry> entries) { m_timeToSample = std::move(entries); }
    void SetCompositionOffsets(std::vector<Mp4CompositionOffsetEntry> entries) {
        m_compositionOffsets = std::move(entries);
    }
    void SetSyncSamples(std::vector<std::uint32_t> samples) { m_syncSamples = std::move(samples); }
    void SetSampleToChunk(std::vector<Mp4SampleToChunkEntry> entries) { m_sampleToChunk = std::move(entries); }
    void SetChunkOffsets(std::vector<std::uint64_t> offsets) { m_chunkOffsets = std::move(offsets); }
    // constantSize != 0: every sample has that size and `sizes` is empty.
    void SetSampleSizes(std::uint32_t constantSize, std::uint32_t count, std::vector<std::uint32_t> sizes);

    // Checks the tables against each other once they are all set, and fixes
    // the number of samples to those that every table describes.
    void Finalize();

    std::uint32_t SampleCount() const { return m_sampleCount; }
    std::uint32_t MaxSampleSize() const { return m_maxSampleSize; }
    std::uint64_t TotalBytes() const { return m_totalBytes; }
    bool HasSyncTable() const { return m_syncSamples.has_value(); }

    // Sample numbers are 1-based; each lookup fails for a number outside
    // 1..SampleCount().
    bool SampleTime(std::uint32_t sample, std::uint64_t* time) const;
    bool SampleDuration(std::uint32_t sample, std::uint32_t* duration) const;
    // Presentation time less decode time; 0 without a ctts box or past its
    // runs.
    bool SampleCompositionOffset(std::uint32_t sample, std::int32_t* offset) const;
    bool SampleOffset(std::uint32_t sample, std::uint64_t* offset) const;
    bool SampleSize(std::uint32_t sample, std::uint32_t* size) const;
    bool SampleSync(std::uint32_t sample, bool* sync) const;

private:
    struct TimeCursor {
        std::size_t entry = 0;
        std::uint64_t firstSample = 1;  // first sample of the entry
        std::uint64_t firstTime = 0;    // its decode time
    };
    struct OffsetCursor {
        std::size_t entry = 0;
        std::uint64_t firstSample = 1;  // first sample of the entry
    };
    struct ChunkCursor {
        std::size_t run = 0;
        std::uint64_t runFirstSample = 1;  // first sample of the run's first chunk
        bool chunkKnown = false;
        std::uint64_t chunk = 0;            // 0-based chunk index
        std::uint64_t chunkFirstSample = 0;
        std::uint64_t sample = 0;           // a sample of the chunk whose offset is known
        std::uint64_t offset = 0;
    };

    std::uint32_t SizeOf(std::uint64_t sample) const;
    void SeekTime(std::uint32_t sample) const;
    std::uint64_t ChunkCoverage();

    std::vector<Mp4TimeToSampleEntry> m_timeToSample;
    std::vector<Mp4CompositionOffsetEntry> m_compositionOffsets;
    std::optional<std::vector<std::uint32_t>> m_syncSamples;  // absent: every sample is a sync sample
    std::vector<Mp4SampleToChunkEntry> m_sampleToChunk;
    std::vector<std::uint64_t> m_chunkOffsets;
    std::uint32_t m_constantSize = 0;
    std::uint32_t m_declaredCount = 0;
    std::vector<std::uint32_t> m_sizes;

    std::uint32_t m_sampleCount = 0;
    std::uint32_t m_maxSampleSize = 0;
    std::uint64_t m_totalBytes = 0;

    mutable TimeCursor m_time;
    mutable OffsetCursor m_offset;
    mutable ChunkCursor m_chunk;
    mutable std::size_t m_syncIndex = 0;
};

}  // namespace mp4
