// The KVZ frame lists on their own: the index entries and the recording's
// bytes in memory, read in one piece or in small pieces that cut boxes apart.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "IndexerTestSupport.h"
#include "KvzFrameListBuilder.h"
#include "KvzFrameSources.h"
#include "dshow/VfwErrors.h"

using namespace indexertest;
namespace fs = std::filesystem;

namespace {

constexpr LONGLONG kWrap = 4294967295LL;

class MemorySource final : public IKvzByteSource {
public:
    std::string bytes;
    ULONGLONG chunk = 8'192'000;
    HRESULT openResult = S_OK;
    HRESULT readResult = S_OK;
    int reads = 0;

    HRESULT Open(ULONGLONG* size) override {
        *size = bytes.size();
        return openResult;
    }
    ULONGLONG PreferredChunk() const override { return chunk; }
    HRESULT ReadAt(ULONGLONG pos, BYTE* buffer, ULONG count, ULONG* got) override {
        ++reads;
        if (FAILED(readResult)) return readResult;
        *got = 0;
        if (pos >= bytes.size()) return S_OK;
        *got = static_cast<ULONG>(std::min<ULONGLONG>(count, bytes.size() - pos));
        std::memcpy(buffer, bytes.data() + pos, *got);
        return S_OK;
    }
};

struct Camera {
    std::vector<ManifestBox> frames;  // in file order
    IndexDeque entries;               // its key frames
    std::vector<LONGLONG> times;      // of the frames, in wrap-corrected time
};

Camera CameraOf(const fs::path& manifest, unsigned id) {
    Camera c;
    for (const auto& b : ReadManifest(manifest)) {
        if (b.id != id || (b.flags != 2 && b.flags != 6)) continue;
        c.frames.push_back(b);
        if (b.flags == 6) {
            auto e = std::make_shared<INDEX_ENTRY>();
            e->ulType = id;
            e->ulTimeCTS = static_cast<ULONG>(b.time);
            e->ullOffset = b.offset;
            c.entries.push_back(e);
        }
    }
    const LONGLONG first = c.entries.empty() ? 0 : c.entries.front()->ulTimeCTS;
    for (const auto& f : c.frames)
        c.times.push_back(static_cast<LONGLONG>(f.time) + (static_cast<LONGLONG>(f.time) < first ? kWrap : 0));
    return c;
}

// The list of frames `from` to `to` (indexes into the camera's frames), each
// lasting until the next frame.
std::vector<FRAME_INFO> Listed(const Camera& c, size_t from, size_t to) {
    std::vector<FRAME_INFO> list;
    for (size_t k = from; k <= to; ++k) list.push_back({c.times[k], c.times[k + 1] - c.times[k]});
    return list;
}

TEST(KvzFrameListBuilder, ListsAroundTheDisplayedFrameOfEachCameraInWholeAndCutReads) {
    const fs::path dir = RecordingFixture("indexer-two-cams", "--trace 17:2");
    const fs::path wrapDir = KvzFixture("indexer-wrap", "", "--wrap-at 1.5 --trace 17:3");
    const std::string plainBytes = bptest::ReadFile(dir / "rec.kvz");
    const std::string wrapBytes = bptest::ReadFile(wrapDir / "rec.kvz");
    const Camera cam1 = CameraOf(dir / "rec.kvz.manifest", 1);
    const Camera cam2 = CameraOf(dir / "rec.kvz.manifest", 2);
    const Camera wrapped = CameraOf(wrapDir / "rec.kvz.manifest", 1);
    // 4 s at 30 frames a second, a key frame every 30.
    ASSERT_EQ(cam1.frames.size(), 120u);
    ASSERT_EQ(cam1.entries.size(), 4u);
    ASSERT_EQ(cam1.frames[30].flags, 6u);
    ASSERT_EQ(cam2.frames.size(), 120u);
    ASSERT_EQ(wrapped.frames.size(), 120u);
    ASSERT_LT(wrapped.frames[60].time, wrapped.frames[0].time) << "the fixture's clock must wrap";

    struct Case {
        const char* name;
        const Camera& camera;
        LONG videoIdx;
        bool previous;
        size_t shown;  // the displayed frame
        HRESULT result;
        size_t from, to;  // the listed frames, when S_OK
    } cases[] = {
        {"previous within a group", cam1, 0, true, 32, S_OK, 30, 31},
        {"previous of a key frame reaches back a whole group", cam1, 0, true, 30, S_OK, 0, 29},
        {"previous of the first key frame", cam1, 0, true, 0, VFW_S_CANT_CUE, 0, 0},
        {"previous in the last group past the last entry", cam1, 0, true, 119, S_OK, 90, 118},
        {"next up to the next key frame and its duration", cam1, 0, false, 32, S_OK, 33, 60},
        {"next of the first frame", cam1, 0, false, 0, S_OK, 1, 30},
        {"next in the last group runs to the last frame", cam1, 0, false, 100, S_OK, 101, 118},
        {"next of the last frame", cam1, 0, false, 119, E_FAIL, 0, 0},
        {"camera 2 reads its own boxes", cam2, 1, true, 45, S_OK, 30, 44},
        {"previous across the clock's wrap", wrapped, 0, true, 50, S_OK, 30, 49},
        {"next across the clock's wrap", wrapped, 0, false, 40, S_OK, 41, 60},
    };
    // One read buffer through every case, as the indexer keeps one between
    // queries: what an earlier, longer read left in it must not be listed.
    CKvzReadBuffer buffer;
    for (const auto& c : cases) {
        for (ULONGLONG chunk : {ULONGLONG{8'192'000}, ULONGLONG{4'096}}) {
            SCOPED_TRACE(std::string(c.name) + ", read in pieces of " + std::to_string(chunk));
            MemorySource source;
            source.bytes = &c.camera == &wrapped ? wrapBytes : plainBytes;
            source.chunk = chunk;
            const std::atomic<bool> abort{false};
            CKvzFrameListBuilder builder(c.camera.entries, source, abort, "Test", buffer);
            const FrameListQuery query{c.videoIdx, c.camera.times[c.shown]};
            std::vector<FRAME_INFO> list;
            const HRESULT hr = c.previous ? builder.PreviousFrames(query, &list) : builder.NextFrames(query, &list);
            EXPECT_EQ(hr, c.result);
            if (c.result == S_OK) {
                EXPECT_EQ(list, Listed(c.camera, c.from, c.to));
            } else {
                EXPECT_TRUE(list.empty());
            }
        }
    }
}

// A list cut short would step to a wrong frame: every failure of the reading
// is the answer, with no list.
TEST(KvzFrameListBuilder, FailuresOfTheReadingAreTheAnswer) {
    const fs::path dir = RecordingFixture("indexer-two-cams", "--trace 17:2");
    const Camera cam1 = CameraOf(dir / "rec.kvz.manifest", 1);
    const std::string bytes = bptest::ReadFile(dir / "rec.kvz");
    const IndexDeque none;
    struct Case {
        const char* name;
        HRESULT open, read;
        bool aborted;
        bool empty;
        bool noEntries;
        LONGLONG time;
        HRESULT result;
    } cases[] = {
        {"aborted", S_OK, S_OK, true, false, false, cam1.times[32], E_ABORT},
        {"the file does not open", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), S_OK, false, false, false,
         cam1.times[32], HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"a read fails", S_OK, E_FAIL, false, false, false, cam1.times[32], E_FAIL},
        {"an empty file", S_OK, S_OK, false, true, false, cam1.times[32], E_UNEXPECTED},
        {"a time before the first entry", S_OK, S_OK, false, false, false, cam1.times[0] - 1, VFW_S_CANT_CUE},
        {"no entries", S_OK, S_OK, false, false, true, cam1.times[32], E_INVALIDARG},
    };
    for (const auto& c : cases) {
        for (bool previous : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (previous ? ", previous" : ", next"));
            MemorySource source;
            source.bytes = c.empty ? std::string() : bytes;
            source.openResult = c.open;
            source.readResult = c.read;
            const std::atomic<bool> abort{c.aborted};
            CKvzReadBuffer buffer;
            CKvzFrameListBuilder builder(c.noEntries ? none : cam1.entries, source, abort, "Test", buffer);
            std::vector<FRAME_INFO> list;
            const FrameListQuery query{0, c.time};
            EXPECT_EQ(previous ? builder.PreviousFrames(query, &list) : builder.NextFrames(query, &list), c.result);
            EXPECT_TRUE(list.empty());
        }
    }
}

// The indexer keeps the recording open from one query to the next. One still
// being downloaded grows meanwhile: the next query measures it again and reads
// to its new end, past where the last read stopped at the old one.
TEST(KvzFrameListBuilder, AKeptFileIsReadToTheEndItHasNow) {
    bptest::TempDir dir;
    const fs::path file = dir / "rec.kvz";
    bptest::WriteFile(file, "first");
    KvzFrameListKeep keep;
    BYTE bytes[32] = {};
    ULONG got = 0;
    ULONGLONG size = 0;
    {
        CKvzFileSource source(file.string(), "Test", keep);
        ASSERT_EQ(source.Open(&size), S_OK);
        ASSERT_EQ(source.ReadAt(0, bytes, sizeof bytes, &got), S_OK);
        EXPECT_EQ(std::string(bytes, bytes + got), "first");
    }
    bptest::WriteFile(file, "first, then more");
    CKvzFileSource source(file.string(), "Test", keep);
    ASSERT_EQ(source.Open(&size), S_OK);
    EXPECT_EQ(size, 16u);
    ASSERT_EQ(source.ReadAt(3, bytes, sizeof bytes, &got), S_OK);
    EXPECT_EQ(std::string(bytes, bytes + got), "st, then more");
}

}  // namespace
