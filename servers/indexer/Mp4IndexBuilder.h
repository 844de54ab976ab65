// The index of an MP4 recording: built from the records the source filter
// made when it opened the recording (file information, index points, trace
// points). No file is read; a downloaded start-up head is deleted once used.
#pragma once

#include <string>

#include "IndexBuilder.h"
#include "IndexStore.h"

// What the indexer keeps of an MP4 recording between its calls.
struct Mp4IndexState {
    std::string startupFilename;
    double segmentDuration = 0;
    Mp4FileInfo fileInfo;  // the source filter's record; the frame lists read it
    Mp4IndexData indexPoints;
    UpdatedTrackValues updated[4];
};

class CMp4IndexBuilder final : public IIndexBuilder {
public:
    // The store, the state and the source must outlive the builder.
    CMp4IndexBuilder(IndexStore& store, Mp4IndexState& state, ISourceRecords& source)
        : m_store(store), m_state(state), m_source(source) {}

    bool IndexFileFits(const std::string& name) const override { return IndexFileNamedFor(name, nullptr); }
    HRESULT LoadIndex(const IndexRequest& request, IndexOutcome* outcome) override;
    // Asked once a download has ended, whole or short: the movie box's tables
    // are the index either way; samples they list past the end that came
    // are never read.
    HRESULT GenerateIndex(const IndexRequest& request, IndexOutcome* outcome) override;

private:
    HRESULT Load();

    IndexStore& m_store;
    Mp4IndexState& m_state;
    ISourceRecords& m_source;
};
