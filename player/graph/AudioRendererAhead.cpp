/*
 * Runs one CoCreateInstance on a worker thread and hands its outcome over once, through a join.
 */
#include "AudioRendererAhead.h"

#include "com/Library.h"
#include "dshowfilters/FilterIds.h"

namespace playergraph {

CAudioRendererAhead::CAudioRendererAhead()
    : m_thread([this] {
          m_result = CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      m_renderer.PutVoid());
          m_done.store(true, std::memory_order_release);
      }) {}

CAudioRendererAhead::~CAudioRendererAhead() { Join(); }

void CAudioRendererAhead::Join() {
    if (m_thread.joinable()) m_thread.join();
}

HRESULT CAudioRendererAhead::Take(ComPtr<IBaseFilter>* renderer) {
    // The join orders the thread's plain writes to m_result and m_renderer before the reads below,
    // so neither needs a lock.
    Join();
    *renderer = std::move(m_renderer);
    const HRESULT result = m_result;
    m_result = E_UNEXPECTED;
    return result;
}

}  // namespace playergraph
