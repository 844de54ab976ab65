// The picture size an MP4 video track is played at. The sample
// description's width and height are a writer's word on the size; the
// decoder gives out what the SPS codes, and a writer may state another size
// (1920x1088 for a picture the SPS crops to 1920x1080, or a size left over
// from another recording profile).
#pragma once

#include <cstdint>

#include "records/Mp4Track.h"

struct Mp4PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Mp4PictureSize&) const = default;
};

// The sizes MP4 camera recordings are played at: 720x480, 1280x720 and 1920x1080.
bool IsMp4CameraSize(const Mp4PictureSize& size);

// The cropping window of the track's reference SPS (the pictures the
// decoder gives out); 0x0 when there is none or it cannot be read.
Mp4PictureSize Mp4SpsPictureSize(const Mp4Track& track);

// The sample description's width and height.
inline Mp4PictureSize Mp4EntryPictureSize(const Mp4Track& track) {
    return {track.m_uiVideoWidth, track.m_uiVideoHeight};
}

// The size the recording is shown at: the SPS's, as recorded, where that is
// a camera size; else the sample description's where that is one (an SPS of
// 1920x1088 that crops nothing, under a description of 1920x1080, plays as
// before); else the SPS's (or the description's without a readable SPS),
// which is then no camera size.
Mp4PictureSize Mp4PlayedPictureSize(const Mp4Track& track);
