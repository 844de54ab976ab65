#include "records/Mp4FileInfo.h"

#include "records/TrackMapMerge.h"

Mp4FileInfo::Mp4FileInfo(const Mp4FileInfo& other) : Mp4FileInfoFields(other) {
    records::MergeTrackCopies(m_mapTracks, other.m_mapTracks);
}

Mp4FileInfo& Mp4FileInfo::operator=(const Mp4FileInfo& other) {
    Mp4FileInfoFields::operator=(other);
    records::MergeTrackCopies(m_mapTracks, other.m_mapTracks);
    return *this;
}
