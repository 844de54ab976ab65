// The seek index of a RurOv AVI recording from its AVI 1.0 "idx1" table (a
// ".idx1" side file, or the table inside the recording): every chunk with a
// 90 kHz time synthesised from its place in its stream, the key frames of
// video 1 and every audio chunk as index entries. Reads only the table's
// bytes; the indexer object applies the result to its index and records.
#pragma once

#include <cstdio>
#include <vector>

#include "IKVZIndexer.h"
#include "IndexEntry.h"

// The recording's stream parameters, as its headers give them to the splitter.
struct RurOvParameters {
    double videoFrameRate = 30.0;
    LONG videoStart = 0;
    LONG audioScale = 1;
    LONG audioRate = 8000;
    LONG audioLength = 0;
    LONG audioStart = 0;
};

// Where the table is: offsets of the recording's "movi" list (the chunk
// offsets count from it) and of the table in the file (0: a side file), and
// the table's size when the caller knows it (0 when not).
struct RurOvTablePlace {
    LONGLONG moviOffset = 0;
    LONGLONG indexOffset = 0;
    LONGLONG indexSize = 0;
};

struct RurOvIndex {
    // The chunk list was begun: what the indexer held of an earlier table is
    // replaced by what follows, even when the reading then failed partway.
    bool begun = false;
    std::vector<AVI_CHUNK_INFO> chunks;
    std::vector<INDEX_ENTRY> videoKeys;
    std::vector<INDEX_ENTRY> audio;  // empty when the audio parameters give no times
    INT maxVideoPayload = 0;
    INT maxAudioPayload = 0;
    bool anyVideo = false, anyAudio = false;
    INDEX_ENTRY lastVideo, lastAudio;
    ULONG frameDuration = 0;  // 90 kHz
    ULONG audioDuration = 0;  // 90 kHz, one audio chunk
};

class CRurOvIndexBuilder {
public:
    explicit CRurOvIndexBuilder(const RurOvParameters& parameters) : m_parameters(parameters) {}

    // `file` holds `fileSize` bytes. ERROR_INVALID_INDEX as an HRESULT when
    // there is no table where it is looked for, E_INVALIDARG for unusable
    // video parameters, E_FAIL when the file cannot be read.
    HRESULT Build(std::FILE* file, LONGLONG fileSize, const RurOvTablePlace& place, RurOvIndex* index) const;

private:
    RurOvParameters m_parameters;
};
