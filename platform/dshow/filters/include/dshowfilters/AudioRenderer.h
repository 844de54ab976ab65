// The audio renderer on SDL2: plays 16-bit PCM on the default output
// device, applies volume and balance as the device takes the sound (so a
// change is heard within one device buffer, not after the sound queued
// ahead of it), and is the graph's reference clock, driven by the audio it
// has played. Creating it fails with VFW_E_NO_AUDIO_HARDWARE when there is
// no audio output at all, which is how the player learns whether the
// computer has an audio device.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "dshow/BaseFilter.h"
#include "dshow/BaseInputPin.h"
#include "dshow/ControlInterfaces.h"
#include "dshow/PosPassThru.h"
#include "dshowfilters/ClockAdvisor.h"

// Channel gains of a volume (hundredths of a decibel, -10000..0) and a
// balance (-10000 left only .. 10000 right only). -10000 is silence.
struct AudioGains {
    double left = 1.0;
    double right = 1.0;
};
AudioGains ComputeAudioGains(LONG volume, LONG balance);

// What a renderer queued to be heard, for checks of the sound's timing
// (playprobe prints it): `start` is the stream time the stretch is heard at,
// `silence` a gap in the sample times the renderer filled, `position` the
// frames queued to the device before it since the renderer was made (what
// `CAudioRenderer::Taken` counts against), `pcm` the stretch as it came
// (16-bit, `channels` interleaved, before the volume; null for silence;
// valid during the call).
struct QueuedSound {
    const void* renderer = nullptr;
    REFERENCE_TIME start = 0;
    int64_t frames = 0;
    int sampleRate = 0;
    bool silence = false;
    int64_t position = 0;
    const BYTE* pcm = nullptr;
    int channels = 0;
};
// How far the device has taken the queued sound, for checks of the sound's
// timing: the position of the device in the frames queued since the
// renderer was made (a flush or stop moves it past what it clears), and the
// graph clock's stream time read with it (-1 unless running).
struct TakenSound {
    int64_t frames = 0;
    REFERENCE_TIME streamTime = -1;
};
// What the device took from the queue at one turn, as it is to be heard:
// `position` is the first frame's place among the frames queued since the
// renderer was made (as `QueuedSound::position` counts), `pcm` the `frames`
// taken, after the volume and balance in force at that turn (16-bit stereo
// interleaved; valid during the call). The rest of the device's buffer, if
// the queue ran short, is silence and not told.
struct FedSound {
    const void* renderer = nullptr;
    int64_t position = 0;
    int64_t frames = 0;
    const BYTE* pcm = nullptr;
};
class IQueuedSoundObserver {
public:
    // Called on the renderer's streaming thread with its lock held: copy and return.
    virtual void Queued(const QueuedSound& sound) = 0;
    // Called on the device's thread at each turn that took sound, with no
    // lock of the renderer held: copy and return at once (the device waits).
    virtual void Fed(const FedSound& sound) { (void)sound; }

protected:
    ~IQueuedSoundObserver() = default;
};
// One observer for the process (null: none). Set it before a graph plays and
// clear it after the graph is gone.
void SetQueuedSoundObserver(IQueuedSoundObserver* observer);

class CAudioRenderer;

class CAudioRendererInputPin : public CBaseInputPin {
public:
    CAudioRendererInputPin(CAudioRenderer* pRenderer, CCritSec* pLock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

private:
    CAudioRenderer* m_pRenderer;
};

class CAudioRenderer : public CBaseFilter, public IBasicAudio, public IReferenceClock, public IAMClockSlave {
public:
    explicit CAudioRenderer(LPUNKNOWN pUnk);
    ~CAudioRenderer() override;
    // Null with *phr = VFW_E_NO_AUDIO_HARDWARE when no audio output can be opened.
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    // Whether an audio output device can be opened now.
    static HRESULT ProbeAudioOutput();

    DECLARE_IUNKNOWN
    DECLARE_NO_TYPEINFO_DISPATCH
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_input : nullptr; }
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;

    // IBasicAudio
    HRESULT put_Volume(LONG lVolume) override;
    HRESULT get_Volume(LONG* plVolume) override;
    HRESULT put_Balance(LONG lBalance) override;
    HRESULT get_Balance(LONG* plBalance) override;

    // IReferenceClock
    HRESULT GetTime(REFERENCE_TIME* pTime) override;
    HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HANDLE hEvent,
                       DWORD_PTR* pdwAdviseCookie) override;
    HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HANDLE hSemaphore,
                           DWORD_PTR* pdwAdviseCookie) override;
    HRESULT Unadvise(DWORD_PTR dwAdviseCookie) override;

    // IAMClockSlave
    HRESULT SetErrorTolerance(DWORD dwTolerance) override;
    HRESULT GetErrorTolerance(DWORD* pdwTolerance) override;

    // Stream time of the audio heard so far (for checks), -1 before any.
    REFERENCE_TIME PlayedStreamTime();
    TakenSound Taken();
    // Frames the open device takes from its queue at a turn (0 while none is open).
    int DeviceBufferFrames();

private:
    friend class CAudioRendererInputPin;
    HRESULT OpenDevice();
    void CloseDevice();
    HRESULT Render(const AM_SAMPLE2_PROPERTIES& props);
    HRESULT EndOfInput();
    void BeginFlushing();
    void EndFlushing();
    void QueueLocked(const BYTE* data, size_t bytes, REFERENCE_TIME start);
    // The device's queue: filled on the streaming thread, taken on the
    // device's own thread by FeedDevice, which applies the level as it takes.
    static void FeedDeviceCallback(void* renderer, uint8_t* stream, int len);
    void FeedDevice(uint8_t* stream, int len);
    // Appends stereo frames; answers the bytes queued before them since the renderer was made.
    uint64_t PushToDevice(std::vector<int16_t> stereo);
    uint64_t DeviceQueuedBytes();
    void ClearDeviceQueue();
    // Until the stream time is heard, the stream stops or flushes, or
    // `released` (asked on every turn, under m_lock) lets the caller go on.
    template <typename Released>
    void WaitUntilHeardLocked(std::unique_lock<std::mutex>& guard, REFERENCE_TIME streamTime, Released released);
    size_t TakenBytesLocked();
    size_t HeardBytesLocked();
    REFERENCE_TIME PlayedStreamTimeLocked();
    REFERENCE_TIME SystemTime() const;

    struct Chunk {
        uint64_t offset;  // bytes queued before this chunk
        REFERENCE_TIME start;
    };

    CCritSec m_csFilter;
    CAudioRendererInputPin m_input;
    CPosPassThru* m_pPosition = nullptr;

    std::mutex m_lock;  // device, queue bookkeeping and streaming state
    std::condition_variable m_changed;
    uint32_t m_device = 0;  // SDL_AudioDeviceID, 0 when closed
    bool m_silent = false;  // active without a device: paced by the clock, not heard
    int m_channels = 0;
    int m_sampleRate = 0;
    int m_blockAlign = 0;
    FILTER_STATE m_streamState = State_Stopped;
    REFERENCE_TIME m_runStart = 0;
    bool m_flushing = false;
    bool m_cued = false;
    bool m_endOfStream = false;
    bool m_completeSent = false;
    uint64_t m_queuedTotal = 0;
    uint64_t m_deviceBufferBytes = 0;
    uint64_t m_takenSeen = 0;          // bytes the device had taken when last looked at
    REFERENCE_TIME m_takenSeenAt = 0;  // system time they were first seen at
    REFERENCE_TIME m_nextTime = 0;
    REFERENCE_TIME m_takenWhilePaused = 0;  // audio accepted since the pause or the last flush
    std::deque<Chunk> m_chunks;

    // Guards only the device's queue below. It is the one lock the device's
    // thread takes, held just to move samples in or out: never while calling
    // SDL or waiting, so opening, pausing and closing the device (which wait
    // for the device's thread) may hold m_lock but never this one. Taken
    // after m_lock where both are held.
    std::mutex m_deviceLock;
    std::deque<std::vector<int16_t>> m_deviceQueue;  // stereo frames at full level
    size_t m_deviceFront = 0;                        // samples of the first already taken
    uint64_t m_deviceQueuedBytes = 0;                // not yet taken
    uint64_t m_bytesQueuedEver = 0;                  // for Taken: never reset

    // Set on the GUI thread, read by the device's thread at each turn.
    std::atomic<LONG> m_volume{0};
    std::atomic<LONG> m_balance{0};
    std::atomic<DWORD> m_tolerance{0};

    std::mutex m_clockLock;
    REFERENCE_TIME m_clockOffset = 0;
    REFERENCE_TIME m_lastClock = 0;
    std::unique_ptr<CClockAdvisor> m_advisor;
    bool m_sdlOpen = false;
};
