// What the MP4 parser learned about one file: duration, the position of the
// movie box and of the media data, and the tracks.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "records/Mp4Track.h"

struct Mp4FileInfoFields {
    std::string m_strInfo;
    bool m_bMoovFirst = false;
    std::int64_t m_llEarliestStart = std::numeric_limits<std::int64_t>::max();
    std::int64_t m_llDuration = 0;  // 100-ns units
    double m_dDurationSeconds = 0.0;
    std::string m_strDurationText;
    std::uint64_t m_ullMoovSize = 0;
    // The two offsets are 64-bit so that recordings over 4 GiB do not wrap;
    // the names stay as every user of the record knows them.
    std::uint64_t m_uiMoovOffset = 0;
    std::uint64_t m_uiFirstSampleOffset = std::numeric_limits<std::uint64_t>::max();
    // The sample entry ("ac-3", "Opus") of a sound track the parser does not
    // read, for a file whose sound is all such: it is there and not heard,
    // and the reviewer must be told. Empty where a sound track is read or
    // there is none.
    std::string m_strUnreadSoundEntry;
    // Every video and sound track of the file, played or not: one of each
    // is played, and the reviewer is told of the others.
    std::uint32_t m_uiVideoTracks = 0;
    std::uint32_t m_uiSoundTracks = 0;
};

class Mp4FileInfo : public Mp4FileInfoFields {
public:
    Mp4FileInfo() = default;
    // A copy holds its own track records.
    Mp4FileInfo(const Mp4FileInfo& other);
    // Assigns every scalar and string, then stores a new copy of each of the
    // source's tracks under its key. Tracks of the destination whose keys the
    // source lacks stay: the track maps are merged, not replaced.
    Mp4FileInfo& operator=(const Mp4FileInfo& other);
    // A record handed on takes the source's tracks as they are, by the same
    // merge as a copy: a track's frame list is long (tens of thousands for
    // ten minutes), and copying it for a record about to be thrown away is
    // most of what opening a recording costs after parsing it. The source
    // is left without tracks, so no track ends up in two records.
    Mp4FileInfo(Mp4FileInfo&& other) noexcept;
    Mp4FileInfo& operator=(Mp4FileInfo&& other);
    ~Mp4FileInfo() = default;

    // Keyed by track kind: 0 video, 1 audio.
    std::map<std::int32_t, std::shared_ptr<Mp4Track>> m_mapTracks;
};
