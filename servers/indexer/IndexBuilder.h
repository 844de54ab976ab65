// One index builder per container format: it loads a recording's index (a
// side file, the recording's own table, or the source filter's records) or
// builds it by scanning the recording, into the plain index store. The
// indexer object checks the arguments, holds the generation lock, picks the
// builder once from the video mode and fires the event the builder names; a
// builder reads files and the records it is given, so it is tested and
// fuzzed without COM.
#pragma once

#include <memory>
#include <string>

#include "IKVZIndexer.h"
#include "IndexEntry.h"
#include "IndexerUtil.h"
#include "records/MkvFileInfo.h"
#include "records/Mp4FileInfo.h"
#include "records/Mp4IndexData.h"

struct IndexRequest {
    // Load: the index file (for RurOv also the recording holding its table).
    // Generate: the media file.
    std::string file;
    // RurOv: where the table is (see RurOvTablePlace).
    LONGLONG moviOffset = 0;
    LONGLONG indexOffset = 0;
    LONGLONG indexSize = 0;
    // Generate: on the indexer's generation thread rather than the caller's.
    bool background = false;
};

// The event a finished build or load asks the indexer object to fire.
struct IndexOutcome {
    enum class Event { None, Created, Loaded };
    Event event = Event::None;
    LONGLONG duration = 0;  // 100 ns
    bool loaded = true;     // the OnIndexLoaded result
    // The call answers with what the event's sinks answered.
    bool answerIsEvent = false;
};

// A seek to a camera's time at or past its last index entry.
struct LastEntrySeek {
    const IndexDeque& entries;  // the camera's, not empty
    LONGLONG time;              // the time sought (90 kHz)
    LONGLONG first;             // the first entry's time
    LONGLONG last;              // the last entry's time, wrap-corrected
};

class IIndexBuilder {
public:
    virtual ~IIndexBuilder() = default;
    // Whether `name` may be this format's index file: one named for another
    // format (".idx" KVZ, ".idx1" RurOv, ".idx2" Matroska) is refused.
    virtual bool IndexFileFits(const std::string& name) const = 0;
    // Replaces the index (entries and trace points) with the loaded one.
    virtual HRESULT LoadIndex(const IndexRequest& request, IndexOutcome* outcome) = 0;
    // Formats whose index is never scanned for do nothing and succeed.
    virtual HRESULT GenerateIndex(const IndexRequest& request, IndexOutcome* outcome) = 0;
    // The name a generation goes by in the log ("PerformKVZIndexGeneration");
    // null for formats whose index is never scanned for.
    virtual const char* GenerationStep() const { return nullptr; }
    // Where a seek at or past the last entry starts: S_OK with its time and
    // offset, S_FALSE when the entries are to be searched as for an earlier
    // time, or a failure. `*pCTS` holds what the caller passed. Most formats
    // start at the last entry.
    virtual HRESULT SeekPastLastEntry(const LastEntrySeek& seek, LONGLONG* pCTS, ULONGLONG* pOffset) const {
        return StartAtLastEntry(seek, pCTS, pOffset);
    }
    static HRESULT StartAtLastEntry(const LastEntrySeek& seek, LONGLONG* pCTS, ULONGLONG* pOffset) {
        const size_t last = seek.entries.size() - 1;
        const size_t start = ReadingStartAtOrBefore(seek.entries, last);
        const LONGLONG time = seek.entries[start]->ulTimeCTS;
        // Before the last entry, its time is corrected as the last one's was.
        *pCTS = start == last ? seek.last : time < seek.first ? time + kWrapAmount : time;
        *pOffset = seek.entries[start]->ullOffset;
        return S_OK;
    }
};

// The final-frame values the splitter knows of a track (Matroska and MP4),
// laid over what the recording's head says.
struct UpdatedTrackValues {
    double dFinalFrameTimestamp = 0, dFinalFrameMinus1Timestamp = 0, dFinalIFrameTimestamp = 0;
    LONGLONG llFinalFrameOffset = 0, llFinalFrameMinus1Offset = 0, llFinalIFrameOffset = 0;
};

// The rule of IndexFileFits for a format whose own extension is `own` (null: none).
bool IndexFileNamedFor(const std::string& name, const char* own);

// The source filter's records the MP4 and Matroska-set builders start from.
class ISourceRecords {
public:
    virtual ~ISourceRecords() = default;
    // False when no source filter was handed over.
    virtual bool Available() const = 0;
    virtual HRESULT Mp4Records(Mp4FileInfo* info, Mp4IndexData* points) = 0;
    // A copy of the record of file `index` of a Matroska set; a failure when there is none.
    virtual HRESULT SetFileRecord(UINT index, MkvFileInfo* info) = 0;
};
