// The KVZ index at the edges of real recordings: a 32-bit clock that wraps
// during the recording, a second camera that starts past the start-time
// scan, cameras ending close together, a download's "-post.kvz" tail, and
// the library's registration.
#include <algorithm>
#include <filesystem>

#include "IndexerTestSupport.h"
#include "com/Export.h"
#include "com/Registration.h"
#include "win32/KnownFolders.h"
#include "win32/Strings.h"

using namespace indexertest;
namespace fs = std::filesystem;

namespace {

constexpr LONGLONG kWrap = 4294967295LL;  // the recorders' wrap amount, 2^32 - 1

std::vector<ManifestBox> Boxes(const std::vector<ManifestBox>& all, unsigned id, bool keysOnly) {
    std::vector<ManifestBox> out;
    for (const auto& b : all) {
        if (b.id != id || (b.flags != 2 && b.flags != 6)) continue;
        if (keysOnly && b.flags != 6) continue;
        out.push_back(b);
    }
    return out;
}

void ParseHead(IKVZIndexer* indexer, const fs::path& kvz) {
    FileReader reader(kvz);
    ASSERT_EQ(indexer->ResetIndexer(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(SUCCEEDED(indexer->ParseStartTimesFromReader(&reader)));
}

// The recording's index both ways the splitter gets it: loaded from its
// side file and generated from the recording, each after the head's start
// times.
void OpenLoadedAndGenerated(const fs::path& dir, AdvisedIndexer& loaded, AdvisedIndexer& generated) {
    const fs::path kvz = dir / "rec.kvz";
    const LONGLONG size = static_cast<LONGLONG>(fs::file_size(kvz));
    ParseHead(loaded.indexer, kvz);
    ASSERT_EQ(loaded->LoadIndex(Bstr((dir / "rec.idx").string()), VARIANT_FALSE, size, 0, IDX_KVZ_VIDEO_MODE), S_OK);
    ParseHead(generated.indexer, kvz);
    ASSERT_EQ(generated->GenerateIndex(Bstr(kvz.string()), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE), S_OK);
}

std::vector<FRAME_INFO> Expected(const std::vector<LONGLONG>& times, size_t from, size_t to) {
    std::vector<FRAME_INFO> list;
    for (size_t k = from; k <= to; ++k) list.push_back({times[k], times[k + 1] - times[k]});
    return list;
}

}  // namespace

// The clock passes 0xFFFFFFFF 1.5 s into the recording: every query and both
// frame lists answer in the corrected time (a wrapped time plus 2^32 - 1),
// and generation agrees with the loaded index.
TEST(KvzEdgeCases, ClockWrapInEveryQueryAndInTheFrameLists) {
    const fs::path dir = KvzFixture("indexer-wrap", "", "--wrap-at 1.5 --trace 17:3");
    const fs::path kvz = dir / "rec.kvz";
    const auto manifest = ReadManifest(dir / "rec.kvz.manifest");
    const auto frames = Boxes(manifest, 1, false);
    const auto keys = Boxes(manifest, 1, true);
    ASSERT_GE(keys.size(), 4u);
    const LONGLONG first = static_cast<LONGLONG>(keys.front().time);
    auto corrected = [&](unsigned long long t) { return static_cast<LONGLONG>(t) < first ? LONGLONG(t) + kWrap : LONGLONG(t); };
    std::vector<LONGLONG> times;
    for (const auto& f : frames) times.push_back(corrected(f.time));
    ASSERT_LT(frames.back().time, keys.front().time) << "the fixture's clock must wrap";

    AdvisedIndexer loaded, generated;
    ASSERT_NO_FATAL_FAILURE(OpenLoadedAndGenerated(dir, loaded, generated));

    for (IKVZIndexer* indexer : {loaded.indexer, generated.indexer}) {
        SCOPED_TRACE(indexer == loaded.indexer ? "loaded" : "generated");
        for (const auto& key : keys) {
            LONGLONG cts = 0;
            ULONGLONG offset = 0;
            ASSERT_EQ(indexer->GetNearestTimeEntry(VIDEO1, corrected(key.time) + 1, &cts, &offset), S_OK);
            EXPECT_EQ(cts, corrected(key.time));
            EXPECT_EQ(offset, key.offset);
            ULONGLONG pos = 0;
            LONGLONG rt = 0;
            ASSERT_EQ(indexer->GetNearestPosEntry(VIDEO1, key.offset + 1, &pos, &rt), S_OK);
            EXPECT_EQ(pos, key.offset);
            EXPECT_EQ(rt, static_cast<LONGLONG>(corrected(key.time) / 9.0 * 1000.0 + 0.5));
        }
        // The stream runs from its first key frame to the end of its last
        // frame, across the wrap.
        LONGLONG start = 0, stop = 0, duration = 0, startOffset = 0;
        ASSERT_EQ(indexer->GetStreamTimes(VIDEO1, &start, &stop, &duration, &startOffset), S_OK);
        const LONGLONG step = times.back() - times[times.size() - 2];
        EXPECT_EQ(duration, static_cast<LONGLONG>((times.back() - first + step) / 9.0 * 1000.0 + 0.5));
        STREAM_INFO info[4]{};
        ASSERT_EQ(indexer->GetStreamInfo(info), S_OK);
        EXPECT_EQ(info[0].llLastCTS, times.back());
        EXPECT_EQ(info[0].llLastIFrameCTS, corrected(keys.back().time));
        // The trace point after the wrap is found by its corrected time.
        ManifestBox trace{};
        for (const auto& b : manifest)
            if (b.id == 17) trace = b;
        ASSERT_EQ(trace.id, 17u);
        ASSERT_LT(static_cast<LONGLONG>(trace.time), first);
        LONGLONG cts = 0;
        ULONGLONG offset = 0;
        EXPECT_EQ(indexer->GetNearestTracePointEntry(corrected(trace.time), &cts, &offset), S_OK);
        EXPECT_EQ(cts, corrected(trace.time));
        EXPECT_EQ(offset, trace.offset);
        SAFEARRAY* points = nullptr;
        ASSERT_EQ(indexer->GetTracePoints(&points), S_OK);
        LONGLONG* values = nullptr;
        ASSERT_EQ(SafeArrayAccessData(points, reinterpret_cast<void**>(&values)), S_OK);
        EXPECT_EQ(values[0], static_cast<LONGLONG>(corrected(trace.time) / 9.0 * 1000.0 + 0.5));
        SafeArrayUnaccessData(points);
        SafeArrayDestroy(points);
    }

    // A displayed frame after the wrap whose group of pictures began before it:
    // the previous frames run from that key frame, the next ones to the next
    // key frame, all in corrected time.
    size_t wrapped = 0;
    while (wrapped < frames.size() && frames[wrapped].time >= keys.front().time) ++wrapped;
    ASSERT_LT(wrapped + 3, frames.size());
    ASSERT_NE(frames[wrapped].flags, 6u) << "the wrap should fall inside a group of pictures";
    const size_t shown = wrapped + 2;
    size_t key = shown;
    while (frames[key].flags != 6) --key;
    size_t next = shown + 1;
    while (frames[next].flags != 6) ++next;
    SAFEARRAY* list = nullptr;
    ASSERT_EQ(loaded->GetPreviousKVZFrames(Bstr(kvz.string()), 0, times[shown], &list), S_OK);
    EXPECT_EQ(FrameList(list), Expected(times, key, shown - 1));
    list = nullptr;
    ASSERT_EQ(loaded->GetNextKVZFrames(Bstr(kvz.string()), 0, times[shown], &list), S_OK);
    EXPECT_EQ(FrameList(list), Expected(times, shown + 1, next));
}

// The clock passes 0xFFFFFFFF 1 s in and the second camera is switched on
// at 2 s: all its times read below camera 1's first. Its record started at
// tick 0 (its times were compared with camera 1's as plain numbers), so its
// range lay hours before the recording and it could not be shown. It starts
// at its first key frame in the corrected time, and the queries answer in it.
TEST(KvzEdgeCases, SecondCameraSwitchedOnAfterTheClockWrapsStartsInTheCorrectedTime) {
    const fs::path dir = KvzFixture("indexer-wrap-late-cam2", "--video2-start 2", "--wrap-at 1");
    const auto manifest = ReadManifest(dir / "rec.kvz.manifest");
    const auto keys1 = Boxes(manifest, 1, true);
    const auto keys2 = Boxes(manifest, 2, true);
    const auto frames2 = Boxes(manifest, 2, false);
    ASSERT_GE(keys2.size(), 2u);
    ASSERT_LT(keys2.front().time, keys1.front().time) << "camera 2 must start after the wrap";
    auto corrected = [](unsigned long long t) { return LONGLONG(t) + kWrap; };
    const LONGLONG step = LONGLONG(frames2.back().time - frames2[frames2.size() - 2].time);

    AdvisedIndexer loaded, generated;
    ASSERT_NO_FATAL_FAILURE(OpenLoadedAndGenerated(dir, loaded, generated));
    for (IKVZIndexer* indexer : {loaded.indexer, generated.indexer}) {
        SCOPED_TRACE(indexer == loaded.indexer ? "loaded" : "generated");
        STREAM_INFO info[4]{};
        ASSERT_EQ(indexer->GetStreamInfo(info), S_OK);
        ASSERT_EQ(info[1].streamType, VIDEO_STREAM2);
        EXPECT_EQ(info[1].llStartCTS, corrected(keys2.front().time));
        EXPECT_EQ(info[1].llLastCTS, corrected(frames2.back().time));
        EXPECT_EQ(info[1].rtDuration,
                  LONGLONG((corrected(frames2.back().time) - corrected(keys2.front().time) + step) / 9.0 * 1000.0 + 0.5));
        for (const auto& key : keys2) {
            LONGLONG cts = 0;
            ULONGLONG offset = 0;
            ASSERT_EQ(indexer->GetNearestTimeEntry(VIDEO2, corrected(key.time) + 1, &cts, &offset), S_OK);
            EXPECT_EQ(cts, corrected(key.time));
            EXPECT_EQ(offset, key.offset);
        }
        LONGLONG cts = 0;
        ULONGLONG offset = 0;
        EXPECT_EQ(indexer->GetNearestTimeEntry(VIDEO2, corrected(keys2.front().time) - 1, &cts, &offset), 0x00040268);
    }
}

// The second camera starts after more than 50 MB of the recording, beyond
// the start-time scan: the index still gives it its start, from its first
// index entry, and generation finds the same.
TEST(KvzEdgeCases, SecondCameraStartingPastTheStartScanIsFoundByTheIndex) {
    const fs::path dir = KvzFixture("indexer-late-cam2", "--video2-start 2", "--garbage 1.5:52500000");
    const fs::path kvz = dir / "rec.kvz";
    const auto manifest = ReadManifest(dir / "rec.kvz.manifest");
    const auto keys2 = Boxes(manifest, 2, true);
    ASSERT_FALSE(keys2.empty());
    ASSERT_GT(keys2.front().offset, 52'428'800u);

    AdvisedIndexer loaded, generated;
    ParseHead(loaded.indexer, kvz);
    STREAM_INFO head[4]{};
    ASSERT_EQ(loaded->GetStreamInfo(head), S_OK);
    EXPECT_NE(head[1].streamType, VIDEO_STREAM2) << "the start scan should not reach the second camera";
    ASSERT_NO_FATAL_FAILURE(OpenLoadedAndGenerated(dir, loaded, generated));
    for (IKVZIndexer* indexer : {loaded.indexer, generated.indexer}) {
        SCOPED_TRACE(indexer == loaded.indexer ? "loaded" : "generated");
        STREAM_INFO info[4]{};
        ASSERT_EQ(indexer->GetStreamInfo(info), S_OK);
        EXPECT_EQ(info[1].streamType, VIDEO_STREAM2);
        EXPECT_EQ(info[1].llStartCTS, static_cast<LONGLONG>(keys2.front().time));
        EXPECT_EQ(info[1].llStartOffset, static_cast<LONGLONG>(keys2.front().offset));
        EXPECT_GT(info[1].rtInitialFrameDuration, 0);
        LONGLONG cts = 0;
        ULONGLONG offset = 0;
        ASSERT_EQ(indexer->GetNearestTimeEntry(VIDEO2, static_cast<LONGLONG>(keys2.front().time), &cts, &offset), S_OK);
        EXPECT_EQ(offset, keys2.front().offset);
    }
}

// Cameras at 30000/1001 frames a second step 3003 ticks, 333,666.7 x 100 ns:
// a camera's frame lasts to its next picture, rounded as the picture's time
// is (333,667), loaded or generated alike. Cut down to 333,666, the first
// frame ended 100 ns before the second picture began.
TEST(KvzEdgeCases, AFrameOfA2997CameraLastsToItsNextPicture) {
    const fs::path dir = KvzFixture("indexer-2997", "--duration 1 --rate 30000/1001", "");
    const auto manifest = ReadManifest(dir / "rec.kvz.manifest");
    AdvisedIndexer loaded, generated;
    ASSERT_NO_FATAL_FAILURE(OpenLoadedAndGenerated(dir, loaded, generated));
    STREAM_INFO info[2][4]{};
    ASSERT_EQ(loaded->GetStreamInfo(info[0]), S_OK);
    ASSERT_EQ(generated->GetStreamInfo(info[1]), S_OK);
    for (unsigned camera : {1u, 2u}) {
        const auto frames = Boxes(manifest, camera, false);
        ASSERT_GE(frames.size(), 2u);
        ASSERT_EQ(frames[1].time - frames[0].time, 3003u);
        EXPECT_EQ(info[0][camera - 1].rtInitialFrameDuration, 333'667) << "loaded, camera " << camera;
        EXPECT_EQ(info[1][camera - 1].rtInitialFrameDuration, 333'667) << "generated, camera " << camera;
    }
}

// A box whose size claims more than the rest of the file (800,000 bytes, a
// box size) ended the generated index there, as a box cut with the file:
// seeks past it landed seconds early. The search goes on after its header,
// and every key frame after it is indexed.
TEST(KvzEdgeCases, ABoxClaimingMoreThanTheRestOfTheFileLeavesTheKeyFramesAfterItIndexed) {
    const fs::path dir = KvzFixture("indexer-size-damage", "", "");
    const auto manifest = ReadManifest(dir / "rec.kvz.manifest");
    const auto frames = Boxes(manifest, 1, false);
    const auto damaged = std::find_if(frames.begin(), frames.end(), [](const ManifestBox& b) {
        return b.flags == 2 && b.time > 90000 + 90000;
    });
    ASSERT_NE(damaged, frames.end());
    std::string bytes = bptest::ReadFile(dir / "rec.kvz");
    ASSERT_LT(bytes.size() - damaged->offset, 800000u);
    for (int i = 0; i < 4; ++i) bytes[damaged->offset + size_t(i)] = char(800000u >> (24 - 8 * i));
    bptest::TempDir temp;
    const fs::path kvz = temp / "rec.kvz";
    bptest::WriteFile(kvz, bytes);

    AdvisedIndexer generated;
    ParseHead(generated.indexer, kvz);
    ASSERT_EQ(generated->GenerateIndex(Bstr(kvz.string()), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE), S_OK);
    size_t after = 0;
    for (const auto& key : Boxes(manifest, 1, true)) {
        if (key.offset < damaged->offset) continue;
        ++after;
        LONGLONG cts = 0;
        ULONGLONG offset = 0;
        ASSERT_EQ(generated->GetNearestTimeEntry(VIDEO1, static_cast<LONGLONG>(key.time), &cts, &offset), S_OK);
        EXPECT_EQ(offset, key.offset) << key.time;
    }
    EXPECT_GE(after, 2u);
}

// Cameras whose recordings end less than a second apart end together once
// loaded: the camera that stops first gets a longer last frame. Farther
// apart, each keeps its own end.
TEST(KvzEdgeCases, CameraEndsWithinASecondAreMadeEqual) {
    struct Case {
        const char* name;
        const char* early;
        bool equal;
    };
    const Case cases[] = {{"half a second", "0.5", true}, {"a second and a half", "1.5", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = KvzFixture(std::string("indexer-cam2-early-") + c.early,
                                        std::string("--video2-end-early ") + c.early, "");
        const fs::path kvz = dir / "rec.kvz";
        const auto manifest = ReadManifest(dir / "rec.kvz.manifest");
        const auto frames1 = Boxes(manifest, 1, false), frames2 = Boxes(manifest, 2, false);
        ASSERT_LT(frames2.back().time + 9000, frames1.back().time);
        AdvisedIndexer indexer;
        ParseHead(indexer.indexer, kvz);
        ASSERT_EQ(indexer->LoadIndex(Bstr((dir / "rec.idx").string()), VARIANT_FALSE,
                                     static_cast<LONGLONG>(fs::file_size(kvz)), 0, IDX_KVZ_VIDEO_MODE),
                  S_OK);
        STREAM_INFO info[4]{};
        ASSERT_EQ(indexer->GetStreamInfo(info), S_OK);
        ASSERT_EQ(info[1].streamType, VIDEO_STREAM2);
        const LONGLONG step = static_cast<LONGLONG>(frames1.back().time - frames1[frames1.size() - 2].time);
        // Each end in 100 ns: the last frame's time plus its final duration.
        const auto end = [](const STREAM_INFO& s) {
            return static_cast<LONGLONG>(s.llLastCTS / 9.0 * 1000.0) + s.rtFinalFrameDuration;
        };
        EXPECT_EQ(info[0].llLastCTS, static_cast<LONGLONG>(frames1.back().time));
        EXPECT_EQ(info[1].llLastCTS, static_cast<LONGLONG>(frames2.back().time));
        if (c.equal) {
            EXPECT_NEAR(end(info[0]), end(info[1]), 2);
            EXPECT_GT(info[1].rtFinalFrameDuration, 4'000'000);
        } else {
            EXPECT_GT(end(info[0]) - end(info[1]), 10'000'000);
            EXPECT_NEAR(info[1].rtFinalFrameDuration, step / 9.0 * 1000.0, 2);
        }
    }
}

// A download still in progress: the local file holds only the head, and the
// "-post.kvz" beside it the tail. The stop times come from the tail and equal
// those of the whole recording; the tail is removed only when it is a file
// of the download cache, never beside a local recording.
TEST(KvzEdgeCases, PostTailGivesTheStopTimesOfTheWholeRecording) {
    const fs::path whole = KvzFixture("indexer-post", "", "--post 1");
    const LONGLONG size = static_cast<LONGLONG>(fs::file_size(whole / "rec.kvz"));
    ASSERT_TRUE(fs::exists(whole / "rec-post.kvz"));
    AdvisedIndexer reference;
    ParseHead(reference.indexer, whole / "rec.kvz");
    ASSERT_EQ(reference->LoadIndex(Bstr((whole / "rec.idx").string()), VARIANT_FALSE, size, 0, IDX_KVZ_VIDEO_MODE),
              S_OK);
    STREAM_INFO expected[4]{};
    ASSERT_EQ(reference->GetStreamInfo(expected), S_OK);

    bptest::ScopedXdgHome home;
    const fs::path cache(WideToUtf8(GetRecordingCacheFolder()));
    bptest::TempDir local;
    for (const fs::path& folder : {local.path(), cache}) {
        SCOPED_TRACE(folder.string());
        fs::create_directories(folder);
        const std::string bytes = bptest::ReadFile(whole / "rec.kvz");
        bptest::WriteFile(folder / "rec.kvz", bytes.substr(0, bytes.size() / 2));
        fs::copy_file(whole / "rec.idx", folder / "rec.idx", fs::copy_options::overwrite_existing);
        fs::copy_file(whole / "rec-post.kvz", folder / "rec-post.kvz", fs::copy_options::overwrite_existing);

        AdvisedIndexer indexer;
        ParseHead(indexer.indexer, whole / "rec.kvz");
        ASSERT_EQ(indexer->LoadIndex(Bstr((folder / "rec.idx").string()), VARIANT_FALSE, size, 0, IDX_KVZ_VIDEO_MODE),
                  S_OK);
        STREAM_INFO info[4]{};
        ASSERT_EQ(indexer->GetStreamInfo(info), S_OK);
        for (int s : {0, 1}) {
            SCOPED_TRACE(s);
            EXPECT_EQ(info[s].streamType, expected[s].streamType);
            EXPECT_EQ(info[s].llLastCTS, expected[s].llLastCTS);
            EXPECT_EQ(info[s].llLastIFrameCTS, expected[s].llLastIFrameCTS);
            EXPECT_EQ(info[s].llLastMinus1CTS, expected[s].llLastMinus1CTS);
            EXPECT_EQ(info[s].rtDuration, expected[s].rtDuration);
        }
        EXPECT_EQ(fs::exists(folder / "rec-post.kvz"), folder == local.path());
    }
}

// Registration machine-wide (beside the library's install prefix) and per
// user; a copy of the library in its own prefix keeps the build's files alone.
TEST(KvzEdgeCases, RegistrationMachineWideAndPerUser) {
    bptest::ScopedXdgHome home;
    bptest::TempDir prefix;
    fs::create_directories(prefix / "bin");
    const fs::path library = prefix / "bin" / "KVZIndexer.so";
    fs::copy_file(bptest::BinDir() / "KVZIndexer.so", library);
    bpcom::CLibrary loaded;
    std::string error;
    ASSERT_EQ(loaded.Load(library, &error), S_OK) << error;
    auto registerServer = reinterpret_cast<PFN_DllRegisterServer>(loaded.Symbol("DllRegisterServer"));
    auto unregisterServer = reinterpret_cast<PFN_DllUnregisterServer>(loaded.Symbol("DllUnregisterServer"));
    auto install = reinterpret_cast<PFN_DllInstall>(loaded.Symbol("DllInstall"));
    ASSERT_TRUE(registerServer && unregisterServer && install);

    const fs::path machineFile = prefix / "lib" / "BrevantPlayer" / "registry";
    const fs::path userFile = bpcom::RegistrationFile(bpcom::RegistrationScope::User, {});
    auto listed = [&](const fs::path& file) {
        fs::path found;
        return bpcom::FindClassInFile(file, CLSID_KVZIndexer, &found) == S_OK && found == fs::canonical(library);
    };
    auto create = [] {
        IKVZIndexer* indexer = nullptr;
        const HRESULT hr = CoCreateInstance(CLSID_KVZIndexer, nullptr, CLSCTX_INPROC_SERVER, IID_IKVZIndexer,
                                            reinterpret_cast<void**>(&indexer));
        if (indexer != nullptr) indexer->Release();
        return hr;
    };

    ASSERT_EQ(registerServer(), S_OK);
    EXPECT_TRUE(listed(machineFile)) << bptest::ReadFile(machineFile);
    EXPECT_FALSE(listed(userFile));
    EXPECT_NE(std::string::npos, bptest::ReadFile(machineFile).find("KVZIndexer Class"));
    ASSERT_EQ(unregisterServer(), S_OK);
    EXPECT_FALSE(listed(machineFile));

    EXPECT_EQ(create(), REGDB_E_CLASSNOTREG);
    ASSERT_EQ(install(TRUE, L"User"), S_OK);
    EXPECT_TRUE(listed(userFile));
    EXPECT_FALSE(listed(machineFile));
    EXPECT_EQ(create(), S_OK);
    ASSERT_EQ(install(FALSE, L"user"), S_OK);
    EXPECT_FALSE(listed(userFile));
    EXPECT_EQ(create(), REGDB_E_CLASSNOTREG);
}
