// The index of an interview-room set of KVZ files played as one stream: one
// index over the joined content, in which every offset is a position in the
// files laid end to end in set order. Each file's ".idx" is used when three
// of its records point at their key boxes, else the file's boxes are scanned.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "IndexBuilder.h"
#include "IndexStore.h"
#include "InterviewRoomSet.h"
#include "KvzIndexBuilder.h"

class CKvzSetIndexBuilder final : public IIndexBuilder {
public:
    // The set's files are in `set.files`. The store, the abort flag (which the
    // load clears between its passes) and the set must outlive the builder.
    CKvzSetIndexBuilder(IndexStore& store, std::atomic<bool>& abort, InterviewRoomSet& set)
        : m_store(store), m_abort(abort), m_set(set) {}

    bool IndexFileFits(const std::string& name) const override { return IndexFileNamedFor(name, ".idx"); }
    HRESULT LoadIndex(const IndexRequest& request, IndexOutcome* outcome) override;
    HRESULT GenerateIndex(const IndexRequest&, IndexOutcome*) override { return S_OK; }

private:
    bool Aborted() const { return m_abort.load(); }
    void Reset();
    HRESULT ScanMedia(const InterviewRoomFileInfo& info, HRESULT* pResult, bool* pStopped);
    // Before the last file's tail: the ends of the cameras it does not record.
    void ReadEndsOfCamerasTheLastFileLacks(CKvzIndexBuilder& scans,
                                           const std::vector<std::shared_ptr<InterviewRoomFileInfo>>& records);

    IndexStore& m_store;
    std::atomic<bool>& m_abort;
    InterviewRoomSet& m_set;
};
