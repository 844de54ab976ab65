// What the test harnesses reach inside a graph manager and the window does
// not: the filters of its graph (playprobe drives the splitter and the
// transform filter; the window tests read the transform filter's picture and
// inset and the deinterlacer) and its playback state, written as the graph's
// reports would write it. The window asks the manager's verbs and reads
// copies of the state.
#pragma once

#include "FilterGraphManager.h"

namespace playergraph {

class CGraphManagerTestAccess {
public:
    static IKVZSplitterFilter* Splitter(const CFilterGraphManager& m) { return m.m_pIKVZSplitterFilter.Get(); }
    static IKVZTransformFilter* Transform(const CFilterGraphManager& m) { return m.m_pIKVZTransformFilter.Get(); }
    static IFieldmix* Fieldmix1(const CFilterGraphManager& m) { return m.m_pIFieldmix1.Get(); }
    static CPlaybackStateStore& State(CFilterGraphManager& m) { return m.m_state; }
};

}  // namespace playergraph
