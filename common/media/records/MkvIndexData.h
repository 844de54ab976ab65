// The cue and trace points a Matroska parse collected, as handed out by the
// parser. Every element is the caller's own copy.
#pragma once

#include <map>
#include <memory>
#include <vector>

// Defined by the Matroska parser (as structs).
struct CuePoint;
struct TracePoint;

struct MkvIndexData {
    // The first audio track is referred to by at least one cue point.
    bool m_bHasAudioCues = false;
    std::map<double, std::shared_ptr<CuePoint>> m_mapCuePoints;  // one per distinct time
    std::vector<std::shared_ptr<TracePoint>> m_vecTracePoints;   // the accepted ones
    std::vector<std::shared_ptr<CuePoint>> m_vecAllCuePoints;    // file order
    std::vector<std::shared_ptr<TracePoint>> m_vecAllTracePoints;
};
