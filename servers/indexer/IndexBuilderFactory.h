// The one place the indexer turns a video mode into a container format: the
// builder for a recording or an interview-room set of that format.
#pragma once

#include <atomic>
#include <memory>

#include "IndexBuilder.h"
#include "IndexStore.h"
#include "InterviewRoomSet.h"
#include "MkvIndexBuilder.h"
#include "Mp4IndexBuilder.h"
#include "RurOvIndexBuilder.h"

// What the builders work on; all of it must outlive the builder made from it.
struct IndexBuilderParts {
    IndexStore& store;
    std::atomic<bool>& abort;
    RurOvState& rurOv;
    MkvIndexState& mkv;
    Mp4IndexState& mp4;
    InterviewRoomSet& set;
    ISourceRecords& source;
};

enum class IndexScope { Recording, Set };

// Null for a mode of no container, and for a set of RurOv recordings (there are none).
std::unique_ptr<IIndexBuilder> CreateIndexBuilder(int videoMode, IndexScope scope, const IndexBuilderParts& parts);

// How far into the content the index reaches: the whole content of a set or
// of a Matroska recording, the end of the last chunk of a RurOv recording,
// the end of the last sample box the KVZ scans saw.
LONGLONG IndexedContentEnd(int videoMode, bool set, const IndexStore& store, const RurOvState& rurOv);
