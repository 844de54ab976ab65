// A KVZ interview-room set: two files played as one stream, indexed from
// their index files with the real indexer.
#include <gtest/gtest.h>

#include "FrameStepQueries.h"
#include "SplitterIndexer.h"
#include "SplitterIndexingTestSupport.h"

using namespace splitidxtest;
using splitterindexing::CtsToRefTime;

// Expected values come from the manifests written beside the two recordings, not from the indexer
// under test. One host stands for the connected filter: it is given the source, the summed length
// and the interview-room switch before InitializeIndexer runs, and the indexer writes stream
// records, duration and audio state back into it. CFrameStepQueries then works on the same host
// and indexer, so its checks need that set-up to have succeeded.
TEST(InterviewRoomSetup, TwoFilesIndexAsOneRecording) {
    const fs::path dir = KvzRecording("splitidx-set", "", "--idx --set 2");
    const fs::path first = dir / "rec-1.kvz", second = dir / "rec-2.kvz";
    TestHost host;
    FakeSource source;
    FakeFileSource file(first);
    indexertest::FileReader reader(first);
    CSplitterIndexer indexing(&host, bptest::BinDir() / "kvzgen");
    host.interviewRoom = TRUE;
    host.source = &source;
    // The set counts as one stream, so its length is the sum of both files, although file and
    // reader name only the first.
    host.fileLength = static_cast<LONGLONG>(fs::file_size(first) + fs::file_size(second));
    source.indexFiles = {Utf8ToWide((dir / "rec-1.idx").string()), Utf8ToWide((dir / "rec-2.idx").string())};

    LogCapture log;
    ASSERT_EQ(indexing.InitializeIndexer(&file, &reader), S_OK) << log.Text();
    EXPECT_TRUE(log.Contains("CKVZSplitterFilter::InitializeIndexerForInterviewRoomModeKVZ(EXITING) - SUCCESS"));
    EXPECT_TRUE(indexing.IsIndexComplete());

    auto video = Boxes(dir / "rec-1.kvz.manifest", 1);
    const auto tail = Boxes(dir / "rec-2.kvz.manifest", 1);
    video.insert(video.end(), tail.begin(), tail.end());
    ASSERT_TRUE(host.Present(VIDEO_STREAM1));
    EXPECT_EQ(host.records[VIDEO_STREAM1].info.llLastCTS, static_cast<LONGLONG>(video.back().time));
    EXPECT_EQ(host.audioEnabled, TRUE);

    // The second file's start, and a step back across the join.
    CFrameStepQueries queries(&host, &indexing);
    SAFEARRAY* starts = nullptr;
    ASSERT_EQ(queries.GetInterviewRoomFileStartTimes(&starts), S_OK);
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(starts, 1, &lower);
    SafeArrayGetUBound(starts, 1, &upper);
    // SAFEARRAY bounds are inclusive, hence the + 1. If neither bound were filled in, the two -1
    // values would give 1 here, not 2.
    EXPECT_EQ(upper - lower + 1, 2);
    SafeArrayDestroy(starts);

    host.records[VIDEO_STREAM1].rtStreamStop = host.GetDuration();
    const size_t joined = Boxes(dir / "rec-1.kvz.manifest", 1).size() + 3;  // 3 frames into the second file
    // Times count from the first frame of the first file, also for frames of the second.
    const LONGLONG base = static_cast<LONGLONG>(video.front().time);
    REFERENCE_TIME prev = 0, duration = 0;
    ASSERT_EQ(queries.GetPrevFrameInfo(0, CtsToRefTime(static_cast<LONGLONG>(video[joined].time) - base), &prev, &duration),
              S_OK);
    EXPECT_EQ(prev, CtsToRefTime(static_cast<LONGLONG>(video[joined - 1].time) - base));
}
