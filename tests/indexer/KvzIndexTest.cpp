// The KVZ index through KVZIndexer.so, checked against the manifest kvzgen
// writes beside each recording.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "IndexerTestSupport.h"

using namespace indexertest;
namespace fs = std::filesystem;

namespace {

constexpr HRESULT kCantCue = 0x00040268;

struct Recording {
    fs::path kvz, idx;
    LONGLONG size = 0;
    std::vector<ManifestBox> boxes;
};

Recording TwoCameraRecording() {
    fs::path dir = RecordingFixture("indexer-two-cams", "--trace 17:2");
    Recording r{dir / "rec.kvz", dir / "rec.idx", 0, ReadManifest(dir / "rec.kvz.manifest")};
    r.size = static_cast<LONGLONG>(fs::file_size(r.kvz));
    return r;
}

std::vector<ManifestBox> Keys(const Recording& r, unsigned id) {
    std::vector<ManifestBox> keys;
    for (const auto& b : r.boxes)
        if (b.id == id && (b.flags & 0x4) && !(b.flags & 0x1)) keys.push_back(b);
    return keys;
}

std::vector<ManifestBox> Frames(const Recording& r, unsigned id) {
    std::vector<ManifestBox> frames;
    for (const auto& b : r.boxes)
        if (b.id == id && (b.flags == 2 || b.flags == 6)) frames.push_back(b);
    return frames;
}

// What the splitter does before loading: read the head through the source's reader.
void ParseHead(IKVZIndexer* indexer, const Recording& r) {
    FileReader reader(r.kvz);
    ASSERT_EQ(indexer->ResetIndexer(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(SUCCEEDED(indexer->ParseStartTimesFromReader(&reader)));
}

void ExpectStreamsEqual(IKVZIndexer* a, IKVZIndexer* b) {
    STREAM_INFO sa[4]{}, sb[4]{};
    ASSERT_EQ(a->GetStreamInfo(sa), S_OK);
    ASSERT_EQ(b->GetStreamInfo(sb), S_OK);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sa[i].streamType, sb[i].streamType);
        EXPECT_EQ(sa[i].llStartCTS, sb[i].llStartCTS);
        EXPECT_EQ(sa[i].llLastCTS, sb[i].llLastCTS);
        EXPECT_EQ(sa[i].llLastIFrameCTS, sb[i].llLastIFrameCTS);
        EXPECT_EQ(sa[i].llStartOffset, sb[i].llStartOffset);
        EXPECT_EQ(sa[i].llLastOffset, sb[i].llLastOffset);
        EXPECT_EQ(sa[i].rtDuration, sb[i].rtDuration);
    }
}

}  // namespace

TEST(KvzIndex, LoadAnswersQueriesAsTheManifestSays) {
    Recording r = TwoCameraRecording();
    AdvisedIndexer indexer;
    ParseHead(indexer.indexer, r);
    ASSERT_EQ(indexer->LoadIndex(Bstr(r.idx.string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE), S_OK);

    // Every key box of each camera is found by its own time, and a time between
    // two key boxes finds the earlier one.
    for (unsigned id : {1u, 2u}) {
        auto keys = Keys(r, id);
        ASSERT_GE(keys.size(), 3u);
        for (size_t k = 0; k < keys.size(); ++k) {
            LONGLONG cts = 0;
            ULONGLONG offset = 0;
            LONGLONG probe = static_cast<LONGLONG>(keys[k].time) + (k + 1 < keys.size() ? 1 : 500000);
            ASSERT_EQ(indexer->GetNearestTimeEntry(static_cast<VIDEO_STREAM>(id - 1), probe, &cts, &offset), S_OK);
            EXPECT_EQ(cts, static_cast<LONGLONG>(keys[k].time));
            EXPECT_EQ(offset, keys[k].offset);
            ULONGLONG pos = 0;
            LONGLONG rt = 0;
            ASSERT_EQ(indexer->GetNearestPosEntry(static_cast<VIDEO_STREAM>(id - 1), keys[k].offset + 10, &pos, &rt),
                      S_OK);
            EXPECT_EQ(pos, keys[k].offset);
            EXPECT_EQ(rt, static_cast<LONGLONG>(keys[k].time / 9.0 * 1000.0 + 0.5));
        }
    }
    // Before the first entry nothing is written.
    LONGLONG cts = 77;
    ULONGLONG offset = 88;
    EXPECT_EQ(indexer->GetNearestTimeEntry(VIDEO1, 5, &cts, &offset), kCantCue);
    EXPECT_EQ(cts, 77);
    EXPECT_EQ(offset, 88u);
    // Position 0: Video 1 gives its first entry, Video 2 refuses.
    ULONGLONG pos = 0;
    LONGLONG rt = -1;
    EXPECT_EQ(indexer->GetNearestPosEntry(VIDEO1, 0, &pos, &rt), S_OK);
    EXPECT_EQ(pos, Keys(r, 1).front().offset);
    EXPECT_EQ(rt, 0);
    EXPECT_EQ(indexer->GetNearestPosEntry(VIDEO2, 0, &pos, &rt), E_INVALIDARG);
    // Stream indexes other than the two cameras are refused, not used.
    EXPECT_EQ(indexer->GetNearestTimeEntry(static_cast<VIDEO_STREAM>(7), 0, &cts, &offset), E_INVALIDARG);
    EXPECT_EQ(indexer->GetDuration(static_cast<VIDEO_STREAM>(-1), &rt), E_INVALIDARG);

    // The trace point: one trace entry, found by its own time.
    ManifestBox trace{};
    for (const auto& b : r.boxes)
        if (b.id == 17) trace = b;
    ASSERT_EQ(trace.id, 17u);
    EXPECT_EQ(indexer->GetNearestTracePointEntry(static_cast<LONGLONG>(trace.time), &cts, &offset), S_OK);
    EXPECT_EQ(cts, static_cast<LONGLONG>(trace.time));
    EXPECT_EQ(offset, trace.offset);
    EXPECT_EQ(indexer->GetNearestTracePointEntry(static_cast<LONGLONG>(trace.time) + 1, &cts, &offset), S_FALSE);
    SAFEARRAY* points = nullptr;
    ASSERT_EQ(indexer->GetTracePoints(&points), S_OK);
    LONG ub = -1;
    SafeArrayGetUBound(points, 1, &ub);
    EXPECT_EQ(ub, 0);
    SafeArrayDestroy(points);

    // Stream times: Video 1 from its first key box to the end of its last frame.
    auto frames = Frames(r, 1);
    LONGLONG start = 0, stop = 0, duration = 0, startOffset = 0;
    ASSERT_EQ(indexer->GetStreamTimes(VIDEO1, &start, &stop, &duration, &startOffset), S_OK);
    LONGLONG step = static_cast<LONGLONG>(frames.back().time - frames[frames.size() - 2].time);
    LONGLONG expectedTicks = static_cast<LONGLONG>(frames.back().time - Keys(r, 1).front().time) + step;
    EXPECT_EQ(duration, static_cast<LONGLONG>(expectedTicks / 9.0 * 1000.0 + 0.5));
    EXPECT_EQ(startOffset, static_cast<LONGLONG>(Keys(r, 1).front().offset));
    ULONGLONG maxLength = 0;
    ASSERT_EQ(indexer->GetMaxFileLength(&maxLength), S_OK);
    EXPECT_EQ(maxLength, std::max(Keys(r, 1).back().offset, Keys(r, 2).back().offset));

    // Exactly one OnIndexLoaded: duration in argument 0, result in argument 1.
    auto events = indexer.sink.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dispid, DISPID_KVZINDEXEREVENTS_ONINDEXLOADED);
    ASSERT_EQ(events[0].args.size(), 2u);
    EXPECT_EQ(events[0].args[0].vt, VT_I8);
    EXPECT_EQ(events[0].args[0].llVal, duration);
    EXPECT_EQ(events[0].args[1].vt, VT_BOOL);
    EXPECT_EQ(events[0].args[1].boolVal, VARIANT_TRUE);
}

TEST(KvzIndex, GenerationEqualsTheLoadedIndex) {
    Recording r = TwoCameraRecording();
    AdvisedIndexer loaded;
    ParseHead(loaded.indexer, r);
    ASSERT_EQ(loaded->LoadIndex(Bstr(r.idx.string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE), S_OK);
    AdvisedIndexer generated;
    ParseHead(generated.indexer, r);
    ASSERT_EQ(generated->GenerateIndex(Bstr(r.kvz.string()), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE), S_OK);

    for (unsigned id : {1u, 2u}) {
        for (const auto& b : Frames(r, id)) {
            LONGLONG c1 = 0, c2 = 0;
            ULONGLONG o1 = 0, o2 = 0;
            auto stream = static_cast<VIDEO_STREAM>(id - 1);
            EXPECT_EQ(loaded->GetNearestTimeEntry(stream, static_cast<LONGLONG>(b.time), &c1, &o1),
                      generated->GetNearestTimeEntry(stream, static_cast<LONGLONG>(b.time), &c2, &o2));
            EXPECT_EQ(c1, c2);
            EXPECT_EQ(o1, o2);
        }
    }
    ExpectStreamsEqual(loaded.indexer, generated.indexer);
    LONGLONG t1 = 0, t2 = 0;
    ULONGLONG p1 = 0, p2 = 0;
    EXPECT_EQ(loaded->GetNearestTracePointEntry(0, &t1, &p1), S_OK);
    EXPECT_EQ(generated->GetNearestTracePointEntry(0, &t2, &p2), S_OK);
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(p1, p2);

    auto events = generated.sink.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dispid, DISPID_KVZINDEXEREVENTS_ONINDEXCREATED);
    ASSERT_EQ(events[0].args.size(), 1u);
    EXPECT_EQ(events[0].args[0].llVal, loaded.sink.Events().at(0).args[0].llVal);
}

// A recording copied from a camera's card or a Windows computer may carry its
// name in capitals, while the names the splitter and the indexer derive from
// its other files end in ".kvz" and ".idx": the recording is still found
// (generated, loaded with its tail, stepped back) as those systems find it.
TEST(KvzIndex, ARecordingNamedInCapitalsIsFoundByItsDerivedNames) {
    const Recording r = TwoCameraRecording();
    bptest::TempDir dir;
    fs::copy_file(r.kvz, dir / "REC.KVZ");
    fs::copy_file(r.idx, dir / "REC.idx");
    Recording upper = r;
    upper.kvz = dir / "REC.KVZ";
    const std::string derived = (dir / "REC.kvz").string();  // no file has this exact name

    AdvisedIndexer reference;
    ParseHead(reference.indexer, r);
    ASSERT_EQ(reference->GenerateIndex(Bstr(r.kvz.string()), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE), S_OK);
    AdvisedIndexer generated;
    ParseHead(generated.indexer, upper);
    EXPECT_EQ(generated->GenerateIndex(Bstr(derived), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE), S_OK);
    ExpectStreamsEqual(reference.indexer, generated.indexer);
    AdvisedIndexer loaded;
    ParseHead(loaded.indexer, upper);
    EXPECT_EQ(loaded->LoadIndex(Bstr((dir / "REC.idx").string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE), S_OK);
    ExpectStreamsEqual(reference.indexer, loaded.indexer);

    const auto frames = Frames(r, 1);
    ASSERT_GT(frames.size(), 40u);
    SAFEARRAY* expected = nullptr;
    ASSERT_EQ(reference->GetPreviousKVZFrames(Bstr(r.kvz.string()), 0, LONGLONG(frames[40].time), &expected), S_OK);
    SAFEARRAY* list = nullptr;
    EXPECT_EQ(loaded->GetPreviousKVZFrames(Bstr(derived), 0, LONGLONG(frames[40].time), &list), S_OK);
    EXPECT_EQ(FrameList(list), FrameList(expected));
}

// A recorder that stopped writing its side index before the end (power lost
// between a trace box and its record) leaves the index without the trace
// points of the last group: loaded, they would be lost without a word. Such
// an index does not fit, and the recording is indexed from its bytes, which
// hold every trace point.
TEST(KvzIndex, AnIndexWithoutTheLastTracePointIsNotUsed) {
    const fs::path fixture = KvzFixture("indexer-late-trace", "", "--trace 17:1.5 --trace 17:3.5");
    bptest::TempDir dir;
    fs::copy_file(fixture / "rec.kvz", dir / "rec.kvz");
    std::string idx = bptest::ReadFile(fixture / "rec.idx");
    ASSERT_GE(idx.size(), 32u);
    ASSERT_EQ(idx[idx.size() - 16 + 3], 17) << "the last record is the trace point's";
    bptest::WriteFile(dir / "rec.idx", idx.substr(0, idx.size() - 16));
    Recording r{dir / "rec.kvz", dir / "rec.idx", static_cast<LONGLONG>(fs::file_size(dir / "rec.kvz")), {}};

    AdvisedIndexer loaded;
    ParseHead(loaded.indexer, r);
    EXPECT_EQ(loaded->LoadIndex(Bstr(r.idx.string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE),
              KVZ_E_INDEX_DOES_NOT_FIT);
    EXPECT_TRUE(loaded.sink.Events().empty());
    // The whole index still loads.
    bptest::WriteFile(dir / "rec.idx", idx);
    AdvisedIndexer whole;
    ParseHead(whole.indexer, r);
    EXPECT_EQ(whole->LoadIndex(Bstr(r.idx.string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE), S_OK);
}

// A damaged trace point record passed every check the order of the records
// allows (a point's time may step back; only a few key entries are read
// against their boxes): loaded, the reviewer was shown a trace point at a
// time the recording does not mark, and Trace sought to bytes that are not
// its box. Each point is read against its box; one that names none makes
// the index unfit, and the recording is indexed from its bytes.
TEST(KvzIndex, AnIndexWithADamagedTracePointIsNotUsed) {
    const fs::path fixture = KvzFixture("indexer-late-trace", "", "--trace 17:1.5 --trace 17:3.5");
    const std::string idx = bptest::ReadFile(fixture / "rec.idx");
    size_t first = idx.size();  // the first trace point's record, in the middle of the index
    for (size_t at = 0; at + 16 <= idx.size() && first == idx.size(); at += 16)
        if (idx[at + 3] == 17) first = at;
    ASSERT_LT(first + 16, idx.size());
    auto field = [&](size_t at, int bytes) {
        unsigned long long v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(idx[at + i]);
        return v;
    };
    auto patched = [&](size_t at, int bytes, unsigned long long value) {
        std::string copy = idx;
        for (int i = 0; i < bytes; ++i) copy[at + i] = static_cast<char>((value >> (8 * (bytes - 1 - i))) & 0xFF);
        return copy;
    };
    bptest::TempDir dir;
    fs::copy_file(fixture / "rec.kvz", dir / "rec.kvz");
    Recording r{dir / "rec.kvz", dir / "rec.idx", static_cast<LONGLONG>(fs::file_size(dir / "rec.kvz")), {}};
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a time half a second before its picture", patched(first + 4, 4, field(first + 4, 4) - 45000)},
        {"an offset inside its box", patched(first + 8, 8, field(first + 8, 8) + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bptest::WriteFile(r.idx, c.bytes);
        AdvisedIndexer indexer;
        ParseHead(indexer.indexer, r);
        EXPECT_EQ(indexer->LoadIndex(Bstr(r.idx.string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE),
                  KVZ_E_INDEX_DOES_NOT_FIT);
        EXPECT_TRUE(indexer.sink.Events().empty());
    }
}

// A trace record repeated in the side index (a recorder writing its record
// again, or a hostile file of copies) listed the trace point once per copy
// for the reviewer to step through, and each copy was read against the
// recording while the open waited. The point is listed once.
TEST(KvzIndex, ARepeatedTraceRecordIsListedOnce) {
    const Recording made = TwoCameraRecording();
    const std::string idx = bptest::ReadFile(made.idx);
    size_t at = idx.size();
    for (size_t i = 0; i + 16 <= idx.size() && at == idx.size(); i += 16)
        if (idx[i + 3] == 17) at = i;
    ASSERT_LT(at, idx.size());
    std::string repeated = idx.substr(0, at + 16);
    for (int i = 0; i < 20000; ++i) repeated += idx.substr(at, 16);
    repeated += idx.substr(at + 16);
    bptest::TempDir dir;
    fs::copy_file(made.kvz, dir / "rec.kvz");
    bptest::WriteFile(dir / "rec.idx", repeated);
    Recording r{dir / "rec.kvz", dir / "rec.idx", static_cast<LONGLONG>(fs::file_size(made.kvz)), {}};
    AdvisedIndexer indexer;
    ParseHead(indexer.indexer, r);
    ASSERT_EQ(indexer->LoadIndex(Bstr(r.idx.string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE), S_OK);
    SAFEARRAY* points = nullptr;
    ASSERT_EQ(indexer->GetTracePoints(&points), S_OK);
    LONG ub = -1;
    SafeArrayGetUBound(points, 1, &ub);
    EXPECT_EQ(ub, 0);
    SafeArrayDestroy(points);
}

// A trace point may mark a picture shown before the key frame listed ahead of
// it (an open group of pictures), so its entry steps back in time. That step
// was measured as the widest gap between entries (13 hours, unsigned), and an
// index that stops seconds before its recording passed as whole: the trace
// points and key frames past its end were missing. Such an index does not
// fit; the same index, whole, still loads.
TEST(KvzIndex, AnIndexThatStopsEarlyIsNotUsedThoughATracePointStepsBack) {
    const fs::path made = bptest::KvzFixture(
        "indexer-one-cam-trace", "--duration 4 --size 160x120 \"$OUT/rec.kvz\" -- --idx --trace 17:1.5");
    const std::vector<ManifestBox> boxes = ReadManifest(made / "rec.kvz.manifest");
    const auto trace = std::find_if(boxes.begin(), boxes.end(), [](const ManifestBox& b) { return b.id == 17; });
    ASSERT_NE(trace, boxes.end());
    const ManifestBox* keyBefore = nullptr;
    for (auto b = boxes.begin(); b != trace; ++b)
        if (b->id == 1 && (b->flags & 0x4) && !(b->flags & 0x1)) keyBefore = &*b;
    ASSERT_NE(keyBefore, nullptr);
    ASSERT_GT(trace->time, keyBefore->time) << "the point marks a picture inside the group";

    // The point one tick before the key frame listed ahead of it, in its box and in its record.
    auto patchTime = [](std::string& bytes, size_t at, unsigned long long time) {
        for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((time >> (24 - 8 * i)) & 0xFF);
    };
    const unsigned long long early = keyBefore->time - 1;
    std::string kvz = bptest::ReadFile(made / "rec.kvz");
    patchTime(kvz, static_cast<size_t>(trace->offset) + 20, early);
    const std::string idx = bptest::ReadFile(made / "rec.idx");
    std::string cut;  // the records up to the point's: the index stops 2 s before the recording
    std::string whole = idx;
    for (size_t at = 0; at + 16 <= idx.size(); at += 16) {
        if (idx[at + 3] != 17) continue;
        patchTime(whole, at + 4, early);
        cut = whole.substr(0, at + 16);
    }
    ASSERT_FALSE(cut.empty());
    bptest::TempDir dir;
    bptest::WriteFile(dir / "rec.kvz", kvz);
    Recording r{dir / "rec.kvz", dir / "rec.idx", static_cast<LONGLONG>(kvz.size()), {}};

    const struct {
        const char* what;
        const std::string& bytes;
        HRESULT hr;
    } cases[] = {{"stops early", cut, KVZ_E_INDEX_DOES_NOT_FIT}, {"whole", whole, S_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bptest::WriteFile(r.idx, c.bytes);
        AdvisedIndexer indexer;
        ParseHead(indexer.indexer, r);
        EXPECT_EQ(indexer->LoadIndex(Bstr(r.idx.string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE), c.hr);
        EXPECT_EQ(indexer.sink.Events().size(), c.hr == S_OK ? 1u : 0u);
    }
}

// A recording of one group of pictures whose trace point marks a picture
// shown before its key frame (an open group): the camera's last entry, the
// point, lies before its first. That was taken for a clock that wrapped,
// and the point was listed, and found by Trace, 13 hours on.
TEST(KvzIndex, ATracePointBeforeTheOnlyKeyFrameIsNotTakenForAWrap) {
    const fs::path made = bptest::KvzFixture(
        "indexer-one-gop-trace", "--duration 1 --gop 60 --size 160x120 \"$OUT/rec.kvz\" -- --idx --trace 17:0.5");
    const std::vector<ManifestBox> boxes = ReadManifest(made / "rec.kvz.manifest");
    const auto trace = std::find_if(boxes.begin(), boxes.end(), [](const ManifestBox& b) { return b.id == 17; });
    const auto key = std::find_if(boxes.begin(), boxes.end(),
                                  [](const ManifestBox& b) { return b.id == 1 && (b.flags & 0x4) && !(b.flags & 0x1); });
    ASSERT_NE(trace, boxes.end());
    ASSERT_NE(key, boxes.end());
    ASSERT_EQ(std::count_if(boxes.begin(), boxes.end(),
                            [](const ManifestBox& b) { return b.id == 1 && (b.flags & 0x4) && !(b.flags & 0x1); }),
              1);
    ASSERT_GT(trace->offset, key->offset);

    // The point one tick before the key frame, in its box and in its record.
    auto patchTime = [](std::string& bytes, size_t at, unsigned long long time) {
        for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((time >> (24 - 8 * i)) & 0xFF);
    };
    const unsigned long long early = key->time - 1;
    std::string kvz = bptest::ReadFile(made / "rec.kvz");
    patchTime(kvz, static_cast<size_t>(trace->offset) + 20, early);
    std::string idx = bptest::ReadFile(made / "rec.idx");
    for (size_t at = 0; at + 16 <= idx.size(); at += 16)
        if (idx[at + 3] == 17) patchTime(idx, at + 4, early);
    bptest::TempDir dir;
    bptest::WriteFile(dir / "rec.kvz", kvz);
    bptest::WriteFile(dir / "rec.idx", idx);
    Recording r{dir / "rec.kvz", dir / "rec.idx", static_cast<LONGLONG>(kvz.size()), {}};

    for (bool load : {true, false}) {
        SCOPED_TRACE(load ? "loaded" : "generated");
        AdvisedIndexer indexer;
        ParseHead(indexer.indexer, r);
        ASSERT_EQ(load ? indexer->LoadIndex(Bstr(r.idx.string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE)
                       : indexer->GenerateIndex(Bstr(r.kvz.string()), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE),
                  S_OK);
        SAFEARRAY* points = nullptr;
        ASSERT_EQ(indexer->GetTracePoints(&points), S_OK);
        LONG ub = -1, i = 0;
        SafeArrayGetUBound(points, 1, &ub);
        ASSERT_EQ(ub, 0);
        LONGLONG listed = 0;
        SafeArrayGetElement(points, &i, &listed);
        SafeArrayDestroy(points);
        EXPECT_EQ(listed, static_cast<LONGLONG>(early / 9.0 * 1000.0 + 0.5));
        LONGLONG cts = -1;
        ULONGLONG offset = 0;
        EXPECT_EQ(indexer->GetNearestTracePointEntry(0, &cts, &offset), S_OK);
        EXPECT_EQ(cts, static_cast<LONGLONG>(early));
        EXPECT_EQ(offset, trace->offset);
    }
}

// Each camera's trace box is written with that camera's picture, and the
// second camera's picture may carry a time a little before the first
// camera's box written ahead of it: in file order the trace points are then
// not in time order. A point a tick before the one ahead of it in the file
// was taken for a clock that wrapped, 13 hours on, so the next point after
// the first was "13 hours on" (the Trace button went to the last picture,
// past every later point), and a time just before it found the later one.
// The next point is the earliest at or after the time asked, loaded or scanned.
TEST(KvzIndex, TracePointsOutOfTimeOrderAreFoundByTheirTimes) {
    const fs::path made = KvzFixture("indexer-trace-order", "", "--trace 17:2 --trace 18:2 --trace 17:3");
    const std::vector<ManifestBox> boxes = ReadManifest(made / "rec.kvz.manifest");
    std::vector<ManifestBox> traces;
    for (const auto& b : boxes)
        if (b.id == 17 || b.id == 18) traces.push_back(b);
    ASSERT_EQ(traces.size(), 3u);
    ASSERT_EQ(traces[1].id, 18u);
    ASSERT_EQ(traces[0].time, traces[1].time);
    ASSERT_LT(traces[0].offset, traces[1].offset);

    // The second camera's point one tick before the first camera's, in its box and in its record.
    auto patchTime = [](std::string& bytes, size_t at, unsigned long long time) {
        for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((time >> (24 - 8 * i)) & 0xFF);
    };
    const unsigned long long early = traces[1].time - 1;
    std::string kvz = bptest::ReadFile(made / "rec.kvz");
    patchTime(kvz, static_cast<size_t>(traces[1].offset) + 20, early);
    std::string idx = bptest::ReadFile(made / "rec.idx");
    bool patched = false;
    for (size_t at = 0; at + 16 <= idx.size(); at += 16) {
        if (idx[at + 3] != 18) continue;
        patchTime(idx, at + 4, early);
        patched = true;
    }
    ASSERT_TRUE(patched);
    bptest::TempDir dir;
    bptest::WriteFile(dir / "rec.kvz", kvz);
    bptest::WriteFile(dir / "rec.idx", idx);
    Recording r{dir / "rec.kvz", dir / "rec.idx", static_cast<LONGLONG>(kvz.size()), {}};

    const auto first = static_cast<LONGLONG>(traces[0].time), later = static_cast<LONGLONG>(traces[2].time);
    const LONGLONG second = static_cast<LONGLONG>(early);
    struct Ask {
        LONGLONG time;
        HRESULT hr;
        LONGLONG found;
        ULONGLONG offset;
    };
    const Ask asks[] = {
        {0, S_OK, second, traces[1].offset},           {second, S_OK, second, traces[1].offset},
        {first, S_OK, first, traces[0].offset},        {first + 1, S_OK, later, traces[2].offset},
        {later, S_OK, later, traces[2].offset},        {later + 1, S_FALSE, -1, 0},
    };
    for (bool load : {true, false}) {
        SCOPED_TRACE(load ? "loaded" : "generated");
        AdvisedIndexer indexer;
        ParseHead(indexer.indexer, r);
        ASSERT_EQ(load ? indexer->LoadIndex(Bstr(r.idx.string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE)
                       : indexer->GenerateIndex(Bstr(r.kvz.string()), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE),
                  S_OK);
        for (const Ask& ask : asks) {
            SCOPED_TRACE(ask.time);
            LONGLONG cts = -1;
            ULONGLONG offset = 0;
            EXPECT_EQ(indexer->GetNearestTracePointEntry(ask.time, &cts, &offset), ask.hr);
            EXPECT_EQ(cts, ask.found);
            EXPECT_EQ(offset, ask.offset);
        }
    }
}

// A microphone switched off 3 s before the camera's 6 s end, well before
// the tail the load reads for the streams' ends: the loaded index still
// finds where the sound ends, as generation does (else the sound's end reads
// as the head's and the splitter drops the whole sound).
TEST(KvzIndex, SoundThatEndsBeforeTheTailEndsWhereGenerationSaysItDoes) {
    const fs::path dir = bptest::Fixture(
        "indexer-sound-ends-early",
        "mkdir -p \"$OUT\" && ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=30:duration=6 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000:duration=3 -c:v libx264 -preset ultrafast -bf 0 -g 15 -pix_fmt yuv420p "
        "-c:a aac -ac 1 \"$OUT/src.mp4\" && " +
            bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) +
            " -i \"$OUT/src.mp4\" -o \"$OUT/rec.kvz\" --idx > /dev/null");
    Recording r{dir / "rec.kvz", dir / "rec.idx", 0, ReadManifest(dir / "rec.kvz.manifest")};
    r.size = static_cast<LONGLONG>(fs::file_size(r.kvz));
    const std::vector<ManifestBox> sound = Frames(r, 3);
    ASSERT_FALSE(sound.empty());

    AdvisedIndexer loaded;
    ParseHead(loaded.indexer, r);
    // As the splitter does between the head and the load: the scans' values
    // go, the stream records stay.
    ASSERT_EQ(loaded->ResetIndexer(VARIANT_FALSE), S_OK);
    ASSERT_EQ(loaded->LoadIndex(Bstr(r.idx.string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE), S_OK);
    AdvisedIndexer generated;
    ParseHead(generated.indexer, r);
    ASSERT_EQ(generated->GenerateIndex(Bstr(r.kvz.string()), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE), S_OK);
    ExpectStreamsEqual(loaded.indexer, generated.indexer);
    STREAM_INFO info[4]{};
    ASSERT_EQ(loaded->GetStreamInfo(info), S_OK);
    EXPECT_EQ(info[AUDIO_STREAM1].streamType, AUDIO_STREAM1);
    EXPECT_EQ(info[AUDIO_STREAM1].llLastCTS, LONGLONG(sound.back().time));
}

TEST(KvzIndex, AsyncGenerationFiresOnItsThreadAndAbortFailsIt) {
    Recording r = TwoCameraRecording();
    {
        AdvisedIndexer indexer;
        ParseHead(indexer.indexer, r);
        ASSERT_EQ(indexer->GenerateIndex(Bstr(r.kvz.string()), VARIANT_FALSE, IDX_KVZ_VIDEO_MODE), S_OK);
        // A second request waits for the first; both complete.
        ASSERT_EQ(indexer->GenerateIndex(Bstr(r.kvz.string()), VARIANT_FALSE, IDX_KVZ_VIDEO_MODE), S_OK);
        indexer->Abort();  // may or may not catch the second one
        // A synchronous request waits for the thread; the abort still holds, so it fails.
        EXPECT_EQ(indexer->GenerateIndex(Bstr(r.kvz.string()), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE), E_ABORT);
        size_t fired = indexer.sink.Events().size();
        EXPECT_GE(fired, 1u);
        EXPECT_LE(fired, 2u);
        indexer->ResetIndexer(VARIANT_FALSE);
        EXPECT_EQ(indexer->GenerateIndex(Bstr(r.kvz.string()), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE), S_OK);
        EXPECT_EQ(indexer.sink.Events().size(), fired + 1);
    }
    // An abort before the work: no event, a failure, and the caller's name untouched.
    AdvisedIndexer indexer;
    ParseHead(indexer.indexer, r);
    indexer->Abort();
    Bstr name(r.idx.string());
    EXPECT_EQ(indexer->GenerateIndex(name, VARIANT_TRUE, IDX_KVZ_VIDEO_MODE), E_ABORT);
    EXPECT_EQ(bpcom::Utf8FromBstr(name), r.idx.string());
    EXPECT_TRUE(indexer.sink.Events().empty());
    EXPECT_EQ(indexer->GenerateIndex(name, VARIANT_TRUE, IDX_UNDEF_VIDEO_MODE), E_INVALIDARG);
}

// A load stopped by Abort holds part of the index at most (none of it when
// the abort came first, as the abort stays set until ResetIndexer): it was
// answered S_OK, and the caller took it for the recording's whole index.
TEST(KvzIndex, AnAbortedLoadIsReportedAsAborted) {
    const Recording r = TwoCameraRecording();
    AdvisedIndexer indexer;
    ParseHead(indexer.indexer, r);
    indexer->Abort();
    EXPECT_EQ(indexer->LoadIndex(Bstr(r.idx.string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE), E_ABORT);
    EXPECT_TRUE(indexer.sink.Events().empty());
    ParseHead(indexer.indexer, r);  // ResetIndexer re-arms it
    EXPECT_EQ(indexer->LoadIndex(Bstr(r.idx.string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE), S_OK);
    EXPECT_EQ(indexer.sink.Events().size(), 1u);
}

// Nobody waits on the generation thread: a build that fails there tells the
// listeners why, or the splitter would wait for an index that never comes.
// One stopped on purpose (Abort) is no failure and tells nothing.
TEST(KvzIndex, ABackgroundGenerationThatFailsTellsItsListenersWhy) {
    const Recording r = TwoCameraRecording();
    bptest::TempDir dir;
    const fs::path empty = dir / "empty.kvz";
    std::ofstream(empty).close();
    struct Case {
        const char* what;
        fs::path file;
        IDX_VIDEO_MODE mode;
        bool abort;
        std::vector<DISPID> events;  // fired, in order
        HRESULT failure;             // the failure event's code
    };
    constexpr DISPID created = DISPID_KVZINDEXEREVENTS_ONINDEXCREATED, loaded = DISPID_KVZINDEXEREVENTS_ONINDEXLOADED,
                     failed = DISPID_KVZINDEXEREVENTS_ONINDEXFAILED;
    const Case cases[] = {
        {"the recording is gone", dir / "gone.kvz", IDX_KVZ_VIDEO_MODE, false, {failed}, E_INVALIDARG},
        {"the recording is empty", empty, IDX_KVZ_VIDEO_MODE, false, {failed}, E_UNEXPECTED},
        // No source filter to read the MP4's records from: "not usable", then why.
        {"an MP4 whose records cannot be read", dir / "rec.mp4", IDX_MP4_SD_VIDEO_MODE, false, {loaded, failed},
         E_NOINTERFACE},
        {"the build completes", r.kvz, IDX_KVZ_VIDEO_MODE, false, {created}, S_OK},
        {"the build is aborted", r.kvz, IDX_KVZ_VIDEO_MODE, true, {}, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AdvisedIndexer indexer;
        ParseHead(indexer.indexer, r);
        if (c.abort) indexer->Abort();
        ASSERT_EQ(indexer->GenerateIndex(Bstr(c.file.string()), VARIANT_FALSE, c.mode), S_OK);
        // A synchronous request waits for the thread, then fails at once.
        EXPECT_NE(indexer->GenerateIndex(Bstr(""), VARIANT_TRUE, IDX_KVZ_VIDEO_MODE), S_OK);
        const auto events = indexer.sink.Events();
        std::vector<DISPID> fired;
        for (const FiredEvent& e : events) fired.push_back(e.dispid);
        EXPECT_EQ(fired, c.events);
        if (!fired.empty() && fired.back() == failed) {
            ASSERT_EQ(events.back().args.size(), 1u);
            EXPECT_EQ(events.back().args[0].vt, VT_I4);
            EXPECT_EQ(events.back().args[0].lVal, c.failure);
        }
    }
}

TEST(KvzIndex, PreviousFramesLeadUpToTheDisplayedFrame) {
    Recording r = TwoCameraRecording();
    AdvisedIndexer indexer;
    ParseHead(indexer.indexer, r);
    ASSERT_EQ(indexer->LoadIndex(Bstr(r.idx.string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE), S_OK);
    auto frames = Frames(r, 1);
    auto keys = Keys(r, 1);
    // The displayed frame: 5 frames after the second key frame.
    size_t shown = 0;
    while (frames[shown].time != keys[1].time) ++shown;
    shown += 5;
    SAFEARRAY* list = nullptr;
    ASSERT_EQ(indexer->GetPreviousKVZFrames(Bstr(r.kvz.string()), 0, static_cast<LONGLONG>(frames[shown].time), &list),
              S_OK);
    LONG lb = -1, ub = -1;
    SafeArrayGetLBound(list, 1, &lb);
    SafeArrayGetUBound(list, 1, &ub);
    ASSERT_EQ(lb, 0);
    ASSERT_EQ(ub, 4);  // frames of the key frame up to the one before the displayed frame
    FRAME_INFO* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(list, reinterpret_cast<void**>(&data)), S_OK);
    for (LONG k = 0; k <= ub; ++k) {
        EXPECT_EQ(data[k].llFrameTimeCTS, static_cast<LONGLONG>(frames[shown - 5 + k].time));
        EXPECT_EQ(data[k].llFrameDurationCTS,
                  static_cast<LONGLONG>(frames[shown - 4 + k].time - frames[shown - 5 + k].time));
    }
    SafeArrayUnaccessData(list);
    SafeArrayDestroy(list);

    // Inside the last group of pictures, past the last entry, the list runs
    // from the last key frame up to the frame before the displayed one.
    size_t lastKey = 0;
    while (frames[lastKey].time != keys.back().time) ++lastKey;
    ASSERT_LT(lastKey + 1, frames.size());
    list = nullptr;
    ASSERT_EQ(indexer->GetPreviousKVZFrames(Bstr(r.kvz.string()), 0, static_cast<LONGLONG>(frames.back().time), &list),
              S_OK);
    SafeArrayGetUBound(list, 1, &ub);
    EXPECT_EQ(ub, static_cast<LONG>(frames.size() - 2 - lastKey));
    ASSERT_EQ(SafeArrayAccessData(list, reinterpret_cast<void**>(&data)), S_OK);
    EXPECT_EQ(data[0].llFrameTimeCTS, static_cast<LONGLONG>(keys.back().time));
    EXPECT_EQ(data[ub].llFrameTimeCTS, static_cast<LONGLONG>(frames[frames.size() - 2].time));
    SafeArrayUnaccessData(list);
    SafeArrayDestroy(list);

    // Nothing before the first key frame.
    list = nullptr;
    EXPECT_EQ(indexer->GetPreviousKVZFrames(Bstr(r.kvz.string()), 0, static_cast<LONGLONG>(keys[0].time), &list),
              kCantCue);
    EXPECT_EQ(indexer->GetPreviousKVZFrames(Bstr(r.kvz.string()), 3, static_cast<LONGLONG>(frames[shown].time), &list),
              E_INVALIDARG);
    EXPECT_EQ(list, nullptr);
    // Forward: the frames after the displayed one up to the next key frame,
    // each lasting until the frame after it.
    size_t nextKey = shown + 1;
    while (frames[nextKey].flags != 6) ++nextKey;
    ASSERT_EQ(indexer->GetNextKVZFrames(Bstr(r.kvz.string()), 0, static_cast<LONGLONG>(frames[shown].time), &list),
              S_OK);
    std::vector<FRAME_INFO> expected;
    for (size_t k = shown + 1; k <= nextKey; ++k)
        expected.push_back({static_cast<LONGLONG>(frames[k].time),
                            static_cast<LONGLONG>(frames[k + 1].time - frames[k].time)});
    EXPECT_EQ(FrameList(list), expected);
    // From the very first frame; from the last frame there is nothing to list.
    list = nullptr;
    ASSERT_EQ(indexer->GetNextKVZFrames(Bstr(r.kvz.string()), 0, static_cast<LONGLONG>(frames[0].time), &list), S_OK);
    EXPECT_EQ(FrameList(list).front().llFrameTimeCTS, static_cast<LONGLONG>(frames[1].time));
    list = nullptr;
    EXPECT_EQ(indexer->GetNextKVZFrames(Bstr(r.kvz.string()), 0, static_cast<LONGLONG>(frames.back().time), &list),
              E_FAIL);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(indexer->GetNextKVZFrames(Bstr(r.kvz.string()), 0, static_cast<LONGLONG>(frames[shown].time), nullptr),
              E_INVALIDARG);
    EXPECT_EQ(indexer->GetNextKVZFrames(Bstr((r.kvz.parent_path() / "missing.kvz").string()), 0,
                                        static_cast<LONGLONG>(frames[shown].time), &list),
              E_INVALIDARG);
    EXPECT_EQ(list, nullptr);
    // After Abort the list would be cut short: it is refused instead.
    indexer->Abort();
    EXPECT_EQ(indexer->GetPreviousKVZFrames(Bstr(r.kvz.string()), 0, static_cast<LONGLONG>(frames[shown].time), &list),
              E_ABORT);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(indexer->GetNextKVZFrames(Bstr(r.kvz.string()), 0, static_cast<LONGLONG>(frames[shown].time), &list),
              E_ABORT);
    EXPECT_EQ(list, nullptr);
}

TEST(KvzIndex, HostileIndexFilesFailCleanly) {
    Recording r = TwoCameraRecording();
    bptest::TempDir dir;
    fs::copy_file(r.kvz, dir / "rec.kvz");
    struct Case {
        const char* name;
        std::string bytes;
        HRESULT expected;
    };
    std::string garbage;
    for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919 + 13) & 0xFF));
    std::string huge(16, '\0');
    huge[3] = 1;  // type 1
    for (int i = 8; i < 16; ++i) huge[static_cast<size_t>(i)] = '\x7F';  // an offset far beyond the content
    std::string idx = bptest::ReadFile(r.idx);
    const Case cases[] = {
        {"short", std::string(15, '\x01'), S_FALSE},
        {"empty", std::string(), S_FALSE},
        {"garbage: no entry of a camera", garbage, E_INVALIDARG},
        {"offset beyond the content", huge, S_FALSE},
        {"half a record at the end", idx + std::string(7, '\x02'), S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bptest::WriteFile(dir / "rec.idx", c.bytes);
        AdvisedIndexer indexer;
        ParseHead(indexer.indexer, r);
        HRESULT hr = indexer->LoadIndex(Bstr((dir / "rec.idx").string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE);
        EXPECT_EQ(hr, c.expected);
        EXPECT_EQ(indexer.sink.Events().size(), c.expected == S_OK ? 1u : 0u);
    }
    AdvisedIndexer indexer;
    EXPECT_EQ(indexer->LoadIndex(Bstr((dir / "rec.idx").string()), VARIANT_FALSE, r.size, 0, IDX_RUROV2_VIDEO_MODE),
              E_INVALIDARG);
    EXPECT_EQ(indexer->LoadIndex(Bstr((dir / "missing.idx").string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE),
              E_INVALIDARG);
    EXPECT_EQ(indexer->LoadIndex(nullptr, VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE), E_INVALIDARG);
    // An index larger than any recorder writes (16 bytes a key frame) is
    // damage or hostile: read, its records would take memory without bound.
    // It is not read, and the splitter indexes the recording from its bytes.
    bptest::WriteFile(dir / "rec.idx", idx);
    fs::resize_file(dir / "rec.idx", (64 << 20) + 16);  // the recording's records, then a sparse run
    AdvisedIndexer oversized;
    ParseHead(oversized.indexer, r);
    EXPECT_EQ(oversized->LoadIndex(Bstr((dir / "rec.idx").string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE),
              KVZ_E_INDEX_DOES_NOT_FIT);
    EXPECT_TRUE(oversized.sink.Events().empty());
    // A content length that matches neither the media file nor a continuation: the end is unknown.
    bptest::WriteFile(dir / "rec.idx", idx);
    AdvisedIndexer mismatched;
    ParseHead(mismatched.indexer, r);
    EXPECT_EQ(mismatched->LoadIndex(Bstr((dir / "rec.idx").string()), VARIANT_FALSE, r.size + 1, 0,
                                    IDX_KVZ_VIDEO_MODE),
              E_FAIL);
    EXPECT_TRUE(mismatched.sink.Events().empty());
}

// A mode outside the enumeration has no loader, whatever the index file's
// extension: it must not be read as a KVZ index nor as a set of Matroska files.
TEST(KvzIndex, ModesOutsideTheEnumerationLoadNothing) {
    Recording r = TwoCameraRecording();
    bptest::TempDir dir;
    fs::copy_file(r.kvz, dir / "rec.kvz");
    fs::copy_file(r.idx, dir / "rec.index");  // an extension that fits every mode
    {
        AdvisedIndexer indexer;
        ParseHead(indexer.indexer, r);
        ASSERT_EQ(indexer->LoadIndex(Bstr((dir / "rec.index").string()), VARIANT_FALSE, r.size, 0, IDX_KVZ_VIDEO_MODE),
                  S_OK);
    }
    SAFEARRAY* names = SafeArrayCreateVector(VT_BSTR, 0, 1);
    LONG first = 0;
    Bstr name((dir / "rec.index").string());
    SafeArrayPutElement(names, &first, name);
    for (int mode : {static_cast<int>(IDX_UNDEF_VIDEO_MODE), -1, 99}) {
        SCOPED_TRACE(mode);
        AdvisedIndexer indexer;
        ParseHead(indexer.indexer, r);
        ULONGLONG headLength = 0;
        indexer->GetMaxFileLength(&headLength);
        const auto idxMode = static_cast<IDX_VIDEO_MODE>(mode);
        EXPECT_EQ(indexer->LoadIndex(name, VARIANT_FALSE, r.size, 0, idxMode), E_INVALIDARG);
        EXPECT_EQ(indexer->LoadInterviewRoomIndex(names, VARIANT_FALSE, r.size, idxMode), E_INVALIDARG);
        EXPECT_TRUE(indexer.sink.Events().empty());
        ULONGLONG length = 0;
        indexer->GetMaxFileLength(&length);
        EXPECT_EQ(length, headLength) << "only the entries of the start scan are kept";
    }
    SafeArrayDestroy(names);
}

TEST(KvzIndex, StreamInfoBeforeAndAfterReset) {
    IKVZIndexer* indexer = CreateIndexer();
    STREAM_INFO info[4];
    std::memset(info, 0x5A, sizeof(info));
    ASSERT_EQ(indexer->GetStreamInfo(info), S_OK);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(info[i].streamType, UNDEF_STREAM);
        EXPECT_EQ(info[i].ulFirstCTS, 0x5A5A5A5Au);  // the rest is left as the caller had it
    }
    indexer->ResetIndexer(VARIANT_TRUE);
    std::memset(info, 0x5A, sizeof(info));
    indexer->GetStreamInfo(info);
    EXPECT_EQ(info[0].streamType, 0);
    EXPECT_EQ(info[0].ulFirstCTS, 0u);
    EXPECT_EQ(info[1].streamType, 0);
    EXPECT_EQ(info[1].ulFirstCTS, 0x5A5A5A5Au);
    EXPECT_EQ(indexer->InitializeLogging(nullptr), E_INVALIDARG);
    indexer->Release();
}

// A download stuck partway: the start times come from what has arrived, as
// from the whole file; one stuck before its first frames waits until Abort.
TEST(KvzIndex, StartTimeScanOfAStalledDownload) {
    Recording r = TwoCameraRecording();
    AdvisedIndexer whole;
    ParseHead(whole.indexer, r);
    STREAM_INFO expected[4]{};
    ASSERT_EQ(whole->GetStreamInfo(expected), S_OK);

    AdvisedIndexer stalled;
    FileReader threeQuarters(r.kvz, r.size * 3 / 4);
    ASSERT_EQ(stalled->ResetIndexer(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(SUCCEEDED(stalled->ParseStartTimesFromReader(&threeQuarters)));
    STREAM_INFO info[4]{};
    ASSERT_EQ(stalled->GetStreamInfo(info), S_OK);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(info[i].streamType, expected[i].streamType);
        EXPECT_EQ(info[i].llStartCTS, expected[i].llStartCTS);
        EXPECT_EQ(info[i].llStartOffset, expected[i].llStartOffset);
    }

    FileReader header(r.kvz, 100);
    ASSERT_EQ(stalled->ResetIndexer(VARIANT_TRUE), S_OK);
    std::atomic<bool> returned{false};
    HRESULT hr = S_OK;
    std::thread scan([&] {
        hr = stalled->ParseStartTimesFromReader(&header);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned) << "nothing to scan yet: it waits for the download";
    stalled->Abort();
    scan.join();
    EXPECT_TRUE(FAILED(hr));
}
