// The indexer's log lines that readers search for when a recording will not
// index, seek or step: each call's failure, the index events and the step
// bounds, read back from the log file the indexer writes.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IndexerTestSupport.h"
#include "Mp4FrameListBuilder.h"
#include "log/Output2FILE.h"

using namespace indexertest;
namespace fs = std::filesystem;

namespace {

// The severity bit is clear, so SUCCEEDED() accepts this value just as it does S_OK; only an exact
// comparison tells the two apart. The log names it VFW_S_CANT_CUE.
constexpr HRESULT kCantCue = 0x00040268;

// The calls below capture locals of their test by reference, so a case must not outlive the test
// that builds it. A case with no lines would check the result alone.
struct TextCase {
    const char* name;
    std::function<HRESULT(IKVZIndexer*)> call;
    HRESULT result;
    std::vector<std::string> lines;  // each the whole text of one log line
};

// Runs each case on a fresh indexer writing its own log, and checks the
// result and that every expected text stands as a line of that log.
void ExpectLogTexts(const std::vector<TextCase>& cases, const fs::path& dir) {
    // Numbers the logs from indexer1.log upwards, so a line written in one case cannot satisfy
    // another.
    int n = 0;
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = dir / ("indexer" + std::to_string(++n) + ".log");
        IKVZIndexer* indexer = CreateIndexer();
        // A failed ASSERT returns from this helper only: the remaining cases are skipped, but the
        // calling test carries on.
        ASSERT_NE(indexer, nullptr);
        ASSERT_EQ(indexer->InitializeLogging(Bstr(log.string())), S_OK);
        EXPECT_EQ(c.call(indexer), c.result);
        indexer->Release();  // waits for a generation thread
        // Read only after the release: a background case has its S_OK before the thread's failure
        // lines are sure to be written.
        const std::string text = bptest::ReadFile(log);
        // The leading ": " skips whatever prefix the logger puts first, and the newline rejects a
        // line that runs on past the expected text. Neither the order of the lines nor extra lines
        // in the log are checked.
        for (const std::string& line : c.lines) EXPECT_NE(text.find(": " + line + "\n"), std::string::npos) << line;
    }
}

}  // namespace

TEST(IndexerLogTexts, FailuresNameTheCallAndTheCause) {
    bptest::TempDir dir;
    const std::string kvz = (dir / "gone.kvz").string();
    // Shares its stem with gone.kvz because the last case passes the .kvz name and expects the
    // .mkv name in the log. Neither file is ever created.
    const std::string mkv = (dir / "gone.mkv").string();
    const std::string idx = (dir / "gone.idx").string();
    SAFEARRAY* list = nullptr;
    LONGLONG cts = 0;
    ULONGLONG offset = 0;
    // VARIANT_TRUE makes GenerateIndex() return the failure itself. With VARIANT_FALSE it returns
    // S_OK and the failure shows only in the log, under IndexGenerationThread().
    const std::vector<TextCase> cases = {
        {"load without a name",
         [&](IKVZIndexer* i) { return i->LoadIndex(Bstr(""), VARIANT_FALSE, 0, 0, IDX_KVZ_VIDEO_MODE); },
         E_INVALIDARG,
         {"CKVZIndexer::LoadIndex() - Filename has zero length, returning E_INVALIDARG"}},
        {"load of a missing index",
         [&](IKVZIndexer* i) { return i->LoadIndex(Bstr(idx), VARIANT_FALSE, 0, 0, IDX_KVZ_VIDEO_MODE); },
         E_INVALIDARG,
         {"CKVZIndexer::LoadIndex() - Filename does not exist, File: " + idx}},
        {"seek without an index", [&](IKVZIndexer* i) { return i->GetNearestTimeEntry(VIDEO1, 0, &cts, &offset); },
         E_INVALIDARG,
         {"CKVZIndexer::GetNearestTimeEntry(EXITING) - Index entry array is null or zero size, returning "
          "E_INVALIDARG"}},
        {"step in a missing KVZ file", [&](IKVZIndexer* i) { return i->GetPreviousKVZFrames(Bstr(kvz), 0, 0, &list); },
         E_INVALIDARG,
         {"CKVZIndexer::GetPreviousKVZFrames(EXITING) - Media file does not exist: " + kvz}},
        {"step in a missing Matroska file", [&](IKVZIndexer* i) { return i->GetNextMKVFrames(Bstr(mkv), 0, 0, &list); },
         E_INVALIDARG,
         {"CMKVIndexer::GetNextMKVFrames(EXITING) - Media file does not exist: " + mkv}},
        {"step in a KVZ set not loaded", [&](IKVZIndexer* i) { return i->GetPreviousInterviewRoomKVZFrames(0, 0, &list); },
         E_UNEXPECTED,
         {"CKVZIndexer::GetPreviousInterviewRoomKVZFrames(EXITING) - m_mapInterviewRoomFilesInfo is empty, "
          "returning E_UNEXPECTED"}},
        {"step in a Matroska set not loaded", [&](IKVZIndexer* i) { return i->GetNextInterviewRoomMKVFrames(0, &list); },
         E_UNEXPECTED,
         {"CKVZIndexer::GetNextInterviewRoomMKVFrames(EXITING) - m_mapInterviewRoomFilesInfo is empty, returning "
          "E_UNEXPECTED"}},
        {"Matroska generation of a file of another kind",
         [&](IKVZIndexer* i) { return i->GenerateIndex(Bstr(kvz), VARIANT_TRUE, IDX_ZRT3_SD_VIDEO_MODE); },
         E_INVALIDARG,
         {"CKVZIndexer::PerformZRT3IndexGeneration(EXITING) - Incorrect ZRT3 file extension: '.kvz', returning "
          "E_INVALIDARG",
          "CKVZIndexer::GenerateIndex() - PerformZRT3IndexGeneration() FAILED",
          "CKVZIndexer::GenerateIndex(EXITING) - returning FAILURE"}},
        {"KVZ generation of a missing file in the background",
         [&](IKVZIndexer* i) { return i->GenerateIndex(Bstr(kvz), VARIANT_FALSE, IDX_KVZ_VIDEO_MODE); },
         S_OK,
         {"CKVZIndexer::PerformKVZIndexGeneration(EXITING) - Media file does not exist: " + kvz,
          "IndexGenerationThread() - PerformKVZIndexGeneration() FAILED"}},
        {"Matroska generation of a missing file in the background",
         [&](IKVZIndexer* i) { return i->GenerateIndex(Bstr(kvz), VARIANT_FALSE, IDX_ZRT3_HD_VIDEO_MODE); },
         S_OK,
         {"CKVZIndexer::PerformZRT3IndexGeneration(EXITING) - fopen() FAILED for file: " + mkv +
              ", returning E_INVALIDARG",
          "IndexGenerationThread() - PerformZRT3IndexGeneration() FAILED"}},
    };
    ExpectLogTexts(cases, dir.path());
}

TEST(IndexerLogTexts, IndexEventsAndStepBounds) {
    const fs::path rec = RecordingFixture("indexer-two-cams", "--trace 17:2");
    const fs::path kvz = rec / "rec.kvz", idx = rec / "rec.idx";
    const LONGLONG size = static_cast<LONGLONG>(fs::file_size(kvz));
    // Stays 0 if no box matches, and the last case would then look for "llFirstCTS:0".
    ULONG firstCts = 0;
    for (const auto& box : ReadManifest(kvz.string() + ".manifest")) {
        // Wants camera 1 with bit 0x4 set and bit 0x1 clear: flags 6 pass, flags 2 or 7 do not.
        // The first match in manifest order wins, not the smallest time.
        if (box.id == 1 && (box.flags & 0x4) && !(box.flags & 0x1)) {
            firstCts = static_cast<ULONG>(box.time);
            break;
        }
    }
    // The reader lives only for this call and its AddRef() and Release() count nothing, so the
    // indexer must not use it afterwards. The cases ignore the returned result, so a failed parse
    // shows up only through their later checks.
    auto parseHead = [&](IKVZIndexer* i) {
        FileReader reader(kvz);
        i->ResetIndexer(VARIANT_TRUE);
        return i->ParseStartTimesFromReader(&reader);
    };
    SAFEARRAY* list = nullptr;
    bptest::TempDir dir;
    const std::vector<TextCase> cases = {
        {"index loaded",
         [&](IKVZIndexer* i) {
             parseHead(i);
             return i->LoadIndex(Bstr(idx.string()), VARIANT_FALSE, size, 0, IDX_KVZ_VIDEO_MODE);
         },
         S_OK,
         {"CKVZIndexer::LoadIndex() - Calling Fire_OnIndexLoaded()"}},
        {"index generated",
         [&](IKVZIndexer* i) {
             parseHead(i);
             return i->GenerateIndex(Bstr(kvz.string()), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE);
         },
         S_OK,
         {"CKVZIndexer::PerformKVZIndexGeneration() - Calling Fire_OnIndexCreated()",
          "CKVZIndexer::PerformKVZIndexGeneration(EXITING) - returning S_OK"}},
        {"step back from before the first picture",
         [&](IKVZIndexer* i) {
             parseHead(i);
             i->LoadIndex(Bstr(idx.string()), VARIANT_FALSE, size, 0, IDX_KVZ_VIDEO_MODE);
             // The time -1 lies below any first time, since firstCts is unsigned, so the case
             // holds whatever the recording starts at. The result of LoadIndex() above is not
             // checked here; only this step's is.
             return i->GetPreviousKVZFrames(Bstr(kvz.string()), 0, -1, &list);
         },
         kCantCue,
         {"CMKVIndexer::GetPreviousKVZFrames(EXITING) - llMediaTimeCTS:-1 < llFirstCTS:" + std::to_string(firstCts) +
          ", returning VFW_S_CANT_CUE"}},
    };
    ExpectLogTexts(cases, dir.path());
}

// The MP4 step back from a key sample has nothing before it: the builder
// runs in this process, so its line is read from this process's log.
TEST(IndexerLogTexts, Mp4StepBackFromAKeySample) {
    // Stream() gives a reference to the process-wide log pointer, so it can be swapped for a
    // temporary file and must be put back for later tests.
    std::FILE* saved = Output2FILE::Stream();
    Output2FILE::Stream() = std::tmpfile();
    CMp4FrameListBuilder::Frames frames;
    // Builds three adjoining frames at times 0, 400,000 and 800,000 with sample ids 1 to 3; only
    // the first is a key frame.
    for (ULONG k = 0; k < 3; ++k) {
        auto f = std::make_shared<MP4_FRAME>();
        f->time = k * 400'000;
        f->duration = 400'000;
        f->sampleId = k + 1;
        f->frameType = k == 0 ? MP4_KEY_FRAME : MP4_DELTA_FRAME;
        frames.push_back(f);
    }
    std::vector<FRAME_INFO> list;
    // The key frame sits at time 0, so no frame is earlier. This step reports a real failure,
    // E_FAIL, where the KVZ step above gives the success code kCantCue.
    EXPECT_EQ(CMp4FrameListBuilder(frames).PreviousFrames(0, &list), E_FAIL);
    std::FILE* log = Output2FILE::Stream();
    // A stream that was just written must be flushed or repositioned before it is read, and
    // without the rewind the read would start at the end and find nothing.
    std::fflush(log);
    std::rewind(log);
    // Reads at most 4,096 bytes and then trims the string to the count read; a line logged beyond
    // that would not be found.
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), log));
    std::fclose(log);
    // The log pointer refers to a closed file until this line, so nothing may log in between. The
    // check above is an EXPECT, which does not leave the test on failure, so the restore is still
    // reached.
    Output2FILE::Stream() = saved;
    EXPECT_NE(text.find(": CKVZIndexer::GetPreviousMP4Frames(EXITING) - No previous frame data parsed, returning "
                        "E_FAIL\n"),
              std::string::npos)
        << text;
}
