// Aborting the source and the splitter from a thread other than the one
// building the graph: the build publishes each filter under its own lock as
// soon as it holds it, so the closing window never reads a member the build
// is writing.
#include "FilterGraphManager.h"

namespace playergraph {
namespace {

// Outside the lock: an abort may wait for the filter's own threads.
void AbortHeld(const ComPtr<IKVZSourceFilter>& source, const ComPtr<IKVZSplitterFilter>& splitter) {
    if (source)
        source->Abort();
    if (splitter)
        splitter->Abort();
}

}  // namespace

void CFilterGraphManager::AbortFilters() {
    ComPtr<IKVZSourceFilter> source;
    ComPtr<IKVZSplitterFilter> splitter;
    {
        std::lock_guard lock(m_csAbortable);
        m_bFiltersAborted = true;
        source = m_pAbortSource;
        splitter = m_pAbortSplitter;
    }
    AbortHeld(source, splitter);
}

void CFilterGraphManager::ClearFilterAbort() {
    std::lock_guard lock(m_csAbortable);
    m_bFiltersAborted = false;
}

void CFilterGraphManager::PublishAbortable() {
    ComPtr<IKVZSourceFilter> source;
    ComPtr<IKVZSplitterFilter> splitter;
    {
        std::lock_guard lock(m_csAbortable);
        m_pAbortSource = m_pIKVZSourceFilter;
        m_pAbortSplitter = m_pIKVZSplitterFilter;
        if (!m_bFiltersAborted)
            return;
        source = m_pAbortSource;
        splitter = m_pAbortSplitter;
    }
    AbortHeld(source, splitter);
}

}  // namespace playergraph
