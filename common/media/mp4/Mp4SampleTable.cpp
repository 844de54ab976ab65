/*
 * Answers per-sample questions (time, duration, offset, size, sync) from a track's box tables
 * without expanding them per sample. The setters fill the tables first; Finalize then trims them
 * to the samples they all describe, and until it has run the sample count is 0, so every lookup
 * fails. Lookups are const but move the mutable cursors, so two threads must not query the same
 * table at once. Unchecked indexing further down relies on the range check at the top of each
 * lookup and on the limits Finalize set.
 */
#include "mp4/Mp4SampleTable.h"

#include <algorithm>

namespace mp4 {

void CMp4SampleTable::SetSampleSizes(std::uint32_t constantSize, std::uint32_t count, std::vector<std::uint32_t> sizes) {
    m_constantSize = constantSize;
    m_declaredCount = count;
    m_sizes = std::move(sizes);
}

// Returns how many samples the chunks hold. Runs {1,3} and {3,2} over 4 chunks give (3-1)*3 +
// (5-3)*2 = 10.
std::uint64_t CMp4SampleTable::ChunkCoverage() {
    // The sample-to-chunk runs must start at chunk 1 and rise; the first run
    // that breaks this, or that starts past the last chunk, ends the table.
    std::uint64_t chunks = m_chunkOffsets.size();
    std::size_t valid = 0;
    while (valid < m_sampleToChunk.size()) {
        std::uint64_t first = m_sampleToChunk[valid].firstChunk;
        if (valid == 0 && first != 1) break;
        if (valid > 0 && first <= m_sampleToChunk[valid - 1].firstChunk) break;
        if (first > chunks) break;
        ++valid;
    }
    // The last run kept now reaches to the last chunk: with 10 chunks and runs starting at 1, 5
    // and 4, the third is dropped and the second covers chunks 5 to 10.
    m_sampleToChunk.resize(valid);
    std::uint64_t total = 0;
    // Stopping at the limit loses nothing, because Finalize clamps the result to the same value.
    for (std::size_t i = 0; i < valid && total < kMaxSamplesPerTrack; ++i) {
        std::uint64_t end = i + 1 < valid ? m_sampleToChunk[i + 1].firstChunk : chunks + 1;
        total += (end - m_sampleToChunk[i].firstChunk) * m_sampleToChunk[i].samplesPerChunk;
    }
    return total;
}

// The smallest coverage wins: 100 sizes, 90 timed samples and chunks for 120 give 90. Composition
// offsets and sync samples don't limit the count. Must run again after any table is replaced.
void CMp4SampleTable::Finalize() {
    std::uint64_t count = m_constantSize != 0 ? m_declaredCount : m_sizes.size();
    std::uint64_t timed = 0;
    for (auto& e : m_timeToSample) {
        timed += e.count;
        if (timed >= count) break;
    }
    count = std::min({count, timed, ChunkCoverage(), std::uint64_t{kMaxSamplesPerTrack}});
    // Ill-ordered runs past the covered samples are cut off so that the
    // cursors never need to look at them.
    m_sampleCount = static_cast<std::uint32_t>(count);
    // Trimming first keeps dropped samples out of the maximum and the byte total below.
    if (m_constantSize == 0) m_sizes.resize(m_sampleCount);
    m_maxSampleSize = 0;
    m_totalBytes = 0;
    if (m_constantSize != 0) {
        m_maxSampleSize = m_sampleCount ? m_constantSize : 0;
        m_totalBytes = std::uint64_t{m_constantSize} * m_sampleCount;
    } else {
        for (auto size : m_sizes) {
            m_maxSampleSize = std::max(m_maxSampleSize, size);
            m_totalBytes += size;
        }
    }
    // The cursors index into the tables, so positions from before this call would be stale.
    m_time = {};
    m_offset = {};
    m_chunk = {};
    m_syncIndex = 0;
}

// Takes a 1-based number and doesn't check it; callers pass only samples up to the finalized
// count.
std::uint32_t CMp4SampleTable::SizeOf(std::uint64_t sample) const {
    return m_constantSize != 0 ? m_constantSize : m_sizes[sample - 1];
}

bool CMp4SampleTable::SampleSize(std::uint32_t sample, std::uint32_t* size) const {
    if (sample == 0 || sample > m_sampleCount) return false;
    *size = SizeOf(sample);
    return true;
}

// Leaves the cursor on the entry holding the sample. Entries with a count of 0 are stepped over,
// since they satisfy the loop condition at once.
void CMp4SampleTable::SeekTime(std::uint32_t sample) const {
    if (sample < m_time.firstSample) m_time = {};
    // Finalize() made sure the entries cover every valid sample.
    while (sample >= m_time.firstSample + m_timeToSample[m_time.entry].count) {
        auto& e = m_timeToSample[m_time.entry];
        m_time.firstTime += std::uint64_t{e.count} * e.delta;
        m_time.firstSample += e.count;
        ++m_time.entry;
    }
}

bool CMp4SampleTable::SampleTime(std::uint32_t sample, std::uint64_t* time) const {
    if (sample == 0 || sample > m_sampleCount) return false;
    SeekTime(sample);
    *time = m_time.firstTime + (sample - m_time.firstSample) * m_timeToSample[m_time.entry].delta;
    return true;
}

bool CMp4SampleTable::SampleDuration(std::uint32_t sample, std::uint32_t* duration) const {
    if (sample == 0 || sample > m_sampleCount) return false;
    SeekTime(sample);
    *duration = m_timeToSample[m_time.entry].delta;
    return true;
}

bool CMp4SampleTable::SampleCompositionOffset(std::uint32_t sample, std::int32_t* offset) const {
    if (sample == 0 || sample > m_sampleCount) return false;
    // Only a jump to before the current run restarts the walk.
    if (sample < m_offset.firstSample) m_offset = {};
    // The runs may cover fewer samples than the track: the rest have none.
    while (m_offset.entry < m_compositionOffsets.size() &&
           sample >= m_offset.firstSample + m_compositionOffsets[m_offset.entry].count) {
        m_offset.firstSample += m_compositionOffsets[m_offset.entry].count;
        ++m_offset.entry;
    }
    *offset = m_offset.entry < m_compositionOffsets.size() ? m_compositionOffsets[m_offset.entry].offset : 0;
    return true;
}

// Finds the run, then the chunk, then adds the sizes of the samples ahead in that chunk. With runs
// {1,3} and {3,2}, sample 8 lies in the second run, which starts at sample 7; k is 0, the chunk
// index is 2, and the offset is that chunk's plus the size of sample 7.
bool CMp4SampleTable::SampleOffset(std::uint32_t sample, std::uint64_t* offset) const {
    if (sample == 0 || sample > m_sampleCount) return false;
    ChunkCursor& c = m_chunk;
    if (sample < c.runFirstSample) c = {};
    auto runSamples = [&](std::size_t run) {
        return std::uint64_t{m_sampleToChunk[run + 1].firstChunk - m_sampleToChunk[run].firstChunk} *
               m_sampleToChunk[run].samplesPerChunk;
    };
    while (c.run + 1 < m_sampleToChunk.size() && sample >= c.runFirstSample + runSamples(c.run)) {
        c.runFirstSample += runSamples(c.run);
        ++c.run;
        c.chunkKnown = false;
    }
    const auto& run = m_sampleToChunk[c.run];
    // The divisor can't be 0 here: a run with no samples per chunk adds nothing to the coverage,
    // so no valid sample falls in it.
    std::uint64_t k = (sample - c.runFirstSample) / run.samplesPerChunk;
    std::uint64_t chunk = run.firstChunk - 1 + k;
    std::uint64_t chunkFirstSample = c.runFirstSample + k * run.samplesPerChunk;
    // Within one chunk the cursor resumes from the last sample asked for; a new chunk or a step
    // back starts again at the chunk's first sample.
    if (!c.chunkKnown || c.chunk != chunk || sample < c.sample) {
        c.chunkKnown = true;
        c.chunk = chunk;
        c.chunkFirstSample = chunkFirstSample;
        c.sample = chunkFirstSample;
        c.offset = m_chunkOffsets[chunk];
    }
    while (c.sample < sample) {
        c.offset += SizeOf(c.sample);
        ++c.sample;
    }
    *offset = c.offset;
    return true;
}

bool CMp4SampleTable::SampleSync(std::uint32_t sample, bool* sync) const {
    if (sample == 0 || sample > m_sampleCount) return false;
    // A missing table and an empty one differ: without a table every sample is a sync sample, with
    // an empty one none is.
    if (!m_syncSamples) {
        *sync = true;
        return true;
    }
    const auto& table = *m_syncSamples;
    if (m_syncIndex > 0 && (m_syncIndex > table.size() || table[m_syncIndex - 1] >= sample))
        m_syncIndex = static_cast<std::size_t>(std::lower_bound(table.begin(), table.end(), sample) - table.begin());
    while (m_syncIndex < table.size() && table[m_syncIndex] < sample) ++m_syncIndex;
    *sync = m_syncIndex < table.size() && table[m_syncIndex] == sample;
    return true;
}

}  // namespace mp4
