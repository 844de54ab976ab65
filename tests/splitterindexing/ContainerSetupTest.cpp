// The Matroska and MP4 set-ups with the real indexer: an ffmpeg Matroska
// recording checked against ffprobe, and MP4 records handed over through the
// Global Interface Table as the player arranges it.
#include <gtest/gtest.h>

#include <sstream>

#include "FrameStepQueries.h"
#include "SplitterIndexer.h"
#include "SplitterIndexingTestSupport.h"
#include "com/GlobalInterfaceTable.h"
#include "com/Init.h"
#include "mp4/IndexPoint.h"
#include "records/MatroskaTrack.h"
#include "records/Mp4Track.h"
#include "win32/KnownFolders.h"

using namespace splitidxtest;
using splitterindexing::CtsToRefTime;

namespace {

// Four seconds at 30 frames per second give 120 pictures, with a key frame at least every 30. -bf
// 0 rules out B-frames, so file order is also display order and the tests can take the
// neighbouring packet as the previous frame.
fs::path MatroskaRecording() {
    return bptest::Fixture("splitidx-zrt3",
                           "mkdir -p \"$OUT\" && ffmpeg -loglevel error -y -f lavfi -i "
                           "testsrc2=size=160x120:rate=30:duration=4 -f lavfi -i sine=duration=4 -c:v libx264 -g 30 "
                           "-bf 0 -c:a aac \"$OUT/rec.mkv\"") /
           "rec.mkv";
}

// time is in seconds as ffprobe prints it, pos is the packet's byte offset in the file, and key
// comes from the K flag.
struct Packet {
    double time;
    LONGLONG pos;
    bool key;
};

// ffprobe's packets of one stream, in file order.
std::vector<Packet> Packets(const fs::path& file, const char* stream) {
    std::istringstream lines(bptest::RunOrFail("ffprobe -v error -select_streams " + std::string(stream) +
                                               " -show_entries packet=pts_time,pos,flags -of csv=p=0 " +
                                               bptest::ShellQuote(file.string())));
    std::vector<Packet> packets;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string time, pos, flags;
        // A line without all three fields, such as an empty one, is skipped. The last getline has
        // no separator and takes the rest of the line. A field that is present but not a number
        // would make stod or stoll throw and end the test.
        if (!std::getline(fields, time, ',') || !std::getline(fields, pos, ',') || !std::getline(fields, flags)) continue;
        packets.push_back({std::stod(time), std::stoll(pos), flags.find('K') != std::string::npos});
    }
    return packets;
}

// The track record the source filter's start-up parse would give.
std::shared_ptr<MatroskaTrack> TrackFromPackets(uint64_t type, const std::vector<Packet>& packets) {
    // Needs at least two packets, since the last but one is read as well. Times stay in seconds,
    // as the record's double fields hold them.
    auto track = std::make_shared<MatroskaTrack>();
    track->m_ullTrackType = type;
    track->m_dFirstFrameTime = packets.front().time;
    track->m_dLastFrameTime = packets.back().time;
    track->m_llLastFramePosition = packets.back().pos;
    track->m_dPreviousFrameTime = packets[packets.size() - 2].time;
    track->m_llPreviousFramePosition = packets[packets.size() - 2].pos;
    // Searches from the end for the last key packet. If none is flagged, the two key-frame fields
    // keep their defaults.
    for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
        if (!it->key) continue;
        track->m_dLastKeyFrameTime = it->time;
        track->m_llLastKeyFramePosition = it->pos;
        break;
    }
    return track;
}

// A complete, valid Matroska connection. Tests change single pieces of it before calling
// InitializeIndexer.
struct MatroskaConnection {
    MatroskaConnection() : mkv(MatroskaRecording()), file(mkv), indexing(&host, bptest::BinDir() / "kvzgen") {
        video = Packets(mkv, "v:0");
        audio = Packets(mkv, "a:0");
        host.mode = ZRT3_SD_VIDEO_MODE;
        host.source = &source;
        host.fileLength = static_cast<LONGLONG>(fs::file_size(mkv));
        host.mkv.m_dDuration = 4.0;
        // The map keys are the track numbers. MissingPiecesFailTheConnection removes the video by
        // erasing key 1, so the two must stay in step.
        host.mkv.m_mapTracks[1] = TrackFromPackets(MKV_TRACK_VIDEO, video);
        host.mkv.m_mapTracks[2] = TrackFromPackets(MKV_TRACK_AUDIO, audio);
        source.indexFile = mkv;  // the cues inside the recording
        source.mkvStartup = mkv;
    }
    // Members are initialised in the order declared here, whatever the constructor's list says:
    // file needs mkv, and indexing takes the address of host. In reverse order, indexing is
    // destroyed before the host it points to.
    fs::path mkv;
    TestHost host;
    FakeSource source;
    FakeFileSource file;
    CSplitterIndexer indexing;
    std::vector<Packet> video, audio;
};

}  // namespace

// The set-up is checked first through the stream records it leaves in the host, then the step
// queries run on the same indexer. The queries depend on the origin and the frame list made by
// InitializeIndexer.
TEST(MatroskaSetup, CuesLoadAndStepsBackFollowFfprobe) {
    MatroskaConnection c;
    LogCapture log;
    ASSERT_EQ(c.indexing.InitializeIndexer(&c.file, nullptr), S_OK);
    EXPECT_TRUE(log.Contains("CKVZSplitterFilter::InitializeIndexerForMKV(EXITING) - SUCCESS"));
    EXPECT_TRUE(c.indexing.IsIndexComplete());
    ASSERT_TRUE(c.host.Present(VIDEO_STREAM1));
    ASSERT_TRUE(c.host.Present(AUDIO_STREAM1));
    const STREAM_INFO& v = c.host.records[VIDEO_STREAM1].info;
    const STREAM_INFO& a = c.host.records[AUDIO_STREAM1].info;
    EXPECT_EQ(c.host.GetDuration(), v.rtDuration);
    EXPECT_EQ(c.host.records[VIDEO_STREAM1].rtStreamStop, v.rtDuration);
    // The origin is the stream that starts first, with video taken when both start together.
    EXPECT_EQ(c.host.originStream, a.llStartCTS < v.llStartCTS ? AUDIO_STREAM1 : VIDEO_STREAM1);
    EXPECT_EQ(c.indexing.FirstMediaOffset(), std::min(v.llFirstOffset, a.llFirstOffset));
    EXPECT_TRUE(fs::exists(c.mkv));  // the recording is its own index: never deleted

    // Step back from the frame shown 1.5 s in: the frame before it, as ffprobe
    // lists it, in media time like the asked time (the sound starts a little
    // before the first picture here, which must not shift the answer).
    CFrameStepQueries queries(&c.host, &c.indexing);
    // At 30 frames per second, index 45 is 1.5 s after the first picture.
    const size_t shown = 45;
    // Seconds become 100 ns units, rounded by the added 0.5, and the host's origin is taken off
    // because the queries work in media time.
    const REFERENCE_TIME rt = static_cast<REFERENCE_TIME>(c.video[shown].time * 1e7 + 0.5) - c.host.origin;
    REFERENCE_TIME prev = 0, duration = 0;
    ASSERT_EQ(queries.GetPrevFrameInfo(0, rt, &prev, &duration), S_OK);
    EXPECT_NEAR(static_cast<double>(prev), c.video[shown - 1].time * 1e7 - double(c.host.origin), 1.0);
    // The duration is that of the frame stepped to, measured up to the frame now shown. The
    // tolerance of one unit absorbs the rounding of the floating-point times.
    EXPECT_NEAR(static_cast<double>(duration), (c.video[shown].time - c.video[shown - 1].time) * 1e7, 1.0);
    // The query only finds the frame; the apply call is what arms the host with it.
    ASSERT_EQ(queries.ApplyPrevFrameInfo(), S_OK);
    EXPECT_EQ(c.host.armed.count(prev), 1u);

    // The indexer's next-frame list is the same list, so the same frame is selected.
    REFERENCE_TIME next = 0, nextDuration = 0;
    ASSERT_EQ(queries.GetNextFrameInfo(0, rt, &next, &nextDuration), S_OK);
    EXPECT_EQ(next, prev);
    EXPECT_EQ(nextDuration, duration);
    ASSERT_EQ(queries.ApplyNextFrameInfo(), S_OK);
    // next equals prev, which the step back had already armed, so this flag is what shows that the
    // forward step has taken over.
    EXPECT_FALSE(c.host.armedPrevious);
    EXPECT_EQ(c.host.armed.count(next), 1u);
}

// Each case spoils one piece of a valid connection and expects its own result code, while the
// outer failure line is logged every time.
TEST(MatroskaSetup, MissingPiecesFailTheConnection) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas capture nothing.
        void (*change)(MatroskaConnection&);
        HRESULT expected;
        const char* line;
    };
    const Case cases[] = {
        {"no index file name", [](MatroskaConnection& c) { c.source.indexFile.clear(); }, E_INVALIDARG, nullptr},
        {"index file missing", [](MatroskaConnection& c) { c.source.indexFile = "/nonexistent/rec.idx2"; },
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr},
        {"start-up file missing", [](MatroskaConnection& c) { c.source.mkvStartup = "/nonexistent/rec_head.mkv"; },
         E_UNEXPECTED, nullptr},
        {"no video track", [](MatroskaConnection& c) { c.host.mkv.m_mapTracks.erase(1); }, E_UNEXPECTED,
         "CKVZSplitterFilter::InitializeIndexerForMKV(EXITING) - MKV video track is NULL, returning E_UNEXPECTED"},
        {"aborted", [](MatroskaConnection& c) { c.host.abort = true; }, E_FAIL,
         "CKVZSplitterFilter::InitializeIndexerForMKV(EXITING) - Abort Event Detected, returning E_FAIL"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Built anew for each case, so one case's damage does not reach the next.
        MatroskaConnection c;
        k.change(c);
        LogCapture log;
        EXPECT_EQ(c.indexing.InitializeIndexer(&c.file, nullptr), k.expected);
        EXPECT_TRUE(log.Contains("CKVZSplitterFilter::InitializeIndexer(EXITING) - InitializeIndexerForMKV() FAILED"));
        // The first three cases give no line of their own and are told apart by the result code
        // only.
        if (k.line) {
            EXPECT_TRUE(log.Contains(k.line));
        }
    }
}

namespace {

// Makes up a track of evenly spaced samples, 1000 bytes apart from the given offset, with sample
// ids from 1. The count must be at least 2, or the offset of the last but one sample would lie
// before the first.
std::shared_ptr<Mp4Track> Mp4TrackOf(uint64_t kind, LONGLONG step, int count, uint64_t offset) {
    auto t = std::make_shared<Mp4Track>();
    t->m_ullTrackKind = kind;
    t->m_llFrameDuration = step;
    t->m_uiMaxSampleSize = 777;
    for (int k = 0; k < count; ++k) {
        auto f = std::make_shared<MP4_FRAME>();
        f->time = k * step;
        f->duration = step;
        f->offset = offset + static_cast<uint64_t>(k) * 1000;
        f->sampleId = static_cast<uint32_t>(k + 1);
        // Every thirtieth sample is a key sample. In the video track of 60 these are k = 0 and k =
        // 30, which is where the last key position below comes from.
        f->frameType = k % 30 == 0 ? MP4_KEY_FRAME : MP4_DELTA_FRAME;
        t->m_vecFrames.push_back(f);
    }
    t->m_llFirstSampleTime = 0;
    t->m_llSecondSampleTime = step;
    t->m_llLastSampleTime = (count - 1) * step;
    t->m_ullLastSampleOffset = offset + static_cast<uint64_t>(count - 1) * 1000;
    t->m_ullPenultimateSampleOffset = offset + static_cast<uint64_t>(count - 2) * 1000;
    t->m_llLastKeyFramePosition = static_cast<LONGLONG>(offset + 30 * 1000);
    return t;
}

// An MP4 recording as the source filter describes it: 2 s of video, AAC audio.
struct Mp4Connection {
    // Audio starts 500 bytes after the video, so the samples of both interleave: 10000, 10500,
    // 11000 and so on. The last audio sample begins at 99500, just inside the file length of
    // 100000 given to the host.
    explicit Mp4Connection(const fs::path& folder) : file(folder / "rec.mp4"), indexing(&host, bptest::BinDir() / "kvzgen") {
        CoInitialize(nullptr);
        source.mp4.m_llDuration = 60 * kStep;
        source.mp4.m_uiFirstSampleOffset = 10'000;
        source.mp4.m_mapTracks[0] = Mp4TrackOf(0, kStep, 60, 10'000);
        // One AAC frame of 1024 samples at 48000 Hz lasts 21.3333 ms, hence the step of 213333
        // units.
        auto audio = Mp4TrackOf(1, 213'333, 90, 10'500);
        audio->m_iAudioCodec = 1;
        audio->m_uiAacFrameLength = 1024;
        audio->m_uiSampleRate = 48000;
        source.mp4.m_mapTracks[1] = audio;
        auto point = std::make_shared<IndexPoint>();
        point->time = 0;
        point->offset = 10'000;
        source.mp4Points.m_mapIndexPoints[0] = point;
        source.mp4Startup = folder / "rec.mp4";
        // Eight bytes of text stand in for the recording. The length and sample offsets come from
        // the records set up here, not from this file.
        bptest::WriteFile(folder / "rec.mp4", "not read");
        host.mode = MP4_SD_VIDEO_MODE;
        host.source = &source;
        host.fileLength = 100'000;
        // The host gets its own copy of the record, so a test that drops a track has to erase it
        // in both places.
        host.mp4 = source.mp4;
        EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git)),
                  S_OK);
        // The indexer is handed only the cookie and has to fetch the source filter from the table
        // with it, so the registration must come before InitializeIndexer.
        EXPECT_EQ(git->RegisterInterfaceInGlobal(&source, IID_IKVZSourceFilter, &cookie), S_OK);
        indexing.SetSourceFilterInterfaceCookie(cookie);
    }
    // The destructor body runs before the members are destroyed, so the source is still alive
    // while it is revoked. The table is released last because the revoke goes through it.
    ~Mp4Connection() {
        git->RevokeInterfaceFromGlobal(cookie);
        git->Release();
    }
    // 1001/30000 s in 100 ns units, the frame time of 29.97 frames per second.
    static constexpr LONGLONG kStep = 333'667;
    TestHost host;
    FakeSource source;
    FakeFileSource file;
    CSplitterIndexer indexing;
    IGlobalInterfaceTable* git = nullptr;
    DWORD cookie = 0;
};

}  // namespace

// The expected answers follow from the made-up track, in which sample k starts at k * kStep.
TEST(Mp4Setup, RecordsThroughTheInterfaceTableAndStepsBack) {
    bptest::TempDir dir;
    Mp4Connection c(dir.path());
    LogCapture log;
    ASSERT_EQ(c.indexing.InitializeIndexer(&c.file, nullptr), S_OK);
    EXPECT_TRUE(log.Contains("CKVZSplitterFilter::InitializeIndexerForMP4(EXITING) - SUCCESS"));
    EXPECT_TRUE(c.indexing.IsIndexComplete());
    ASSERT_TRUE(c.host.Present(VIDEO_STREAM1));
    ASSERT_TRUE(c.host.Present(AUDIO_STREAM1));
    EXPECT_EQ(c.host.GetDuration(), c.host.records[VIDEO_STREAM1].info.rtDuration);
    // The lower of the two first offsets, 10000 for video and 10500 for audio.
    EXPECT_EQ(c.indexing.FirstMediaOffset(), 10'000);

    CFrameStepQueries queries(&c.host, &c.indexing);
    REFERENCE_TIME prev = 0, duration = 0;
    // Sample 34 starts at 11344678 units, which is 102102.1 ticks. The whole tick 102102 is
    // 11344667 units, some 11 short, so an exact comparison would fail.
    ASSERT_EQ(queries.GetPrevFrameInfo(0, 35 * Mp4Connection::kStep, &prev, &duration), S_OK);
    // The indexer's list is in 90 kHz ticks: back in 100 ns the time is within a tick.
    EXPECT_NEAR(static_cast<double>(prev), 34.0 * Mp4Connection::kStep, 111.0);
    EXPECT_NEAR(static_cast<double>(duration), static_cast<double>(Mp4Connection::kStep), 111.0);
    // Across a key sample, and onto the first sample.
    ASSERT_EQ(queries.GetPrevFrameInfo(0, 30 * Mp4Connection::kStep, &prev, &duration), S_OK);
    EXPECT_NEAR(static_cast<double>(prev), 29.0 * Mp4Connection::kStep, 111.0);
    // Exact this time, since zero is the same in both units.
    ASSERT_EQ(queries.GetPrevFrameInfo(0, Mp4Connection::kStep, &prev, &duration), S_OK);
    EXPECT_EQ(prev, 0);

    // Forward: the indexer lists the samples after the shown one up to the next
    // key sample; the answer is the last of them before the time, so none at all.
    REFERENCE_TIME next = 0;
    EXPECT_EQ(queries.GetNextFrameInfo(0, 35 * Mp4Connection::kStep, &next, &duration), E_FAIL);
    EXPECT_TRUE(log.Contains("CKVZSplitterFilter::GetNextFrameInfo(EXITING) - FAILED to retrieve previous MP4 frame "
                             "information."));
    // A time between samples is no sample of the list.
    EXPECT_EQ(queries.GetNextFrameInfo(0, 35 * Mp4Connection::kStep + 1, &next, &duration), E_UNEXPECTED);
}

// Without audio the zeroed audio record takes no part in the origin or the
// first media byte.
TEST(Mp4Setup, VideoOnlyRecordingStartsAtItsVideo) {
    bptest::TempDir dir;
    Mp4Connection c(dir.path());
    // Erased from the source's record and from the host's copy, so that both describe a recording
    // without sound.
    c.source.mp4.m_mapTracks.erase(1);
    c.host.mp4.m_mapTracks.erase(1);
    ASSERT_EQ(c.indexing.InitializeIndexer(&c.file, nullptr), S_OK);
    ASSERT_FALSE(c.host.Present(AUDIO_STREAM1));
    const STREAM_INFO& video = c.host.records[VIDEO_STREAM1].info;
    // Rules out the zero offset of the empty audio record, which would win any plain minimum.
    EXPECT_GT(video.llFirstOffset, 0);
    EXPECT_EQ(c.indexing.FirstMediaOffset(), video.llFirstOffset);
    EXPECT_EQ(c.host.originStream, VIDEO_STREAM1);
    EXPECT_EQ(c.host.origin, CtsToRefTime(video.llStartCTS));
}

// Deleting takes both a network recording and a file inside the cache folder. deleteIndex is TRUE
// in every case, so the last two show that the source's request alone is not enough.
TEST(Mp4Setup, IndexSideFilesAreDeletedOnlyAsCachedDownloads) {
    // Declared first, so that it is in force when the cache folder is asked for on the next line.
    bptest::ScopedXdgHome home;
    const fs::path cache(WideToUtf8(GetRecordingCacheFolder()));
    bptest::TempDir local;
    struct Case {
        const char* name;
        fs::path folder;
        bool network;
        bool deleted;
    };
    const Case cases[] = {
        {"download in the cache", cache, true, true},
        {"network recording's file outside the cache", local.path(), true, false},
        {"local recording", cache, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Mp4Connection c(k.folder);
        // Written again for each case, because the first one deletes it and the third uses the
        // same folder.
        bptest::WriteFile(k.folder / "rec.idx3", "index");
        c.source.indexFile = k.folder / "rec.idx3";
        c.source.deleteIndex = TRUE;
        if (k.network) {
            // These two answers make the source a network recording. The local case keeps the
            // fake's defaults.
            c.source.streaming = S_OK;
            c.source.local = S_FALSE;
        }
        ASSERT_EQ(c.indexing.InitializeIndexer(&c.file, nullptr), S_OK);
        EXPECT_EQ(fs::exists(k.folder / "rec.idx3"), !k.deleted);
        // Whatever happens to the index, the recording beside it must stay.
        EXPECT_TRUE(fs::exists(k.folder / "rec.mp4"));
    }
}
