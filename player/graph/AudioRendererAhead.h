// The first audio renderer of a build, made on a thread of its own while the
// build's first steps (the source, the recording, the splitter) run. Making
// an audio renderer opens and closes the sound output once to learn whether
// there is one, and closing it waits for the output's own thread: tens of
// milliseconds the build would otherwise wait for before the sound chain,
// and so before the first picture.
//
// The sound chain takes what the making gave, renderer or failure, where it
// made the renderer itself before: a missing sound output is told by the
// same step, with the same code and log text.
#pragma once

#include <atomic>
#include <thread>

#include "ComPtr.h"
#include "dshow/GraphInterfaces.h"

namespace playergraph {

class CAudioRendererAhead {
public:
    // Starts making the renderer.
    CAudioRendererAhead();
    // Waits for the thread; a renderer nobody took is released here.
    ~CAudioRendererAhead();
    CAudioRendererAhead(const CAudioRendererAhead&) = delete;
    CAudioRendererAhead& operator=(const CAudioRendererAhead&) = delete;

    // What CoCreateInstance gave: the renderer (null on failure) and its
    // code. Waits until the making is over. Only the first call has the
    // renderer; later ones answer E_UNEXPECTED.
    HRESULT Take(ComPtr<IBaseFilter>* renderer);
    // True once the making is over (Take and the destructor would not wait).
    bool Done() const { return m_done.load(std::memory_order_acquire); }

private:
    void Join();

    // Written by the thread only, read after it has been joined.
    HRESULT m_result = E_UNEXPECTED;
    ComPtr<IBaseFilter> m_renderer;
    std::atomic<bool> m_done{false};
    std::thread m_thread;  // last: started once the members above exist
};

}  // namespace playergraph
