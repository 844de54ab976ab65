// Obtaining the indexer, its event sink and the completion events.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "KVZIndexerEventListener.h"
#include "SplitterIndexer.h"
#include "SplitterIndexingTestSupport.h"

using namespace splitidxtest;

namespace {

// Keeps each callback as one line of text, so a test can check which handler ran, how often and
// with what values by comparing a single vector. Enum and VARIANT_BOOL arguments are printed as
// numbers, so VARIANT_TRUE appears as -1.
class RecordingHandler final : public IIndexerEventHandler {
public:
    std::vector<std::string> calls;
    HRESULT OnIndexCreated(LONGLONG d) override {
        calls.push_back("created " + std::to_string(d));
        return S_OK;
    }
    HRESULT OnIndexLoaded(LONGLONG d, VARIANT_BOOL r) override {
        calls.push_back("loaded " + std::to_string(d) + " " + std::to_string(r));
        return S_OK;
    }
    HRESULT OnStreamIndexed(VIDEO_STREAM v, LONGLONG t) override {
        calls.push_back("stream " + std::to_string(v) + " " + std::to_string(t));
        return S_OK;
    }
    HRESULT OnIndexFailed(HRESULT hr) override {
        calls.push_back("failed " + std::to_string(hr));
        return S_OK;
    }
};

// The tag and the union member have to be set together, because a reader of a VARIANT picks the
// member by vt. The same holds for the two helpers below.
VARIANT I8(LONGLONG v) {
    VARIANT var{};
    var.vt = VT_I8;
    var.llVal = v;
    return var;
}
VARIANT Bool(VARIANT_BOOL v) {
    VARIANT var{};
    var.vt = VT_BOOL;
    var.boolVal = v;
    return var;
}
VARIANT I4(LONG v) {
    VARIANT var{};
    var.vt = VT_I4;
    var.lVal = v;
    return var;
}

}  // namespace

TEST(IndexerEventListener, InvokeCallsTheHandlerOfEachEvent) {
    struct Case {
        const char* name;
        DISPID dispid;
        std::vector<VARIANT> args;
        UINT namedArgs;
        HRESULT expected;
        const char* call;  // null: no handler runs
    };
    // Every rejected row also expects that no handler ran. The named-argument row carries the
    // right number of arguments for its event, so only the named one can cause the refusal.
    // E_INVALIDARG is 0x80070057, which printed as a signed 32-bit number gives the -2147024809 of
    // the "failed" row.
    const Case cases[] = {
        {"created", 1, {I8(40000000)}, 0, S_OK, "created 40000000"},
        {"saved", 2, {}, 0, S_OK, nullptr},
        // Declaration order: argument 0 is the duration, argument 1 the result.
        {"loaded", 3, {I8(5), Bool(VARIANT_TRUE)}, 0, S_OK, "loaded 5 -1"},
        {"stream indexed", 4, {I4(1), I8(90000)}, 0, S_OK, "stream 1 90000"},
        {"failed", 5, {I4(E_INVALIDARG)}, 0, S_OK, "failed -2147024809"},
        {"failed without its code", 5, {}, 0, DISP_E_BADPARAMCOUNT, nullptr},
        {"unknown event", 6, {I8(1)}, 0, DISP_E_MEMBERNOTFOUND, nullptr},
        {"named argument", 1, {I8(7)}, 1, DISP_E_NONAMEDARGS, nullptr},
        {"loaded with one argument", 3, {I8(5)}, 0, DISP_E_BADPARAMCOUNT, nullptr},
        {"created without arguments", 1, {}, 0, DISP_E_BADPARAMCOUNT, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHandler handler;
        CKVZIndexerEventListener sink(&handler);
        // DISPPARAMS takes a pointer to non-const VARIANTs while the case is const, hence the
        // copy. Its order is kept, so the first argument of a row is rgvarg[0].
        std::vector<VARIANT> args = c.args;
        DISPID named = 0;
        // The fields are, in order, the arguments, the DISPIDs of named arguments, the argument
        // count and the named count. The DISPID pointer is set only when the named count is not
        // zero.
        DISPPARAMS params{args.data(), c.namedArgs ? &named : nullptr, static_cast<UINT>(args.size()), c.namedArgs};
        EXPECT_EQ(sink.Invoke(c.dispid, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), c.expected);
        if (c.call) {
            EXPECT_EQ(handler.calls, std::vector<std::string>{c.call});
        } else {
            EXPECT_TRUE(handler.calls.empty());
        }
    }
}

// The sink lives on the stack here, so its lifetime belongs to its owner: AddRef and Release both
// answer 1, and neither may destroy it.
TEST(IndexerEventListener, AnswersItsInterfacesWithoutCounting) {
    RecordingHandler handler;
    CKVZIndexerEventListener sink(&handler);
    void* p = nullptr;
    for (REFIID iid : {IID_IUnknown, IID_IDispatch, DIID__IKVZIndexerEvents}) {
        EXPECT_EQ(sink.QueryInterface(iid, &p), S_OK);
        EXPECT_EQ(p, static_cast<IDispatch*>(&sink));
    }
    EXPECT_EQ(sink.QueryInterface(IID_IKVZIndexer, &p), E_NOINTERFACE);
    // p still held the sink from the loop above, so a null here shows that a refused interface
    // clears the output.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(sink.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(sink.AddRef(), 1u);
    EXPECT_EQ(sink.Release(), 1u);
    EXPECT_EQ(sink.GetIDsOfNames(IID_NULL, nullptr, 0, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(sink.Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_POINTER);
}

// An event fired on the indexer's thread while the filter lets go of the sink:
// the detach stops later events at once, and the wait lasts until the call
// already inside the handler has left it.
TEST(IndexerEventListener, DetachStopsEventsAndWaitsForTheOneUnderWay) {
    // Holds its caller inside OnIndexCreated until the test sets release. The mutex guards both
    // flags and the counter.
    struct BlockingHandler final : IIndexerEventHandler {
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false, release = false;
        int calls = 0;
        HRESULT OnIndexCreated(LONGLONG) override {
            std::unique_lock lock(mutex);
            ++calls;
            inside = true;
            changed.notify_all();
            // Waiting gives up the mutex, which lets the test read inside and set release while
            // this call is still blocked. The predicate covers spurious wake-ups and a release set
            // before the wait began.
            changed.wait(lock, [&] { return release; });
            return S_OK;
        }
        HRESULT OnIndexLoaded(LONGLONG, VARIANT_BOOL) override { return S_OK; }
        HRESULT OnStreamIndexed(VIDEO_STREAM, LONGLONG) override { return S_OK; }
        HRESULT OnIndexFailed(HRESULT) override { return S_OK; }
    } handler;
    CKVZIndexerEventListener sink(&handler);
    auto fire = [&sink] {
        VARIANT duration = I8(1);
        DISPPARAMS params{&duration, nullptr, 1, 0};
        sink.Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    };
    std::thread indexerThread(fire);
    {
        std::unique_lock lock(handler.mutex);
        // Without this wait the detach could come before the event reached the handler, and there
        // would be no call under way to wait for.
        handler.changed.wait(lock, [&] { return handler.inside; });
    }
    // Has to return while the handler is still blocked: release is set further down on this same
    // thread, so a detach that waited for the call would hang the test.
    sink.Detach();
    fire();  // after the detach: reaches no handler
    // Atomic because the owner thread writes it while this thread reads it.
    std::atomic<bool> waited{false};
    std::thread owner([&] {
        sink.WaitForCalls();
        waited = true;
    });
    // Gives the owner thread time to enter WaitForCalls. If it is scheduled late, the check below
    // still passes but proves less; the delay cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waited);
    {
        std::lock_guard lock(handler.mutex);
        handler.release = true;
    }
    handler.changed.notify_all();
    owner.join();
    indexerThread.join();
    EXPECT_TRUE(waited);
    // Read without the mutex, which is fine once both threads are joined. The count of 1 is the
    // blocked first event; the one fired after the detach added nothing.
    EXPECT_EQ(handler.calls, 1);
}

TEST(IndexerEvents, CompletionSetsDurationAndFlagAndRaisesIndexComplete) {
    struct Case {
        const char* name;
        bool created;
        LONGLONG duration;
        VARIANT_BOOL result;
        LONGLONG durationAfter;  // from 10 s before
        bool complete;
    };
    // Times are in 100 ns units, so 40000000 is 4 s. A duration of zero or less leaves the earlier
    // 10 s in place without affecting completion. VARIANT_TRUE is -1, which is why a result of 1
    // does not complete the index. The result column is unused in the "created" rows.
    const Case cases[] = {
        {"created", true, 40000000, 0, 40000000, true},
        {"created with no duration", true, 0, 0, 100000000, true},
        {"loaded", false, 40000000, VARIANT_TRUE, 40000000, true},
        {"failed load still sets the duration", false, 40000000, VARIANT_FALSE, 40000000, false},
        {"a result of 1 is not VARIANT_TRUE", false, 40000000, 1, 40000000, false},
        {"negative duration leaves it", false, -5, VARIANT_TRUE, 100000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        host.SetDurationDirectly(100000000);
        CSplitterIndexer indexing(&host);
        if (c.created) {
            indexing.OnIndexCreated(c.duration);
        } else {
            indexing.OnIndexLoaded(c.duration, c.result);
        }
        EXPECT_EQ(host.GetDuration(), c.durationAfter);
        EXPECT_EQ(indexing.IsIndexComplete(), c.complete);
        const auto events = host.Events();
        // An ASSERT, since the lines below index into the vector.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].code, EC_INDEX_COMPLETE);
        EXPECT_EQ(events[0].param1, c.complete ? 1 : 0);
        EXPECT_EQ(events[0].param2, 0);
    }
}

// A generation that failed for good leaves the index incomplete and says so
// with its code in the event's second parameter; 0 there only means "not yet".
TEST(IndexerEvents, AFailedGenerationRaisesIndexCompleteWithItsFailure) {
    const HRESULT share = HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);
    for (HRESULT told : {share, S_OK}) {
        SCOPED_TRACE(told);
        TestHost host;
        CSplitterIndexer indexing(&host);
        // Raises the first of the two events, the "not yet" one with 0 as its second parameter.
        indexing.OnIndexLoaded(40000000, VARIANT_FALSE);  // the side index was not usable
        indexing.OnIndexFailed(told);                     // nor could it be built
        EXPECT_FALSE(indexing.IsIndexComplete());
        const auto events = host.Events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].param2, 0);
        EXPECT_EQ(events[1].code, EC_INDEX_COMPLETE);
        EXPECT_EQ(events[1].param1, 0);
        // A failure without a code still reads as one.
        EXPECT_EQ(events[1].param2, told == S_OK ? E_FAIL : share);
    }
}

// The signal goes through the host's own counter and not through the event queue, which stays
// empty.
TEST(IndexerEvents, StreamIndexedSignalsTheFilter) {
    TestHost host;
    CSplitterIndexer indexing(&host);
    EXPECT_EQ(indexing.OnStreamIndexed(VIDEO2, 1234), S_OK);
    EXPECT_EQ(host.streamIndexedSignals, 1);
    EXPECT_TRUE(host.Events().empty());
}

TEST(IndexerEvents, StartIndexingChecksBeforeCallingTheIndexer) {
    TestHost host;
    CSplitterIndexer indexing(&host);
    // No indexer yet.
    EXPECT_EQ(indexing.StartIndexing(TRUE), E_POINTER);
    // There is still no indexer, so getting E_UNEXPECTED instead of E_POINTER shows that the mode
    // is checked first.
    host.mode = UNDEF_VIDEO_MODE;
    EXPECT_EQ(indexing.StartIndexing(TRUE), E_UNEXPECTED);
    // A complete index is not generated again, whatever else holds.
    indexing.OnIndexCreated(1);
    // The mode is still undefined and the indexer still absent, so S_FALSE shows that completeness
    // is checked before both.
    EXPECT_EQ(indexing.StartIndexing(TRUE), S_FALSE);
    // Clears the completion flag, without which StartIndexing would keep answering S_FALSE.
    indexing.ResetConnection();
    EXPECT_FALSE(indexing.IsIndexComplete());
}

// Each call breaks one precondition while the other two hold: first the mode, then the source,
// then the file.
TEST(IndexerLoading, InitializeIndexerNeedsModeAndSource) {
    TestHost host;
    FakeSource source;
    FakeFileSource file("/nonexistent/rec.kvz");
    CSplitterIndexer indexing(&host);
    host.mode = UNDEF_VIDEO_MODE;
    host.source = &source;
    EXPECT_EQ(indexing.InitializeIndexer(&file, nullptr), E_UNEXPECTED);
    host.mode = KVZ_VIDEO_MODE;
    host.source = nullptr;
    EXPECT_EQ(indexing.InitializeIndexer(&file, nullptr), E_INVALIDARG);
    host.source = &source;
    EXPECT_EQ(indexing.InitializeIndexer(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(indexing.Indexer(), nullptr);
}

// The second constructor argument is the splitter's own path, and the indexer library is looked
// for in that folder. The three blocks cover a library that is absent, one that cannot be loaded,
// and a splitter path that does not exist. One log serves all of them, which works because each
// block looks for different messages.
TEST(IndexerLoading, TheIndexerLibraryMustLieBesideTheSplitter) {
    bptest::TempDir dir;
    bptest::WriteFile(dir / "KVZSplitterFilter.so", "");
    LogCapture log;
    TestHost host;
    FakeSource source;
    host.source = &source;
    FakeFileSource file("/nonexistent/rec.kvz");
    {
        CSplitterIndexer indexing(&host, dir / "KVZSplitterFilter.so");
        EXPECT_EQ(indexing.InitializeIndexer(&file, nullptr), E_INVALIDARG);
        EXPECT_TRUE(log.Contains("CKVZSplitterFilter::LoadKVZIndexer(EXITING) - File does not exist at: " +
                                 (dir.path() / "KVZIndexer.so").string()));
        EXPECT_TRUE(log.Contains("CKVZSplitterFilter::InitializeIndexer(EXITING) - LoadKVZIndexer() FAILED"));
    }
    {
        // A library file that is not one.
        bptest::WriteFile(dir / "KVZIndexer.so", "not a library");
        CSplitterIndexer indexing(&host, dir / "KVZSplitterFilter.so");
        EXPECT_TRUE(FAILED(indexing.InitializeIndexer(&file, nullptr)));
        EXPECT_TRUE(log.Contains("CKVZSplitterFilter::LoadKVZIndexer(EXITING) - LoadLibrary() Failed"));
    }
    {
        // The bogus KVZIndexer.so from the block above is still in the folder, so the
        // FindFirstFile message shows that the failure comes from the splitter's path, before any
        // library is loaded.
        CSplitterIndexer indexing(&host, dir / "missing.so");
        EXPECT_TRUE(FAILED(indexing.InitializeIndexer(&file, nullptr)));
        EXPECT_TRUE(log.Contains("CKVZSplitterFilter::LoadKVZIndexer(EXITING) - FindFirstFile Failed"));
    }
}

TEST(IndexerLoading, InstalledLocationCreatesTheIndexerThroughItsRegistration) {
    bptest::ScopedXdgHome home;  // an empty registration: the class is not found
    LogCapture log;
    TestHost host;
    FakeSource source;
    host.source = &source;
    // Switches creation from loading the library beside the splitter to CoCreateInstance, whose
    // error code is returned unchanged.
    host.installed = TRUE;
    FakeFileSource file("/nonexistent/rec.kvz");
    CSplitterIndexer indexing(&host, bptest::BinDir() / "kvzgen");
    EXPECT_EQ(indexing.InitializeIndexer(&file, nullptr), REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(log.Contains("CKVZSplitterFilter::InitializeIndexer(EXITING) - CoCreateInstance(KVZIndexer) FAILED"));
}
