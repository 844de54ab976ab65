// A renderer double that honours the graph's clock: each sample is
// "presented" (logged with the stream time it was shown at) once the clock
// reaches its start time. While pausing it shows the first sample and holds
// it, reporting an intermediate state until one has arrived; it steps frames
// (IVideoFrameStep), serves seeking through its input, and raises
// EC_COMPLETE once running past its end of stream. Sample bytes start with
// the frame number (int32, as CTimedSource writes it).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "dshow/BaseFilter.h"
#include "dshow/BaseInputPin.h"
#include "dshow/ControlInterfaces.h"
#include "dshow/PosPassThru.h"

struct Presentation {
    int frame;
    REFERENCE_TIME sampleStart;  // the sample's own start time
    REFERENCE_TIME streamTime;   // stream time when shown (0 without a clock)
    bool whilePaused;            // the picture shown on pausing
};

class CClockRenderer;

class CClockRendererInput : public CBaseInputPin {
public:
    CClockRendererInput(CClockRenderer* pRenderer, CCritSec* pLock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT ReceiveCanBlock() override { return S_OK; }

private:
    CClockRenderer* m_pRenderer;
};

class CClockRenderer : public CBaseFilter, public IVideoFrameStep {
public:
    explicit CClockRenderer(REFCLSID clsid = GUID_NULL);
    ~CClockRenderer() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_input : nullptr; }

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    // Paused without a sample or end of stream: VFW_S_STATE_INTERMEDIATE
    // (after waiting up to dwMSecs for one).
    HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    HRESULT SetSyncSource(IReferenceClock* pClock) override;

    // IVideoFrameStep
    HRESULT Step(DWORD dwFrames, IUnknown* pStepObject) override;
    HRESULT CanStep(LONG bMultiple, IUnknown* pStepObject) override;
    HRESULT CancelStep() override;

    // Off: no IVideoFrameStep (a renderer that cannot step).
    bool canStep = true;
    // Only samples of this major type are accepted (GUID_NULL: any).
    GUID acceptedMajor = GUID_NULL;

    CClockRendererInput* Input() { return &m_input; }
    std::vector<Presentation> Presented();
    // Waits until the presentations satisfy `done`; FALSE after dwMilliseconds.
    BOOL WaitUntil(const std::function<bool(const std::vector<Presentation>&)>& done, DWORD dwMilliseconds);

private:
    friend class CClockRendererInput;
    HRESULT Render(IMediaSample* pSample);
    void EndOfStream();
    void Flushing(bool flushing);
    void Present(std::unique_lock<std::mutex>& lock, int frame, REFERENCE_TIME start, bool whilePaused);
    REFERENCE_TIME StreamTimeLocked();
    void SendCompleteIfDue(std::unique_lock<std::mutex>& lock);

    CCritSec m_csFilter;
    CClockRendererInput m_input;
    CPosPassThru* m_pPosition = nullptr;

    std::mutex m_lock;  // everything below; never held while calling the graph
    std::condition_variable m_changed;
    IReferenceClock* m_pStreamClock = nullptr;  // counted
    REFERENCE_TIME m_runStart = 0;
    bool m_stopping = false;
    bool m_flushing = false;
    bool m_holding = false;       // a sample is waiting in Receive
    bool m_needPicture = true;    // the next sample while paused is shown at once
    bool m_eos = false;
    bool m_completeSent = false;
    DWORD m_stepLeft = 0;
    bool m_stepHold = false;      // a step finished: hold until the next run or step
    std::vector<Presentation> m_presented;
};
