// The tracks of a Matroska file's record the indexer reads: the last video
// and the last audio track of its map (null when there is none).
#pragma once

#include "records/MatroskaTrack.h"
#include "records/MkvFileInfo.h"

struct MkvTracks {
    MatroskaTrack* video = nullptr;
    MatroskaTrack* audio = nullptr;
};

inline MkvTracks FindMkvTracks(const MkvFileInfo& info) {
    MkvTracks tracks;
    for (const auto& [number, track] : info.m_mapTracks) {
        if (!track) continue;
        if (track->m_ullTrackType == 1) tracks.video = track.get();
        if (track->m_ullTrackType == 2) tracks.audio = track.get();
    }
    return tracks;
}
