// The index of a ZRT3 Matroska recording: the track information of the
// start-up file with the final-frame values the splitter knows laid over it,
// and the cue points and trace points of the ".idx2" side file (or of the
// recording's own Cues); or the cues a scan of the recording's clusters makes.
#pragma once

#include <string>

#include "IndexBuilder.h"
#include "IndexStore.h"

struct MkvIndexData;

// What the indexer keeps of a Matroska recording between its calls.
struct MkvIndexState {
    std::string startupFilename;  // the head the splitter downloaded or the recording itself
    double segmentDuration = 0;
    MkvFileInfo fileInfo;  // from the start-up file; the frame lists read it
    UpdatedTrackValues updated[4];
};

class CMkvIndexBuilder final : public IIndexBuilder {
public:
    // The store and the state must outlive the builder.
    CMkvIndexBuilder(IndexStore& store, MkvIndexState& state) : m_store(store), m_state(state) {}

    bool IndexFileFits(const std::string& name) const override { return IndexFileNamedFor(name, ".idx2"); }
    HRESULT LoadIndex(const IndexRequest& request, IndexOutcome* outcome) override;
    // A background generation indexes the ".mkv" twin of the name it is given.
    HRESULT GenerateIndex(const IndexRequest& request, IndexOutcome* outcome) override;
    const char* GenerationStep() const override { return "PerformZRT3IndexGeneration"; }

private:
    HRESULT Load(const std::string& indexFile);
    // Whether the cues `data` read from `indexFile` name Clusters of `recording`.
    bool CuesNameTheirClusters(const std::string& indexFile, const std::string& recording,
                               const MkvIndexData& data) const;
    HRESULT Generate(const std::string& name, IndexOutcome* outcome);

    IndexStore& m_store;
    MkvIndexState& m_state;
};
