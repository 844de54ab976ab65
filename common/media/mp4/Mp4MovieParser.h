// Parses the payload of a "moov" box (held in memory) into an Mp4Movie. Pure:
// no file access; every length is checked against its box.
#pragma once

#include <cstdint>
#include <span>

#include "mp4/Mp4Movie.h"

namespace mp4 {

// Throws BmffError when the movie header is malformed. A track whose boxes
// are malformed is left out of the movie (the other tracks stay usable).
Mp4Movie ParseMovieBox(std::span<const std::uint8_t> moovPayload);

}  // namespace mp4
