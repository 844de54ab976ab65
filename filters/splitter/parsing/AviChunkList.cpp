#include "AviChunkList.h"

#include <cstdlib>

#include "KVZParser.h"
#include "KVZTime.h"
#include "util/SaturatingTime.h"

namespace kvzparse {
namespace {

constexpr double kUnitsPerSecond = 10'000'000.0;
constexpr std::uint16_t kWaveFormatAdpcm = 2;
constexpr std::int64_t kNtscOddDuration = 333667;

// The rates come from the file's headers: absurd ones give times held at the
// 64-bit limit rather than undefined conversions.
std::int64_t TimeFromRate(std::uint32_t n, const AviStreamTiming& timing, STREAM_TYPE stream) {
    if (timing.dwScale == 0 || timing.dwRate == 0) return 0;
    if (stream == VIDEO_STREAM1 || timing.wFormatTag == kWaveFormatAdpcm) {
        return sattime::FromDouble<std::int64_t>(double(n) * timing.dwScale / timing.dwRate * kUnitsPerSecond + 0.5);
    }
    if (timing.totalSize == 0) return 0;
    const double chunksPerSecond = double(timing.dwRate) / timing.dwScale * double(timing.chunkCount) / double(timing.totalSize);
    if (chunksPerSecond == 0.0) return 0;
    return sattime::FromDouble<std::int64_t>(double(n) * kUnitsPerSecond / chunksPerSecond + 0.5);
}

}  // namespace

std::int64_t GetChunkTime(const std::vector<AVI_CHUNK_INFO>& chunks, STREAM_TYPE stream, std::uint32_t n,
                          const AviStreamTiming& timing) {
    // A stream's n-th chunk is never before position n of the list.
    for (std::size_t i = n; i < chunks.size(); ++i) {
        if (chunks[i].streamType == stream && chunks[i].ulStreamIndex == n) return chunks[i].llMediaTime;
    }
    return TimeFromRate(n, timing, stream);
}

std::optional<std::int64_t> GetChunkDuration(const std::vector<AVI_CHUNK_INFO>& chunks, STREAM_TYPE stream,
                                             std::int64_t mediaTime, std::int64_t duration) {
    std::size_t i = 0;
    while (i < chunks.size() && !(chunks[i].streamType == stream && chunks[i].llMediaTime == mediaTime)) ++i;
    if (i == chunks.size()) return std::nullopt;
    for (std::size_t next = i + 1; next < chunks.size(); ++next) {
        if (chunks[next].streamType == stream && chunks[next].llMediaTime > mediaTime) {
            return chunks[next].llMediaTime - mediaTime;
        }
    }
    return duration - mediaTime;
}

void CAviChunkCounter::Restart(const std::vector<AVI_CHUNK_INFO>& chunks, std::size_t startEntry, bool hasAudio) {
    if (startEntry >= chunks.size()) return;
    m_nVideoChunk = chunks[startEntry].ulStreamIndex;
    m_bRestarted = true;
    if (!hasAudio) return;
    // With no audio entry after the start, audio counts on past the last
    // one, so a late audio chunk falls outside the table instead of taking
    // the time of an early one.
    std::uint32_t nextAudio = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].streamType != AUDIO_STREAM1) continue;
        nextAudio = i >= startEntry ? chunks[i].ulStreamIndex : chunks[i].ulStreamIndex + 1;
        if (i >= startEntry) break;
    }
    m_nAudioChunk = nextAudio;
}

std::uint32_t CAviChunkCounter::Next(int streamId) {
    if (streamId == 3) return m_nAudioChunk++;
    // The start entry's own video chunk takes its index as it stands, even
    // when audio chunks are read before it.
    if (m_bRestarted) {
        m_bRestarted = false;
        return m_nVideoChunk;
    }
    return ++m_nVideoChunk;
}

std::optional<CAviFrameDurationTracker::Segment> CAviFrameDurationTracker::Track(std::int64_t time) {
    const std::int64_t prev = m_rtPrevFrameTime;
    m_rtPrevFrameTime = time;
    if (prev < 0) return std::nullopt;
    std::int64_t d = time - prev;
    if (d == kNtscOddDuration) d = kNtscOddDuration - 1;
    if (d <= 0 || std::llabs(d - m_rtLastFrameDuration) <= 1) return std::nullopt;
    m_rtLastFrameDuration = d;
    const std::int32_t index = GetFrameRateIndex(Kvz100nsTo90kHz(double(d)));
    if (index < 0) return std::nullopt;
    return Segment{index, prev};
}

}  // namespace kvzparse
