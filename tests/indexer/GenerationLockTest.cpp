// Index generation requested from several threads at once: one scan at a time,
// and never a generation thread replaced while it can still be joined.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "IndexerTestSupport.h"

using namespace indexertest;
namespace fs = std::filesystem;

namespace {

fs::path Recording() { return RecordingFixture("indexer-two-cams", "--trace 17:2") / "rec.kvz"; }

// _IKVZIndexerEvents sink that runs a callback on each event, on the firing thread.
class CallbackSink final : public IDispatch {
public:
    std::function<void(DISPID)> onEvent;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IKVZIndexerEvents) {
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        if (onEvent) onEvent(dispid);
        return S_OK;
    }
};

DWORD Advise(IKVZIndexer* indexer, IDispatch* sink, IConnectionPoint** point) {
    IConnectionPointContainer* container = nullptr;
    EXPECT_EQ(indexer->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    EXPECT_EQ(container->FindConnectionPoint(DIID__IKVZIndexerEvents, point), S_OK);
    container->Release();
    DWORD cookie = 0;
    EXPECT_EQ((*point)->Advise(sink, &cookie), S_OK);
    return cookie;
}

// A request arriving while a synchronous generation is still running waits
// for it: two scans at once would clear and fill the one index together.
TEST(GenerationLock, ARequestDuringASynchronousGenerationWaitsForIt) {
    const fs::path kvz = Recording();
    IKVZIndexer* indexer = CreateIndexer();
    ASSERT_NE(indexer, nullptr);
    CallbackSink sink;
    IConnectionPoint* point = nullptr;
    const DWORD cookie = Advise(indexer, &sink, &point);

    std::mutex m;
    std::condition_variable cv;
    bool secondReturned = false;
    bool returnedDuringFirst = false;
    std::thread second;
    std::atomic<int> created{0};
    sink.onEvent = [&](DISPID dispid) {
        if (dispid != DISPID_KVZINDEXEREVENTS_ONINDEXCREATED || created++ != 0) return;
        // Still inside the synchronous generation (its completion event).
        second = std::thread([&] {
            EXPECT_EQ(indexer->GenerateIndex(Bstr(kvz.string()), VARIANT_FALSE, IDX_KVZ_VIDEO_MODE), S_OK);
            std::lock_guard lock(m);
            secondReturned = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        // A started request returns at once; a waiting one never returns in here.
        returnedDuringFirst = cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return secondReturned; });
    };
    EXPECT_EQ(indexer->GenerateIndex(Bstr(kvz.string()), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE), S_OK);
    EXPECT_FALSE(returnedDuringFirst);
    ASSERT_TRUE(second.joinable());
    second.join();
    // A synchronous request waits for the second one's thread.
    EXPECT_EQ(indexer->GenerateIndex(Bstr(kvz.string()), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE), S_OK);
    EXPECT_EQ(created.load(), 3);
    point->Unadvise(cookie);
    point->Release();
    indexer->Release();
}

// Asynchronous requests from two threads at once: each gets its own complete
// generation, one after the other, and the program goes on.
TEST(GenerationLock, AsynchronousRequestsFromTwoThreadsAtOnceEachComplete) {
    const fs::path kvz = Recording();
    IKVZIndexer* indexer = CreateIndexer();
    ASSERT_NE(indexer, nullptr);
    CallbackSink sink;
    std::atomic<int> created{0};
    sink.onEvent = [&](DISPID dispid) {
        if (dispid == DISPID_KVZINDEXEREVENTS_ONINDEXCREATED) ++created;
    };
    IConnectionPoint* point = nullptr;
    const DWORD cookie = Advise(indexer, &sink, &point);

    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> ready{0};
        auto request = [&] {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            EXPECT_EQ(indexer->GenerateIndex(Bstr(kvz.string()), VARIANT_FALSE, IDX_KVZ_VIDEO_MODE), S_OK);
        };
        std::thread a(request), b(request);
        a.join();
        b.join();
    }
    EXPECT_EQ(indexer->GenerateIndex(Bstr(kvz.string()), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE), S_OK);
    EXPECT_EQ(created.load(), 2 * kRounds + 1);
    point->Unadvise(cookie);
    point->Release();
    indexer->Release();
}

// ResetIndexer while a background build runs (a client opening the next
// recording with the same indexer): the build is stopped and waited for.
// Left running, it went on appending the old recording's entries to the
// index just reset, and announced it complete after the reset.
TEST(GenerationLock, AResetDuringABackgroundBuildStopsAndWaitsForIt) {
    const fs::path kvz = Recording();
    IKVZIndexer* indexer = CreateIndexer();
    ASSERT_NE(indexer, nullptr);
    CallbackSink sink;
    IConnectionPoint* point = nullptr;
    const DWORD cookie = Advise(indexer, &sink, &point);
    auto indexEmpty = [&] {
        LONGLONG cts = 0;
        ULONGLONG offset = 0;
        return indexer->GetNearestTimeEntry(VIDEO1, 0, &cts, &offset) == E_INVALIDARG;
    };

    // Resets at once after each start: whatever the build had done, nothing
    // of it is left, and nothing is added later.
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(indexer->GenerateIndex(Bstr(kvz.string()), VARIANT_FALSE, IDX_KVZ_VIDEO_MODE), S_OK);
        ASSERT_EQ(indexer->ResetIndexer(VARIANT_TRUE), S_OK);
        EXPECT_TRUE(indexEmpty()) << round;
    }

    // A build held in its completion event: the reset returns only once it has ended.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false, ended = false;
    sink.onEvent = [&](DISPID dispid) {
        if (dispid != DISPID_KVZINDEXEREVENTS_ONINDEXCREATED) return;
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
        ended = true;
    };
    ASSERT_EQ(indexer->GenerateIndex(Bstr(kvz.string()), VARIANT_FALSE, IDX_KVZ_VIDEO_MODE), S_OK);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return entered; }));
    }
    // Released from another thread, a while after the reset has begun.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    });
    ASSERT_EQ(indexer->ResetIndexer(VARIANT_TRUE), S_OK);
    {
        std::lock_guard lock(m);
        EXPECT_TRUE(ended) << "ResetIndexer returned while the build was still running";
    }
    releaser.join();
    EXPECT_TRUE(indexEmpty());
    // The reset re-armed the abort: the next build runs whole.
    sink.onEvent = nullptr;
    EXPECT_EQ(indexer->GenerateIndex(Bstr(kvz.string()), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE), S_OK);
    EXPECT_FALSE(indexEmpty());
    point->Unadvise(cookie);
    point->Release();
    indexer->Release();
}

// A listener that resets the indexer from inside a build's completion event,
// during a synchronous build (the caller's thread holds the generation lock)
// and during a background build while another caller waits for it (that
// caller holds the lock). Both waited for the lock for ever. The reset now
// goes through, and a new build asked from inside the event is refused
// rather than waiting for the build it runs in.
TEST(GenerationLock, AListenerResettingInsideABuildsEventDoesNotHangIt) {
    const fs::path kvz = Recording();
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "background build, another caller waiting" : "synchronous build");
        IKVZIndexer* indexer = CreateIndexer();
        ASSERT_NE(indexer, nullptr);
        CallbackSink sink;
        IConnectionPoint* point = nullptr;
        const DWORD cookie = Advise(indexer, &sink, &point);
        std::promise<void> entered;
        std::atomic<bool> first{true};
        std::atomic<HRESULT> reset{E_FAIL}, nested{S_OK};
        sink.onEvent = [&](DISPID dispid) {
            if (dispid != DISPID_KVZINDEXEREVENTS_ONINDEXCREATED || !first.exchange(false)) return;
            entered.set_value();
            // The waiting caller has time to take the generation lock.
            if (background) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            reset = indexer->ResetIndexer(VARIANT_TRUE);
            nested = indexer->GenerateIndex(Bstr(kvz.string()), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE);
        };
        auto calls = std::async(std::launch::async, [&] {
            if (!background) return indexer->GenerateIndex(Bstr(kvz.string()), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE);
            if (indexer->GenerateIndex(Bstr(kvz.string()), VARIANT_FALSE, IDX_KVZ_VIDEO_MODE) != S_OK) return E_FAIL;
            entered.get_future().wait();
            return indexer->GenerateIndex(Bstr(kvz.string()), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE);
        });
        // A hang cannot be recovered from inside the process: it is told and the run ends.
        if (calls.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            std::fprintf(stderr, "GenerationLock: the build hung in its listener's ResetIndexer\n");
            std::_Exit(1);
        }
        EXPECT_EQ(calls.get(), S_OK);
        EXPECT_EQ(reset.load(), S_OK);
        EXPECT_EQ(nested.load(), E_UNEXPECTED);
        point->Unadvise(cookie);
        point->Release();
        indexer->Release();
    }
}

}  // namespace
