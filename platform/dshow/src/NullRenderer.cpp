/*
 * A renderer that accepts every media type and reports the end of the stream to the graph as
 * EC_COMPLETE. m_eos notes that the end arrived and m_completeSent that it was reported; m_lock
 * guards both, and Stop and BeginFlush clear them so that the next stream can report again.
 */
#include "dshow/NullRenderer.h"

#include "dshow/EventCodes.h"
#include "dshow/GraphInterfaces.h"

CNullRendererInput::CNullRendererInput(CNullRenderer* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"Null renderer input", pFilter, pLock, phr, L"In"), m_pRenderer(pFilter) {}

HRESULT CNullRendererInput::CheckMediaType(const CMediaType*) { return S_OK; }

HRESULT CNullRendererInput::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    m_pRenderer->EndOfStream();
    return S_OK;
}

HRESULT CNullRendererInput::BeginFlush() {
    {
        std::lock_guard<std::mutex> lock(m_pRenderer->m_lock);
        m_pRenderer->m_eos = false;
        m_pRenderer->m_completeSent = false;
    }
    return CBaseInputPin::BeginFlush();
}

CNullRenderer::CNullRenderer(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(L"Null Renderer", pUnk, &m_csFilter, CLSID_NullRenderer, phr), m_input(this, &m_csFilter, phr) {}

CUnknown* CNullRenderer::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) { return new CNullRenderer(pUnk, phr); }

HRESULT CNullRenderer::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_eos = false;
        m_completeSent = false;
    }
    return CBaseFilter::Stop();
}

HRESULT CNullRenderer::Run(REFERENCE_TIME tStart) {
    // The state must be running before m_eos is read: an end arriving in between is either sent by
    // EndOfStream or found here, and m_completeSent keeps it from being sent twice.
    const HRESULT hr = CBaseFilter::Run(tStart);
    bool send = false;
    {
        // An end reached while paused is reported once running, as renderers do.
        std::lock_guard<std::mutex> lock(m_lock);
        send = m_eos && !m_completeSent;
        m_completeSent = m_completeSent || send;
    }
    if (send) NotifyEvent(EC_COMPLETE, S_OK, 0);
    return hr;
}

void CNullRenderer::EndOfStream() {
    bool send = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_eos = true;
        send = m_State == State_Running && !m_completeSent;
        m_completeSent = m_completeSent || send;
    }
    // Sent after m_lock is dropped, so a handler may call Stop without blocking on it.
    if (send) NotifyEvent(EC_COMPLETE, S_OK, 0);
}
