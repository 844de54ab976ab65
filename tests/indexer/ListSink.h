// An index sink that keeps what it is handed, in order, for comparing with a
// list of expected entries and trace points.
#pragma once

#include <vector>

#include "KvzBoxScanner.h"

namespace indexertest {

struct Found {
    int stream;  // -1 for a trace point
    ULONG type;
    ULONG time;
    ULONGLONG offset;
    bool operator==(const Found&) const = default;
};

class ListSink final : public IIndexSink {
public:
    std::vector<Found> found;
    void AddIndexEntry(int stream, const INDEX_ENTRY& e) override {
        found.push_back({stream, e.ulType, e.ulTimeCTS, e.ullOffset});
    }
    void AddTracePoint(const INDEX_ENTRY& e) override { found.push_back({-1, e.ulType, e.ulTimeCTS, e.ullOffset}); }
};

}  // namespace indexertest
