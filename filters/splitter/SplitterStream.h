// The splitter's per-stream record, five per filter indexed by STREAM_TYPE.
// It begins with the indexer's STREAM_INFO so that the indexer can fill the
// four media records in one call.
#pragma once

#include <array>
#include <cstddef>

#include "IKVZIndexer.h"
#include "SeqHeader.h"
#include "dshow/Formats.h"

constexpr int kSplitterStreamCount = 5;
constexpr int kSplitterMediaStreamCount = 4;  // Video 1, Video 2, Audio 1, Audio 2

struct SPLITTER_STREAM : STREAM_INFO {
    BYTE audioConfig[64];
    INT nAudioConfigSize;
    WAVEFORMATEX waveFormat;
    kvzparse::SEQ_HEADER seqHeader;
    REFERENCE_TIME rtStreamStart;
    REFERENCE_TIME rtStreamStop;
    REFERENCE_TIME rtPrevFrameTime;
    REFERENCE_TIME rtLastFrameDuration;
    INT nPictureWidth;
    INT nPictureHeight;
    INT nResolutionCode;
    INT bStreamStarted;
};

// Zero everywhere but the fields whose "unknown" is not zero.
void InitStreamRecord(SPLITTER_STREAM& stream);

// Every stream's record, indexed by STREAM_TYPE.
using StreamRecordSet = std::array<SPLITTER_STREAM, kSplitterStreamCount>;
// Every record empty.
StreamRecordSet EmptyStreamRecords();
// A copy of the record of `stream`; an index outside the set reads as an empty record.
SPLITTER_STREAM RecordOf(const StreamRecordSet& records, int stream);

// The stream is present when its record names its own index.
inline bool IsStreamPresent(const SPLITTER_STREAM& stream, int index) { return stream.streamType == index; }
