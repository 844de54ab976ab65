// A small synthetic MP4 file with one H.264 track and one AAC track, built
// with the structural variations the reader must accept, plus the values
// every sample must come back with.
#pragma once

#include <cstdint>
#include <vector>

#include "BoxBuilder.h"

namespace mp4test {

struct SyntheticOptions {
    bool moovFirst = false;
    bool largeMdat = false;      // mdat with a 64-bit size
    bool mdatSizeZero = false;   // mdat runs to the end of the file (needs moovFirst)
    bool co64 = false;
    int stz2Bits = 0;            // 0: stsz; 4, 8 or 16: stz2 with that field size
    bool withStss = true;
    bool version1Headers = false;
    bool fragmented = false;     // adds an mvex box
    bool emptyVideo = false;     // the video track has no samples
    // A further video track (id 3) without samples: 1 after the others, -1 before them.
    int extraEmptyVideo = 0;
    // MP3 audio (esds object type 0x6B, no decoder configuration) whose first
    // sample starts with these four header bytes; empty: AAC.
    Bytes mp3Header = {};
    // Boxes put into the video track as they are: a "ctts" into its sample
    // table, an "edts" after its track header.
    Bytes videoCtts = {};
    Bytes videoEdts = {};
    std::uint32_t movieTimeScale = 1000;  // the movie header's; edit durations count it
};

struct SyntheticSample {
    std::uint64_t time = 0;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    bool sync = false;
};

struct SyntheticMovie {
    Bytes file;
    std::vector<SyntheticSample> video;  // track id 1
    std::vector<SyntheticSample> audio;  // track id 2
    Bytes sps, pps, audioConfig;
};

SyntheticMovie MakeSyntheticMovie(const SyntheticOptions& options);

}  // namespace mp4test
