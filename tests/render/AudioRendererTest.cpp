// The SDL2 audio renderer: volume and balance as the player sets them and
// when they are heard, the clock it drives from the audio it plays (SDL's
// dummy driver plays in real time), and a clean refusal without any audio
// output.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RenderSupport.h"
#include "TestSupport.h"
#include "dshow/EventCodes.h"
#include "dshow/Formats.h"
#include "dshow/VfwErrors.h"
#include "dshowfilters/AudioDecoderFilter.h"
#include "dshowfilters/AudioRenderer.h"
#include "dshowfilters/FilterIds.h"
#include "dshowfilters/VideoDecoderFilter.h"
#include "dshowfilters/VideoRenderer.h"
#include "dshowfilterstest/AvPacketSource.h"
#include "dshowtest/MakeObject.h"
#include "dshowtest/RawSampleSource.h"

using namespace rendertest;

namespace {

class ScopedAudioDriver {
public:
    explicit ScopedAudioDriver(const char* driver) {
        const char* old = std::getenv("SDL_AUDIODRIVER");
        if (old != nullptr) m_old = old;
        m_had = old != nullptr;
        setenv("SDL_AUDIODRIVER", driver, 1);
    }
    ~ScopedAudioDriver() {
        if (m_had) {
            setenv("SDL_AUDIODRIVER", m_old.c_str(), 1);
        } else {
            unsetenv("SDL_AUDIODRIVER");
        }
    }

private:
    std::string m_old;
    bool m_had = false;
};

CAudioRenderer* NewAudioRenderer(HRESULT* phr) {
    CUnknown* object = CAudioRenderer::CreateInstance(nullptr, phr);
    if (object == nullptr) return nullptr;
    object->NonDelegatingAddRef();
    return static_cast<CAudioRenderer*>(object);
}

// A recording played as the player plays it: pictures to a headless surface,
// sound to `speaker`, whose clock drives the graph.
struct AudioVideoGraph {
    GraphHolder holder;
    CFilterGraph* g = holder.graph;
    ComRef<CAvPacketSource> source{MakeObject<CAvPacketSource>()};
    ComRef<CVideoDecoderFilter> video{
        MakeObject<CVideoDecoderFilter>(nullptr, CLSID_QHVideoDecoder, kQHVideoDecoderName)};
    ComRef<CVideoRenderer> screen{MakeObject<CVideoRenderer>(nullptr, CLSID_VideoRendererDefault)};
    ComRef<CAudioDecoderFilter> audio{MakeObject<CAudioDecoderFilter>(nullptr)};
    CHeadlessSurface surface;

    ~AudioVideoGraph() {
        g->Stop();
        screen->SetSurface(nullptr);
    }

    testing::AssertionResult Build(const std::filesystem::path& file, CAudioRenderer* speaker) {
        screen->SetSurface(&surface);
        if (source->Load(file.string()) != S_OK) return testing::AssertionFailure() << "cannot load " << file;
        g->AddFilter(source.get(), L"Source");
        g->AddFilter(video.get(), kQHVideoDecoderName);
        g->AddFilter(screen.get(), kVideoRendererName);
        g->AddFilter(audio.get(), L"QH Audio Decoder");
        g->AddFilter(speaker, L"Audio Renderer");
        const HRESULT steps[] = {
            ConnectFilters(g, source.get(), video.get(), 0), ConnectFilters(g, video.get(), screen.get()),
            ConnectFilters(g, source.get(), audio.get(), 1), ConnectFilters(g, audio.get(), speaker),
            g->SetSyncSource(speaker)};
        for (size_t i = 0; i < std::size(steps); ++i) {
            if (steps[i] != S_OK) return testing::AssertionFailure() << "set-up step " << i << " failed";
        }
        return testing::AssertionSuccess();
    }
};

// Opens the output device as another program would, so a renderer made
// afterwards finds none free (the sound subsystem must be initialised). 0 when
// it cannot be opened.
SDL_AudioDeviceID TakeOutputDevice() {
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    SDL_AudioSpec have{};
    return SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
}

}  // namespace

TEST(AudioRenderer, VolumeAndBalanceMapToChannelGains) {
    // The player's volume v (0..100) becomes 2000 * log10(v / 100) + 0.5 truncated; 0 is -10000.
    struct Case {
        LONG volume;
        LONG balance;
        double left;
        double right;
    };
    const Case cases[] = {
        {0, 0, 1.0, 1.0},                 // v = 100
        {-601, 0, 0.50061, 0.50061},      // v = 50: half the amplitude
        {-3999, 0, 0.0100, 0.0100},       // v = 1
        {-10000, 0, 0.0, 0.0},            // v = 0: silence
        {0, -10000, 1.0, 0.0},            // first microphone only (left)
        {0, 10000, 0.0, 1.0},             // in-car microphone only (right)
        {-601, -10000, 0.50061, 0.0},
        {0, -2000, 1.0, 0.1},             // partial balance attenuates the other side
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volume << " " << c.balance);
        const AudioGains g = ComputeAudioGains(c.volume, c.balance);
        EXPECT_NEAR(c.left, g.left, 0.0005);
        EXPECT_NEAR(c.right, g.right, 0.0005);
    }

    ScopedAudioDriver dummy("dummy");
    HRESULT hr = E_FAIL;
    ComRef<CAudioRenderer> renderer{NewAudioRenderer(&hr)};
    ASSERT_EQ(S_OK, hr);
    ComRef<IBasicAudio> audio;
    ASSERT_EQ(S_OK, renderer->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio)));
    LONG value = 1;
    EXPECT_EQ(S_OK, audio->put_Volume(-601));
    EXPECT_EQ(S_OK, audio->get_Volume(&value));
    EXPECT_EQ(-601, value);
    EXPECT_EQ(E_INVALIDARG, audio->put_Volume(1));
    EXPECT_EQ(E_INVALIDARG, audio->put_Volume(-10001));
    EXPECT_EQ(S_OK, audio->put_Balance(10000));
    EXPECT_EQ(E_INVALIDARG, audio->put_Balance(10001));
    EXPECT_EQ(S_OK, audio->get_Balance(&value));
    EXPECT_EQ(10000, value);

    ComRef<IAMClockSlave> slave;
    ASSERT_EQ(S_OK, renderer->QueryInterface(IID_IAMClockSlave, reinterpret_cast<void**>(&slave)));
    EXPECT_EQ(S_OK, slave->SetErrorTolerance(1000));
    DWORD tolerance = 0;
    EXPECT_EQ(S_OK, slave->GetErrorTolerance(&tolerance));
    EXPECT_EQ(1000u, tolerance);
    EXPECT_EQ(E_FAIL, slave->SetErrorTolerance(0));
}

TEST(AudioRenderer, CreationFailsCleanlyWithoutAudioOutput) {
    ScopedAudioDriver none("no-such-audio-driver");
    HRESULT hr = S_OK;
    CUnknown* object = CAudioRenderer::CreateInstance(nullptr, &hr);
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(VFW_E_NO_AUDIO_HARDWARE, hr);
    EXPECT_EQ(VFW_E_NO_AUDIO_HARDWARE, CAudioRenderer::ProbeAudioOutput());
}

// With a working sound library the player must still end on SIGTERM (a
// session's logout, `kill`): the library is asked to leave the process's
// signals alone, so the default action applies. The renderer lives in a
// child, made as the player makes it.
TEST(AudioRenderer, AProcessWithTheRendererEndsOnSigterm) {
    ScopedAudioDriver dummy("dummy");
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        close(ready[0]);
        HRESULT hr = E_FAIL;
        if (CAudioRenderer::CreateInstance(nullptr, &hr) == nullptr) _exit(2);
        const char up = 1;
        if (write(ready[1], &up, 1) != 1) _exit(3);
        for (;;) pause();
    }
    close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    char up = 0;
    const bool started = poll(&wait, 1, 20000) == 1 && read(ready[0], &up, 1) == 1 && up == 1;
    close(ready[0]);
    EXPECT_TRUE(started);
    if (started) kill(child, SIGTERM);

    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the process did not end on SIGTERM";
    }
    ASSERT_EQ(child, ended);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
}

TEST(AudioRenderer, AudioClockDrivesPlaybackInRealTime) {
#if defined(__SANITIZE_THREAD__)
    // Decoding and the audio callback run many times slower under the race
    // detector, so wall-clock pacing says nothing there.
    GTEST_SKIP() << "real-time pacing is not measurable under ThreadSanitizer";
#endif
    ScopedAudioDriver dummy("dummy");
    const auto file = H264Fixture("render_bframes_mp4.mp4", 320, 240, 2.0, 2);

    HRESULT hr = E_FAIL;
    ComRef<CAudioRenderer> speaker{NewAudioRenderer(&hr)};
    ASSERT_EQ(S_OK, hr);
    AudioVideoGraph graph;
    ASSERT_TRUE(graph.Build(file, speaker.get()));
    CFilterGraph* g = graph.g;
    CHeadlessSurface& surface = graph.surface;

    const auto begin = std::chrono::steady_clock::now();
    REFERENCE_TIME clockBefore = 0;
    speaker->GetTime(&clockBefore);
    ASSERT_TRUE(SUCCEEDED(g->Run()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Mid-way the picture on screen belongs to the audio being heard.
    const REFERENCE_TIME heard = speaker->PlayedStreamTime();
    const REFERENCE_TIME shown = surface.LastPicture().start;
    EXPECT_GT(heard, 5000000);
    EXPECT_NEAR(double(heard), double(shown), 1500000.0);

    LONG code = 0;
    ASSERT_EQ(S_OK, g->WaitForCompletion(15000, &code));  // both renderers at their end
    ASSERT_EQ(EC_COMPLETE, code);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    REFERENCE_TIME clockAfter = 0;
    speaker->GetTime(&clockAfter);
    EXPECT_GT(seconds, 1.7);  // real time, not as fast as decoding goes
    EXPECT_LT(seconds, 6.0);
    EXPECT_NEAR(seconds, double(clockAfter - clockBefore) / 1e7, 0.5);
    EXPECT_EQ(50, surface.FrameCount());
}

// Where each stretch the renderer queued lies in the device's queue, so a
// position the device has taken can be told as the stream time it plays.
class StretchLog final : public IQueuedSoundObserver {
public:
    StretchLog() { SetQueuedSoundObserver(this); }
    ~StretchLog() { SetQueuedSoundObserver(nullptr); }
    void Queued(const QueuedSound& sound) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stretches.push_back(sound);
    }
    // The stream time of device frame `position`; -1 outside every stretch.
    REFERENCE_TIME StreamTimeOf(int64_t position) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const QueuedSound& s : m_stretches) {
            if (position >= s.position && position < s.position + s.frames)
                return s.start + (position - s.position) * 10000000 / s.sampleRate;
        }
        return -1;
    }

private:
    std::mutex m_lock;
    std::vector<QueuedSound> m_stretches;
};

// The device takes its queue a buffer at a time (32 ms at 8 kHz, the rate
// body cameras record) and plays each over its length, so what it has taken
// is heard up to a buffer later. The graph's clock must follow what is
// heard: counted as heard once taken, the clock ran up to a buffer ahead of
// the sound, and pictures showed that much before their sound. Told in stream times: the clock's against those of what the device
// has taken, read together.
TEST(AudioRenderer, ClockFollowsTheSoundHeardNotTheSoundTheDeviceTook) {
    ScopedAudioDriver dummy("dummy");
    const auto file = bptest::Fixture(
        "render_sound_8khz.mp4",
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 "
        "-t 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 0 -c:a aac -ac 1 -ar 8000 -shortest "
        "-f mp4 \"$OUT\"");
    constexpr REFERENCE_TIME kSlack = 200000;  // 20 ms: a busy machine's reading
    StretchLog stretches;
    HRESULT hr = E_FAIL;
    ComRef<CAudioRenderer> speaker{NewAudioRenderer(&hr)};
    ASSERT_EQ(S_OK, hr);
    AudioVideoGraph graph;
    ASSERT_TRUE(graph.Build(file, speaker.get()));
    ASSERT_TRUE(SUCCEEDED(graph.g->Run()));
    const REFERENCE_TIME buffer = REFERENCE_TIME(speaker->DeviceBufferFrames()) * 10000000 / 8000;
    ASSERT_GT(buffer, 0);
    int reads = 0, ahead = 0, behind = 0;
    LONG code = 0;
    while (graph.g->WaitForCompletion(0, &code) != S_OK) {
        const TakenSound taken = speaker->Taken();
        const REFERENCE_TIME takenTime = stretches.StreamTimeOf(taken.frames);
        if (taken.streamTime >= 0 && takenTime > buffer) {
            ++reads;
            if (taken.streamTime > takenTime + kSlack) ++ahead;
            if (taken.streamTime < takenTime - buffer - kSlack) ++behind;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(reads, 50);
    // A few readings may come late on a busy machine; before, most did.
    EXPECT_LT(ahead, reads / 5) << "of " << reads << " readings, the clock ran ahead of the sound taken in " << ahead;
    EXPECT_LT(behind, reads / 5) << "of " << reads << " readings, the clock lagged the sound heard in " << behind;
}

TEST(AudioRenderer, SeekWhilePlayingRestartsBothStreamsAtTheTarget) {
    ScopedAudioDriver dummy("dummy");
    const auto file = H264Fixture("render_bframes_mp4.mp4", 320, 240, 2.0, 2);
    const std::vector<std::string> expected = FfmpegFrameMd5(file);
    ASSERT_GE(expected.size(), 50u);

    HRESULT hr = E_FAIL;
    ComRef<CAudioRenderer> speaker{NewAudioRenderer(&hr)};
    ASSERT_EQ(S_OK, hr);
    AudioVideoGraph graph;
    graph.surface.KeepAll(true);
    ASSERT_TRUE(graph.Build(file, speaker.get()));
    CFilterGraph* g = graph.g;
    CHeadlessSurface& surface = graph.surface;

    ASSERT_TRUE(SUCCEEDED(g->Run()));
    // The limits only catch a hung graph: on a loaded machine the first
    // pictures may take many seconds.
    ASSERT_TRUE(surface.WaitForFrames(10, 60000));
    const size_t before = surface.AllPictures().size();
    LONGLONG target = 12000000;  // frame 30, after the key frame at 1.0 s
    ASSERT_TRUE(SUCCEEDED(g->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                          AM_SEEKING_NoPositioning)));
    // The graph's end, not the first renderer's: the sound may end long
    // before a slow decoder has shown the pictures after the seek.
    LONG code = 0;
    ASSERT_EQ(S_OK, g->WaitForCompletion(60000, &code));
    ASSERT_EQ(EC_COMPLETE, code);
    g->Stop();

    // Whatever was on its way before the seek, the first picture after it
    // is the target, and the rest follow it to the end.
    const auto pictures = surface.AllPictures();
    size_t first = before;
    while (first < pictures.size() && PictureMd5(pictures[first]) != expected[30]) ++first;
    ASSERT_LT(first, pictures.size());
    EXPECT_LE(first - before, 10u);  // only pictures already on their way when the seek came
    EXPECT_EQ(0, pictures[first].start);
    ASSERT_EQ(pictures.size() - first, expected.size() - 30);
    for (size_t i = first; i < pictures.size(); ++i) {
        EXPECT_EQ(expected[30 + i - first], PictureMd5(pictures[i])) << i;
    }
}

TEST(AudioRenderer, WithoutAFreeOutputDeviceTheStreamPlaysOnTimeWithoutSound) {
    // SDL's dummy driver, like other single-device outputs, refuses a second
    // opening: the case of a recording's second microphone. The pictures
    // must still play, paced as before, and the graph must reach its end.
    ScopedAudioDriver dummy("dummy");
    const auto file = H264Fixture("render_bframes_mp4.mp4", 320, 240, 2.0, 2);
    // The player makes its renderers before any of them opens the device.
    HRESULT hr = E_FAIL;
    ComRef<CAudioRenderer> speaker{NewAudioRenderer(&hr)};
    ASSERT_EQ(S_OK, hr);
    ASSERT_EQ(0, SDL_InitSubSystem(SDL_INIT_AUDIO));
    const SDL_AudioDeviceID taken = TakeOutputDevice();
    ASSERT_NE(0u, taken);
    ASSERT_EQ(0u, TakeOutputDevice())
        << "this driver offers more than one device, so the case cannot be shown here";

    {
        AudioVideoGraph graph;
        ASSERT_TRUE(graph.Build(file, speaker.get()));
        CFilterGraph* g = graph.g;

        const auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(SUCCEEDED(g->Run()));
        LONG code = 0;
        ASSERT_EQ(S_OK, g->WaitForCompletion(60000, &code));
        ASSERT_EQ(EC_COMPLETE, code);
        [[maybe_unused]] const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
#if !defined(__SANITIZE_THREAD__)
        EXPECT_GT(seconds, 1.7);  // paced by the clock, not as fast as decoding goes
#endif
        EXPECT_EQ(50, graph.surface.FrameCount());
        EXPECT_LT(speaker->PlayedStreamTime(), 0);  // nothing was heard
    }
    SDL_CloseAudioDevice(taken);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// A recording whose first key frame is missing: nothing can be shown before
// the key frame at 3 s, long after the first sound (and after all the sound
// the source's queue holds). While the graph runs the renderer holds the
// source's one thread on the sound ahead of what is heard; a pause then
// stops the device (or the clock that stands in for it), and the pause
// completes only if the renderer lets the held sound through to the picture
// behind it.
TEST(AudioRenderer, APauseWhileSoundIsHeldAheadTakesItAndCuesThePictureBehindIt) {
    ScopedAudioDriver dummy("dummy");
    const auto file = bptest::Fixture(
        "render_no_first_key_gop75.mp4",
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
        "-t 4 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 75 -bf 0 -c:a aac -b:a 64k -shortest "
        "-bsf:v \"noise=drop=eq(n\\,0)\" -f mp4 \"$OUT\"");
    const std::vector<std::string> expected = FfmpegFrameMd5(file);
    ASSERT_EQ(expected.size(), 25u) << "the pictures from the key frame at 3 s on";

    for (const bool deviceTaken : {false, true}) {
        SCOPED_TRACE(deviceTaken ? "without a free output device" : "on the output device");
        HRESULT hr = E_FAIL;
        ComRef<CAudioRenderer> speaker{NewAudioRenderer(&hr)};
        ASSERT_EQ(S_OK, hr);
        // The dummy driver refuses a second opening: the renderer then
        // plays on the clock without sound.
        SDL_AudioDeviceID taken = 0;
        if (deviceTaken) {
            ASSERT_EQ(0, SDL_InitSubSystem(SDL_INIT_AUDIO));
            taken = TakeOutputDevice();
            ASSERT_NE(0u, taken);
        }
        {
            AudioVideoGraph graph;
            ASSERT_TRUE(graph.Build(file, speaker.get()));
            CFilterGraph* g = graph.g;
            // Run at the clock's time now, without the cue a play waits for:
            // as when that wait gives up on a picture still far behind the
            // sound, the source's thread is held on the sound before any picture.
            ASSERT_EQ(S_OK, g->SetDefaultSyncSource());
            IReferenceClock* clock = nullptr;
            ASSERT_EQ(S_OK, g->GetSyncSource(&clock));
            ASSERT_NE(nullptr, clock);
            REFERENCE_TIME now = 0;
            clock->GetTime(&now);
            clock->Release();
            ASSERT_TRUE(SUCCEEDED(g->Run(now)));
            // Well before the picture: the source now waits on the sound ahead.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ASSERT_TRUE(SUCCEEDED(g->Pause()));
            FILTER_STATE state = State_Stopped;
            EXPECT_EQ(S_OK, g->GetState(20000, &state));
            EXPECT_EQ(State_Paused, state);
            EXPECT_EQ(deviceTaken, speaker->PlayedStreamTime() < 0) << "sound heard only on the device";
            ASSERT_GE(graph.surface.FrameCount(), 1);
            EXPECT_EQ(expected[0], PictureMd5(graph.surface.LastPicture()));
            EXPECT_EQ(30000000, graph.surface.LastPicture().start);
        }
        if (taken != 0) {
            SDL_CloseAudioDevice(taken);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }
}

// The sound the renderer queued and what the device took of it at each turn,
// both as 16-bit stereo frames in queue order (a mono stream on both sides).
class DeviceFeedLog final : public IQueuedSoundObserver {
public:
    DeviceFeedLog() { SetQueuedSoundObserver(this); }
    ~DeviceFeedLog() { SetQueuedSoundObserver(nullptr); }
    void Queued(const QueuedSound& sound) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (sound.position * 2 != int64_t(m_queued.size())) m_faults.push_back("queued out of order");
        for (int64_t i = 0; i < sound.frames; ++i) {
            int16_t left = 0, right = 0;
            if (sound.pcm != nullptr) {
                std::memcpy(&left, sound.pcm + i * sound.channels * 2, 2);
                right = left;
                if (sound.channels == 2) std::memcpy(&right, sound.pcm + i * sound.channels * 2 + 2, 2);
            }
            m_queued.push_back(left);
            m_queued.push_back(right);
        }
    }
    void Fed(const FedSound& sound) override {
        std::lock_guard<std::mutex> lock(m_lock);
        // Each turn takes on where the last one ended: nothing lost or heard twice.
        if (sound.position * 2 != int64_t(m_fed.size())) m_faults.push_back("a turn did not take on from the last");
        const size_t at = m_fed.size();
        m_fed.resize(at + size_t(sound.frames) * 2);
        std::memcpy(m_fed.data() + at, sound.pcm, size_t(sound.frames) * 4);
        m_turnFrames = std::max(m_turnFrames, sound.frames);
    }
    int64_t QueuedFrames() {
        std::lock_guard<std::mutex> lock(m_lock);
        return int64_t(m_queued.size() / 2);
    }
    // The most a turn took so far: the device's buffer, once it has played.
    int64_t TurnFrames() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_turnFrames;
    }
    // Read once the graph has stopped.
    const std::vector<int16_t>& QueuedSamples() const { return m_queued; }
    const std::vector<int16_t>& FedSamples() const { return m_fed; }
    const std::vector<std::string>& Faults() const { return m_faults; }

private:
    std::mutex m_lock;
    std::vector<int16_t> m_queued;
    std::vector<int16_t> m_fed;
    int64_t m_turnFrames = 0;
    std::vector<std::string> m_faults;
};

// A reviewer who presses Mute must hear silence now, not after the 300 ms
// of sound the renderer keeps queued ahead of the device. The level is
// applied as the device takes each buffer: after a change, everything the
// device takes from its next buffer on is at the new level, the sound queued
// before the change included, and full volume gives back exactly the
// samples that came (a bit-exact check of the device's queue as well).
TEST(AudioRenderer, ALevelChangeReachesTheNextBufferTheDeviceTakesNotTheSoundQueuedAfterIt) {
    ScopedAudioDriver dummy("dummy");
    const auto file = bptest::Fixture("render_sound_only_48khz.mp4",
                                      "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 "
                                      "-c:a aac -b:a 64k -f mp4 \"$OUT\"");
    constexpr int64_t kRate = 48000;
    constexpr int64_t kQueuedAhead = kRate / 10;  // sound queued before each change, still to be taken
    constexpr int64_t kCheckedAfter = kRate / 2;  // the most of that sound each change waits to be taken
    constexpr auto kDeadline = std::chrono::seconds(60);  // only catches a hung graph
    struct Level {
        const char* what;
        LONG volume;
        LONG balance;
        bool left;   // heard as it came, else silent
        bool right;
    };
    const Level levels[] = {
        {"muted", -10000, 0, false, false},
        {"in-car microphone only (right)", 0, 10000, false, true},
        {"full volume, centred", 0, 0, true, true},
    };
    struct Change {
        int64_t before;        // taken when the change began: heard at the previous level
        int64_t after;         // taken when it returned: from a buffer on, heard at the new level
        int64_t queuedBefore;  // queued when it began
    };
    std::vector<Change> changes;

    DeviceFeedLog log;
    HRESULT hr = E_FAIL;
    ComRef<CAudioRenderer> speaker{NewAudioRenderer(&hr)};
    ASSERT_EQ(S_OK, hr);
    {
        GraphHolder holder;
        CFilterGraph* g = holder.graph;
        ComRef<CAvPacketSource> source{MakeObject<CAvPacketSource>()};
        ComRef<CAudioDecoderFilter> decoder{MakeObject<CAudioDecoderFilter>(nullptr)};
        ASSERT_EQ(S_OK, source->Load(file.string()));
        g->AddFilter(source.get(), L"Source");
        g->AddFilter(decoder.get(), L"QH Audio Decoder");
        g->AddFilter(speaker.get(), L"Audio Renderer");
        ASSERT_EQ(S_OK, ConnectFilters(g, source.get(), decoder.get(), 0));
        ASSERT_EQ(S_OK, ConnectFilters(g, decoder.get(), speaker.get()));
        ASSERT_EQ(S_OK, g->SetSyncSource(speaker.get()));
        ComRef<IBasicAudio> audio;
        ASSERT_EQ(S_OK, speaker->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio)));

        const auto waitUntil = [&](const auto& done) {
            const auto deadline = std::chrono::steady_clock::now() + kDeadline;
            while (!done() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return done();
        };
        ASSERT_TRUE(SUCCEEDED(g->Run()));
        for (const Level& level : levels) {
            SCOPED_TRACE(level.what);
            // Some sound heard, and more queued that the device has not taken yet.
            ASSERT_TRUE(waitUntil([&] {
                const int64_t taken = speaker->Taken().frames;
                return taken > 0 && log.QueuedFrames() - taken >= kQueuedAhead + log.TurnFrames();
            }));
            Change change{speaker->Taken().frames, 0, log.QueuedFrames()};
            ASSERT_EQ(S_OK, audio->put_Balance(level.balance));
            ASSERT_EQ(S_OK, audio->put_Volume(level.volume));
            change.after = speaker->Taken().frames;
            changes.push_back(change);
            // Until the sound queued before the change has been taken, all
            // of it up to kCheckedAfter: a graph held back on its way to
            // running lets the renderer queue the whole recording while it
            // is paused, and none would be left for the next change.
            const int64_t checkedTo = std::min(change.queuedBefore, change.after + kCheckedAfter);
            ASSERT_TRUE(waitUntil([&] { return speaker->Taken().frames > checkedTo + log.TurnFrames(); }))
                << "the device took " << speaker->Taken().frames << " of " << log.QueuedFrames()
                << " frames queued; it was to take more than " << checkedTo << " and a buffer";
        }
        LONG code = 0;
        ASSERT_EQ(S_OK, g->WaitForCompletion(60000, &code));
        ASSERT_EQ(EC_COMPLETE, code);
        g->Stop();
    }

    for (const std::string& fault : log.Faults()) ADD_FAILURE() << fault;
    const std::vector<int16_t>& queued = log.QueuedSamples();
    const std::vector<int16_t>& fed = log.FedSamples();
    ASSERT_EQ(queued.size(), fed.size()) << "the device took all that was queued, once";
    const int64_t buffer = log.TurnFrames();
    ASSERT_GT(buffer, 0);
    const int64_t end = int64_t(fed.size() / 2);
    // Frames [from, to) must be heard at `level`; answers how many of them
    // were loud and queued before `queuedBy`.
    const auto check = [&](const Level& level, int64_t from, int64_t to, int64_t queuedBy) {
        int64_t loudQueuedBefore = 0;
        int64_t wrong = 0;
        for (int64_t f = from; f < to; ++f) {
            const int16_t left = level.left ? queued[size_t(2 * f)] : 0;
            const int16_t right = level.right ? queued[size_t(2 * f + 1)] : 0;
            if (fed[size_t(2 * f)] != left || fed[size_t(2 * f + 1)] != right) {
                if (wrong++ == 0)
                    ADD_FAILURE() << level.what << ": frame " << f << " heard as " << fed[size_t(2 * f)] << "/"
                                  << fed[size_t(2 * f + 1)] << ", came as " << queued[size_t(2 * f)] << "/"
                                  << queued[size_t(2 * f + 1)];
            }
            if (f < queuedBy && (queued[size_t(2 * f)] != 0 || queued[size_t(2 * f + 1)] != 0)) ++loudQueuedBefore;
        }
        EXPECT_EQ(0, wrong) << level.what << ": frames " << from << " to " << to;
        return loudQueuedBefore;
    };
    const Level start{"full volume at the start", 0, 0, true, true};
    EXPECT_GT(changes[0].before, 0);
    check(start, 0, changes[0].before, 0);
    for (size_t i = 0; i < changes.size(); ++i) {
        const int64_t from = changes[i].after + buffer;
        const int64_t to = i + 1 < changes.size() ? changes[i + 1].before : end;
        ASSERT_LT(from, to) << levels[i].what;
        // The old level reached the sound queued before a change: that is
        // what must not be heard.
        EXPECT_GE(check(levels[i], from, to, changes[i].queuedBefore), kQueuedAhead / 2)
            << levels[i].what << ": too little of the sound queued before the change was checked";
    }
}

// The device's buffer is what a change of level waits for at most, and what
// closing the device plays out twice at every stop: it lasts as long at every
// rate as 1,024 frames at 48 kHz (21 ms), in a power of two of frames, never
// less. Told both as the renderer opened the device and as the device took
// the sound: 50 ms of it, more than any buffer, fill at least one turn.
TEST(AudioRenderer, TheDeviceBufferLastsTheSameTimeAtEveryRate) {
    ScopedAudioDriver dummy("dummy");
    struct Case {
        int rate;
        int frames;
    };
    const Case cases[] = {
        {8000, 256},    {11025, 256},   {16000, 512},   {22050, 512},    {32000, 1024},
        {44100, 1024},  {48000, 1024},  {96000, 2048},  {192000, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz");
        DeviceFeedLog log;
        HRESULT hr = E_FAIL;
        ComRef<CAudioRenderer> speaker{NewAudioRenderer(&hr)};
        ASSERT_EQ(S_OK, hr);
        GraphHolder holder;
        CFilterGraph* g = holder.graph;
        ComRef<CRawSampleSource> source{MakeObject<CRawSampleSource>()};
        WAVEFORMATEX wfx{};
        wfx.wFormatTag = WAVE_FORMAT_PCM;
        wfx.nChannels = 1;
        wfx.nSamplesPerSec = DWORD(c.rate);
        wfx.wBitsPerSample = 16;
        wfx.nBlockAlign = 2;
        wfx.nAvgBytesPerSec = DWORD(c.rate) * 2;
        CMediaType type(&MEDIATYPE_Audio);
        type.SetSubtype(&MEDIASUBTYPE_PCM);
        type.SetFormatType(&FORMAT_WaveFormatEx);
        ASSERT_TRUE(type.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(wfx)));
        source->offered.push_back(type);
        const size_t frames = size_t(c.rate) / 20;
        std::vector<BYTE> pcm(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            const int16_t sample = int16_t(1 + i % 1000);
            std::memcpy(&pcm[i * 2], &sample, 2);
        }
        source->samples.push_back(RawSample{std::move(pcm), 0, 500000});
        g->AddFilter(source.get(), L"Source");
        g->AddFilter(speaker.get(), L"Audio Renderer");
        ASSERT_EQ(S_OK, g->ConnectDirect(source->GetPin(0), speaker->GetPin(0), nullptr));
        ASSERT_EQ(S_OK, g->SetSyncSource(speaker.get()));
        ASSERT_TRUE(SUCCEEDED(g->Run()));
        EXPECT_EQ(c.frames, speaker->DeviceBufferFrames());
        LONG code = 0;
        ASSERT_EQ(S_OK, g->WaitForCompletion(60000, &code));  // only catches a hung graph
        ASSERT_EQ(EC_COMPLETE, code);
        g->Stop();
        EXPECT_EQ(0, speaker->DeviceBufferFrames()) << "no device is open once stopped";
        for (const std::string& fault : log.Faults()) ADD_FAILURE() << fault;
        EXPECT_EQ(int64_t(frames), int64_t(log.FedSamples().size() / 2)) << "the device took all that was queued";
        EXPECT_EQ(c.frames, log.TurnFrames()) << "the most the device took at a turn";
    }
}
