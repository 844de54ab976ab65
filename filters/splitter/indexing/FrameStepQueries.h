// Frame stepping and trace-point queries of the splitter: the start and
// duration of the frame before a media time (answered from the last frame
// list the indexer gave, or a new one), the same on the indexer's next-frame
// lists, arming the container parser for the step, and the recording's trace
// points.
//
// Called on the player's thread while the graph is paused; the lists are a
// cache that only these methods touch, but the streaming thread forgets them
// at the end of the stream, which may come during a query: they are guarded,
// and a query answers from the list it received, never from the cache after
// asking the indexer.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <vector>

#include "IndexerHost.h"
#include "SplitterIndexer.h"

class CFrameStepQueries {
public:
    CFrameStepQueries(IIndexerHost* host, CSplitterIndexer* indexing) : m_host(host), m_indexing(indexing) {}

    HRESULT GetPrevFrameInfo(long lVideoIdx, REFERENCE_TIME rtMediaTime, REFERENCE_TIME* prevFrameTime,
                             REFERENCE_TIME* duration);
    // The last frame of the indexer's next-frame list that starts before the
    // time; the player itself steps forward by playing.
    HRESULT GetNextFrameInfo(long lVideoIdx, REFERENCE_TIME rtMediaTime, REFERENCE_TIME* nextFrameTime,
                             REFERENCE_TIME* duration);
    HRESULT ApplyPrevFrameInfo();
    HRESULT ApplyNextFrameInfo();

    HRESULT GetNextTracePointTime(REFERENCE_TIME rtMediaTime, REFERENCE_TIME* out);
    // Trace point times relative to the first video stream's start.
    HRESULT GetTracePoints(SAFEARRAY** out);
    HRESULT GetInterviewRoomFileStartTimes(SAFEARRAY** out);

    // Forgets the previous-frame lists (a seek, a new connection, the end of
    // the stream); any thread.
    void ResetFrameInfo();

private:
    enum class Direction { Previous, Next };
    // The last list received per camera (for a format with lists per camera)
    // and for one camera otherwise, and the durations keyed by frame start
    // (100 ns) that a step hands to the parser.
    struct FrameLists {
        std::array<std::vector<FRAME_INFO>, 2> perCamera;
        std::array<FrameDurationMap, 2> perCameraDurations;
        std::vector<FRAME_INFO> other;
        FrameDurationMap otherDurations;
    };
    HRESULT FrameInfo(Direction direction, long lVideoIdx, REFERENCE_TIME rtMediaTime, REFERENCE_TIME* frameTime,
                      REFERENCE_TIME* duration);
    HRESULT AskIndexer(const CIndexFormat& format, const FrameListRequest& request, SAFEARRAY** frames);
    // No key frame of the stream lies before the time (or at it, `inclusive`):
    // nothing before it (nothing up to it) can be decoded.
    bool NoKeyFrameUpTo(long lVideoIdx, REFERENCE_TIME rtMediaTime, bool inclusive);
    HRESULT Apply(Direction direction);
    // The bounds of the stream whose start is the media-time origin.
    StreamBounds OriginBounds() const { return m_host->FrameStepBounds(static_cast<STREAM_TYPE>(m_host->OriginStream())); }
    // The media time of a time on the recording's clock (90 kHz) whose
    // first video stream starts at `startTicks`, as that format times its
    // pictures.
    REFERENCE_TIME ClockToMediaTime(LONGLONG ticks, LONGLONG startTicks) const;
    // A new VT_I8 array with the bounds of the indexer's, each value (100 ns)
    // as `toMediaTime` gives it.
    HRESULT CopyTimes(const char* method, HRESULT (IKVZIndexer::*source)(SAFEARRAY**),
                      const std::function<LONGLONG(LONGLONG)>& toMediaTime, SAFEARRAY** out);

    IIndexerHost* m_host;
    CSplitterIndexer* m_indexing;
    std::mutex m_listsLock;  // guards m_prev and m_next
    FrameLists m_prev;
    FrameLists m_next;
};
