// Frame stepping and trace-point queries of the splitter: the start and
// duration of the frame before a media time (answered from the last frame
// list the indexer gave, or a new one), arming the container parser for the
// step, and the recording's trace points.
//
// Called on the player's thread while the graph is paused; the lists are a
// cache that only these methods touch.
#pragma once

#include <array>
#include <vector>

#include "IndexerHost.h"
#include "SplitterIndexer.h"

class CFrameStepQueries {
public:
    CFrameStepQueries(IIndexerHost* host, CSplitterIndexer* indexing) : m_host(host), m_indexing(indexing) {}

    HRESULT GetPrevFrameInfo(long lVideoIdx, REFERENCE_TIME rtMediaTime, REFERENCE_TIME* prevFrameTime,
                             REFERENCE_TIME* duration);
    // The indexer builds no next-frame lists, so stepping forward through
    // them is not offered; the player steps forward by playing.
    HRESULT GetNextFrameInfo(long lVideoIdx, REFERENCE_TIME rtMediaTime, REFERENCE_TIME* nextFrameTime,
                             REFERENCE_TIME* duration);
    HRESULT ApplyPrevFrameInfo();
    HRESULT ApplyNextFrameInfo();

    HRESULT GetNextTracePointTime(REFERENCE_TIME rtMediaTime, REFERENCE_TIME* out);
    // Trace point times relative to the first video stream's start.
    HRESULT GetTracePoints(SAFEARRAY** out);
    HRESULT GetInterviewRoomFileStartTimes(SAFEARRAY** out);

    // Forgets the previous-frame lists (a seek or a new connection).
    void ResetFrameInfo();

private:
    enum class Family { Kvz, Matroska, Mp4, RurOv, None };
    Family FamilyOf(VIDEO_MODE mode) const;
    HRESULT AskIndexer(Family family, long lVideoIdx, LONGLONG t, REFERENCE_TIME rtMediaTime, SAFEARRAY** frames);
    HRESULT PrevFromRurOvChunks(REFERENCE_TIME rtMediaTime, REFERENCE_TIME* prevFrameTime, REFERENCE_TIME* duration);
    HRESULT CopyTimes(const char* method, HRESULT (IKVZIndexer::*source)(SAFEARRAY**), LONGLONG origin,
                      SAFEARRAY** out);

    IIndexerHost* m_host;
    CSplitterIndexer* m_indexing;
    std::array<std::vector<FRAME_INFO>, 2> m_vecPrevFrames;
    std::array<FrameDurationMap, 2> m_mapPrevFrames;
    std::vector<FRAME_INFO> m_vecPrevFramesOther;
    FrameDurationMap m_mapPrevFramesOther;
};
