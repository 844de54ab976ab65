// What a reader of camera recordings needs from the headers of an AVI file:
// the picture size, frame rate and frame count of the video stream, the
// audio stream's format and timing, where the media data starts and where
// the "idx1" index chunk lies. Every field is checked against its chunk, and
// no more than one header body at a time is held in memory.
#pragma once

#include <cstdint>

#include "avi/AviFormat.h"
#include "avi/RiffWalker.h"

namespace avi {

struct AviHeaderInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double framesPerSecond = 0.0;
    std::uint32_t compressor = 0;
    std::uint32_t videoFrameCount = 0;
    std::uint32_t videoStart = 0;
    std::uint16_t audioFormatTag = 0;
    std::uint16_t audioChannels = 0;
    std::uint32_t audioSampleRate = 0;
    std::uint16_t audioBitsPerSample = 0;
    std::uint32_t audioScale = 0;
    std::uint32_t audioRate = 0;
    std::uint32_t audioStart = 0;
    std::uint32_t audioLength = 0;
    // Bytes of one audio unit of dwScale/dwRate seconds; 0 when each chunk
    // is one unit (sound of varying frame sizes).
    std::uint32_t audioSampleSize = 0;
    // The audio stream header's rate contradicted its PCM format (damaged):
    // audioScale and audioRate are the format's, these what the header gave.
    bool audioRateRepaired = false;
    std::uint32_t declaredAudioScale = 0;
    std::uint32_t declaredAudioRate = 0;
    std::uint64_t moviStart = 0;
    std::uint64_t indexPosition = 0;  // of the chunk's "idx1" code
    std::uint64_t indexSize = 0;      // its data size (of a cut one, its whole entries')
    std::uint64_t indexEntryCount = 0;
};

// False when the data is not an AVI file with a video stream header, a
// video format and at least one video frame. When the end of the file cuts
// its idx1 (the headers whole, the index not), *cutIdx1 (when given) says
// where, so the cut can be told; the index is then its whole entries.
bool ReadAviHeaderInfo(const AviReadAt& readAt, std::uint64_t fileSize, AviHeaderInfo* info,
                       CutIdx1* cutIdx1 = nullptr);

}  // namespace avi
