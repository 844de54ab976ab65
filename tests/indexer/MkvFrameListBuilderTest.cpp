// The Matroska frame lists on their own: the file's record and its cues as
// the parser gives them, and the file opened by the test.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "IndexerTestSupport.h"
#include "MkvFrameListBuilder.h"
#include "dshow/VfwErrors.h"
#include "matroska/CuePoint.h"
#include "matroska/MkvParser.h"
#include "records/MatroskaTrack.h"

using namespace indexertest;
namespace fs = std::filesystem;

namespace {

// What the source filter and the index loader hand the builder: the file's
// record and camera 1's entries at its cues.
struct Parsed {
    MkvFileInfo info;
    IndexDeque entries;
};

Parsed Parse(const fs::path& mkv) {
    Parsed p;
    auto parser = CreateMkvParser(PARSING_FOR_STARTUP);
    {
        CMkvFile file(std::fopen(mkv.c_str(), "rb"));
        EXPECT_TRUE(parser->ProcessFile(&file, {.parseAudio = true, .parseVideo = true}));
    }
    p.info = parser->GetFileInfo();
    parser->SetParsingMode(PARSING_FOR_INDEXING);
    CMkvFile index(std::fopen(mkv.c_str(), "rb"));
    index.Seek(static_cast<LONGLONG>(p.info.m_ullCuesPosition));
    EXPECT_TRUE(parser->ProcessFile(&index, {}));
    MkvIndexData data;
    parser->GetIndexData(data);
    for (const auto& [time, cue] : data.m_mapCuePoints) {
        auto e = std::make_shared<INDEX_ENTRY>();
        e->ulType = 1;
        e->ulTimeCTS = static_cast<ULONG>(std::llround(cue->time * 90000.0));
        e->ullOffset = static_cast<ULONGLONG>(cue->clusterPosition);
        p.entries.push_back(e);
    }
    return p;
}

MkvStreamOpener FileOpener() {
    return [](const std::string& path) { return std::fopen(path.c_str(), "rb"); };
}

// Matroska times are whole milliseconds: a frame lasts 33 or 34 ms, and the
// frames follow each other without a gap.
void ExpectOneGroupUpTo(const std::vector<FRAME_INFO>& list, LONGLONG keyTime, LONGLONG shown) {
    ASSERT_FALSE(list.empty());
    EXPECT_NEAR(static_cast<double>(list.front().llFrameTimeCTS), static_cast<double>(keyTime), 90.0);
    for (size_t k = 0; k < list.size(); ++k) {
        EXPECT_NEAR(static_cast<double>(list[k].llFrameDurationCTS), 3000.0, 90.0) << k;
        if (k > 0) {
            EXPECT_EQ(list[k].llFrameTimeCTS, list[k - 1].llFrameTimeCTS + list[k - 1].llFrameDurationCTS);
        }
    }
    // The displayed frame itself is listed last.
    EXPECT_NEAR(static_cast<double>(list.back().llFrameTimeCTS), static_cast<double>(shown), 90.0);
}

TEST(MkvFrameListBuilder, OneGroupBeforeTheDisplayedFrameOrARefusal) {
    const fs::path mkv = MatroskaRecording();
    Parsed p = Parse(mkv);
    ASSERT_GE(p.entries.size(), 4u);  // a key frame every second
    const std::string garbage(4096, '\x5a');
    struct Case {
        const char* name;
        LONGLONG time;
        bool garbled;  // the file opened is not Matroska
        bool missing;  // the file does not open
        HRESULT result;
    } cases[] = {
        {"within the second group", 135'000, false, false, S_OK},
        {"past the last entry", 90'000 * 60, false, false, VFW_S_CANT_CUE},
        {"at the first entry: nothing before it", 0, false, false, VFW_S_CANT_CUE},
        {"a file that is not Matroska", 135'000, true, false, E_FAIL},
        {"a file that does not open", 135'000, false, true, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        for (bool next : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (next ? ", next" : ", previous"));
            MkvStreamOpener open = FileOpener();
            if (c.garbled)
                open = [&](const std::string&) {
                    return fmemopen(const_cast<char*>(garbage.data()), garbage.size(), "rb");
                };
            if (c.missing)
                open = [](const std::string&) -> std::FILE* {
                    errno = ENOENT;
                    return nullptr;
                };
            CMkvFrameTimesReader reader(open);
            CMkvFrameListBuilder builder(p.entries, p.info, mkv.string(), "Test", reader);
            std::vector<FRAME_INFO> list;
            const FrameListQuery query{0, c.time};
            EXPECT_EQ(next ? builder.NextFrames(query, &list) : builder.PreviousFrames(query, &list), c.result);
            if (c.result == S_OK) {
                // The parser collects one group around the frame, both ways.
                // The asked time and the list both count from the first
                // picture, at the first cue (the sound starts a little
                // earlier here).
                const LONGLONG first = p.entries.front()->ulTimeCTS;
                ExpectOneGroupUpTo(list, p.entries[1]->ulTimeCTS - first, c.time);
            } else {
                EXPECT_TRUE(list.empty());
            }
        }
    }
}

TEST(MkvFrameListBuilder, ASetListsFromTheFileHoldingTheTime) {
    const fs::path mkv = MatroskaRecording();
    Parsed p = Parse(mkv);
    ASSERT_GE(p.entries.size(), 2u);
    const IndexDeque none;
    auto one = [&] { return std::vector<MkvSetFile>{{mkv.string(), 0, 0, &p.info}}; };
    std::vector<FRAME_INFO> alone;
    CMkvFrameTimesReader aloneReader(FileOpener());
    ASSERT_EQ(CMkvFrameListBuilder(p.entries, p.info, mkv.string(), "Test", aloneReader)
                  .PreviousFrames({0, 135'000}, &alone),
              S_OK);

    struct Case {
        const char* name;
        std::vector<MkvSetFile> files;
        const IndexDeque& entries;
        LONGLONG time;
        HRESULT result;
    } cases[] = {
        {"a one-file set lists as the file alone", one(), p.entries, 135'000, S_OK},
        {"no files", {}, p.entries, 135'000, E_UNEXPECTED},
        {"no entries", one(), none, 135'000, E_INVALIDARG},
        {"the first file has no record", {{mkv.string(), 0, 0, nullptr}, {mkv.string(), 1, 0, &p.info}},
         p.entries, 135'000, E_FAIL},
        // The entry before the time lies in the first file, the time in the second.
        {"the entry lies in an earlier file", {{mkv.string(), 0, 0, &p.info}, {mkv.string(), 1u << 30, 0, &p.info}},
         p.entries, 135'000, E_FAIL},
        {"past the last entry", one(), p.entries, 90'000 * 60, VFW_S_CANT_CUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMkvFrameTimesReader reader(FileOpener());
        CMkvSetFrameListBuilder builder(c.entries, c.files, "Test", reader);
        std::vector<FRAME_INFO> list;
        EXPECT_EQ(builder.PreviousFrames({0, c.time}, &list), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(list, alone);
        } else {
            EXPECT_TRUE(list.empty());
        }
    }
}

// A picture of several slices is one frame of the list, both ways: a step
// lands on the next picture, not on the next slice of the same one.
TEST(MkvFrameListBuilder, APictureOfSeveralSlicesIsListedOnce) {
    const fs::path mkv = bptest::Fixture(
        "indexer-zrt3-slices.mkv",
        "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=30:duration=3 -c:v libx264 -g 30 -bf 0 "
        "-x264-params slices=4 -f matroska \"$OUT\"");
    Parsed p = Parse(mkv);
    ASSERT_GE(p.entries.size(), 3u);  // key frames at 0, 1 and 2 s
    for (bool next : {false, true}) {
        SCOPED_TRACE(next ? "next" : "previous");
        CMkvFrameTimesReader reader(FileOpener());
        CMkvFrameListBuilder builder(p.entries, p.info, mkv.string(), "Test", reader);
        std::vector<FRAME_INFO> list;
        const FrameListQuery query{0, 135'000};  // frame 45, in the group from frame 30
        ASSERT_EQ(next ? builder.NextFrames(query, &list) : builder.PreviousFrames(query, &list), S_OK);
        EXPECT_EQ(list.size(), 16u);
        ExpectOneGroupUpTo(list, p.entries[1]->ulTimeCTS - p.entries.front()->ulTimeCTS, query.mediaTime);
    }
}

// What a builder answers: the result and the list.
struct Answer {
    HRESULT hr = E_FAIL;
    std::vector<FRAME_INFO> list;
};

Answer Ask(const Parsed& p, MkvFileInfo& info, const fs::path& mkv, CMkvFrameTimesReader& reader, LONGLONG time,
           bool next) {
    CMkvFrameListBuilder builder(p.entries, info, mkv.string(), "Test", reader);
    Answer a;
    const FrameListQuery query{0, time};
    a.hr = next ? builder.NextFrames(query, &a.list) : builder.PreviousFrames(query, &a.list);
    return a;
}

// The indexer keeps one reader (an open file and a parser) from one query to
// the next. Whatever came before, each answer is the one a reader of its own
// gives: steps either way and to other groups, refusals, a file that does not
// open, and files of other tracks (sound and no B-frames, or B-frames and no
// sound) asked in turn.
TEST(MkvFrameListBuilder, AKeptReaderAnswersAsANewOne) {
    struct Recording {
        fs::path mkv;
        Parsed p;
    };
    std::vector<Recording> recordings;
    for (const fs::path& mkv :
         {MatroskaRecording(),
          bptest::Fixture("indexer-zrt3-bframes.mkv",
                          "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=30:duration=4 "
                          "-c:v libx264 -g 30 -bf 2 -f matroska \"$OUT\"")}) {
        recordings.push_back({mkv, Parse(mkv)});
        ASSERT_GE(recordings.back().p.entries.size(), 4u) << mkv;
    }
    recordings.push_back({recordings.front().mkv.parent_path() / "missing.mkv", recordings.front().p});
    const struct {
        LONGLONG time;
        bool next;
    } queries[] = {
        {135'000, false}, {135'000, true},  {45'000, false},     {270'000, true},     {0, false},
        {200'000, false}, {300'000, true},  {90'000 * 60, true}, {135'000, false},   {100'000, true},
    };
    CMkvFrameTimesReader kept(FileOpener());
    for (const auto& q : queries) {
        for (Recording& r : recordings) {
            SCOPED_TRACE(r.mkv.filename().string() + " at " + std::to_string(q.time) +
                         (q.next ? ", next" : ", previous"));
            CMkvFrameTimesReader fresh(FileOpener());
            const Answer expected = Ask(r.p, r.p.info, r.mkv, fresh, q.time, q.next);
            const Answer answer = Ask(r.p, r.p.info, r.mkv, kept, q.time, q.next);
            EXPECT_EQ(answer.hr, expected.hr);
            EXPECT_EQ(answer.list, expected.list);
        }
    }
}

// A recording still being downloaded grows between two steps: the kept file
// is read to its new end, as a file opened anew would be.
TEST(MkvFrameListBuilder, AKeptReaderReadsAFileThatGrewToItsNewEnd) {
    const fs::path mkv = MatroskaRecording();
    Parsed p = Parse(mkv);
    ASSERT_GE(p.entries.size(), 4u);
    const std::string whole = bptest::ReadFile(mkv);
    bptest::TempDir dir;
    const fs::path growing = dir / "growing.mkv";
    bptest::WriteFile(growing, whole.substr(0, whole.size() / 4));  // the first second or so
    // The fourth key frame: its list is read from the third, not yet downloaded.
    const LONGLONG late = p.entries[3]->ulTimeCTS - p.entries[0]->ulTimeCTS;

    CMkvFrameTimesReader kept(FileOpener());
    const Answer early = Ask(p, p.info, growing, kept, 45'000, false);
    ASSERT_EQ(early.hr, S_OK);
    bptest::WriteFile(growing, whole);
    const Answer grown = Ask(p, p.info, growing, kept, late, false);
    CMkvFrameTimesReader fresh(FileOpener());
    const Answer expected = Ask(p, p.info, growing, fresh, late, false);
    ASSERT_EQ(expected.hr, S_OK);
    EXPECT_EQ(grown.hr, S_OK);
    EXPECT_EQ(grown.list, expected.list);
}

// Absurd times in the records the builders are handed (the splitter's final
// frame values, a set's shifts made from hostile records) saturate rather than
// wrap: a last frame 30 million years in is as far off as one 30 years in,
// and no listed frame lands before the set's start.
TEST(MkvFrameListBuilder, AbsurdRecordTimesSaturateInsteadOfWrapping) {
    const fs::path mkv = MatroskaRecording();
    Parsed p = Parse(mkv);
    ASSERT_GE(p.entries.size(), 2u);
    MatroskaTrack* video = nullptr;
    for (auto& [number, track] : p.info.m_mapTracks)
        if (track && track->m_ullTrackType == 1) video = track.get();
    ASSERT_NE(video, nullptr);
    const FrameListQuery pastTheLastEntry{0, 90'000 * 60};

    video->m_dLastFrameTime = 1e9;
    std::vector<FRAME_INFO> reference;
    CMkvFrameTimesReader reader(FileOpener());
    ASSERT_EQ(CMkvFrameListBuilder(p.entries, p.info, mkv.string(), "Test", reader)
                  .PreviousFrames(pastTheLastEntry, &reference),
              S_OK);
    for (double lastFrame : {1e15, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(lastFrame);
        video->m_dLastFrameTime = lastFrame;
        std::vector<FRAME_INFO> list;
        EXPECT_EQ(CMkvFrameListBuilder(p.entries, p.info, mkv.string(), "Test", reader)
                      .PreviousFrames(pastTheLastEntry, &list),
                  S_OK);
        EXPECT_EQ(list, reference);
    }
    video->m_dLastFrameTime = -1.0;

    // The file holding the time is shifted beyond what 64 bits of ticks hold.
    MkvFileInfo shifted = p.info;
    const std::vector<MkvSetFile> files{{mkv.string(), 0, 0, &p.info, 0.0}, {mkv.string(), 0, 0, &shifted, 1e15}};
    for (bool next : {false, true}) {
        SCOPED_TRACE(next ? "next" : "previous");
        CMkvSetFrameListBuilder builder(p.entries, files, "Test", reader);
        std::vector<FRAME_INFO> list;
        const FrameListQuery query{0, 135'000};
        const HRESULT hr = next ? builder.NextFrames(query, &list) : builder.PreviousFrames(query, &list);
        EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        for (const FRAME_INFO& f : list) {
            EXPECT_GE(f.llFrameTimeCTS, 0);
            EXPECT_GE(f.llFrameDurationCTS, 0);
        }
    }
}

}  // namespace
