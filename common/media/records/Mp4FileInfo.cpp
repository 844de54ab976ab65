/*
 * Copies or moves a record in two steps, plain fields through the base class and then the tracks:
 * a copy duplicates each track, a move hands over the pointers.
 */
#include "records/Mp4FileInfo.h"

#include <utility>

#include "records/TrackMapMerge.h"

Mp4FileInfo::Mp4FileInfo(const Mp4FileInfo& other) : Mp4FileInfoFields(other) {
    records::MergeTrackCopies(m_mapTracks, other.m_mapTracks);
}

Mp4FileInfo& Mp4FileInfo::operator=(const Mp4FileInfo& other) {
    Mp4FileInfoFields::operator=(other);
    records::MergeTrackCopies(m_mapTracks, other.m_mapTracks);
    return *this;
}

Mp4FileInfo::Mp4FileInfo(Mp4FileInfo&& other) noexcept
    : Mp4FileInfoFields(std::move(other)), m_mapTracks(std::move(other.m_mapTracks)) {
    other.m_mapTracks.clear();
}

Mp4FileInfo& Mp4FileInfo::operator=(Mp4FileInfo&& other) {
    // Without this check the clear below would empty the record of its own tracks.
    if (this == &other) return *this;
    Mp4FileInfoFields::operator=(std::move(other));
    for (auto& [key, track] : other.m_mapTracks) m_mapTracks[key] = std::move(track);
    other.m_mapTracks.clear();
    return *this;
}
