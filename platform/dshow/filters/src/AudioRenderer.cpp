#include "dshowfilters/AudioRenderer.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "dshow/EventCodes.h"
#include "dshow/Formats.h"
#include "dshow/VfwErrors.h"
#include "dshowfilters/FilterIds.h"

namespace {

// Audio handed to the device ahead of what is heard; Receive waits beyond it.
constexpr REFERENCE_TIME kQueueAhead = 3000000;  // 300 ms
// While paused, audio taken without waiting. The paused picture may lie well
// after the first audio: a recording cut inside a group of pictures shows
// nothing before its first key frame, and the decoder hands its first
// picture out some frames after that. Held at 300 ms, the audio would stop
// the splitter's one reading thread before that picture, and the pause
// would never complete.
constexpr REFERENCE_TIME kPausedAhead = 100000000;  // 10 s
// A gap in the sample times larger than this is filled with silence.
constexpr REFERENCE_TIME kGapTolerance = 200000;  // 20 ms
constexpr REFERENCE_TIME kMaxGap = 100000000;     // 10 s
// The clock jumps to the played audio beyond this error and glides below it.
constexpr REFERENCE_TIME kClockJump = 800000;     // 80 ms
constexpr int kDeviceChannels = 2;
constexpr size_t kDeviceFrameBytes = kDeviceChannels * 2;
// Sample rates the input accepts.
constexpr DWORD kMinSampleRate = 8000;
constexpr DWORD kMaxSampleRate = 192000;
// The device takes its queue a buffer at a time and then plays it. The volume
// and balance are applied as it takes a buffer, so a change (Mute above all)
// is heard within one buffer; and closing the device lets it play out two
// buffers first, even paused, at every stop. The buffer is therefore sized by
// time, not frames: the fewest frames, a power of two as the device wants
// them, that last as long as 1,024 frames at 48 kHz (21 ms), the buffer every
// 48 kHz recording plays with, so no rate gets a shorter one. 1,024 frames at
// 8 kHz, the body cameras' rate, lasted 128 ms.
constexpr uint64_t kReferenceBufferFrames = 1024;
constexpr uint64_t kReferenceBufferRate = 48000;
// 256 frames last the reference time at the lowest rate, 4,096 at the highest.
constexpr uint32_t kMinDeviceBufferFrames = 256;
constexpr uint32_t kMaxDeviceBufferFrames = 4096;

constexpr Uint16 DeviceBufferFramesFor(DWORD sampleRate) {
    uint32_t frames = kMinDeviceBufferFrames;
    while (frames < kMaxDeviceBufferFrames &&
           frames * kReferenceBufferRate < uint64_t(sampleRate) * kReferenceBufferFrames)
        frames *= 2;
    return Uint16(frames);
}
// The bounds never make a buffer shorter than the reference at an accepted rate.
static_assert(kMinDeviceBufferFrames * kReferenceBufferRate >= kMinSampleRate * kReferenceBufferFrames);
static_assert(kMaxDeviceBufferFrames * kReferenceBufferRate >= kMaxSampleRate * kReferenceBufferFrames);
static_assert(DeviceBufferFramesFor(kReferenceBufferRate) == kReferenceBufferFrames);
// The probe only asks whether an output opens. Closing waits for the
// output's thread to finish its buffer, so a probe with the playing buffer
// (1024 frames) waited about 42 ms to close; with a small one, about 2 ms.
constexpr Uint16 kProbeSamples = 64;

// SDL's subsystem counts, hints and table of open devices are not guarded by
// SDL itself, and renderers are made, opened and closed on more than one
// thread (the player makes its first renderer of a build on a thread of its
// own). Every start, end, open and close of SDL audio here holds this lock.
std::mutex& SdlAudioLock() {
    static std::mutex lock;
    return lock;
}

// SDL's audio subsystem is process-wide and counted by SDL itself. Its event
// loop, which the audio subsystem brings up, would otherwise take SIGINT and
// SIGTERM for quit events nobody reads: the program could then only be
// killed, not ended by a logout or `kill`.
bool InitSdlAudio() {
    std::lock_guard<std::mutex> sdl(SdlAudioLock());
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}
void QuitSdlAudio() {
    std::lock_guard<std::mutex> sdl(SdlAudioLock());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

SDL_AudioDeviceID OpenSdlAudio(const SDL_AudioSpec& want, int allowedChanges, SDL_AudioSpec* have) {
    std::lock_guard<std::mutex> sdl(SdlAudioLock());
    return SDL_OpenAudioDevice(nullptr, 0, &want, have, allowedChanges);
}
void CloseSdlAudio(SDL_AudioDeviceID device) {
    std::lock_guard<std::mutex> sdl(SdlAudioLock());
    SDL_CloseAudioDevice(device);
}

std::atomic<IQueuedSoundObserver*> g_queuedSoundObserver{nullptr};

int16_t Scale(int16_t sample, double gain) {
    const double v = std::lround(sample * gain);
    return int16_t(std::clamp(v, -32768.0, 32767.0));
}

// In place on 16-bit stereo frames; at full volume and centred the samples
// stay exactly as they came.
void ApplyGains(BYTE* stereo, size_t frames, const AudioGains& gains) {
    if (gains.left == 1.0 && gains.right == 1.0) return;
    for (size_t i = 0; i < frames * kDeviceChannels; ++i) {
        int16_t sample = 0;
        std::memcpy(&sample, stereo + i * 2, 2);
        sample = Scale(sample, i % 2 == 0 ? gains.left : gains.right);
        std::memcpy(stereo + i * 2, &sample, 2);
    }
}

}  // namespace

AudioGains ComputeAudioGains(LONG volume, LONG balance) {
    const double v = volume <= -10000 ? 0.0 : std::pow(10.0, double(volume) / 2000.0);
    AudioGains gains{v, v};
    if (balance > 0) gains.left *= balance >= 10000 ? 0.0 : std::pow(10.0, -double(balance) / 2000.0);
    if (balance < 0) gains.right *= balance <= -10000 ? 0.0 : std::pow(10.0, double(balance) / 2000.0);
    return gains;
}

void SetQueuedSoundObserver(IQueuedSoundObserver* observer) { g_queuedSoundObserver = observer; }

// ---- input pin ----

CAudioRendererInputPin::CAudioRendererInputPin(CAudioRenderer* pRenderer, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"Audio renderer input", pRenderer, pLock, phr, L"Audio Input pin (rendered)"),
      m_pRenderer(pRenderer) {}

HRESULT CAudioRendererInputPin::CheckMediaType(const CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    if (pmt->majortype != MEDIATYPE_Audio || pmt->formattype != FORMAT_WaveFormatEx || pmt->pbFormat == nullptr ||
        pmt->cbFormat < sizeof(WAVEFORMATEX) - 2) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    WAVEFORMATEX wfx{};
    std::memcpy(&wfx, pmt->pbFormat, sizeof(WAVEFORMATEX) - 2);
    const bool ok = wfx.wFormatTag == WAVE_FORMAT_PCM && wfx.wBitsPerSample == 16 && wfx.nChannels >= 1 &&
                    wfx.nChannels <= 2 && wfx.nSamplesPerSec >= kMinSampleRate &&
                    wfx.nSamplesPerSec <= kMaxSampleRate && wfx.nBlockAlign == wfx.nChannels * 2;
    return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAudioRendererInputPin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    WAVEFORMATEX wfx{};
    std::memcpy(&wfx, pmt->pbFormat, sizeof(WAVEFORMATEX) - 2);
    std::lock_guard<std::mutex> guard(m_pRenderer->m_lock);
    m_pRenderer->m_channels = wfx.nChannels;
    m_pRenderer->m_sampleRate = int(wfx.nSamplesPerSec);
    m_pRenderer->m_blockAlign = wfx.nBlockAlign;
    return S_OK;
}

HRESULT CAudioRendererInputPin::Receive(IMediaSample* pSample) {
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_PREROLL) != 0) return S_OK;
    return m_pRenderer->Render(m_SampleProps);
}

HRESULT CAudioRendererInputPin::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_pRenderer->EndOfInput();
}

HRESULT CAudioRendererInputPin::BeginFlush() {
    CBaseInputPin::BeginFlush();
    m_pRenderer->BeginFlushing();
    return S_OK;
}

HRESULT CAudioRendererInputPin::EndFlush() {
    m_pRenderer->EndFlushing();
    return CBaseInputPin::EndFlush();
}

HRESULT CAudioRendererInputPin::Active() {
    return m_pRenderer->OpenDevice();
}

HRESULT CAudioRendererInputPin::Inactive() {
    m_pRenderer->CloseDevice();
    return CBaseInputPin::Inactive();
}

// ---- filter ----

CAudioRenderer::CAudioRenderer(LPUNKNOWN pUnk)
    : CBaseFilter(kAudioRendererName, pUnk, &m_csFilter, CLSID_DSoundRender), m_input(this, &m_csFilter, nullptr) {
    m_sdlOpen = InitSdlAudio();
}

CAudioRenderer::~CAudioRenderer() {
    m_advisor.reset();
    CloseDevice();
    if (m_pPosition != nullptr) m_pPosition->NonDelegatingRelease();
    if (m_sdlOpen) QuitSdlAudio();
}

HRESULT CAudioRenderer::ProbeAudioOutput() {
    if (!InitSdlAudio()) return VFW_E_NO_AUDIO_HARDWARE;
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = kDeviceChannels;
    want.samples = kProbeSamples;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID device = OpenSdlAudio(want, SDL_AUDIO_ALLOW_ANY_CHANGE, &have);
    if (device != 0) CloseSdlAudio(device);
    QuitSdlAudio();
    return device != 0 ? S_OK : VFW_E_NO_AUDIO_HARDWARE;
}

CUnknown* CAudioRenderer::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    const HRESULT hr = ProbeAudioOutput();
    if (phr != nullptr) *phr = hr;
    CUnknown* renderer = SUCCEEDED(hr) ? new CAudioRenderer(pUnk) : nullptr;
    // SDL keeps data per thread (its error text) and frees it only when a
    // thread SDL started ends. A renderer is made on one of the player's
    // threads (the open's, or one that makes it ahead of the build), which
    // would take that data with it when it ends: it is let go here, and
    // nothing reads SDL's error text.
    SDL_TLSCleanup();
    return renderer;
}

HRESULT CAudioRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    if (riid == IID_IAMClockSlave) return GetInterface(static_cast<IAMClockSlave*>(this), ppv);
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        CAutoLock lock(&m_csFilter);
        if (m_pPosition == nullptr) {
            HRESULT hr = S_OK;
            m_pPosition = new CPosPassThru(L"Audio renderer seeking", GetOwner(), &hr, &m_input);
            m_pPosition->NonDelegatingAddRef();
        }
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAudioRenderer::OpenDevice() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_device != 0) return S_OK;
    if (!m_sdlOpen || m_sampleRate <= 0) return VFW_E_NO_AUDIO_HARDWARE;
    SDL_AudioSpec want{};
    want.freq = m_sampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = kDeviceChannels;  // mono is played on both sides so balance applies
    want.samples = DeviceBufferFramesFor(DWORD(m_sampleRate));
    want.callback = &CAudioRenderer::FeedDeviceCallback;
    want.userdata = this;
    ClearDeviceQueue();
    SDL_AudioSpec have{};
    m_device = OpenSdlAudio(want, 0, &have);
    if (m_device == 0) {
        // An output that offers only one device refuses a second opening
        // (the second microphone of a recording). The stream then plays on
        // time without sound rather than stopping the pictures with it.
        m_silent = true;
        m_nextTime = 0;
        return S_OK;
    }
    SDL_PauseAudioDevice(m_device, 1);
    m_deviceBufferBytes = uint64_t(have.samples != 0 ? have.samples : want.samples) * kDeviceFrameBytes;
    m_queuedTotal = 0;
    m_takenSeen = 0;
    m_chunks.clear();
    m_nextTime = 0;
    return S_OK;
}

void CAudioRenderer::CloseDevice() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_silent = false;
    if (m_device == 0) return;
    // Waits for the device's thread to end, which takes only m_deviceLock.
    CloseSdlAudio(m_device);
    m_device = 0;
    ClearDeviceQueue();
    m_queuedTotal = 0;
    m_chunks.clear();
}

HRESULT CAudioRenderer::Stop() {
    CAutoLock lock(&m_csFilter);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_streamState = State_Stopped;
        m_cued = false;
        m_endOfStream = false;
        m_completeSent = false;
        m_nextTime = 0;
        if (m_device != 0) {
            SDL_PauseAudioDevice(m_device, 1);
            ClearDeviceQueue();
        }
    }
    m_changed.notify_all();
    return CBaseFilter::Stop();
}

HRESULT CAudioRenderer::Pause() {
    CAutoLock lock(&m_csFilter);
    const HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_streamState == State_Stopped) {
            m_cued = false;
            m_endOfStream = false;
            m_completeSent = false;
        }
        if (m_streamState != State_Paused) m_takenWhilePaused = 0;
        m_streamState = State_Paused;
        if (m_device != 0) SDL_PauseAudioDevice(m_device, 1);
    }
    m_changed.notify_all();
    return S_OK;
}

HRESULT CAudioRenderer::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_csFilter);
    const HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr)) return hr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_streamState = State_Running;
        m_runStart = tStart;
        if (m_device != 0) SDL_PauseAudioDevice(m_device, 0);
    }
    m_changed.notify_all();
    return S_OK;
}

HRESULT CAudioRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
    if (State == nullptr) return E_POINTER;
    std::unique_lock<std::mutex> guard(m_lock);
    *State = m_State;
    if (m_State != State_Paused || !m_input.IsConnected()) return S_OK;
    m_changed.wait_for(guard, std::chrono::milliseconds(dwMSecs),
                       [&] { return m_cued || m_endOfStream || m_streamState != State_Paused; });
    return m_cued || m_endOfStream || m_streamState != State_Paused ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

void CAudioRenderer::QueueLocked(const BYTE* data, size_t bytes, REFERENCE_TIME start) {
    const size_t frames = bytes / size_t(m_blockAlign);
    if (frames == 0 || m_device == 0) return;
    // Queued at full level: the device's thread applies the level in force
    // when it takes the frames.
    std::vector<int16_t> stereo(frames * kDeviceChannels);
    for (size_t i = 0; data != nullptr && i < frames; ++i) {
        int16_t left = 0;
        int16_t right = 0;
        std::memcpy(&left, data + i * size_t(m_blockAlign), 2);
        right = left;
        if (m_channels == 2) std::memcpy(&right, data + i * size_t(m_blockAlign) + 2, 2);
        stereo[2 * i] = left;
        stereo[2 * i + 1] = right;
    }
    m_chunks.push_back(Chunk{m_queuedTotal, start});
    const uint64_t position = PushToDevice(std::move(stereo));
    m_queuedTotal += frames * kDeviceFrameBytes;
    m_nextTime = start + REFERENCE_TIME(frames) * 10000000 / m_sampleRate;
    if (IQueuedSoundObserver* observer = g_queuedSoundObserver.load())
        observer->Queued(QueuedSound{this, start, int64_t(frames), m_sampleRate, data == nullptr,
                                     int64_t(position / kDeviceFrameBytes), data, m_channels});
}

uint64_t CAudioRenderer::PushToDevice(std::vector<int16_t> stereo) {
    const uint64_t bytes = uint64_t(stereo.size()) * 2;
    std::lock_guard<std::mutex> guard(m_deviceLock);
    const uint64_t position = m_bytesQueuedEver;
    m_deviceQueue.push_back(std::move(stereo));
    m_deviceQueuedBytes += bytes;
    m_bytesQueuedEver += bytes;
    return position;
}

uint64_t CAudioRenderer::DeviceQueuedBytes() {
    std::lock_guard<std::mutex> guard(m_deviceLock);
    return m_deviceQueuedBytes;
}

void CAudioRenderer::ClearDeviceQueue() {
    std::deque<std::vector<int16_t>> cleared;
    {
        std::lock_guard<std::mutex> guard(m_deviceLock);
        cleared.swap(m_deviceQueue);
        m_deviceFront = 0;
        m_deviceQueuedBytes = 0;
    }
    // Freed here, outside the lock the device's thread waits on.
}

void CAudioRenderer::FeedDeviceCallback(void* renderer, uint8_t* stream, int len) {
    static_cast<CAudioRenderer*>(renderer)->FeedDevice(stream, len);
}

// On the device's thread, a buffer at a time (SDL holds its own device lock
// around the call, which pausing and closing the device wait on).
void CAudioRenderer::FeedDevice(uint8_t* stream, int len) {
    // Read before the frames are taken: once a change of level returns, every
    // turn that has not yet taken its frames plays them at the new level, so
    // at most the one buffer being taken then is heard at the old one.
    const AudioGains gains = ComputeAudioGains(m_volume.load(), m_balance.load());
    const size_t length = size_t(std::max(len, 0));
    const size_t wanted = length - length % kDeviceFrameBytes;
    size_t got = 0;
    uint64_t position = 0;
    {
        std::lock_guard<std::mutex> guard(m_deviceLock);
        position = m_bytesQueuedEver - m_deviceQueuedBytes;
        while (got < wanted && !m_deviceQueue.empty()) {
            const std::vector<int16_t>& front = m_deviceQueue.front();
            const size_t n = std::min(wanted - got, (front.size() - m_deviceFront) * 2);
            std::memcpy(stream + got, front.data() + m_deviceFront, n);
            got += n;
            m_deviceFront += n / 2;
            if (m_deviceFront == front.size()) {
                m_deviceQueue.pop_front();
                m_deviceFront = 0;
            }
        }
        m_deviceQueuedBytes -= got;
    }
    ApplyGains(stream, got / kDeviceFrameBytes, gains);
    // A queue run short (starved, or the end) is made up with silence.
    std::memset(stream + got, 0, length - got);
    if (got == 0) return;
    if (IQueuedSoundObserver* observer = g_queuedSoundObserver.load())
        observer->Fed(FedSound{this, int64_t(position / kDeviceFrameBytes), int64_t(got / kDeviceFrameBytes), stream});
}

template <typename Released>
void CAudioRenderer::WaitUntilHeardLocked(std::unique_lock<std::mutex>& guard, REFERENCE_TIME streamTime,
                                          Released released) {
    // Without a device nothing is heard, so the graph's clock stands in for
    // the device: hold while paused, release once the clock reaches the time.
    // The clock may be this filter, whose GetTime takes m_lock.
    while (!m_flushing && m_streamState != State_Stopped && !released()) {
        if (m_streamState == State_Running) {
            IReferenceClock* clock = m_pClock;
            if (clock == nullptr) return;
            const REFERENCE_TIME runStart = m_runStart;
            REFERENCE_TIME now = 0;
            guard.unlock();
            const HRESULT hr = clock->GetTime(&now);
            guard.lock();
            if (FAILED(hr) || now - runStart >= streamTime) return;
        }
        m_changed.wait_for(guard, std::chrono::milliseconds(5));
    }
}

HRESULT CAudioRenderer::Render(const AM_SAMPLE2_PROPERTIES& props) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_flushing) return S_FALSE;
    if (m_streamState == State_Stopped || (m_device == 0 && !m_silent)) return VFW_E_WRONG_STATE;
    const BYTE* data = props.pbBuffer;
    size_t bytes = size_t(std::max<LONG>(0, std::min(props.lActual, props.cbBuffer)));
    bytes -= bytes % size_t(m_blockAlign);
    REFERENCE_TIME start = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0 ? props.tStart : m_nextTime;
    const int64_t bytesPerSecond = int64_t(m_sampleRate) * m_blockAlign;
    if (start < 0) {
        // Audio before the segment start (after a seek, or sound the
        // recording leaves out before its start) is not played. Counted in
        // whole sample frames, rounded: a truncated count would keep the last
        // frame before the start and play everything after it a frame late.
        const size_t skip = size_t(((-start) * m_sampleRate + 5000000) / 10000000) * size_t(m_blockAlign);
        if (skip >= bytes) return S_OK;
        data += skip;
        bytes -= skip;
        start = 0;
    }
    // Slaved to another clock (a second audio renderer), audio that has
    // fallen behind the graph by more than the tolerance is dropped.
    IReferenceClock* clock = m_pClock;
    if (clock != nullptr && clock != static_cast<IReferenceClock*>(this) && m_streamState == State_Running &&
        m_tolerance.load() > 0) {
        REFERENCE_TIME now = 0;
        if (SUCCEEDED(clock->GetTime(&now)) && now - m_runStart - start > REFERENCE_TIME(m_tolerance.load()) * 10000) {
            return S_OK;
        }
    }
    const REFERENCE_TIME length = REFERENCE_TIME(bytes / size_t(m_blockAlign)) * 10000000 / m_sampleRate;
    // Asked on every turn of the waits below, not once on entry: a sample
    // that began waiting while the graph ran must go on once the graph
    // pauses. The paused device never makes room, so it would otherwise hold
    // the reading thread before the picture the pause waits for.
    bool counted = false;
    const auto takenWhilePaused = [&] {
        if (m_streamState != State_Paused) return false;
        if (!counted) {
            m_takenWhilePaused += length;
            counted = true;
        }
        return m_takenWhilePaused <= kPausedAhead;
    };
    if (m_silent) {
        const REFERENCE_TIME end = start + length;
        m_nextTime = std::max(m_nextTime, end);
        m_cued = true;
        m_changed.notify_all();
        WaitUntilHeardLocked(guard, end - kQueueAhead, takenWhilePaused);
        return m_flushing ? S_FALSE : S_OK;
    }
    // Running with nothing left to hear (sound that begins after the
    // pictures), the silence before a later sample starts where the clock
    // stands, not where the last sound ended: else the sample is heard late
    // by as long as the device stood idle, and the clock, which follows the
    // sound heard, holds the pictures back as long.
    REFERENCE_TIME silenceFrom = m_nextTime;
    if (start > m_nextTime + kGapTolerance && clock != nullptr && m_streamState == State_Running &&
        DeviceQueuedBytes() == 0) {
        const REFERENCE_TIME runStart = m_runStart;
        REFERENCE_TIME now = 0;
        guard.unlock();  // the clock may be this filter, whose GetTime takes m_lock
        const HRESULT hr = clock->GetTime(&now);
        guard.lock();
        if (m_flushing) return S_FALSE;
        if (m_streamState == State_Stopped || m_device == 0) return VFW_E_WRONG_STATE;
        if (SUCCEEDED(hr) && m_streamState == State_Running && runStart == m_runStart)
            silenceFrom = std::clamp(now - runStart, m_nextTime, start);
    }
    if (start > silenceFrom + kGapTolerance) {
        const REFERENCE_TIME gap = std::min(start - silenceFrom, kMaxGap);
        size_t silence = size_t(gap * bytesPerSecond / 10000000);
        silence -= silence % size_t(m_blockAlign);
        QueueLocked(nullptr, silence, silenceFrom);
    }
    QueueLocked(data, bytes, start);
    // An empty sample (sound that begins later) cues the stream as well.
    m_cued = true;
    m_changed.notify_all();
    // Keep only a short stretch ahead of what is heard; while paused the
    // device stands still, so this holds the stream like a paused picture.
    const Uint32 ahead = Uint32(kQueueAhead * bytesPerSecond / 10000000) * kDeviceChannels / Uint32(m_channels);
    while (!m_flushing && m_streamState != State_Stopped && m_device != 0 && !takenWhilePaused() &&
           DeviceQueuedBytes() > ahead) {
        m_changed.wait_for(guard, std::chrono::milliseconds(5));
        // Seen soon after the device takes a buffer, the time it was taken
        // at is close to the time it began to play.
        if (m_device != 0) HeardBytesLocked();
    }
    return m_flushing ? S_FALSE : S_OK;
}

HRESULT CAudioRenderer::EndOfInput() {
    bool complete = false;
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_flushing) return S_OK;
        m_endOfStream = true;
        m_changed.notify_all();
        // The end is reached once everything queued has been heard.
        for (;;) {
            if (m_flushing || m_streamState == State_Stopped) return S_OK;
            if (m_silent) {
                WaitUntilHeardLocked(guard, m_nextTime, [] { return false; });
                if (m_flushing || m_streamState != State_Running) continue;
                break;
            }
            if (m_streamState == State_Running && (m_device == 0 || DeviceQueuedBytes() == 0)) break;
            m_changed.wait_for(guard, std::chrono::milliseconds(5));
        }
        if (!m_completeSent) {
            m_completeSent = true;
            complete = true;
        }
    }
    if (complete) NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

void CAudioRenderer::BeginFlushing() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_flushing = true;
        if (m_device != 0) ClearDeviceQueue();
    }
    m_changed.notify_all();
}

void CAudioRenderer::EndFlushing() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_flushing = false;
        m_cued = false;
        m_endOfStream = false;
        m_completeSent = false;
        m_nextTime = 0;
        m_takenWhilePaused = 0;
        m_chunks.clear();
        if (m_device != 0) ClearDeviceQueue();
        m_queuedTotal = 0;
    }
    m_changed.notify_all();
}

// ---- IBasicAudio ----

HRESULT CAudioRenderer::put_Volume(LONG lVolume) {
    if (lVolume > 0 || lVolume < -10000) return E_INVALIDARG;
    m_volume = lVolume;
    return S_OK;
}

HRESULT CAudioRenderer::get_Volume(LONG* plVolume) {
    if (plVolume == nullptr) return E_POINTER;
    *plVolume = m_volume.load();
    return S_OK;
}

HRESULT CAudioRenderer::put_Balance(LONG lBalance) {
    if (lBalance > 10000 || lBalance < -10000) return E_INVALIDARG;
    m_balance = lBalance;
    return S_OK;
}

HRESULT CAudioRenderer::get_Balance(LONG* plBalance) {
    if (plBalance == nullptr) return E_POINTER;
    *plBalance = m_balance.load();
    return S_OK;
}

// ---- IReferenceClock ----

REFERENCE_TIME CAudioRenderer::SystemTime() const {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

size_t CAudioRenderer::TakenBytesLocked() {
    const uint64_t queued = m_device != 0 ? DeviceQueuedBytes() : 0;
    return queued > m_queuedTotal ? 0 : size_t(m_queuedTotal - queued);
}

// The device takes the queue a buffer at a time and plays what it took over
// the buffer's length: taken is not yet heard. Counted as heard once taken,
// the clock ran ahead of the sound by up to a buffer and moved in jumps of a
// buffer, so the pictures came in bursts, ahead of their sound. Heard is what
// was taken before the last buffer, and as much of that buffer as the time
// since it was taken has played.
size_t CAudioRenderer::HeardBytesLocked() {
    const uint64_t taken = TakenBytesLocked();
    const REFERENCE_TIME now = SystemTime();
    if (taken != m_takenSeen) {
        m_takenSeen = taken;
        m_takenSeenAt = now;
    }
    const uint64_t frameBytes = kDeviceFrameBytes;
    const uint64_t buffer = std::min<uint64_t>(m_deviceBufferBytes, taken);
    const uint64_t played =
        uint64_t(std::max<REFERENCE_TIME>(0, now - m_takenSeenAt)) * uint64_t(m_sampleRate) / 10000000 * frameBytes;
    return size_t(taken - buffer + std::min(buffer, played));
}

REFERENCE_TIME CAudioRenderer::PlayedStreamTimeLocked() {
    if (m_device == 0 || m_chunks.empty() || m_sampleRate <= 0) return -1;
    const uint64_t played = HeardBytesLocked();
    while (m_chunks.size() > 1 && m_chunks[1].offset <= played) m_chunks.pop_front();
    const Chunk& chunk = m_chunks.front();
    const uint64_t into = played > chunk.offset ? played - chunk.offset : 0;
    return chunk.start + REFERENCE_TIME(into / kDeviceFrameBytes) * 10000000 / m_sampleRate;
}

TakenSound CAudioRenderer::Taken() {
    TakenSound taken;
    IReferenceClock* clock = nullptr;
    REFERENCE_TIME runStart = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::lock_guard<std::mutex> device(m_deviceLock);
        taken.frames = int64_t((m_bytesQueuedEver - std::min(m_deviceQueuedBytes, m_bytesQueuedEver)) / kDeviceFrameBytes);
        if (m_streamState == State_Running) clock = m_pClock;
        runStart = m_runStart;
    }
    // The clock may be this filter, whose GetTime takes m_lock.
    REFERENCE_TIME now = 0;
    if (clock != nullptr && SUCCEEDED(clock->GetTime(&now))) taken.streamTime = now - runStart;
    return taken;
}

int CAudioRenderer::DeviceBufferFrames() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_device != 0 ? int(m_deviceBufferBytes / kDeviceFrameBytes) : 0;
}

REFERENCE_TIME CAudioRenderer::PlayedStreamTime() {
    std::lock_guard<std::mutex> guard(m_lock);
    return PlayedStreamTimeLocked();
}

HRESULT CAudioRenderer::GetTime(REFERENCE_TIME* pTime) {
    if (pTime == nullptr) return E_POINTER;
    REFERENCE_TIME desired = -1;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The clock follows the audio while it is heard; otherwise (paused,
        // starved, ended) it runs on with the system time.
        if (m_streamState == State_Running && m_device != 0 && DeviceQueuedBytes() > 0) {
            const REFERENCE_TIME played = PlayedStreamTimeLocked();
            if (played >= 0) desired = m_runStart + played;
        }
    }
    std::lock_guard<std::mutex> clock(m_clockLock);
    REFERENCE_TIME now = SystemTime() + m_clockOffset;
    if (desired >= 0) {
        const REFERENCE_TIME error = desired - now;
        m_clockOffset += std::abs(error) > kClockJump ? error : error / 16;
        now = SystemTime() + m_clockOffset;
    }
    // A reference clock never runs backwards.
    m_lastClock = std::max(m_lastClock, now);
    *pTime = m_lastClock;
    return S_OK;
}

HRESULT CAudioRenderer::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HANDLE hEvent,
                                   DWORD_PTR* pdwAdviseCookie) {
    if (pdwAdviseCookie == nullptr) return E_POINTER;
    if (hEvent == nullptr) return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    if (!m_advisor) {
        m_advisor = std::make_unique<CClockAdvisor>([this] {
            REFERENCE_TIME t = 0;
            GetTime(&t);
            return t;
        });
    }
    *pdwAdviseCookie = m_advisor->Add(baseTime + streamTime, 0, hEvent);
    return S_OK;
}

HRESULT CAudioRenderer::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HANDLE hSemaphore,
                                       DWORD_PTR* pdwAdviseCookie) {
    if (pdwAdviseCookie == nullptr) return E_POINTER;
    if (hSemaphore == nullptr || periodTime <= 0 || startTime < 0) return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    if (!m_advisor) {
        m_advisor = std::make_unique<CClockAdvisor>([this] {
            REFERENCE_TIME t = 0;
            GetTime(&t);
            return t;
        });
    }
    *pdwAdviseCookie = m_advisor->Add(startTime, periodTime, hSemaphore);
    return S_OK;
}

HRESULT CAudioRenderer::Unadvise(DWORD_PTR dwAdviseCookie) {
    CAutoLock lock(&m_csFilter);
    if (!m_advisor) return S_FALSE;
    return m_advisor->Remove(dwAdviseCookie) ? S_OK : S_FALSE;
}

// ---- IAMClockSlave ----

HRESULT CAudioRenderer::SetErrorTolerance(DWORD dwTolerance) {
    if (dwTolerance < 1 || dwTolerance > 1000) return E_FAIL;
    m_tolerance = dwTolerance;
    return S_OK;
}

HRESULT CAudioRenderer::GetErrorTolerance(DWORD* pdwTolerance) {
    if (pdwTolerance == nullptr) return E_POINTER;
    *pdwTolerance = m_tolerance.load();
    return S_OK;
}
