// The RurOv AVI index from hand-made idx1 tables.
#include <filesystem>

#include "IndexerTestSupport.h"

using namespace indexertest;
namespace fs = std::filesystem;

namespace {

constexpr HRESULT kInvalidIndex = static_cast<HRESULT>(0x80070585);

std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

std::string Entry(const char* id, uint32_t flags, uint32_t offset, uint32_t size) {
    return std::string(id, 4) + Le32(flags) + Le32(offset) + Le32(size);
}

// An idx1 chunk of the given entries, then `tail` (bytes that are not part of it).
std::string Idx1(const std::string& entries, const std::string& tail = "") {
    return "idx1" + Le32(static_cast<uint32_t>(entries.size())) + entries + tail;
}

std::vector<AVI_CHUNK_INFO> Chunks(IKVZIndexer* indexer) {
    SAFEARRAY* psa = nullptr;
    EXPECT_EQ(indexer->GetAviChunkInfo(&psa), S_OK);
    LONG ub = -1;
    SafeArrayGetUBound(psa, 1, &ub);
    std::vector<AVI_CHUNK_INFO> chunks(static_cast<size_t>(ub + 1));
    void* data = nullptr;
    SafeArrayAccessData(psa, &data);
    if (!chunks.empty()) std::memcpy(chunks.data(), data, chunks.size() * sizeof(AVI_CHUNK_INFO));
    SafeArrayUnaccessData(psa);
    SafeArrayDestroy(psa);
    return chunks;
}

}  // namespace

TEST(RurOvIndex, SynthesisedTimesChunkListAndIndex) {
    bptest::TempDir dir;
    std::string entries = Entry("01wb", 0x00, 4, 100) +  // audio first
                          Entry("00dc", 0x10, 108, 500) + Entry("00dc", 0x00, 612, 300) +
                          Entry("00dc", 0x10, 916, 0) +  // empty: a dropped picture, counted in ulIndex and its frame time
                          // A key chunk of a second video stream: neither a picture nor a seek point of Video 1.
                          Entry("02dc", 0x10, 920, 20) + Entry("00dc", 0x10, 944, 400) + Entry("01wb", 0x00, 1348, 100);
    // An OpenDML-style chunk after the table must not be read as entries.
    bptest::WriteFile(dir / "rec.idx1", Idx1(entries, "indx" + Le32(16) + Entry("00dc", 0x10, 5000, 9)));
    AdvisedIndexer indexer;
    ASSERT_EQ(indexer->SetRurOvParameters(29.0, 0, 1, 8000, 2, 0), S_OK);
    HRESULT hr = indexer->LoadRurOvIndexFile(Bstr((dir / "rec.idx1").string()), VARIANT_FALSE, 5000, 1000,
                                     IDX_RUROV3_SD_VIDEO_MODE, 0, 0);
    ASSERT_TRUE(SUCCEEDED(hr));

    auto chunks = Chunks(indexer.indexer);
    ASSERT_EQ(chunks.size(), 6u);
    struct Expect {
        ULONG index;
        STREAM_TYPE type;
        ULONG streamIndex;
        ULONG cts;
        VARIANT_BOOL key;
    };
    // Video 3003 ticks a frame (29.0 means 30000/1001); audio 2 chunks over 8000/1 / 2 = 8000 chunks a second.
    const Expect expected[] = {
        {0, AUDIO_STREAM1, 0, 0, VARIANT_FALSE},       {1, VIDEO_STREAM1, 0, 0, VARIANT_TRUE},
        {2, VIDEO_STREAM1, 1, 3003, VARIANT_FALSE},    {4, AUDIO_STREAM1, 1, 11, VARIANT_TRUE},
        {5, VIDEO_STREAM1, 2, 9009, VARIANT_TRUE},     {6, AUDIO_STREAM1, 1, 11, VARIANT_FALSE},
    };
    for (size_t k = 0; k < chunks.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(chunks[k].ulIndex, expected[k].index);
        EXPECT_EQ(chunks[k].streamType, expected[k].type);
        EXPECT_EQ(chunks[k].ulStreamIndex, expected[k].streamIndex);
        EXPECT_EQ(chunks[k].ulCTS, expected[k].cts);
        EXPECT_EQ(chunks[k].bKey, expected[k].key);
    }
    EXPECT_EQ(chunks[2].llMediaTime, 333667);
    EXPECT_EQ(chunks[1].ulOffset, 1108u);

    // Only key video chunks are indexed; the seek finds the one at or before the time.
    LONGLONG cts = 0;
    ULONGLONG offset = 0;
    ASSERT_EQ(indexer->GetNearestTimeEntry(VIDEO1, 5000, &cts, &offset), S_OK);
    EXPECT_EQ(cts, 0);
    EXPECT_EQ(offset, 1108u);
    LONGLONG length = 0;
    ASSERT_EQ(indexer->GetEffectiveLength(&length), S_OK);
    EXPECT_EQ(length, 1000 + 1348 + 100);
    auto events = indexer.sink.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dispid, DISPID_KVZINDEXEREVENTS_ONINDEXLOADED);
    EXPECT_EQ(events[0].args[1].boolVal, VARIANT_TRUE);
}

TEST(RurOvIndex, BadTablesAndParametersFailCleanly) {
    bptest::TempDir dir;
    std::string good = Idx1(Entry("00dc", 0x10, 4, 10) + Entry("00dc", 0x00, 18, 10));
    struct Case {
        const char* name;
        std::string bytes;
        double rate;
        LONG audioScale;
        HRESULT expected;
    };
    const Case cases[] = {
        {"15 bytes", std::string(15, 'i'), 30.0, 1, kInvalidIndex},
        {"upper-case id", "IDX1" + good.substr(4), 30.0, 1, kInvalidIndex},
        {"no first entry", Idx1(Entry("99zz", 0, 0, 1)), 30.0, 1, kInvalidIndex},
        {"short table near the end", Idx1(Entry("00dc", 0x10, 4, 10)), 30.0, 1, S_FALSE},
        {"frame rate 0", good, 0.0, 1, E_INVALIDARG},
        {"audio scale 0 with audio", Idx1(Entry("00dc", 0x10, 4, 10) + Entry("01wb", 0, 18, 10)), 30.0, 0, S_FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bptest::WriteFile(dir / "rec.idx1", c.bytes);
        AdvisedIndexer indexer;
        indexer->SetRurOvParameters(c.rate, 0, c.audioScale, 8000, 1, 0);
        EXPECT_EQ(indexer->LoadRurOvIndexFile(Bstr((dir / "rec.idx1").string()), VARIANT_FALSE, 100, 0,
                                              IDX_RUROV2_VIDEO_MODE, 0, 0),
                  c.expected);
        EXPECT_EQ(indexer.sink.Events().size(), SUCCEEDED(c.expected) ? 1u : 0u);
    }
    AdvisedIndexer indexer;
    EXPECT_EQ(indexer->LoadRurOvIndexFile(Bstr((dir / "rec.idx1").string()), VARIANT_FALSE, 100, 0,
                                          IDX_ZRT3_SD_VIDEO_MODE, 0, 0),
              E_INVALIDARG);
    bptest::WriteFile(dir / "up.IDX1", good);
    // An upper-case extension is accepted (S_FALSE: no audio in the table).
    EXPECT_EQ(indexer->LoadRurOvIndexFile(Bstr((dir / "up.IDX1").string()), VARIANT_FALSE, 100, 0,
                                          IDX_RUROV2_VIDEO_MODE, 0, 0),
              S_FALSE);
    bptest::WriteFile(dir / "rec.txt", good);
    EXPECT_EQ(indexer->LoadRurOvIndexFile(Bstr((dir / "rec.txt").string()), VARIANT_FALSE, 100, 0,
                                          IDX_RUROV2_VIDEO_MODE, 0, 0),
              E_INVALIDARG);
}

// A seek at or past the last key frame: in the 640x480 mode the splitter is
// given the key chunk before the last one (the last one's own time goes back
// one key), unless the chunk at the last time is not a key chunk; the other
// modes answer with the last entry.
TEST(RurOvIndex, SeekPastTheLastKeyFrame) {
    bptest::TempDir dir;
    // 30 frames a second: 3000 ticks a frame. Audio 9000 Hz, 300 samples a
    // chunk: 3000 ticks a chunk, so the last audio chunk lands on the last key frame.
    const std::string keysOnly = Idx1(Entry("00dc", 0x10, 4, 10) + Entry("00dc", 0, 18, 10) +
                                      Entry("00dc", 0, 32, 10) + Entry("00dc", 0x10, 46, 10));
    const std::string audioOnLastKey =
        Idx1(Entry("00dc", 0x10, 4, 10) + Entry("01wb", 0, 18, 10) + Entry("00dc", 0, 32, 10) +
             Entry("01wb", 0, 46, 10) + Entry("00dc", 0x10, 60, 10) + Entry("01wb", 0, 74, 10));
    const std::string oneKey = Idx1(Entry("00dc", 0x10, 4, 10));
    struct Case {
        const char* name;
        const std::string& table;
        LONG audioLength;
        IDX_VIDEO_MODE mode;
        LONGLONG t;
        LONGLONG passedCts;
        HRESULT expected;
        LONGLONG cts;
        ULONGLONG offset;
    };
    const Case cases[] = {
        {"mode 2, at the last key", keysOnly, 0, IDX_RUROV2_VIDEO_MODE, 9000, 0, S_OK, 0, 4},
        {"mode 2, after the last key", keysOnly, 0, IDX_RUROV2_VIDEO_MODE, 20000, 0, S_OK, 9000, 46},
        {"mode 2, caller's time below the first", keysOnly, 0, IDX_RUROV2_VIDEO_MODE, 9000, -1, S_OK, -1, 4},
        {"mode 3, at the last key", keysOnly, 0, IDX_RUROV3_SD_VIDEO_MODE, 9000, 0, S_OK, 9000, 46},
        {"mode 3, after the last key", keysOnly, 0, IDX_RUROV3_SD_VIDEO_MODE, 20000, -1, S_OK, 9000, 46},
        {"mode 2, audio chunk on the last key", audioOnLastKey, 900, IDX_RUROV2_VIDEO_MODE, 6000, 0, S_OK, 6000, 60},
        {"mode 2, no key before the only one", oneKey, 0, IDX_RUROV2_VIDEO_MODE, 0, 0, E_UNEXPECTED, 0, 7},
        {"mode 4, the only key", oneKey, 0, IDX_RUROV3_HD_VIDEO_MODE, 0, 0, S_OK, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bptest::WriteFile(dir / "rec.idx1", c.table);
        AdvisedIndexer indexer;
        ASSERT_EQ(indexer->SetRurOvParameters(30.0, 0, 1, 9000, c.audioLength, 0), S_OK);
        ASSERT_TRUE(SUCCEEDED(indexer->LoadRurOvIndexFile(Bstr((dir / "rec.idx1").string()), VARIANT_FALSE, 100, 0,
                                                          c.mode, 0, 0)));
        LONGLONG cts = c.passedCts;
        ULONGLONG offset = 7;
        EXPECT_EQ(indexer->GetNearestTimeEntry(VIDEO1, c.t, &cts, &offset), c.expected);
        EXPECT_EQ(cts, c.cts);
        EXPECT_EQ(offset, c.offset);
    }
}
