#include "records/MkvFileInfo.h"

#include "records/TrackMapMerge.h"

MkvFileInfo::MkvFileInfo(const MkvFileInfo& other) : MkvFileInfoFields(other) {
    records::MergeTrackCopies(m_mapTracks, other.m_mapTracks);
}

MkvFileInfo& MkvFileInfo::operator=(const MkvFileInfo& other) {
    MkvFileInfoFields::operator=(other);
    records::MergeTrackCopies(m_mapTracks, other.m_mapTracks);
    return *this;
}
