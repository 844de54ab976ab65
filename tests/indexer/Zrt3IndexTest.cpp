// The ZRT3 Matroska index over an ffmpeg-made recording with cues.
#include <filesystem>
#include <limits>

#include "IndexerTestSupport.h"

using namespace indexertest;
namespace fs = std::filesystem;

namespace {

struct Entry {
    LONGLONG cts;
    ULONGLONG offset;
};

std::vector<Entry> SeekPoints(IKVZIndexer* indexer) {
    std::vector<Entry> points;
    for (LONGLONG t = 0; t <= 5 * 90000; t += 9000) {
        Entry e{};
        if (indexer->GetNearestTimeEntry(VIDEO1, t, &e.cts, &e.offset) == S_OK) points.push_back(e);
    }
    return points;
}

}  // namespace

TEST(Zrt3Index, CuesBecomeVideoEntriesAndGenerationAgrees) {
    fs::path mkv = MatroskaRecording();
    auto size = static_cast<LONGLONG>(fs::file_size(mkv));
    AdvisedIndexer loaded;
    ASSERT_EQ(loaded->SetMKVParameters(Bstr(mkv.string()), 4.0), S_OK);
    ASSERT_EQ(loaded->SetUpdatedMKVTrackValues(VIDEO_STREAM1, 3.9, 1000, 3.8667, 900, 3.0, 800), S_OK);
    ASSERT_EQ(loaded->SetUpdatedMKVTrackValues(AUDIO_STREAM1, 3.98, 1100, 3.95, 1050, 3.98, 1100), S_OK);
    EXPECT_EQ(loaded->SetUpdatedMKVTrackValues(VIDEO_STREAM2, 0, 0, 0, 0, 0, 0), E_INVALIDARG);
    ASSERT_EQ(loaded->LoadIndex(Bstr(mkv.string()), VARIANT_FALSE, size, 0, IDX_ZRT3_SD_VIDEO_MODE), S_OK);

    auto points = SeekPoints(loaded.indexer);
    ASSERT_FALSE(points.empty());
    for (size_t k = 1; k < points.size(); ++k) {
        EXPECT_GE(points[k].cts, points[k - 1].cts);
        EXPECT_LT(points[k].offset, static_cast<ULONGLONG>(size));
    }
    STREAM_INFO info[4]{};
    ASSERT_EQ(loaded->GetStreamInfo(info), S_OK);
    EXPECT_EQ(info[0].streamType, VIDEO_STREAM1);
    EXPECT_EQ(info[0].llLastCTS, static_cast<LONGLONG>(3.9 * 90000.0));
    EXPECT_EQ(info[1].streamType, UNDEF_STREAM);
    EXPECT_EQ(info[2].streamType, AUDIO_STREAM1);
    EXPECT_GT(info[0].rtDuration, 39'000'000);
    EXPECT_EQ(info[2].rtDuration, info[0].rtDuration);
    // Each track answers with its own final values.
    double t1 = 0, t2 = 0, t3 = 0;
    LONGLONG o1 = 0, o2 = 0, o3 = 0;
    ASSERT_EQ(loaded->GetUpdatedMKVTrackValues(AUDIO_STREAM1, &t1, &o1, &t2, &o2, &t3, &o3), S_OK);
    EXPECT_DOUBLE_EQ(t2, 3.95);
    EXPECT_EQ(o2, 1050);
    auto events = loaded.sink.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args[1].boolVal, VARIANT_TRUE);
    EXPECT_EQ(events[0].args[0].llVal, info[0].rtDuration);
    EXPECT_TRUE(fs::exists(mkv));  // the recording is never deleted

    // The frames before a displayed frame 1.5 s in: from the key frame before it, 30 frames a second.
    SAFEARRAY* list = nullptr;
    ASSERT_EQ(loaded->GetPreviousMKVFrames(Bstr(mkv.string()), 0, 135000, &list), S_OK);
    LONG ub = -1;
    SafeArrayGetUBound(list, 1, &ub);
    ASSERT_GE(ub, 1);
    FRAME_INFO* frames = nullptr;
    SafeArrayAccessData(list, reinterpret_cast<void**>(&frames));
    for (LONG k = 0; k <= ub; ++k) {
        // Matroska times are whole milliseconds: a frame lasts 33 or 34 ms.
        EXPECT_NEAR(frames[k].llFrameDurationCTS, 3000, 90) << k;
        if (k > 0) {
            EXPECT_EQ(frames[k].llFrameTimeCTS, frames[k - 1].llFrameTimeCTS + frames[k - 1].llFrameDurationCTS);
        }
    }
    EXPECT_LE(frames[0].llFrameTimeCTS, 90000 + 3000);
    EXPECT_GE(frames[ub].llFrameTimeCTS + 3000, 135000 - 3000);
    std::vector<FRAME_INFO> previous(frames, frames + ub + 1);
    SafeArrayUnaccessData(list);
    SafeArrayDestroy(list);
    // The next-frame twin answers with the same list, and the same refusals.
    list = nullptr;
    ASSERT_EQ(loaded->GetNextMKVFrames(Bstr(mkv.string()), 0, 135000, &list), S_OK);
    EXPECT_EQ(FrameList(list), previous);
    list = nullptr;
    EXPECT_EQ(loaded->GetNextMKVFrames(Bstr(mkv.string()), 0, 90000 * 60, &list), 0x00040268);
    EXPECT_EQ(loaded->GetNextMKVFrames(Bstr(mkv.string()), 0, 135000, nullptr), E_INVALIDARG);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(loaded->GetPreviousMKVFrames(Bstr(mkv.string()), 0, 90000 * 60, &list), 0x00040268);
    EXPECT_EQ(loaded->GetPreviousMKVFrames(Bstr(mkv.string()), 2, 135000, &list), E_INVALIDARG);

    // Building the index from the clusters gives the same seek points.
    ASSERT_EQ(loaded->ResetIndexer(VARIANT_FALSE), S_OK);
    EXPECT_EQ(loaded->GenerateIndex(Bstr((mkv.parent_path() / "rec.idx2").string()), VARIANT_TRUE,
                                    IDX_ZRT3_SD_VIDEO_MODE),
              E_INVALIDARG);
    ASSERT_EQ(loaded->GenerateIndex(Bstr(mkv.string()), VARIANT_TRUE, IDX_ZRT3_SD_VIDEO_MODE), S_OK);
    auto generated = SeekPoints(loaded.indexer);
    // The clusters may start a few ms before the cue of their first frame (the
    // parser reports the cluster's time), so the sweep may find one more point
    // at time 0; the seek positions agree and the times within a frame.
    ASSERT_GE(generated.size(), points.size());
    size_t skip = generated.size() - points.size();
    for (size_t k = 0; k < points.size(); ++k) {
        EXPECT_EQ(generated[k + skip].offset, points[k].offset);
        EXPECT_LE(std::llabs(generated[k + skip].cts - points[k].cts), 3003);
    }
    EXPECT_EQ(loaded.sink.Events().back().dispid, DISPID_KVZINDEXEREVENTS_ONINDEXCREATED);
}

// A Matroska recording named in capitals ("REC.MKV") is stepped back and
// indexed in the background through the names with ".mkv" derived from it.
TEST(Zrt3Index, ARecordingNamedInCapitalsIsFoundByItsDerivedNames) {
    const fs::path mkv = MatroskaRecording();
    bptest::TempDir dir;
    const fs::path upper = dir / "REC.MKV";
    fs::copy_file(mkv, upper);
    const auto size = static_cast<LONGLONG>(fs::file_size(mkv));
    AdvisedIndexer indexer;
    ASSERT_EQ(indexer->SetMKVParameters(Bstr(upper.string()), 4.0), S_OK);
    ASSERT_EQ(indexer->LoadIndex(Bstr(upper.string()), VARIANT_FALSE, size, 0, IDX_ZRT3_SD_VIDEO_MODE), S_OK);
    SAFEARRAY* list = nullptr;
    EXPECT_EQ(indexer->GetPreviousMKVFrames(Bstr((dir / "REC.mkv").string()), 0, 135000, &list), S_OK);
    EXPECT_FALSE(FrameList(list).empty());

    ASSERT_EQ(indexer->ResetIndexer(VARIANT_FALSE), S_OK);
    ASSERT_EQ(indexer->GenerateIndex(Bstr((dir / "REC.idx2").string()), VARIANT_FALSE, IDX_ZRT3_SD_VIDEO_MODE), S_OK);
    // A request that builds nothing (a RurOv index is never scanned for) waits for the thread first.
    ASSERT_EQ(indexer->GenerateIndex(Bstr(upper.string()), VARIANT_TRUE, IDX_RUROV2_VIDEO_MODE), S_OK);
    const auto events = indexer.sink.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].dispid, DISPID_KVZINDEXEREVENTS_ONINDEXCREATED);
}

// The splitter's final-frame values are not trusted: a last frame absurdly far
// in gives the longest duration the records hold, and the stream's stop time
// saturates with it rather than overflowing past its start.
TEST(Zrt3Index, AbsurdFinalFrameTimeSaturatesTheStreamTimes) {
    fs::path mkv = MatroskaRecording();
    auto size = static_cast<LONGLONG>(fs::file_size(mkv));
    AdvisedIndexer loaded;
    ASSERT_EQ(loaded->SetMKVParameters(Bstr(mkv.string()), 4.0), S_OK);
    ASSERT_EQ(loaded->SetUpdatedMKVTrackValues(VIDEO_STREAM1, 1e15, 1000, 3.8667, 900, 3.0, 800), S_OK);
    ASSERT_EQ(loaded->LoadIndex(Bstr(mkv.string()), VARIANT_FALSE, size, 0, IDX_ZRT3_SD_VIDEO_MODE), S_OK);
    LONGLONG start = -1, stop = -1, duration = -1, offset = -1;
    ASSERT_EQ(loaded->GetStreamTimes(VIDEO1, &start, &stop, &duration, &offset), S_OK);
    EXPECT_GT(start, 0);  // the sound leads the first picture
    EXPECT_EQ(duration, std::numeric_limits<LONGLONG>::max());
    EXPECT_EQ(stop, std::numeric_limits<LONGLONG>::max());
}
