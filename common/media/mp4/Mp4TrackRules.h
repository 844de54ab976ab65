// Whether an SPS fits the video track it describes, by the recording
// profile's rule: VUI present, coded size equal to the sample description's
// size rounded up to whole macroblocks (1920 x 1080 is coded 1920 x 1088),
// the same profile and level, a fixed frame rate and progressive frames.
#pragma once

#include <cstdint>

#include "records/Mp4Track.h"

inline bool SpsMatchesTrack(const Mp4Track& t, bool hasVui, std::int32_t width, std::int32_t height,
                            std::int32_t profile, std::int32_t level, std::int32_t fixedRate,
                            std::int32_t interlaced) {
    return hasVui && static_cast<std::uint32_t>(width) == t.m_uiVideoWidth + (t.m_uiVideoWidth & 15) &&
           static_cast<std::uint32_t>(height) == t.m_uiVideoHeight + (t.m_uiVideoHeight & 15) &&
           static_cast<std::uint32_t>(profile) == t.m_uiAvcProfile &&
           static_cast<std::uint32_t>(level) == t.m_uiAvcLevel && fixedRate == 1 && interlaced == 0;
}

// The SPS of the sample description (avcC).
inline bool AvcCSpsMatchesTrack(const Mp4Track& t) {
    return SpsMatchesTrack(t, t.m_bH264SPSHasVui, t.m_iH264SPSWidth, t.m_iH264SPSHeight, t.m_iH264SPSProfile,
                           t.m_iH264SPSLevel, t.m_iH264SPSFixedFrameRate, t.m_iH264SPSInterlaced);
}

// The SPS found in the first key frame.
inline bool StreamSpsMatchesTrack(const Mp4Track& t) {
    return SpsMatchesTrack(t, t.m_bStreamH264SPSHasVui, t.m_iStreamH264SPSWidth, t.m_iStreamH264SPSHeight,
                           t.m_iStreamH264SPSProfile, t.m_iStreamH264SPSLevel, t.m_iStreamH264SPSFixedFrameRate,
                           t.m_iStreamH264SPSInterlaced);
}
