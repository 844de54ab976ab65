/*
 * Settles the size a track is shown at by weighing the cropped SPS size against the sample
 * description's. A failed SPS read comes back as 0x0, which is no camera size, so the choice moves
 * on to the description without a separate error path.
 */
#include "mp4/Mp4PictureSize.h"

#include "h264/SpsReader.h"
#include "util/BitReader.h"

bool IsMp4CameraSize(const Mp4PictureSize& size) {
    return size == Mp4PictureSize{720, 480} || size == Mp4PictureSize{1280, 720} ||
           size == Mp4PictureSize{1920, 1080};
}

Mp4PictureSize Mp4SpsPictureSize(const Mp4Track& track) {
    const std::uint32_t length = track.m_uiFixedH264SPSLen;
    // The first byte is stepped over below, so at least two are needed; the upper bound keeps an
    // overlong length from reading past the array.
    if (length < 2 || length > sizeof track.m_ucFixedH264SPS) return {};
    SpsRecord record{};
    try {
        ReadSpsRecord(track.m_ucFixedH264SPS + 1, length - 1, record, SPS_FOR_MP4);
    } catch (BitstreamErr_t) {
        return {};
    }
    const SpsPictureSize cropped = SpsCroppedSize(record);
    // A window a damaged SPS crops to nothing, or past any real picture, says no size.
    if (cropped.width <= 0 || cropped.height <= 0 || cropped.width > 16384 || cropped.height > 16384) return {};
    return {static_cast<std::uint32_t>(cropped.width), static_cast<std::uint32_t>(cropped.height)};
}

Mp4PictureSize Mp4PlayedPictureSize(const Mp4Track& track) {
    const Mp4PictureSize coded = Mp4SpsPictureSize(track);
    const Mp4PictureSize entry = Mp4EntryPictureSize(track);
    if (IsMp4CameraSize(coded)) return coded;
    if (IsMp4CameraSize(entry)) return entry;
    // With no camera size on either side, an SPS of 640x480 wins over a description of 704x480.
    return coded.width != 0 ? coded : entry;
}
