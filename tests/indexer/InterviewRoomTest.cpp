// Interview-room KVZ sets: one index over three files laid end to end.
#include <filesystem>

#include "IndexerTestSupport.h"

using namespace indexertest;
namespace fs = std::filesystem;

namespace {

struct SetFile {
    fs::path kvz, idx;
    ULONGLONG base = 0;
    std::vector<ManifestBox> boxes;
};

std::vector<SetFile> SetFiles(const fs::path& dir, int count) {
    std::vector<SetFile> files;
    ULONGLONG base = 0;
    for (int i = 1; i <= count; ++i) {
        SetFile f;
        f.kvz = dir / ("rec-" + std::to_string(i) + ".kvz");
        f.idx = dir / ("rec-" + std::to_string(i) + ".idx");
        f.base = base;
        f.boxes = ReadManifest(dir / ("rec-" + std::to_string(i) + ".kvz.manifest"));
        base += fs::file_size(f.kvz);
        files.push_back(f);
    }
    return files;
}

std::vector<SetFile> ThreeFileSet(const fs::path& dir) { return SetFiles(dir, 3); }

// Copies the first `count` files of a generated set (media, side index,
// manifest) to `to`, where a test may damage them; their side indexes' paths.
std::vector<fs::path> CopySet(const fs::path& from, const fs::path& to, int count) {
    std::vector<fs::path> indexes;
    for (int i = 1; i <= count; ++i) {
        const std::string stem = "rec-" + std::to_string(i);
        for (const char* ending : {".kvz", ".idx", ".kvz.manifest"}) fs::copy_file(from / (stem + ending), to / (stem + ending));
        indexes.push_back(to / (stem + ".idx"));
    }
    return indexes;
}

void LoadSet(AdvisedIndexer& indexer, const std::vector<SetFile>& files, const std::vector<fs::path>& indexes) {
    FileReader head(files[0].kvz);
    ASSERT_EQ(indexer->ResetIndexer(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(SUCCEEDED(indexer->ParseStartTimesFromReader(&head)));
    SAFEARRAY* names = BstrArray(indexes);
    LONGLONG total = static_cast<LONGLONG>(files.back().base + fs::file_size(files.back().kvz));
    ASSERT_EQ(indexer->LoadInterviewRoomIndex(names, VARIANT_FALSE, total, IDX_KVZ_VIDEO_MODE), S_OK);
    SafeArrayDestroy(names);
}

void ExpectKeysFound(AdvisedIndexer& indexer, const std::vector<SetFile>& files) {
    for (const auto& f : files) {
        for (const auto& b : f.boxes) {
            if (b.id != 1 || !(b.flags & 0x4) || (b.flags & 0x1)) continue;
            LONGLONG cts = 0;
            ULONGLONG offset = 0;
            ASSERT_EQ(indexer->GetNearestTimeEntry(VIDEO1, static_cast<LONGLONG>(b.time), &cts, &offset), S_OK);
            EXPECT_EQ(cts, static_cast<LONGLONG>(b.time));
            EXPECT_EQ(offset, f.base + b.offset);
        }
    }
}

}  // namespace

TEST(InterviewRoom, OneIndexOverTheJoinedFiles) {
    fs::path dir = bptest::Fixture(
        "indexer-set", "mkdir -p \"$OUT\" && KVZGEN=" + bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) +
                           " " + bptest::ShellQuote((bptest::SourceDir() / "tools/kvzgen/make-fixture.sh").string()) +
                           " --duration 6 --size 160x120 \"$OUT/rec.kvz\" -- --idx --set 3");
    auto files = ThreeFileSet(dir);
    std::vector<fs::path> indexes;
    for (const auto& f : files) indexes.push_back(f.idx);

    AdvisedIndexer indexer;
    LoadSet(indexer, files, indexes);
    ExpectKeysFound(indexer, files);
    SAFEARRAY* starts = nullptr;
    ASSERT_EQ(indexer->GetInterviewRoomFileStartTimes(&starts), S_OK);
    LONG ub = -1;
    SafeArrayGetUBound(starts, 1, &ub);
    ASSERT_EQ(ub, 2);
    LONGLONG* values = nullptr;
    SafeArrayAccessData(starts, reinterpret_cast<void**>(&values));
    EXPECT_EQ(values[0], 0);
    EXPECT_GT(values[1], 0);
    EXPECT_GT(values[2], values[1]);
    SafeArrayUnaccessData(starts);
    SafeArrayDestroy(starts);
    ASSERT_EQ(indexer.sink.Events().size(), 1u);
    EXPECT_EQ(indexer.sink.Events()[0].args[1].boolVal, VARIANT_TRUE);

    // The frames before a frame of the second file, read across the joined content.
    std::vector<ManifestBox> frames;
    for (const auto& b : files[1].boxes)
        if (b.id == 1 && (b.flags == 2 || b.flags == 6)) frames.push_back(b);
    ASSERT_GT(frames.size(), 10u);
    SAFEARRAY* list = nullptr;
    ASSERT_EQ(indexer->GetPreviousInterviewRoomKVZFrames(0, static_cast<LONGLONG>(frames[7].time), &list), S_OK);
    SafeArrayGetUBound(list, 1, &ub);
    ASSERT_EQ(ub, 6);  // the file starts with a key frame: frames 0 to 6
    FRAME_INFO* data = nullptr;
    SafeArrayAccessData(list, reinterpret_cast<void**>(&data));
    for (LONG k = 0; k <= ub; ++k) EXPECT_EQ(data[k].llFrameTimeCTS, static_cast<LONGLONG>(frames[k].time));
    SafeArrayUnaccessData(list);
    SafeArrayDestroy(list);
    // Forward from the same frame: the frames after it, read across the joined content.
    list = nullptr;
    ASSERT_EQ(indexer->GetNextInterviewRoomKVZFrames(0, static_cast<LONGLONG>(frames[7].time), &list), S_OK);
    const auto next = FrameList(list);
    ASSERT_FALSE(next.empty());
    for (size_t k = 0; k < next.size(); ++k) {
        EXPECT_EQ(next[k].llFrameTimeCTS, static_cast<LONGLONG>(frames[8 + k].time));
        EXPECT_EQ(next[k].llFrameDurationCTS, static_cast<LONGLONG>(frames[9 + k].time - frames[8 + k].time));
    }

    // An ".idx" that does not match its media is not trusted: that file's media is scanned instead.
    bptest::TempDir copy;
    std::vector<fs::path> copied;
    for (const auto& f : files) {
        fs::copy_file(f.kvz, copy / f.kvz.filename());
        fs::copy_file(f.idx, copy / f.idx.filename());
        copied.push_back(copy / f.idx.filename());
    }
    std::string idx = bptest::ReadFile(copied[1]);
    for (size_t i = 8; i < idx.size(); i += 16) idx[i + 7] = static_cast<char>(idx[i + 7] ^ 0x55);  // wrong offsets
    bptest::WriteFile(copied[1], idx);
    auto copiedFiles = ThreeFileSet(copy.path());
    AdvisedIndexer rescanned;
    LoadSet(rescanned, copiedFiles, copied);
    ExpectKeysFound(rescanned, copiedFiles);
}

// A record of an ".idx" whose box lies outside its own file, where the three
// records checked cannot see it (camera 1's last, before camera 2's), would
// send a seek into the next file's bytes: that file's media is scanned instead.
TEST(InterviewRoom, AnIndexRecordOutsideItsFileIsNotTrusted) {
    fs::path dir = bptest::Fixture(
        "indexer-set-two-cameras",
        "mkdir -p \"$OUT\" && KVZGEN=" + bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) + " " +
            bptest::ShellQuote((bptest::SourceDir() / "tools/kvzgen/make-fixture.sh").string()) +
            " --duration 4 --size 160x120 --gop 15 --two-cameras \"$OUT/rec.kvz\" -- --idx --set 2");
    bptest::TempDir copy;
    const std::vector<fs::path> indexes = CopySet(dir, copy.path(), 2);
    const auto files = SetFiles(copy.path(), 2);
    std::string idx = bptest::ReadFile(indexes[0]);
    const size_t records = idx.size() / 16;
    ASSERT_GE(records, 4u);
    // Camera 1's last record: the one before the file's last (camera 2's).
    const size_t k = records - 2;
    ASSERT_EQ(idx[k * 16 + 3], 1) << "a record of camera 1";
    ASSERT_EQ(idx[(records - 1) * 16 + 3], 2) << "the file's last record is camera 2's";
    const ULONGLONG outside = fs::file_size(files[0].kvz) + 5000;
    for (int b = 0; b < 8; ++b) idx[k * 16 + 8 + b] = static_cast<char>(outside >> (56 - 8 * b));
    bptest::WriteFile(indexes[0], idx);

    AdvisedIndexer indexer;
    LoadSet(indexer, files, indexes);
    ExpectKeysFound(indexer, files);
}

// A set file whose side index lacks the trace point of its last group (the
// recorder stopped writing the index a little early) is indexed from its
// bytes: loaded, the point would be lost without a word.
TEST(InterviewRoom, AnIndexWithoutItsFilesLastTracePointIsNotTrusted) {
    fs::path dir = bptest::Fixture(
        "indexer-set-late-trace",
        "mkdir -p \"$OUT\" && KVZGEN=" + bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) + " " +
            bptest::ShellQuote((bptest::SourceDir() / "tools/kvzgen/make-fixture.sh").string()) +
            " --duration 4 --size 160x120 --gop 15 \"$OUT/rec.kvz\" -- --idx --set 2 --trace 17:1.7");
    bptest::TempDir copy;
    const std::vector<fs::path> indexes = CopySet(dir, copy.path(), 2);
    const std::string idx = bptest::ReadFile(indexes[0]);
    ASSERT_GE(idx.size(), 32u);
    ASSERT_EQ(idx[idx.size() - 16 + 3], 17) << "the first file's last record is its trace point";
    bptest::WriteFile(indexes[0], idx.substr(0, idx.size() - 16));

    AdvisedIndexer indexer;
    LoadSet(indexer, SetFiles(copy.path(), 2), indexes);
    SAFEARRAY* points = nullptr;
    ASSERT_EQ(indexer->GetTracePoints(&points), S_OK);
    LONG ub = -1;
    SafeArrayGetUBound(points, 1, &ub);
    SafeArrayDestroy(points);
    EXPECT_EQ(ub, 0) << "one trace point";
}

// A set file whose side index holds a damaged trace point record (its time
// moved) is indexed from its bytes: loaded, the reviewer would be shown a
// trace point at a time the recording does not mark.
TEST(InterviewRoom, AnIndexWithADamagedTracePointIsNotTrusted) {
    fs::path dir = bptest::Fixture(
        "indexer-set-two-traces",
        "mkdir -p \"$OUT\" && KVZGEN=" + bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) + " " +
            bptest::ShellQuote((bptest::SourceDir() / "tools/kvzgen/make-fixture.sh").string()) +
            " --duration 4 --size 160x120 --gop 15 \"$OUT/rec.kvz\" -- --idx --set 2 --trace 17:1.2 --trace 17:1.7");
    bptest::TempDir copy;
    const std::vector<fs::path> indexes = CopySet(dir, copy.path(), 2);
    const auto files = SetFiles(copy.path(), 2);
    std::vector<ManifestBox> traces;
    for (const auto& b : files[0].boxes)
        if (b.id == 17) traces.push_back(b);
    ASSERT_EQ(traces.size(), 2u) << "both points in the first file";
    std::string idx = bptest::ReadFile(indexes[0]);
    const size_t records = idx.size() / 16;
    size_t k = 0;  // the first point's record: neither the file's first, middle nor last
    while (k < records && idx[k * 16 + 3] != 17) ++k;
    ASSERT_TRUE(k > 0 && k != (records - 1) / 2 && k < records - 1) << k;
    const unsigned long long moved = traces[0].time - 45000;
    for (int b = 0; b < 4; ++b) idx[k * 16 + 4 + b] = static_cast<char>((moved >> (24 - 8 * b)) & 0xFF);
    bptest::WriteFile(indexes[0], idx);

    AdvisedIndexer indexer;
    LoadSet(indexer, files, indexes);
    SAFEARRAY* points = nullptr;
    ASSERT_EQ(indexer->GetTracePoints(&points), S_OK);
    LONG ub = -1;
    SafeArrayGetUBound(points, 1, &ub);
    ASSERT_EQ(ub, 1);
    for (LONG i = 0; i <= ub; ++i) {
        LONGLONG t = 0;
        SafeArrayGetElement(points, &i, &t);
        EXPECT_EQ(t, static_cast<LONGLONG>(traces[size_t(i)].time * 1000 / 9.0 + 0.5)) << i;
    }
    SafeArrayDestroy(points);
}

// A set file that reads shorter than its size (cut while the set is
// indexed, a share that stops answering) leaves its scan incomplete: the
// load fails instead of passing an index without that file's pictures.
TEST(InterviewRoom, AFileThatCannotBeReadWholeFailsTheLoad) {
    // A system file that says 4,096 bytes and gives a few.
    const fs::path shortRead = "/sys/devices/system/cpu/online";
    if (!fs::is_regular_file(shortRead) || fs::file_size(shortRead) < 1024) GTEST_SKIP() << "no " << shortRead;
    fs::path dir = bptest::Fixture(
        "indexer-set", "mkdir -p \"$OUT\" && KVZGEN=" + bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) +
                           " " + bptest::ShellQuote((bptest::SourceDir() / "tools/kvzgen/make-fixture.sh").string()) +
                           " --duration 6 --size 160x120 \"$OUT/rec.kvz\" -- --idx --set 3");
    bptest::TempDir copy;
    std::vector<fs::path> indexes;
    for (int i = 1; i <= 3; ++i) {
        const std::string stem = "rec-" + std::to_string(i);
        indexes.push_back(copy / (stem + ".idx"));
        if (i == 2) {
            fs::create_symlink(shortRead, copy / (stem + ".kvz"));
            continue;
        }
        fs::copy_file(dir / (stem + ".kvz"), copy / (stem + ".kvz"));
        fs::copy_file(dir / (stem + ".idx"), copy / (stem + ".idx"));
    }
    AdvisedIndexer indexer;
    SAFEARRAY* names = BstrArray(indexes);
    const HRESULT hr = indexer->LoadInterviewRoomIndex(names, VARIANT_FALSE, 0, IDX_KVZ_VIDEO_MODE);
    SafeArrayDestroy(names);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    for (const auto& event : indexer.sink.Events()) EXPECT_NE(event.args[1].boolVal, VARIANT_TRUE);
}
