// Finds where the movie box of an MP4 recording lies from the start of the
// file (a network source downloads the head first, then fetches the moov
// range it learns here). The top-level boxes are walked by their sizes, so
// 64-bit sizes and long ftyp/free boxes before the media data are no
// obstacle.
#pragma once

#include <cstdint>

#include "mp4/Mp4ByteSource.h"

struct MoovLocation {
    std::uint64_t moovOffset = 0;
    std::uint64_t moovSize = 0;
    bool mdatFirst = false;       // the media data comes before the movie box
    std::uint64_t dataOffset = 0;  // where the media data's payload begins
};

// `totalLength` is the size of the whole recording when `source` holds only
// its head (0 when unknown). False when neither an mdat nor a moov box is
// found before the data ends. `pHeadNeeded`, when given, is then set to how
// many bytes from the start a head must hold for the walk to go on, when it
// stopped only because the next box header lies past the head (boxes before
// the media data longer than the head); 0 otherwise.
bool LocateMoov(mp4::IMp4ByteSource& source, std::int64_t totalLength, MoovLocation* out,
                std::uint64_t* pHeadNeeded = nullptr);
