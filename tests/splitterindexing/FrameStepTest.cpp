// Backward frame steps and trace points of a KVZ recording, checked against
// the recording's manifest.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FrameStepQueries.h"
#include "SplitterIndexer.h"
#include "SplitterIndexingTestSupport.h"

using namespace splitidxtest;
using splitterindexing::CtsToRefTime;

namespace {

// A connected, indexed two-camera recording copied into its own folder (a
// test moves the media file away to see which answers need it).
struct Indexed {
    Indexed(const char* name = "splitidx-steps", const char* makeOptions = "--two-cameras",
            const char* kvzgenOptions = "--idx --trace 17:2")
        : rec(KvzRecording(name, makeOptions, kvzgenOptions)) {
        fs::copy_file(rec / "rec.kvz", dir / "rec.kvz");
        fs::copy_file(rec / "rec.idx", dir / "rec.idx");
        kvz = dir / "rec.kvz";
        file = std::make_unique<FakeFileSource>(kvz);
        reader = std::make_unique<indexertest::FileReader>(kvz);
        indexing = std::make_unique<CSplitterIndexer>(&host, bptest::BinDir() / "kvzgen");
        queries = std::make_unique<CFrameStepQueries>(&host, indexing.get());
        host.source = &source;
        host.fileLength = static_cast<LONGLONG>(fs::file_size(kvz));
        source.indexFile = dir / "rec.idx";
        EXPECT_EQ(indexing->InitializeIndexer(file.get(), reader.get()), S_OK);
        // The connection set-up gives each video stream its media-time range.
        for (STREAM_TYPE s : {VIDEO_STREAM1, VIDEO_STREAM2}) {
            host.records[s].rtStreamStart =
                CtsToRefTime(host.records[s].info.llStartCTS - host.records[VIDEO_STREAM1].info.llStartCTS);
            host.records[s].rtStreamStop = host.GetDuration();
        }
        frames = Boxes(rec / "rec.kvz.manifest", 1);
        base = static_cast<LONGLONG>(frames.front().time);
    }
    REFERENCE_TIME MediaTime(size_t frame) const { return CtsToRefTime(static_cast<LONGLONG>(frames[frame].time) - base); }

    fs::path rec;
    bptest::TempDir dir;
    fs::path kvz;
    TestHost host;
    FakeSource source;
    std::unique_ptr<FakeFileSource> file;
    std::unique_ptr<indexertest::FileReader> reader;
    std::unique_ptr<CSplitterIndexer> indexing;
    std::unique_ptr<CFrameStepQueries> queries;
    std::vector<indexertest::ManifestBox> frames;
    LONGLONG base = 0;
};

}  // namespace

TEST(FrameStep, StepBackGivesThePreviousFrameAndArmsTheParser) {
    Indexed r;
    const auto keys = [&] {
        std::vector<size_t> k;
        for (size_t i = 0; i < r.frames.size(); ++i)
            if (r.frames[i].flags == 0x6) k.push_back(i);
        return k;
    }();
    ASSERT_GE(keys.size(), 3u);
    const size_t shown = keys[1] + 5;
    REFERENCE_TIME prev = -1, duration = -1;
    ASSERT_EQ(r.queries->GetPrevFrameInfo(0, r.MediaTime(shown), &prev, &duration), S_OK);
    EXPECT_EQ(prev, r.MediaTime(shown - 1));
    EXPECT_EQ(duration, CtsToRefTime(static_cast<LONGLONG>(r.frames[shown].time - r.frames[shown - 1].time)));

    // Further steps within the list need neither the indexer nor the file.
    fs::rename(r.kvz, r.dir / "away.kvz");
    for (size_t frame = shown - 1; frame > keys[1]; --frame) {
        ASSERT_EQ(r.queries->GetPrevFrameInfo(0, r.MediaTime(frame), &prev, &duration), S_OK);
        EXPECT_EQ(prev, r.MediaTime(frame - 1));
    }
    // Past the list's key frame a new list is needed: the file is gone.
    EXPECT_TRUE(FAILED(r.queries->GetPrevFrameInfo(0, r.MediaTime(keys[1]), &prev, &duration)));
    fs::rename(r.dir / "away.kvz", r.kvz);
    ASSERT_EQ(r.queries->GetPrevFrameInfo(0, r.MediaTime(keys[1]), &prev, &duration), S_OK);
    EXPECT_EQ(prev, r.MediaTime(keys[1] - 1));

    // The parser gets the frames keyed by their recorder time, not rebased.
    ASSERT_EQ(r.queries->ApplyPrevFrameInfo(), S_OK);
    EXPECT_TRUE(r.host.armedPrevious);
    const LONGLONG key = CtsToRefTime(static_cast<LONGLONG>(r.frames[shown - 1].time));
    ASSERT_EQ(r.host.armed.count(key), 1u);
    EXPECT_EQ(r.host.armed[key], CtsToRefTime(static_cast<LONGLONG>(r.frames[shown].time - r.frames[shown - 1].time)));

    r.host.haveParser = false;
    EXPECT_EQ(r.queries->ApplyPrevFrameInfo(), E_UNEXPECTED);
}

// The end of the stream forgets the lists on the streaming thread while the
// player steps back on its own: every step is still answered, from the list
// the indexer gave it. (Unguarded, the lists were cleared under a query that
// had just received one, which then found no frame in it; ThreadSanitizer
// tells that race in every run.)
TEST(FrameStep, StepsBackAreAnsweredWhileTheStreamEndForgetsTheLists) {
    Indexed r;
    constexpr size_t kSteps = 30;
    ASSERT_GT(r.frames.size(), kSteps + 2);
    std::atomic<bool> done{false};
    std::thread streamEnd([&] {
        while (!done.load()) r.queries->ResetFrameInfo();
    });
    for (size_t frame = r.frames.size() - 2; frame + kSteps > r.frames.size() - 2; --frame) {
        REFERENCE_TIME prev = -1, duration = -1;
        EXPECT_EQ(r.queries->GetPrevFrameInfo(0, r.MediaTime(frame), &prev, &duration), S_OK) << "frame " << frame;
        EXPECT_EQ(prev, r.MediaTime(frame - 1)) << "frame " << frame;
    }
    done = true;
    streamEnd.join();
}

TEST(FrameStep, ArgumentsAndStreamLimits) {
    Indexed r;
    const REFERENCE_TIME middle = r.MediaTime(r.frames.size() / 2);
    const REFERENCE_TIME duration = r.host.GetDuration();
    REFERENCE_TIME a = 0, b = 0;
    struct Case {
        const char* name;
        long video;
        REFERENCE_TIME time;
        REFERENCE_TIME* out1;
        REFERENCE_TIME* out2;
        HRESULT expected;
    };
    const Case cases[] = {
        {"third video stream", 2, middle, &a, &b, E_INVALIDARG},
        {"video -1", -1, middle, &a, &b, E_INVALIDARG},
        {"time 0", 0, 0, &a, &b, E_INVALIDARG},
        {"after the end", 0, duration + 1, &a, &b, E_INVALIDARG},
        {"null frame time", 0, middle, nullptr, &b, E_POINTER},
        {"null duration", 0, middle, &a, nullptr, E_POINTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.queries->GetPrevFrameInfo(c.video, c.time, c.out1, c.out2), c.expected);
    }
    // The stream's own range: its start is refused, its stop accepted.
    r.host.records[VIDEO_STREAM2].rtStreamStart = middle;
    EXPECT_EQ(r.queries->GetPrevFrameInfo(1, middle, &a, &b), S_FALSE);
    r.host.records[VIDEO_STREAM2].rtStreamStart = 0;
    r.host.records[VIDEO_STREAM2].rtStreamStop = middle;
    EXPECT_EQ(r.queries->GetPrevFrameInfo(1, middle, &a, &b), S_OK);
    EXPECT_EQ(r.queries->GetPrevFrameInfo(1, middle + 1, &a, &b), S_FALSE);
    // A stream the recording lacks answers S_FALSE and leaves the outputs.
    r.host.records[VIDEO_STREAM2].info.streamType = UNDEF_STREAM;
    a = b = 77;
    EXPECT_EQ(r.queries->GetPrevFrameInfo(1, middle, &a, &b), S_FALSE);
    EXPECT_EQ(a, 77);
}

TEST(FrameStep, NextFrameLimitsAndTheKvzAnswer) {
    Indexed r;
    const REFERENCE_TIME middle = r.MediaTime(r.frames.size() / 2);
    const REFERENCE_TIME duration = r.host.GetDuration();
    REFERENCE_TIME a = 0, b = 0;
    struct Case {
        const char* name;
        long video;
        REFERENCE_TIME time;
        HRESULT expected;
    };
    // A forward step may start at 0 but not at the end, unlike a step back.
    const Case cases[] = {
        {"video -1", -1, middle, E_INVALIDARG},
        {"negative time", 0, -1, E_INVALIDARG},
        {"at the end", 0, duration, E_INVALIDARG},
        {"time 0, stream starts there", 0, 0, S_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.queries->GetNextFrameInfo(c.video, c.time, &a, &b), c.expected);
    }
    r.host.records[VIDEO_STREAM2].rtStreamStop = middle;
    EXPECT_EQ(r.queries->GetNextFrameInfo(1, middle, &a, &b), S_FALSE);
    EXPECT_EQ(r.queries->GetPrevFrameInfo(1, middle, &a, &b), S_OK);

    // The indexer's next-frame list starts after the time, so the selection
    // (the last listed frame before the time) finds nothing in it...
    LogCapture log;
    a = b = 77;
    EXPECT_EQ(r.queries->GetNextFrameInfo(0, middle, &a, &b), E_FAIL);
    EXPECT_EQ(a, 77);
    EXPECT_TRUE(log.Contains("CKVZSplitterFilter::GetNextFrameInfo(EXITING) - FAILED to retrieve previous KVZ frame "
                             "information."));
    // ...until a later time falls within the list, answered from it alone.
    const size_t from = r.frames.size() / 2;
    fs::rename(r.kvz, r.dir / "away.kvz");
    ASSERT_EQ(r.queries->GetNextFrameInfo(0, r.MediaTime(from + 2), &a, &b), S_OK);
    EXPECT_EQ(a, r.MediaTime(from + 1));
    EXPECT_EQ(b, CtsToRefTime(static_cast<LONGLONG>(r.frames[from + 2].time - r.frames[from + 1].time)));
    fs::rename(r.dir / "away.kvz", r.kvz);
    // Durations reach the parser's map only with a list that answered the
    // query that fetched it; this one did not, so the step arms nothing.
    ASSERT_EQ(r.queries->ApplyNextFrameInfo(), S_OK);
    EXPECT_FALSE(r.host.armedPrevious);
    EXPECT_TRUE(r.host.armed.empty());
}

TEST(FrameStep, TracePointsRelativeToTheFirstVideoStart) {
    Indexed r;
    const auto traces = Boxes(r.rec / "rec.kvz.manifest", 17);
    ASSERT_EQ(traces.size(), 1u);
    const REFERENCE_TIME trace = CtsToRefTime(static_cast<LONGLONG>(traces[0].time) - r.base);

    SAFEARRAY* points = nullptr;
    ASSERT_EQ(r.queries->GetTracePoints(&points), S_OK);
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(points, 1, &lower);
    SafeArrayGetUBound(points, 1, &upper);
    ASSERT_EQ(upper - lower, 0);
    LONGLONG value = 0;
    ASSERT_EQ(SafeArrayGetElement(points, &lower, &value), S_OK);
    EXPECT_NEAR(static_cast<double>(value), static_cast<double>(trace), 1.0);
    SafeArrayDestroy(points);
    EXPECT_EQ(r.queries->GetTracePoints(nullptr), E_POINTER);

    REFERENCE_TIME next = -1;
    EXPECT_EQ(r.queries->GetNextTracePointTime(trace - 10000000, &next), S_OK);
    EXPECT_NEAR(static_cast<double>(next), static_cast<double>(trace), 1.0);
    // From the point's own time it is the next; from a hair past it (less
    // than half a 90 kHz tick, the same tick) there is none, not a failure.
    EXPECT_EQ(r.queries->GetNextTracePointTime(next, &next), S_OK);
    EXPECT_NEAR(static_cast<double>(next), static_cast<double>(trace), 1.0);
    for (REFERENCE_TIME past : {REFERENCE_TIME{1}, REFERENCE_TIME{10000000}}) {
        SCOPED_TRACE(past);
        REFERENCE_TIME none = -1;
        EXPECT_EQ(r.queries->GetNextTracePointTime(next + past, &none), S_FALSE);
        EXPECT_EQ(none, -1);
    }
    EXPECT_EQ(r.queries->GetNextTracePointTime(0, nullptr), E_POINTER);
}

// A recording whose first time is 90007: its pictures at 3000-tick steps
// lie a third of a tick, or two, past a 100 ns unit. The trace point's time
// and the origin, each rounded to 100 ns and then taken apart, put the
// points on the third and sixth pictures 100 ns before them: listed so, and
// the Trace button's seek there showed the picture before. A point is timed
// as the parser times its picture, the span rounded once.
TEST(FrameStep, ATracePointIsTimedAsThePictureItMarks) {
    Indexed r("splitidx-trace-odd-start", "", "--idx --start-pts 90007 --trace 17:0.06 --trace 17:0.16");
    const auto traces = Boxes(r.rec / "rec.kvz.manifest", 17);
    ASSERT_EQ(traces.size(), 2u);
    SAFEARRAY* points = nullptr;
    ASSERT_EQ(r.queries->GetTracePoints(&points), S_OK);
    for (LONG i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The span from the first picture, rounded once, as the parser times pictures.
        const REFERENCE_TIME picture = CtsToRefTime(static_cast<LONGLONG>(traces[static_cast<size_t>(i)].time) - r.base);
        ASSERT_EQ(picture % 10, 7) << "a picture whose time rounded apart falls 100 ns early";
        LONGLONG listed = 0;
        ASSERT_EQ(SafeArrayGetElement(points, &i, &listed), S_OK);
        EXPECT_EQ(listed, picture);
        REFERENCE_TIME next = -1;
        EXPECT_EQ(r.queries->GetNextTracePointTime(picture - 100000, &next), S_OK);
        EXPECT_EQ(next, picture);
        EXPECT_EQ(r.queries->GetNextTracePointTime(picture, &next), S_OK);
        EXPECT_EQ(next, picture);
    }
    SafeArrayDestroy(points);
}

TEST(FrameStep, QueriesWithoutAnIndexerFail) {
    TestHost host;
    CSplitterIndexer indexing(&host);
    CFrameStepQueries queries(&host, &indexing);
    LogCapture log;
    SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(queries.GetTracePoints(&out), E_FAIL);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(log.Contains("CKVZSplitterFilter::GetTracePoints(EXITING) - m_pIKVZIndexer is NULL"));
    EXPECT_EQ(queries.GetInterviewRoomFileStartTimes(&out), E_FAIL);
    REFERENCE_TIME t = 0;
    EXPECT_EQ(queries.GetNextTracePointTime(0, &t), E_FAIL);
}
