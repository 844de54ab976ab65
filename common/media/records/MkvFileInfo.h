// What the Matroska parser learned about one file: EBML header facts,
// element positions and the track entries.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "records/MatroskaTrack.h"

struct MkvFileInfoFields {
    std::string m_strDocType;
    std::int32_t m_iDocTypeVersion = -1;
    std::int32_t m_iDocTypeReadVersion = -1;
    bool m_bHasCueDuration = false;
    bool m_bHasCueRelativePosition = false;
    bool m_bHasSimpleBlocks = false;
    bool m_bParameterSetsReady = false;
    double m_dFrameTimeBase = -1.0;  // set by the caller of a frame-time query
    // The played length: the span of the frames found once they are
    // scanned, else the Segment's stated Duration.
    double m_dDuration = 0.0;
    // The Segment's stated Duration in seconds, 0 when it states none or an
    // impossible one. Kept apart from m_dDuration: a file that lost its end
    // still says how long it was, and a set places the next file after that.
    double m_dDeclaredDuration = 0.0;
    std::int64_t m_llTargetTime = -1;  // set by the caller of a frame-time query
    std::uint64_t m_ullCuesPosition = 0;
    std::uint64_t m_ullTagsPosition = 0;
    std::uint64_t m_ullSeekHeadPosition = 0;
    std::uint64_t m_ullFirstClusterPosition = 0;
    // Nanoseconds per tick of every timestamp in the file; a parser given
    // this record times its frames with it.
    std::uint32_t m_uiTimecodeScale = 1000000;
};

class MkvFileInfo : public MkvFileInfoFields {
public:
    MkvFileInfo() = default;
    // A copy holds its own track records.
    MkvFileInfo(const MkvFileInfo& other);
    // Assigns every scalar and string, then stores a new copy of each of the
    // source's tracks under its key. Tracks of the destination whose keys the
    // source lacks stay: the track maps are merged, not replaced.
    MkvFileInfo& operator=(const MkvFileInfo& other);

    std::map<std::uint32_t, std::shared_ptr<MatroskaTrack>> m_mapTracks;
};

// The track of a kind (MKV_TRACK_VIDEO, MKV_TRACK_AUDIO) that is played,
// indexed and timed: the last of that kind in track-number order; null when
// the file has none. A recording holds one camera and one sound; the parser
// passes over every other track's blocks, so another track of the kind has
// no frames, and its parameter sets, size or end would describe pictures
// that never come. Every part that asks which track it is asks here, so the
// parser, the source, the splitter and the indexer take the same one.
std::shared_ptr<MatroskaTrack> PlayedMkvTrack(const MkvFileInfo& info, std::uint64_t kind);
