// Driving a graph: cueing and GetState, presentation against the clock,
// pause, frame step, seek while paused, end of stream and the events the
// application sees, stopping around a blocked source, and the system clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "dshow/BaseClasses.h"
#include "dshowtest/ClockRenderer.h"
#include "dshowtest/MakeObject.h"
#include "dshowtest/TimedSource.h"
#include "win32/Handle.h"
#include "win32/Sync.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr REFERENCE_TIME kFrame = 200'000;  // 20 ms
constexpr REFERENCE_TIME kMs = 10'000;

long long ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

struct Posted {
    OAHWND hwnd;
    LONG msg;
    LONG_PTR lParam;
};

class Playback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CFilterGraph::Create(&graph), S_OK);
        Chain(30);
    }
    void TearDown() override {
        SetGraphNotifyPoster(nullptr);
        graph->Stop();
        for (CTimedSource* s : sources) s->Release();
        for (CClockRenderer* r : renderers) r->Release();
        graph->Release();
    }
    // Adds a source of `frames` frames connected to a renderer of its own.
    void Chain(int frames) {
        auto* s = MakeObject<CTimedSource>();
        auto* r = MakeObject<CClockRenderer>();
        s->frameCount = frames;
        s->frameDuration = kFrame;
        const std::wstring n = std::to_wstring(sources.size() + 1);
        ASSERT_TRUE(SUCCEEDED(graph->AddFilter(s, (L"Source " + n).c_str())));
        ASSERT_TRUE(SUCCEEDED(graph->AddFilter(r, (L"Renderer " + n).c_str())));
        ASSERT_EQ(graph->ConnectDirect(s->Output(), r->Input(), nullptr), S_OK);
        sources.push_back(s);
        renderers.push_back(r);
    }
    CTimedSource* source() { return sources[0]; }
    CClockRenderer* renderer() { return renderers[0]; }
    // Waits for an application event with this code; other events are kept.
    bool AwaitEvent(LONG code, LONG msTimeout, LONG_PTR* p1 = nullptr, LONG_PTR* p2 = nullptr) {
        const auto start = Clock::now();
        for (;;) {
            const LONG left = std::max<LONG>(0, msTimeout - static_cast<LONG>(ElapsedMs(start)));
            LONG c = 0;
            LONG_PTR a = 0;
            LONG_PTR b = 0;
            if (graph->GetEvent(&c, &a, &b, left) != S_OK) return false;
            seen.push_back(c);
            graph->FreeEventParams(c, a, b);
            if (c == code) {
                if (p1 != nullptr) *p1 = a;
                if (p2 != nullptr) *p2 = b;
                return true;
            }
        }
    }
    void Settle() {
        OAFilterState state = -1;
        ASSERT_EQ(graph->GetState(5000, &state), S_OK);
    }
    size_t WaitForFrames(size_t count) {
        renderer()->WaitUntil([&](const std::vector<Presentation>& p) { return p.size() >= count; }, 5000);
        return renderer()->Presented().size();
    }

    CFilterGraph* graph = nullptr;
    std::vector<CTimedSource*> sources;
    std::vector<CClockRenderer*> renderers;
    std::vector<LONG> seen;
};

TEST_F(Playback, GetStateIsIntermediateWhileCueingAndSettlesWithinItsTimeOut) {
    source()->blockAfter = 0;  // nothing arrives: the renderer cannot cue
    EXPECT_EQ(graph->Pause(), S_FALSE);
    OAFilterState state = -1;
    const auto start = Clock::now();
    EXPECT_EQ(graph->GetState(100, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, State_Paused);
    EXPECT_GE(ElapsedMs(start), 90);
    ASSERT_EQ(graph->Stop(), S_OK);

    // With data the pause completes, showing the first frame.
    source()->blockAfter = -1;
    graph->Pause();
    EXPECT_EQ(graph->GetState(5000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    const std::vector<Presentation> shown = renderer()->Presented();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].frame, 0);
    EXPECT_TRUE(shown[0].whilePaused);
}

TEST_F(Playback, RunPresentsAtStreamTimesAndCompletesOnce) {
    std::mutex lock;
    std::vector<Posted> posted;
    SetGraphNotifyPoster([&](OAHWND hwnd, LONG msg, LONG_PTR lParam) {
        std::lock_guard<std::mutex> guard(lock);
        posted.push_back(Posted{hwnd, msg, lParam});
    });
    ASSERT_EQ(graph->SetNotifyWindow(0x1234, 0x8001, 77), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    ASSERT_TRUE(AwaitEvent(EC_COMPLETE, 10000));
    const std::vector<Presentation> shown = renderer()->Presented();
    ASSERT_EQ(shown.size(), 30u);
    std::vector<REFERENCE_TIME> lateness;
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].frame, static_cast<int>(i));
        // Never early; late only by scheduling.
        EXPECT_GE(shown[i].streamTime, shown[i].sampleStart) << "frame " << i;
        lateness.push_back(shown[i].streamTime - shown[i].sampleStart);
    }
    std::sort(lateness.begin(), lateness.end());
    EXPECT_LT(lateness[lateness.size() / 2], 50 * kMs);
    // The whole run took about the stream's length.
    EXPECT_GE(shown.back().streamTime, 29 * kFrame);

    EXPECT_FALSE(AwaitEvent(EC_COMPLETE, 200));
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted[0].hwnd, 0x1234);
    EXPECT_EQ(posted[0].msg, 0x8001);
    EXPECT_EQ(posted[0].lParam, 77);
}

// Play starts the clock only once the renderer holds its first frame, from
// Stopped and after a seek while running: a source slow with its first
// frame (a decoder reading and decoding its first picture) makes it late for
// no one. Before, the clock started at once, the sound was heard from its
// start, and every picture came late by the first one's way through the
// filters until the decoder caught up with the clock.
TEST_F(Playback, RunCuesTheFirstFrameBeforeTheClockStarts) {
    source()->firstFrameDelayMs = 150;
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    ASSERT_GE(WaitForFrames(3), 3u);
    std::vector<Presentation> shown = renderer()->Presented();
    EXPECT_EQ(shown[0].frame, 0);
    EXPECT_TRUE(shown[0].whilePaused) << "the first frame came after the clock had started";
    EXPECT_FALSE(shown[1].whilePaused);

    LONGLONG target = 20 * kFrame;
    ASSERT_EQ(graph->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_TRUE(AwaitEvent(EC_COMPLETE, 5000));
    shown = renderer()->Presented();
    const auto first = std::find_if(shown.begin(), shown.end(), [](const Presentation& p) { return p.frame == 20; });
    ASSERT_NE(first, shown.end());
    EXPECT_TRUE(first->whilePaused) << "the sought frame came after the clock had started again";
    EXPECT_EQ(shown.back().frame, 29);
}

TEST_F(Playback, CompleteWaitsForTheLastRenderer) {
    Chain(10);  // a second, shorter stream
    sources[0]->frameCount = 20;
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    ASSERT_TRUE(AwaitEvent(EC_COMPLETE, 10000));
    // The long stream had ended too when the application heard of it.
    EXPECT_EQ(renderers[0]->Presented().size(), 20u);
    EXPECT_EQ(renderers[1]->Presented().size(), 10u);
    EXPECT_FALSE(AwaitEvent(EC_COMPLETE, 200));
    // Each renderer reported its own end.
    const std::vector<GraphEvent> raised = graph->Events();
    EXPECT_EQ(std::count_if(raised.begin(), raised.end(), [](const GraphEvent& e) { return e.code == EC_COMPLETE; }),
              2);
}

TEST_F(Playback, PauseHoldsAndRunGoesOnFromThere) {
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    WaitForFrames(6);
    graph->Pause();
    Settle();
    const size_t held = renderer()->Presented().size();
    // Long beside a scheduling delay, so a catch-up stands apart from one.
    constexpr REFERENCE_TIME kPausedMs = 600;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPausedMs));
    EXPECT_EQ(renderer()->Presented().size(), held);
    EXPECT_LT(held, 30u);

    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    // At least: on a busy machine this thread may wake a frame or two after
    // the third one; whether they came on time is what the times below show.
    ASSERT_GE(WaitForFrames(held + 3), held + 3);
    const std::vector<Presentation> shown = renderer()->Presented();
    // Stream time went on from the pause: the next frames are on time, not
    // all at once to catch up the paused interval. A catch-up makes every one
    // of them late by about the pause; a busy machine (sanitizers, two cores)
    // delays one now and then, so the least lateness is what tells.
    REFERENCE_TIME leastLate = std::numeric_limits<REFERENCE_TIME>::max();
    for (size_t i = held; i < held + 3; ++i) {
        EXPECT_EQ(shown[i].frame, static_cast<int>(i));
        EXPECT_GE(shown[i].streamTime, shown[i].sampleStart);
        leastLate = std::min(leastLate, shown[i].streamTime - shown[i].sampleStart);
    }
    EXPECT_LT(leastLate, kPausedMs / 2 * kMs);
}

TEST_F(Playback, StepAdvancesExactlyOneFrameEachTime) {
    graph->Pause();
    Settle();
    for (int expected = 1; expected <= 3; ++expected) {
        ASSERT_EQ(graph->Step(1, nullptr), S_OK);
        ASSERT_TRUE(AwaitEvent(EC_STEP_COMPLETE, 5000)) << "step " << expected;
        OAFilterState state = -1;
        EXPECT_EQ(graph->GetState(5000, &state), S_OK);
        EXPECT_EQ(state, State_Paused);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        const std::vector<Presentation> shown = renderer()->Presented();
        ASSERT_EQ(shown.size(), static_cast<size_t>(expected + 1));
        EXPECT_EQ(shown.back().frame, expected);
        EXPECT_FALSE(shown.back().whilePaused);
    }
    // Playing after stepping goes on from the stepped frame.
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    ASSERT_GE(WaitForFrames(6), 6u);
    EXPECT_EQ(renderer()->Presented()[4].frame, 4);

    // A renderer that cannot step.
    graph->Stop();
    renderer()->canStep = false;
    EXPECT_EQ(graph->Step(1, nullptr), E_NOINTERFACE);
}

TEST_F(Playback, SeekWhilePausedFlushesAndShowsTheNewPosition) {
    graph->Pause();
    Settle();
    LONGLONG duration = 0;
    ASSERT_EQ(graph->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 30 * kFrame);

    LONGLONG target = 20 * kFrame;
    ASSERT_EQ(graph->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    Settle();
    std::vector<Presentation> shown = renderer()->Presented();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].frame, 20);
    EXPECT_TRUE(shown[1].whilePaused);
    EXPECT_EQ(shown[1].sampleStart, 0);  // the new segment starts at 0
    EXPECT_EQ(source()->Output()->Seeks(), 1);
    LONGLONG current = 0;
    EXPECT_EQ(graph->GetCurrentPosition(&current), S_OK);
    EXPECT_GE(current, 20 * kFrame);

    // Playing on from there: frame 21 one frame later, then the end.
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    ASSERT_TRUE(AwaitEvent(EC_COMPLETE, 5000));
    shown = renderer()->Presented();
    ASSERT_EQ(shown.size(), 11u);
    EXPECT_EQ(shown[2].frame, 21);
    EXPECT_GE(shown[2].streamTime, kFrame);

    // A seek while running restarts there and ends again, once.
    target = 25 * kFrame;
    graph->Stop();
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    WaitForFrames(14);
    ASSERT_EQ(graph->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_TRUE(AwaitEvent(EC_COMPLETE, 5000));
    EXPECT_EQ(renderer()->Presented().back().frame, 29);
    EXPECT_FALSE(AwaitEvent(EC_COMPLETE, 200));
}

TEST_F(Playback, StopWhenReadyCuesThenStops) {
    ASSERT_EQ(graph->StopWhenReady(), S_OK);
    EXPECT_EQ(graph->State(), State_Stopped);
    const std::vector<Presentation> shown = renderer()->Presented();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].whilePaused);
}

TEST_F(Playback, StopWhenReadyAfterAPausedSeekStopsOnTheNewPicture) {
    graph->Pause();
    Settle();
    LONGLONG target = 20 * kFrame;
    ASSERT_EQ(graph->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_EQ(graph->StopWhenReady(), S_OK);
    EXPECT_EQ(graph->State(), State_Stopped);
    const std::vector<Presentation> shown = renderer()->Presented();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown.back().frame, 20);
}

TEST_F(Playback, StoppingAroundABlockedSourceEndsInBoundedTime) {
    // Running with a source that stops delivering and waits.
    source()->blockAfter = 5;
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    WaitForFrames(5);
    auto start = Clock::now();
    EXPECT_EQ(graph->Stop(), S_OK);
    EXPECT_LT(ElapsedMs(start), 2000);

    // Paused with the renderer holding a sample and the source blocked
    // delivering the next ones.
    source()->blockAfter = -1;
    graph->Pause();
    Settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    start = Clock::now();
    EXPECT_EQ(graph->Stop(), S_OK);
    EXPECT_LT(ElapsedMs(start), 2000);
}

TEST_F(Playback, EventsKeepTheirParametersAndDefaultHandlingCanBeCancelled) {
    static const LONGLONG streamTime = 123456789;
    ASSERT_EQ(graph->Notify(EC_USER + 1, 2, reinterpret_cast<LONG_PTR>(&streamTime)), S_OK);
    ASSERT_EQ(graph->Notify(EC_USER + 3, 0x7FFFFFFF, 0x1234), S_OK);
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    ASSERT_TRUE(AwaitEvent(EC_USER + 1, 0, &p1, &p2));
    EXPECT_EQ(p1, 2);
    EXPECT_EQ(*reinterpret_cast<const LONGLONG*>(p2), streamTime);
    ASSERT_TRUE(AwaitEvent(EC_USER + 3, 0, &p1, &p2));
    EXPECT_EQ(p1, 0x7FFFFFFF);
    EXPECT_EQ(p2, 0x1234);

    // State changes and display changes are the graph's own business
    // until the application takes them over.
    graph->Notify(EC_DISPLAY_CHANGED, 0, 0);
    graph->Pause();
    Settle();
    EXPECT_FALSE(AwaitEvent(EC_STATE_CHANGE, 50));
    EXPECT_FALSE(AwaitEvent(EC_DISPLAY_CHANGED, 0));
    graph->CancelDefaultHandling(EC_STATE_CHANGE);
    graph->CancelDefaultHandling(EC_DISPLAY_CHANGED);
    graph->Notify(EC_DISPLAY_CHANGED, 0, 0);
    EXPECT_TRUE(AwaitEvent(EC_DISPLAY_CHANGED, 0));
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    ASSERT_TRUE(AwaitEvent(EC_STATE_CHANGE, 1000, &p1));
    EXPECT_EQ(p1, State_Running);
    graph->Stop();
    ASSERT_TRUE(AwaitEvent(EC_STATE_CHANGE, 1000, &p1));
    EXPECT_EQ(p1, State_Stopped);
}

TEST(SystemClockTest, AdvisesFireAtTheirTimes) {
    HRESULT hr = S_OK;
    auto* clock = new CSystemClock(nullptr, &hr);
    clock->NonDelegatingAddRef();
    HANDLE once = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE tick = CreateEvent(nullptr, FALSE, FALSE, nullptr);

    REFERENCE_TIME now = 0;
    ASSERT_EQ(clock->GetTime(&now), S_OK);
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdviseTime(now, 50 * kMs, once, &cookie), S_OK);
    ASSERT_EQ(WaitForSingleObject(once, 5000), WAIT_OBJECT_0);
    REFERENCE_TIME fired = 0;
    clock->GetTime(&fired);
    EXPECT_GE(fired - now, 50 * kMs);

    // Periodic: keeps firing until unadvised.
    clock->GetTime(&now);
    ASSERT_EQ(clock->AdvisePeriodic(now, 10 * kMs, tick, &cookie), S_OK);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(WaitForSingleObject(tick, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(clock->Unadvise(cookie), S_OK);
    EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
    WaitForSingleObject(tick, 0);
    EXPECT_EQ(WaitForSingleObject(tick, 100), static_cast<DWORD>(WAIT_TIMEOUT));

    // A cancelled one-shot never fires; bad arguments are refused.
    clock->GetTime(&now);
    ASSERT_EQ(clock->AdviseTime(now, 30 * kMs, once, &cookie), S_OK);
    clock->Unadvise(cookie);
    EXPECT_EQ(WaitForSingleObject(once, 100), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(clock->AdvisePeriodic(now, 0, tick, &cookie), E_INVALIDARG);
    EXPECT_EQ(clock->AdviseTime(now, 0, nullptr, &cookie), E_INVALIDARG);

    clock->NonDelegatingRelease();
    CloseHandle(once);
    CloseHandle(tick);
}

TEST(GraphClockTest, RendererClockIsPreferredAndSetSyncSourceOnlyWhenStopped) {
    CFilterGraph* graph = nullptr;
    ASSERT_EQ(CFilterGraph::Create(&graph), S_OK);
    auto* s = MakeObject<CTimedSource>();
    auto* r = MakeObject<CClockRenderer>();
    graph->AddFilter(s, L"Source");
    graph->AddFilter(r, L"Renderer");
    graph->ConnectDirect(s->Output(), r->Input(), nullptr);
    // No renderer offers a clock: the system clock is chosen on pausing.
    graph->Pause();
    OAFilterState state;
    ASSERT_EQ(graph->GetState(5000, &state), S_OK);  // frame 0 shown
    IReferenceClock* clock = nullptr;
    ASSERT_EQ(graph->GetSyncSource(&clock), S_OK);
    ASSERT_NE(clock, nullptr);
    IReferenceClock* filterClock = nullptr;
    r->GetSyncSource(&filterClock);
    EXPECT_EQ(filterClock, clock);
    EXPECT_EQ(graph->SetSyncSource(nullptr), VFW_E_NOT_STOPPED);
    graph->Stop();
    // No clock: samples go as fast as they come.
    ASSERT_EQ(graph->SetSyncSource(nullptr), S_OK);
    const auto start = Clock::now();
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    r->WaitUntil([](const std::vector<Presentation>& p) { return p.size() >= 51; }, 5000);
    EXPECT_EQ(r->Presented().size(), 51u);
    EXPECT_LT(ElapsedMs(start), 1500);  // 50 frames of 40 ms would take 2 s
    graph->Stop();
    if (filterClock != nullptr) filterClock->Release();
    clock->Release();
    graph->Release();
    s->Release();
    r->Release();
}

}  // namespace
