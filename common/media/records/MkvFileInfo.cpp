/*
 * Copies a record's plain fields through its base class and its tracks one by one, and finds the
 * played track by a scan.
 */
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

std::shared_ptr<MatroskaTrack> PlayedMkvTrack(const MkvFileInfo& info, std::uint64_t kind) {
    std::shared_ptr<MatroskaTrack> played;
    for (const auto& [number, track] : info.m_mapTracks) {
        // A later match replaces an earlier one: with keys 1 and 3 both of the kind, 3 wins.
        if (track && track->m_ullTrackType == kind) played = track;
    }
    return played;
}
