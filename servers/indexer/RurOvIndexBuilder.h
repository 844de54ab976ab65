// The seek index of a RurOv AVI recording from its AVI 1.0 "idx1" table (a
// ".idx1" side file, or the table inside the recording), or from the
// recording's OpenDML indexes when it has them (a recording written past
// 1 GB, whose idx1 lists only its first RIFF part): every chunk with a
// 90 kHz time synthesised from its place in its stream (a sound chunk's
// from the sound before it, where the recording's headers give its unit
// size), the key frames of video 1 and every audio chunk as index entries.
// A recording whose idx1 the end of the file cuts is read by the entries
// left and the chunks of its movi list after them; one named as its own
// index with no idx1 (the end of the file cuts its movi list before it) by
// every chunk of its movi list the cut leaves whole. Build reads only the
// table's bytes (and those chunks' headers) into a plain result; as the
// indexer's builder for RurOv recordings, LoadIndex applies that result to
// the index and its records.
#pragma once

#include <cstdio>
#include <vector>

#include "IKVZIndexer.h"
#include "IndexBuilder.h"
#include "IndexEntry.h"
#include "IndexStore.h"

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
    ULONG audioDuration = 0;      // 90 kHz, the first audio chunk (each, when shared evenly)
    ULONG lastAudioDuration = 0;  // 90 kHz, the last audio chunk
};

// What the indexer keeps of a RurOv recording between its calls.
struct RurOvState {
    RurOvParameters parameters;
    std::vector<AVI_CHUNK_INFO> chunks;  // the splitter reads them back, and the last seek uses them
    LONGLONG lastVideoChunkEnd = 0;      // offset + size of the last video chunk
    LONGLONG lastAudioChunkEnd = 0;
};

class CRurOvIndexBuilder final : public IIndexBuilder {
public:
    // The table reader alone (Build).
    explicit CRurOvIndexBuilder(const RurOvParameters& parameters) : m_parameters(parameters) {}
    // The indexer's builder for a recording of `videoMode`: the parameters
    // are the state's; the store and the state must outlive the builder.
    CRurOvIndexBuilder(IndexStore& store, RurOvState& state, int videoMode)
        : m_parameters(state.parameters), m_store(&store), m_state(&state),
          m_lastKeyStepsBack(videoMode == IDX_RUROV2_VIDEO_MODE) {}

    bool IndexFileFits(const std::string& name) const override { return IndexFileNamedFor(name, ".idx1"); }
    // `request.file`: a ".idx1" side file or the recording holding the table.
    HRESULT LoadIndex(const IndexRequest& request, IndexOutcome* outcome) override;
    HRESULT GenerateIndex(const IndexRequest&, IndexOutcome*) override { return S_OK; }
    // The 640x480 cameras' recordings are sought in the chunk list.
    HRESULT SeekPastLastEntry(const LastEntrySeek& seek, LONGLONG* pCTS, ULONGLONG* pOffset) const override;

    // `file` holds `fileSize` bytes: a recording with usable OpenDML indexes
    // is read through them, and `place` is not used. ERROR_INVALID_INDEX as
    // an HRESULT when there is no table where it is looked for, E_INVALIDARG for unusable
    // video parameters, E_FAIL when the file cannot be read.
    HRESULT Build(std::FILE* file, LONGLONG fileSize, const RurOvTablePlace& place, RurOvIndex* index) const;

private:
    HRESULT Apply(RurOvIndex& index, HRESULT built);

    RurOvParameters m_parameters;
    IndexStore* m_store = nullptr;
    RurOvState* m_state = nullptr;
    // A seek at or past the last key frame starts at the key chunk before
    // the one at the seek time (the 640x480 cameras' mode).
    bool m_lastKeyStepsBack = false;
};
