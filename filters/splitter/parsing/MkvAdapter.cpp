#include "MkvAdapter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "VideoMode.h"
#include "win32/Errors.h"

namespace kvzparse {
namespace {

constexpr std::uint32_t kMediaSample = 2;
constexpr std::uint32_t kSyncMediaSample = 6;
// Frames held back once the stream shows B-frames: the picture shown after a
// frame arrives within this many frames (the most an H.264 decoder may hold
// back for reordering).
constexpr std::size_t kReorderWindow = 16;
// Times reach the adapter through doubles in seconds and through 90 kHz
// index values rounded to 100 ns; the two may differ by one unit.
constexpr std::int64_t kTimeTolerance = 1;

bool SameTime(std::int64_t a, std::int64_t b) { return std::llabs(a - b) <= kTimeTolerance; }

}  // namespace

CMkvAdapter::CMkvAdapter(MkvParserHost& host, const MkvFileInfo* info)
    : m_host(host), m_pMkvParser(CreateMkvParser()), m_pMkvFileInfo(info) {
    if (m_pMkvParser && m_pMkvFileInfo) m_pMkvParser->SetFileInfo(*m_pMkvFileInfo);
}

HRESULT CMkvAdapter::Initialize(bool bVideo, bool bAudio) {
    if (!m_pMkvParser) return E_OUTOFMEMORY;
    if (m_pMkvFileInfo) m_pMkvParser->SetFileInfo(*m_pMkvFileInfo);
    m_bAudioEnabled = bAudio;
    m_pMkvParser->SetSkippedFrameCallback(
        [this](bool video, std::uint64_t where) { m_host.FrameSkipped(video ? VIDEO_STREAM1 : AUDIO_STREAM1, where); });
    m_pMkvParser->SetFileEndPassedOverCallback([this](std::uint64_t end) { m_host.FileEndPassedOver(end); });
    m_pMkvParser->SetDamagedToTheEndCallback([this](std::uint64_t from, std::uint64_t to, double readTo, double end) {
        std::int64_t time = -1;
        if (readTo < 0.0 || !MediaTime(readTo, time)) time = -1;
        // A duration is not rebased on the origin (the filter's is not).
        const bool endKnown = end >= 0.0 && end * 10000000.0 < 9.0e18;
        m_host.DamagedToTheEnd(from, to, time, endKnown ? std::int64_t(end * 10000000.0 + 0.5) : -1);
    });
    if (bAudio) {
        m_pMkvParser->SetAudioFrameCallback([this](const std::uint8_t* data, std::uint32_t size, std::uint64_t,
                                                   double seconds, FRAME_TYPE, KEY_FRAME_IDENT_METHOD, std::uint32_t) {
            OnMkvAudioFrame(data, size, seconds);
        });
    }
    if (bVideo) {
        m_pMkvParser->SetVideoFrameCallback([this](const std::uint8_t* data, std::uint32_t size, std::uint64_t,
                                                   double seconds, FRAME_TYPE type, KEY_FRAME_IDENT_METHOD,
                                                   std::uint32_t) { OnMkvVideoFrame(data, size, seconds, type); });
    }
    return S_OK;
}

HRESULT CMkvAdapter::ParseData(const std::uint8_t* pData, long cbData, long* pcbConsumed, long nFrameIndex) {
    (void)nFrameIndex;
    std::uint32_t consumed = 0;
    // The stream's end is parsed even without a byte: a scan over damage
    // learns there that nothing readable follows.
    if (m_pMkvParser && pData && (cbData > 0 || (m_bEndOfStream && m_bParsing))) {
        const auto length = std::uint32_t(std::clamp<long>(cbData, 0, std::numeric_limits<std::uint32_t>::max()));
        m_pMkvParser->ParseData(pData, length, consumed, std::uint64_t(std::max<std::int64_t>(m_llParseArg, 0)),
                                {.parseAudio = m_bAudioEnabled,
                                 .parseVideo = true,
                                 .startCodes = true,
                                 .continuation = m_bParsing,
                                 .endOfStream = m_bEndOfStream});
        m_bParsing = true;
    }
    if (pcbConsumed) *pcbConsumed = long(std::min<std::uint64_t>(consumed, std::uint64_t(std::max<long>(cbData, 0))));
    if (m_bEndOfStream) FlushHeldFrame();
    return S_OK;
}

HRESULT CMkvAdapter::Reset(std::int64_t position) {
    m_held.clear();
    m_recentTimes.clear();
    m_bEndOfStream = false;
    // The index may have been completed since the last read; read it anew.
    m_bTimesKnown = false;
    if (m_pMkvParser) m_pMkvParser->Seek(std::uint64_t(std::max<std::int64_t>(position, 0)));
    return S_OK;
}

void CMkvAdapter::FlushHeldFrame() { DeliverHeldFrames(0); }

bool CMkvAdapter::MediaTime(double seconds, std::int64_t& time) {
    const double units = std::trunc(seconds * 10000000.0);
    // A hostile file can carry times no 64-bit count holds.
    if (!std::isfinite(units) || std::fabs(units) > 9.0e18) return false;
    time = std::int64_t(units) - Times().rtOrigin;
    return true;
}

const MkvStreamTimes& CMkvAdapter::Times() {
    if (!m_bTimesKnown) {
        m_times = m_host.StreamTimes();
        m_bTimesKnown = true;
    }
    return m_times;
}

// A seek that finds the reader inside a block would otherwise wait for the
// rest of it (a second of frames or more) to be parsed and dropped.
bool CMkvAdapter::StopForSeek() {
    if (!m_host.IsFlushing()) return false;
    if (m_pMkvParser) m_pMkvParser->Abort();
    return true;
}

void CMkvAdapter::OnMkvAudioFrame(const std::uint8_t* data, std::uint32_t size, double seconds) {
    if (StopForSeek()) return;
    std::int64_t time = 0;
    if (!m_bAudioEnabled || !m_host.HasConnectedPin(AUDIO_STREAM1) || !MediaTime(seconds, time)) return;
    m_host.DeliverData(data, size, time, kSyncMediaSample, AUDIO_STREAM1, 0);
}

void CMkvAdapter::OnMkvVideoFrame(const std::uint8_t* data, std::uint32_t size, double seconds, FRAME_TYPE type) {
    if (StopForSeek()) return;
    std::int64_t time = 0;
    if (!m_host.HasConnectedPin(VIDEO_STREAM1) || !MediaTime(seconds, time)) return;
    const std::uint32_t flags = type == KEY_FRAME ? kSyncMediaSample : kMediaSample;
    const MkvStreamTimes& times = Times();
    NoteFrameTime(time);

    // The recording's first and last frames and the frames of a pending step
    // know their durations and go out at once, after the frame held before
    // them so the order stays. The first frame is not held as well: holding
    // it would hand it out a second time when its successor arrives.
    if (times.rtFirstFrameStart >= 0 && SameTime(time, times.rtFirstFrameStart)) {
        DeliverHeldFrames(0);
        DeliverVideo(data, size, time, flags, times.rtInitialFrameDuration);
        return;
    }
    // With B-frames the last picture shown comes before others in the file:
    // handing out the frames held before it now would let them last until
    // it, over the B-frames still to come, so it is held like any other.
    if (!m_bReordered && times.rtLastFrameStart >= 0 && SameTime(time, times.rtLastFrameStart)) {
        DeliverHeldFrames(0);
        DeliverVideo(data, size, time, flags, times.rtFinalFrameDuration);
        return;
    }
    std::int64_t stepDuration = 0;
    if (m_host.TakeStepFrameDuration(time, stepDuration)) {
        DeliverHeldFrames(0);
        DeliverVideo(data, size, time, flags, stepDuration);
        return;
    }
    // A key frame does not release the frames held before it: in an open
    // group of pictures the B-frames after it in the file are shown before
    // it, and the picture before them lasts only until the first of them.
    HoldFrame(data, size, time, flags);
    DeliverHeldFrames(m_bReordered ? kReorderWindow : 1);
}

bool TakeStepFrameDuration(const PendingFrameStep& previous, const PendingFrameStep& next, std::int64_t time,
                           std::int64_t& duration) {
    for (const PendingFrameStep& step : {previous, next}) {
        if (!step.pending || !*step.pending || !step.frames || step.frames->empty()) continue;
        const auto found = step.frames->lower_bound(time - kTimeTolerance);
        if (found != step.frames->end() && found->first <= time + kTimeTolerance) {
            duration = found->second;
            *step.pending = 0;
        } else {
            duration = -1;
        }
        return true;
    }
    return false;
}

void CMkvAdapter::NoteFrameTime(std::int64_t time) {
    if (!m_recentTimes.empty() && time < m_recentTimes.back()) m_bReordered = true;
    m_recentTimes.push_back(time);
    if (m_recentTimes.size() > 2 * kReorderWindow) m_recentTimes.pop_front();
    for (HeldFrame& frame : m_held) {
        if (time > frame.time && (frame.nextTime < 0 || time < frame.nextTime)) frame.nextTime = time;
    }
}

// Hands out the oldest held frames until `keep` are left. Each lasts until
// the earliest later picture met; one that none bounds (the end of the
// stream, or a frame ahead of a step) the final frame duration.
void CMkvAdapter::DeliverHeldFrames(std::size_t keep) {
    while (m_held.size() > keep) {
        HeldFrame frame = std::move(m_held.front());
        m_held.pop_front();
        const std::int64_t duration = frame.nextTime > frame.time ? frame.nextTime - frame.time
                                                                  : std::max<std::int64_t>(Times().rtFinalFrameDuration, 0);
        DeliverVideo(frame.data.data(), std::uint32_t(frame.data.size()), frame.time, frame.flags, duration);
    }
}

void CMkvAdapter::DeliverVideo(const std::uint8_t* data, std::uint32_t size, std::int64_t time, std::uint32_t flags,
                              std::int64_t duration) {
    if (!data || size == 0) return;
    m_host.DeliverData(data, size, time, flags, VIDEO_STREAM1, duration);
}

void CMkvAdapter::HoldFrame(const std::uint8_t* data, std::uint32_t size, std::int64_t time, std::uint32_t flags) {
    if (!data || size == 0) return;
    HeldFrame frame;
    frame.data.assign(data, data + size);
    frame.time = time;
    frame.flags = flags;
    // A B-frame is followed on screen by a picture the file gave before it.
    for (const std::int64_t seen : m_recentTimes) {
        if (seen > time && (frame.nextTime < 0 || seen < frame.nextTime)) frame.nextTime = seen;
    }
    m_held.push_back(std::move(frame));
}

}  // namespace kvzparse
