// The index and trace points an MP4 parse collected, as handed out by the
// parser. Every element is the caller's own copy.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// Defined by the MP4 parser (as structs).
struct IndexPoint;
struct VttTracePoint;

struct Mp4IndexData {
    // The earliest index point belongs to the audio track; false when empty.
    bool m_bFirstPointIsAudio = false;
    std::map<std::int64_t, std::shared_ptr<IndexPoint>> m_mapIndexPoints;
    std::vector<std::shared_ptr<VttTracePoint>> m_vecTracePoints;
};
