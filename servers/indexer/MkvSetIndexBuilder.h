// The index of an interview-room set of ZRT3 Matroska files: each file's
// cues (or, when they cannot be used, its clusters) become Video 1 entries at
// positions in the joined content, each file on the set's clock; the stream
// records span from the first file to the last. The files' records come from
// the source filter, which parsed their heads when it opened the set.
#pragma once

#include <atomic>

#include "IndexBuilder.h"
#include "IndexStore.h"
#include "InterviewRoomSet.h"

class CMkvSetIndexBuilder final : public IIndexBuilder {
public:
    // The set's files are in `set.files`. The store, the abort flag (which the
    // load clears between its passes), the set and the source must outlive
    // the builder.
    CMkvSetIndexBuilder(IndexStore& store, std::atomic<bool>& abort, InterviewRoomSet& set, ISourceRecords& source)
        : m_store(store), m_abort(abort), m_set(set), m_source(source) {}

    bool IndexFileFits(const std::string& name) const override { return IndexFileNamedFor(name, ".idx2"); }
    HRESULT LoadIndex(const IndexRequest& request, IndexOutcome* outcome) override;
    HRESULT GenerateIndex(const IndexRequest&, IndexOutcome*) override { return S_OK; }

private:
    void Reset();
    void FillStreamInfo(const InterviewRoomFileInfo& firstFile, const InterviewRoomFileInfo& lastFile);

    IndexStore& m_store;
    std::atomic<bool>& m_abort;
    InterviewRoomSet& m_set;
    ISourceRecords& m_source;
};
