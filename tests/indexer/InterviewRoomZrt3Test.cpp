// Interview-room sets of Matroska files: one index over two files.
#include <filesystem>
#include <string>
#include <vector>

#include "IndexerTestSupport.h"
#include "com/GlobalInterfaceTable.h"
#include "com/Init.h"
#include "matroska/MkvParser.h"
#include "records/MatroskaTrack.h"

using namespace indexertest;
namespace fs = std::filesystem;

namespace {

// What the source filter gathers for each file of a set: the start-up parse.
MkvFileInfo StartupInfo(const fs::path& file) {
    auto parser = CreateMkvParser(PARSING_FOR_STARTUP);
    CMkvFile reader(std::fopen(file.string().c_str(), "rb"));
    // This helper returns a value, so it can't use ASSERT_TRUE, which needs a void function. A
    // failed parse marks the test as failed, but the file info is still returned.
    EXPECT_TRUE(parser->ProcessFile(&reader, {.parseAudio = true, .parseVideo = true}));
    return parser->GetFileInfo();
}

// Asks for the nearest video entry every 0.1 s (9000 ticks of the 90 kHz clock) from 0 to 10 s and
// collects the byte offsets in query order. Neighbouring times that share an entry repeat its
// offset, and the list is empty when no query answers S_OK.
std::vector<LONGLONG> SeekOffsets(IKVZIndexer* indexer) {
    std::vector<LONGLONG> offsets;
    for (LONGLONG t = 0; t <= 10 * 90000; t += 9000) {
        LONGLONG cts = 0;
        ULONGLONG offset = 0;
        // The comparison is with S_OK itself, so a time answered with another success code adds no
        // offset.
        if (indexer->GetNearestTimeEntry(VIDEO1, t, &cts, &offset) == S_OK) offsets.push_back(static_cast<LONGLONG>(offset));
    }
    return offsets;
}

}  // namespace

TEST(InterviewRoom, MatroskaSetIndexesBothFiles) {
    // Each clip has 90 frames at 30 a second, with key frames at most 30 frames (1 s) apart and no
    // B-frames. The timestamps of rec-1 are shifted by 3 s, so it continues where rec-0 ends.
    fs::path dir = bptest::Fixture(
        "indexer-mkv-set",
        "mkdir -p \"$OUT\" && for i in 0 1; do ffmpeg -loglevel error -y -f lavfi "
        "-i testsrc2=size=160x120:rate=30:duration=3 -c:v libx264 -g 30 -bf 0 -output_ts_offset $((i*3)) "
        "\"$OUT/rec-$i.mkv\"; done");
    std::vector<fs::path> files = {dir / "rec-0.mkv", dir / "rec-1.mkv"};
    CoInitialize(nullptr);
    FakeSourceFilter source;
    // The infos go in the same order as the file names, so back() below is the second file's.
    for (const auto& f : files) source.setInfos.push_back(StartupInfo(f));
    // The source also knows where the last file's video ends (its tail was read).
    for (auto& [number, track] : source.setInfos.back().m_mapTracks)
        if (track->m_ullTrackType == 1) track->m_dLastFrameTime = 3.0 + 89.0 / 30.0;
    const GlobalSourceRegistration registration(&source);
    const DWORD cookie = registration.cookie();
    ASSERT_NE(cookie, 0u);
    {
        // The inner block destroys the indexer before CoUninitialize runs.
        AdvisedIndexer indexer;
        SAFEARRAY* names = BstrArray(files);
        LONGLONG total = static_cast<LONGLONG>(fs::file_size(files[0]) + fs::file_size(files[1]));
        // Without the source filter's cookie the load is refused. The same call succeeds once the
        // cookie is set, so the name array is kept until after the second call.
        EXPECT_EQ(indexer->LoadInterviewRoomIndex(names, VARIANT_FALSE, total, IDX_ZRT3_SD_VIDEO_MODE), E_NOINTERFACE);
        ASSERT_EQ(indexer->SetSourceFilterInterfaceCookie(cookie), S_OK);
        ASSERT_EQ(indexer->LoadInterviewRoomIndex(names, VARIANT_FALSE, total, IDX_ZRT3_SD_VIDEO_MODE), S_OK);
        SafeArrayDestroy(names);

        // Seek points of the second file lie beyond the first file's bytes.
        auto offsets = SeekOffsets(indexer.indexer);
        ASSERT_FALSE(offsets.empty());
        EXPECT_LT(offsets.front(), static_cast<LONGLONG>(fs::file_size(files[0])));
        EXPECT_GT(offsets.back(), static_cast<LONGLONG>(fs::file_size(files[0])));
        SAFEARRAY* starts = nullptr;
        ASSERT_EQ(indexer->GetInterviewRoomFileStartTimes(&starts), S_OK);
        LONGLONG* values = nullptr;
        SafeArrayAccessData(starts, reinterpret_cast<void**>(&values));
        EXPECT_EQ(values[0], 0);
        // Start times are in 100 ns units. The tolerance of 0.04 s is a little more than one
        // frame.
        EXPECT_NEAR(static_cast<double>(values[1]), 30'000'000.0, 400'000.0);  // 3 s later
        SafeArrayUnaccessData(starts);
        SafeArrayDestroy(starts);
        // The frames before a frame 4.5 s in, read from the second file.
        SAFEARRAY* list = nullptr;
        ASSERT_EQ(indexer->GetPreviousInterviewRoomMKVFrames(405'000, &list), S_OK);
        LONG ub = -1;
        SafeArrayGetUBound(list, 1, &ub);
        // At least two frames are needed for the loop below to compare a pair.
        ASSERT_GE(ub, 1);
        FRAME_INFO* frames = nullptr;
        SafeArrayAccessData(list, reinterpret_cast<void**>(&frames));
        // 270,000 ticks is 3 s, and the 3,000 taken off is one frame.
        EXPECT_GE(frames[0].llFrameTimeCTS, 270'000 - 3'000);  // not before the second file's first key frame
        for (LONG k = 1; k <= ub; ++k)
            EXPECT_EQ(frames[k].llFrameTimeCTS, frames[k - 1].llFrameTimeCTS + frames[k - 1].llFrameDurationCTS);
        // The last frame listed may lie up to two frames (6,000 ticks) from the requested time,
        // plus a little rounding.
        EXPECT_NEAR(static_cast<double>(frames[ub].llFrameTimeCTS), 405'000.0, 6'100.0);
        // Copied out because the pointer is valid only until the array is unaccessed.
        std::vector<FRAME_INFO> previous(frames, frames + ub + 1);
        SafeArrayUnaccessData(list);
        SafeArrayDestroy(list);
        // The next-frame twin answers with the same list.
        list = nullptr;
        ASSERT_EQ(indexer->GetNextInterviewRoomMKVFrames(405'000, &list), S_OK);
        EXPECT_EQ(FrameList(list), previous);

        auto events = indexer.sink.Events();
        // Both frame queries have run by now, so this also shows that they fired no further event.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].args[1].boolVal, VARIANT_TRUE);
        EXPECT_NEAR(static_cast<double>(events[0].args[0].llVal), 60'000'000.0, 500'000.0);  // 6 s
    }
    CoUninitialize();
}

// A set whose second file has no Cues (streamed through a pipe, its tag
// written with the header): its index is made from its clusters, and the
// trace point of its Tags stays beside the first file's.
TEST(InterviewRoom, AMatroskaSetFileWithoutCuesKeepsItsTracePoint) {
    const std::string clip =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=30:duration=3 -c:v libx264 -g 30 -bf 0 ";
    fs::path dir = bptest::Fixture("indexer-mkv-set-trace",
                                   "mkdir -p \"$OUT\" && " + clip + "-metadata TRACEPOINT=1.5 \"$OUT/rec-0.mkv\" && " +
                                       clip + "-output_ts_offset 3 -metadata TRACEPOINT=4.5 -f matroska - > \"$OUT/rec-1.mkv\"");
    std::vector<fs::path> files = {dir / "rec-0.mkv", dir / "rec-1.mkv"};
    CoInitialize(nullptr);
    FakeSourceFilter source;
    for (const auto& f : files) source.setInfos.push_back(StartupInfo(f));
    // These two checks make sure the fixture really pairs a file that has Cues with one that has
    // none.
    ASSERT_NE(source.setInfos[0].m_ullCuesPosition, 0u);
    ASSERT_EQ(source.setInfos[1].m_ullCuesPosition, 0u) << "the second file has Cues";
    const GlobalSourceRegistration registration(&source);
    const DWORD cookie = registration.cookie();
    ASSERT_NE(cookie, 0u);
    {
        AdvisedIndexer indexer;
        SAFEARRAY* names = BstrArray(files);
        LONGLONG total = static_cast<LONGLONG>(fs::file_size(files[0]) + fs::file_size(files[1]));
        ASSERT_EQ(indexer->SetSourceFilterInterfaceCookie(cookie), S_OK);
        ASSERT_EQ(indexer->LoadInterviewRoomIndex(names, VARIANT_FALSE, total, IDX_ZRT3_SD_VIDEO_MODE), S_OK);
        SafeArrayDestroy(names);
        // A last offset beyond the first file's size shows that the file without Cues has seek
        // points too.
        EXPECT_GT(SeekOffsets(indexer.indexer).back(), static_cast<LONGLONG>(fs::file_size(files[0])));
        SAFEARRAY* points = nullptr;
        ASSERT_EQ(indexer->GetTracePoints(&points), S_OK);
        LONG lb = 0, ub = -1;
        SafeArrayGetLBound(points, 1, &lb);
        SafeArrayGetUBound(points, 1, &ub);
        LONGLONG* values = nullptr;
        ASSERT_EQ(SafeArrayAccessData(points, reinterpret_cast<void**>(&values)), S_OK);
        // The tags 1.5 and 4.5 come back as 100 ns units, in file order. The second already counts
        // from the start of the set, so the first file's 3 s are not added to it again.
        EXPECT_EQ(std::vector<LONGLONG>(values, values + (ub - lb + 1)), (std::vector<LONGLONG>{15'000'000, 45'000'000}));
        SafeArrayUnaccessData(points);
        SafeArrayDestroy(points);
    }
    CoUninitialize();
}
