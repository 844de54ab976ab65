/*
 * Builds the fixed list of decoder candidates and tests each one against a video mode by
 * exclusion.
 */
#include "VideoDecoderCandidate.h"

#include <algorithm>

#include "dshowfilters/FilterIds.h"

namespace playergraph {

// bEnabled is worked out once here, so changing bRegistered or bHasDll later does not update it.
VideoDecoderCandidate::VideoDecoderCandidate(int id, const CLSID& classId, std::string dll, std::wstring name,
                                             BOOL registered, BOOL hasDll, std::vector<int> skipModes)
    : nId(id),
      clsid(classId),
      bstrDllName(std::move(dll)),
      bstrFilterName(std::move(name)),
      bRegistered(registered),
      bHasDll(hasDll),
      bEnabled(registered || hasDll),
      vecSkipVideoModes(std::move(skipModes)) {}

bool VideoDecoderCandidate::IsTriedFor(int videoMode) const {
    if (!bEnabled) return false;
    // A mode that is not listed counts as tried, so an empty list excludes nothing.
    return std::find(vecSkipVideoModes.begin(), vecSkipVideoModes.end(), videoMode) == vecSkipVideoModes.end();
}

std::vector<VideoDecoderCandidate> DefaultVideoDecoders() {
    // Ids must stay clear of kNoDecoder (3), which a fourth entry numbered in sequence would hit.
    // For RUROV4_FHD_VIDEO_MODE, entries 1 and 2 are skipped and only entry 0 is left.
    return {
        {0, CLSID_QhiFfdshow, "qhi-ffdshow.dll", L"qhi-ffdshow", FALSE, TRUE,
         {MP4_SD_VIDEO_MODE, MP4_HD_VIDEO_MODE, MP4_FHD_VIDEO_MODE}},
        {1, CLSID_QHVideoDecoder, "QHVideoDecoder.dll", L"QHVideoDecoder", TRUE, TRUE, {RUROV4_FHD_VIDEO_MODE}},
        {2, CLSID_CMPEG2VidDecoderDS, "", L"CMPEG2VidDecoderDS", TRUE, FALSE,
         {KVZ_VIDEO_MODE, KVZ_HD_VIDEO_MODE, RUROV2_VIDEO_MODE, RUROV4_FHD_VIDEO_MODE}},
    };
}

}  // namespace playergraph
