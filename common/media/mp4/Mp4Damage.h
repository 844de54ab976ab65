// Where an MP4 file that would not open is damaged, in words for the user:
// the top-level boxes are walked by their sizes, and the first one that runs
// past the end of the file (a copy cut short) or has no valid header is
// named with its byte offset.
#pragma once

#include <cstdint>
#include <string>

#include "mp4/Mp4ByteSource.h"

namespace mp4 {

// "its movie box (moov, at byte N) runs past the end of the file (M bytes)",
// "the box at byte N has no valid header", "it has no movie box (moov)", or
// "" when the top level looks whole (the damage lies inside a box).
// `fileSize` is the recording's whole size (the source may hold its head only).
std::string DescribeMp4Damage(IMp4ByteSource& source, std::uint64_t fileSize);

// True when a top-level movie fragment box (moof) comes before any damage:
// the recording keeps its samples in fragments, which the sample tables do
// not describe. Such a file is refused as it stands, and must not be called
// damaged, since it may well be whole.
bool HasMovieFragments(IMp4ByteSource& source, std::uint64_t fileSize);

}  // namespace mp4
