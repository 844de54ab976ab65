// What the test harnesses reach inside a graph manager and the window does
// not: its graph and the graph's control, clock and renderer input (the
// harnesses drive and inspect the graph beside the manager), the filters of
// its graph (playprobe drives the splitter and the transform filter; the
// window tests read the transform filter's picture and inset and the
// deinterlacer), the decoders and the deinterlacer it tries, and its
// playback state, written as the graph's reports would write it. The window
// asks the manager's verbs and reads copies of the state.
#pragma once

#include "FilterGraphManager.h"

namespace playergraph {

class CGraphManagerTestAccess {
public:
    static IKVZSplitterFilter* Splitter(const CFilterGraphManager& m) { return m.m_pIKVZSplitterFilter.Get(); }
    static IKVZTransformFilter* Transform(const CFilterGraphManager& m) { return m.m_pIKVZTransformFilter.Get(); }
    static IFieldmix* Fieldmix1(const CFilterGraphManager& m) { return m.m_pIFieldmix1.Get(); }
    static CPlaybackStateStore& State(CFilterGraphManager& m) { return m.m_state; }
    static IGraphBuilder* Graph(const CFilterGraphManager& m) { return m.m_pIGraphBuilder.Get(); }
    static IMediaControl* MediaControl(const CFilterGraphManager& m) { return m.m_pIMediaControl.Get(); }
    static IReferenceClock* SystemClock(const CFilterGraphManager& m) { return m.m_pIReferenceClock.Get(); }
    static IPin* RendererInputPin(const CFilterGraphManager& m) { return m.m_pRendererInputPin.Get(); }
    // The source filter's entry in the global interface table (0 without one).
    static DWORD SourceFilterCookie(const CFilterGraphManager& m) { return m.m_dwSourceFilterCookie; }
    static std::vector<VideoDecoderCandidate>& VideoDecoders(CFilterGraphManager& m) { return m.m_vecVideoDecoders; }
    static std::string& DeinterlacerLibrary(CFilterGraphManager& m) { return m.m_strDeinterlacerLibrary; }
};

}  // namespace playergraph
