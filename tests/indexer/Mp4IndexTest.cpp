// The MP4 index from the source filter's records, reached through the
// Global Interface Table as the splitter arranges it.
#include "IndexerTestSupport.h"
#include "com/GlobalInterfaceTable.h"
#include "com/Init.h"
#include "mp4/IndexPoint.h"
#include "mp4/VttTracePoint.h"
#include "records/Mp4Track.h"

using namespace indexertest;

namespace {

// Makes a track of evenly spaced samples, 1000 bytes apart, with a key sample every 30. The
// summary fields must agree with the frame vector, and count must be at least 2 for the
// penultimate offset to make sense.
std::shared_ptr<Mp4Track> Track(uint64_t kind, LONGLONG first, LONGLONG step, int count, uint64_t offset) {
    auto t = std::make_shared<Mp4Track>();
    t->m_ullTrackKind = kind;
    t->m_llFrameDuration = step;
    t->m_uiMaxSampleSize = 777;
    for (int k = 0; k < count; ++k) {
        auto f = std::make_shared<MP4_FRAME>();
        f->time = first + k * step;
        f->duration = step;
        f->offset = offset + static_cast<uint64_t>(k) * 1000;
        f->sampleId = static_cast<uint32_t>(k + 1);
        f->frameType = k % 30 == 0 ? MP4_KEY_FRAME : MP4_DELTA_FRAME;
        t->m_vecFrames.push_back(f);
    }
    t->m_llFirstSampleTime = first;
    t->m_llSecondSampleTime = first + step;
    t->m_llLastSampleTime = first + (count - 1) * step;
    t->m_ullLastSampleOffset = offset + static_cast<uint64_t>(count - 1) * 1000;
    t->m_ullPenultimateSampleOffset = offset + static_cast<uint64_t>(count - 2) * 1000;
    // Sample 30 is the last key sample of the 60-sample video track, at 10,000 + 30 * 1000 =
    // 40,000.
    t->m_llLastKeyFramePosition = static_cast<LONGLONG>(offset + 30 * 1000);
    return t;
}

}  // namespace

TEST(Mp4Index, BuiltFromTheSourceFiltersRecords) {
    // COM has to be running on this thread before the source is registered and its cookie is used.
    CoInitialize(nullptr);
    FakeSourceFilter source;
    source.info.m_mapTracks[0] = Track(0, 667'333, 333'667, 60, 10'000);  // 2 s of 29.97 video from 66.7 ms
    auto audio = Track(1, 0, 213'333, 90, 10'500);                           // AAC from 0
    // 1024 samples at 48,000 a second last 21.33 ms, which is the 213,333 step given to the track.
    // The same two numbers must come back as the stream's frame rate fraction.
    audio->m_iAudioCodec = 1;
    audio->m_uiAacFrameLength = 1024;
    audio->m_uiSampleRate = 48000;
    source.info.m_mapTracks[1] = audio;
    for (LONGLONG t : {667'333LL, 10'000'000LL}) {
        auto p = std::make_shared<IndexPoint>();
        p->time = t;
        p->offset = t == 667'333 ? 10'000 : 40'000;
        source.points.m_mapIndexPoints[t] = p;
    }
    auto trace = std::make_shared<VttTracePoint>();
    // Trace points are in seconds. 1.00001 * 90,000 is 90,000.9, so rounding would show up below
    // as 90,001.
    trace->time = 1.00001;
    source.points.m_vecTracePoints.push_back(trace);

    const GlobalSourceRegistration registration(&source);
    const DWORD cookie = registration.cookie();
    ASSERT_NE(cookie, 0u);

    bptest::TempDir dir;
    // The text is no MP4, so a successful load shows that the index comes from the source's
    // records and not from the file's content.
    bptest::WriteFile(dir / "rec.mp4", "not read");
    {
        AdvisedIndexer indexer;
        // The refused load must leave the indexer usable, since the same object is given the
        // cookie and loaded again below.
        EXPECT_EQ(indexer->LoadIndex(Bstr((dir / "rec.mp4").string()), VARIANT_FALSE, 100'000, 0,
                                     IDX_MP4_SD_VIDEO_MODE),
                  E_NOINTERFACE);  // no cookie yet
        ASSERT_EQ(indexer->SetSourceFilterInterfaceCookie(cookie), S_OK);
        ASSERT_EQ(indexer->SetMP4Parameters(Bstr((dir / "rec.mp4").string()), 2.0), S_OK);
        ASSERT_EQ(indexer->LoadIndex(Bstr((dir / "rec.mp4").string()), VARIANT_FALSE, 100'000, 0,
                                     IDX_MP4_SD_VIDEO_MODE),
                  S_OK);
        LONGLONG cts = 0;
        ULONGLONG offset = 0;
        // The time asked for is in 90 kHz ticks. The entries lie at about 6006 and at 90,000, and
        // 100,000 is past both, so the second one answers.
        ASSERT_EQ(indexer->GetNearestTimeEntry(VIDEO1, 100'000, &cts, &offset), S_OK);
        EXPECT_EQ(cts, 90000);  // 1 s in 100 ns becomes 90000 ticks
        EXPECT_EQ(offset, 40'000u);
        ASSERT_EQ(indexer->GetNearestTracePointEntry(0, &cts, &offset), S_OK);
        EXPECT_EQ(cts, 90000);  // 1.00001 s truncated

        STREAM_INFO info[4]{};
        ASSERT_EQ(indexer->GetStreamInfo(info), S_OK);
        // 667,333 * 9 / 1000 is 6005.997, rounded to 6006. The first picture's time and the start
        // of the clock are separate values: the clock starts at 0, with the sound.
        EXPECT_EQ(info[0].ulFirstCTS, 6006u);
        EXPECT_EQ(info[0].ulStartCTS, 0u);
        EXPECT_EQ(info[2].ulStartCTS, 0u);
        EXPECT_EQ(info[2].streamType, AUDIO_STREAM1);
        EXPECT_EQ(info[2].ulFrameRateNum, 1024u);
        EXPECT_EQ(info[2].ulFrameRateDen, 48000u);
        EXPECT_EQ(info[0].nMaxPacketSize, 777);
        // The video ends at 20,687,353 and the sound at 19,199,970, so the duration is that of the
        // video, the track that ends last.
        LONGLONG end = std::max(667'333 + 60 * 333'667LL, 90 * 213'333LL);
        EXPECT_EQ(info[0].rtDuration, end);
        EXPECT_EQ(info[1].streamType, UNDEF_STREAM);

        // Each track answers with its own positions; the times stay as passed.
        double t1 = -5, t2 = -5, t3 = -5;
        LONGLONG o1 = 0, o2 = 0, o3 = 0;
        ASSERT_EQ(indexer->GetUpdatedMp4TrackValues(AUDIO_STREAM1, &t1, &o1, &t2, &o2, &t3, &o3), S_OK);
        // The last audio sample lies at 99,500 and the one before it at 98,500. The video's would
        // be 69,000 and 68,000, so an answer from the wrong track is caught.
        EXPECT_EQ(o1, 10'500 + 89 * 1000);
        EXPECT_EQ(o2, 10'500 + 88 * 1000);
        EXPECT_EQ(t1, -5);
        EXPECT_EQ(indexer->SetUpdatedMp4TrackValues(VIDEO_STREAM2, 0, 0, 0, 0, 0, 0), E_INVALIDARG);

        // Frame lists: sample 35 is shown; key samples are 0 and 30, the last sample is 59.
        auto list = [&](bool previous, LONGLONG k, std::vector<FRAME_INFO>* out) {
            SAFEARRAY* psa = nullptr;
            // The same sum as in Track(), so the time is exactly that of video sample k.
            LONGLONG t = 667'333 + k * 333'667;
            HRESULT hr = previous ? indexer->GetPreviousMP4Frames(t, &psa) : indexer->GetNextMP4Frames(t, &psa);
            if (hr != S_OK) return hr;
            LONG ub = -1;
            SafeArrayGetUBound(psa, 1, &ub);
            FRAME_INFO* data = nullptr;
            SafeArrayAccessData(psa, reinterpret_cast<void**>(&data));
            // The upper bound is the last index, not a count, hence the + 1; the lower bound is
            // taken to be 0.
            out->assign(data, data + ub + 1);
            // The data must be released before the array is destroyed, as SafeArrayDestroy refuses
            // a locked array.
            SafeArrayUnaccessData(psa);
            SafeArrayDestroy(psa);
            return hr;
        };
        std::vector<FRAME_INFO> frames;
        ASSERT_EQ(list(true, 35, &frames), S_OK);
        // Samples 30 to 34: from the key sample up to the one before the shown sample.
        ASSERT_EQ(frames.size(), 5u);
        // Sample 30 in 90 kHz on the media clock, which starts with the
        // sound 66.7 ms before the first picture (as the splitter counts).
        EXPECT_EQ(frames[0].llFrameTimeCTS, 96096);
        EXPECT_EQ(frames[0].llFrameDurationCTS, 3003);
        ASSERT_EQ(list(false, 35, &frames), S_OK);
        ASSERT_EQ(frames.size(), 24u);  // 36 to the last sample: no key sample follows
        EXPECT_EQ(list(true, 0, &frames), E_FAIL);
        // Only sample 0 comes before sample 1. The size is looked at only after S_OK, because a
        // failed call leaves the old 24 frames in the vector.
        EXPECT_EQ(list(true, 1, &frames) == S_OK && frames.size() == 1u, true);
        EXPECT_EQ(indexer->GetPreviousInterviewRoomMP4Frames(0, nullptr), E_FAIL);
        auto events = indexer.sink.Events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].args[1].boolVal, VARIANT_FALSE);
        EXPECT_EQ(events[1].args[1].boolVal, VARIANT_TRUE);
        // The second event carries the same duration as the stream info, in 100 ns units.
        EXPECT_EQ(events[1].args[0].llVal, end);
    }
    // Without audio the load still succeeds, with Audio 1 absent.
    source.info.m_mapTracks.erase(1);
    {
        // A new indexer on the same cookie sees the source as it is now, without the audio track.
        // SetMP4Parameters is not called this time, and the load must succeed all the same.
        AdvisedIndexer indexer;
        ASSERT_EQ(indexer->SetSourceFilterInterfaceCookie(cookie), S_OK);
        ASSERT_EQ(indexer->LoadIndex(Bstr((dir / "rec.mp4").string()), VARIANT_FALSE, 100'000, 0,
                                     IDX_MP4_HD_VIDEO_MODE),
                  S_OK);
        STREAM_INFO info[4]{};
        indexer->GetStreamInfo(info);
        EXPECT_EQ(info[2].streamType, UNDEF_STREAM);
        EXPECT_TRUE(bptest::ReadFile(dir / "rec.mp4") == "not read");  // the recording is never deleted
    }
    CoUninitialize();
}
