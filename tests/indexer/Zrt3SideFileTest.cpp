// The ZRT3 ".idx2" side file: the recording's Cues and Tags on their own, as
// a camera leaves them beside the recording, or the tail of the recording
// from a little before its Cues, as a download fetches it. Either way the
// cluster positions in it count from the recording's Segment data, which the
// start-up parse of the recording learnt, so loading it must give the index
// that the recording's own Cues give. A recording without Cues is indexed
// from its clusters, and its Tags still give its trace points.
#include <filesystem>
#include <optional>

#include "IndexerTestSupport.h"

using namespace indexertest;
namespace fs = std::filesystem;

namespace {

// Options as part of a fixture's name.
std::string Named(std::string options) {
    for (char& c : options)
        if (c == ' ') c = '_';
    return options;
}

// A recording with cues and two trace points in Tags that follow the Cues
// (mkvmerge writes the Tags last; the indexing parse reads them only there).
fs::path TaggedRecording(const std::string& mkvmergeOptions = "") {
    const char* tags =
        "<?xml version=\"1.0\"?><Tags><Tag><Targets/>"
        "<Simple><Name>TRACEPOINT</Name><String>1.5</String></Simple>"
        "<Simple><Name>TRACEPOINT</Name><String>3.25</String></Simple></Tag></Tags>";
    fs::path dir = bptest::Fixture(
        "indexer-zrt3-tagged" + Named(mkvmergeOptions),
        std::string("mkdir -p \"$OUT\" && ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=30:duration=4 "
                    "-f lavfi -i sine=duration=4 -c:v libx264 -g 30 -bf 0 -c:a aac \"$OUT/plain.mkv\" && printf '%s' ") +
            bptest::ShellQuote(tags) +
            " > \"$OUT/tags.xml\" && mkvmerge -q -o \"$OUT/rec.mkv\" " + mkvmergeOptions +
            " --global-tags \"$OUT/tags.xml\" \"$OUT/plain.mkv\"");
    return dir / "rec.mkv";
}

// A top-level child of the Segment: where it starts and how many bytes it takes.
struct Element {
    uint32_t id = 0;
    size_t start = 0;
    size_t length = 0;
};

// An EBML variable-length number at `pos`; the marker bit stays for IDs.
std::optional<uint64_t> ReadVint(const std::string& bytes, size_t& pos, bool keepMarker) {
    if (pos >= bytes.size()) return std::nullopt;
    auto first = static_cast<unsigned char>(bytes[pos]);
    size_t width = 1;
    while (width <= 8 && !(first & (0x80u >> (width - 1)))) ++width;
    if (width > 8 || pos + width > bytes.size()) return std::nullopt;
    uint64_t value = keepMarker ? first : (first & (0xFFu >> width));
    for (size_t k = 1; k < width; ++k) value = (value << 8) | static_cast<unsigned char>(bytes[pos + k]);
    pos += width;
    return value;
}

std::vector<Element> SegmentChildren(const std::string& bytes) {
    std::vector<Element> children;
    size_t pos = 0;
    auto header = [&](uint32_t& id, uint64_t& size) {
        auto i = ReadVint(bytes, pos, true);
        auto s = ReadVint(bytes, pos, false);
        if (!i || !s) return false;
        id = static_cast<uint32_t>(*i);
        size = *s;
        return true;
    };
    uint32_t id = 0;
    uint64_t size = 0;
    if (!header(id, size) || id != 0x1A45DFA3) return children;
    pos += size;
    if (!header(id, size) || id != 0x18538067) return children;
    while (pos < bytes.size()) {
        Element e;
        e.start = pos;
        if (!header(e.id, size) || size > bytes.size() - pos) break;
        pos += size;
        e.length = pos - e.start;
        children.push_back(e);
    }
    return children;
}

const Element* Find(const std::vector<Element>& children, uint32_t id) {
    for (const auto& e : children)
        if (e.id == id) return &e;
    return nullptr;
}

// What a load leaves behind that the splitter and the player read.
struct LoadedIndex {
    HRESULT hr = E_FAIL;
    std::vector<std::pair<LONGLONG, ULONGLONG>> seekPoints;
    std::vector<LONGLONG> tracePoints;
    STREAM_INFO info[4]{};
};

// `generate`: after the load, the index is made from the recording's
// clusters, as the splitter asks when the load gives none. `log`: where the
// indexer writes its log (none when empty).
LoadedIndex Load(const fs::path& recording, const fs::path& indexFile, bool generate = false,
                 const fs::path& log = {}) {
    AdvisedIndexer indexer;
    LoadedIndex out;
    if (!log.empty()) {
        EXPECT_EQ(indexer->InitializeLogging(Bstr(log.string())), S_OK);
    }
    EXPECT_EQ(indexer->SetMKVParameters(Bstr(recording.string()), 4.0), S_OK);
    EXPECT_EQ(indexer->SetUpdatedMKVTrackValues(VIDEO_STREAM1, 3.9, 1000, 3.8667, 900, 3.0, 800), S_OK);
    EXPECT_EQ(indexer->SetUpdatedMKVTrackValues(AUDIO_STREAM1, 3.98, 1100, 3.95, 1050, 3.98, 1100), S_OK);
    out.hr = indexer->LoadIndex(Bstr(indexFile.string()), VARIANT_FALSE,
                                static_cast<LONGLONG>(fs::file_size(recording)), 0, IDX_ZRT3_HD_VIDEO_MODE);
    if (generate) out.hr = indexer->GenerateIndex(Bstr(recording.string()), VARIANT_TRUE, IDX_ZRT3_HD_VIDEO_MODE);
    for (LONGLONG t = 0; t <= 5 * 90000; t += 4500) {
        LONGLONG cts = 0;
        ULONGLONG offset = 0;
        if (indexer->GetNearestTimeEntry(VIDEO1, t, &cts, &offset) == S_OK) out.seekPoints.emplace_back(cts, offset);
    }
    SAFEARRAY* points = nullptr;
    if (indexer->GetTracePoints(&points) == S_OK && points) {
        LONG lb = 0, ub = -1;
        SafeArrayGetLBound(points, 1, &lb);
        SafeArrayGetUBound(points, 1, &ub);
        LONGLONG* values = nullptr;
        if (SafeArrayAccessData(points, reinterpret_cast<void**>(&values)) == S_OK) {
            out.tracePoints.assign(values, values + (ub - lb + 1));
            SafeArrayUnaccessData(points);
        }
        SafeArrayDestroy(points);
    }
    EXPECT_EQ(indexer->GetStreamInfo(out.info), S_OK);
    return out;
}

}  // namespace

TEST(Zrt3SideFile, GivesTheIndexOfTheRecordingsOwnCues) {
    fs::path recording = TaggedRecording();
    const std::string bytes = bptest::ReadFile(recording);
    auto children = SegmentChildren(bytes);
    const Element* cues = Find(children, 0x1C53BB6B);
    const Element* tags = Find(children, 0x1254C367);
    ASSERT_TRUE(cues && tags) << "the fixture lacks Cues or Tags";
    ASSERT_LT(cues->start, tags->start);

    const LoadedIndex own = Load(recording, recording);
    ASSERT_EQ(own.hr, S_OK);
    ASSERT_GE(own.seekPoints.size(), 4u);
    // Both trace points, in 100 ns units.
    ASSERT_EQ(own.tracePoints, (std::vector<LONGLONG>{15'000'000, 32'500'000}));
    // A cue points at a Cluster of the recording, never at the Segment's start.
    for (const auto& [cts, offset] : own.seekPoints) {
        ASSERT_LT(offset, bytes.size());
        EXPECT_EQ(bytes.compare(offset, 4, "\x1F\x43\xB6\x75"), 0) << "cue at " << cts << " -> " << offset;
    }

    bptest::TempDir dir;
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"the Cues and Tags alone", bytes.substr(cues->start, cues->length) + bytes.substr(tags->start, tags->length)},
        // A download keeps a margin before the Cues; here a few kilobytes of the last cluster.
        {"the recording's tail", bytes.substr(cues->start - 6000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path side = dir / "rec.idx2";
        bptest::WriteFile(side, c.content);
        const LoadedIndex loaded = Load(recording, side);
        EXPECT_EQ(loaded.hr, S_OK);
        EXPECT_EQ(loaded.seekPoints, own.seekPoints);
        EXPECT_EQ(loaded.tracePoints, own.tracePoints);
        for (int k : {0, 2}) {
            EXPECT_EQ(loaded.info[k].streamType, own.info[k].streamType);
            EXPECT_EQ(loaded.info[k].llStartCTS, own.info[k].llStartCTS);
            EXPECT_EQ(loaded.info[k].llLastCTS, own.info[k].llLastCTS);
            EXPECT_EQ(loaded.info[k].llStartOffset, own.info[k].llStartOffset);
            EXPECT_EQ(loaded.info[k].rtDuration, own.info[k].rtDuration);
        }
        EXPECT_TRUE(fs::exists(side));  // a side file is kept; only a downloaded head goes
    }

    // Without its Cues the side file is no index: the load is incomplete, the
    // stream records still come from the recording's tracks.
    fs::path side = dir / "rec.idx2";
    bptest::WriteFile(side, bytes.substr(tags->start, tags->length));
    const LoadedIndex noCues = Load(recording, side);
    EXPECT_EQ(noCues.hr, S_FALSE);
    EXPECT_TRUE(noCues.seekPoints.empty());
    EXPECT_EQ(noCues.info[0].rtDuration, own.info[0].rtDuration);
}

// A recording without Cues (mkvmerge's Tags after the clusters, which the
// SeekHead names): the index made from its clusters carries the trace points
// of its Tags. Cut short before its Tags, it has none to give, and the log
// says which file's Tags could not be read.
TEST(Zrt3SideFile, ARecordingWithoutCuesKeepsTheTracePointsOfItsTags) {
    const fs::path recording = TaggedRecording("--no-cues");
    const std::string bytes = bptest::ReadFile(recording);
    const auto children = SegmentChildren(bytes);
    ASSERT_EQ(Find(children, 0x1C53BB6B), nullptr) << "the fixture has Cues";
    const Element* tags = Find(children, 0x1254C367);
    ASSERT_NE(tags, nullptr);

    const LoadedIndex whole = Load(recording, recording, true);
    EXPECT_EQ(whole.hr, S_OK);
    EXPECT_GE(whole.seekPoints.size(), 4u);
    EXPECT_EQ(whole.tracePoints, (std::vector<LONGLONG>{15'000'000, 32'500'000}));

    bptest::TempDir dir;
    const fs::path cut = dir / "cut.mkv";
    bptest::WriteFile(cut, bytes.substr(0, tags->start));
    const LoadedIndex cutShort = Load(cut, cut, true, dir / "indexer.log");
    EXPECT_EQ(cutShort.hr, S_OK);
    EXPECT_EQ(cutShort.seekPoints, whole.seekPoints);
    EXPECT_TRUE(cutShort.tracePoints.empty());
    EXPECT_NE(bptest::ReadFile(dir / "indexer.log")
                  .find("CKVZIndexer::PerformZRT3IndexGeneration() - the Tags of " + cut.string() + " at byte " +
                        std::to_string(tags->start) + " could not be read whole"),
              std::string::npos);
}

// The Cues of another recording (the same pictures muxed in half-second
// Clusters) beside this one: loaded, every seek went to bytes of other
// pictures. They name no Cluster of this recording at their times, so the
// load is incomplete and the index is made from the recording's clusters.
TEST(Zrt3SideFile, TheCuesOfAnotherRecordingAreNotUsed) {
    const fs::path recording = TaggedRecording();
    const std::string other = bptest::ReadFile(TaggedRecording("--cluster-length 500ms"));
    const auto children = SegmentChildren(other);
    const Element* cues = Find(children, 0x1C53BB6B);
    const Element* tags = Find(children, 0x1254C367);
    ASSERT_TRUE(cues && tags);
    bptest::TempDir dir;
    const fs::path side = dir / "rec.idx2";
    bptest::WriteFile(side, other.substr(cues->start, cues->length) + other.substr(tags->start, tags->length));

    const LoadedIndex foreign = Load(recording, side);
    EXPECT_EQ(foreign.hr, S_FALSE);
    EXPECT_TRUE(foreign.seekPoints.empty());
    EXPECT_TRUE(foreign.tracePoints.empty());
    const LoadedIndex own = Load(recording, recording);
    const LoadedIndex rebuilt = Load(recording, side, true);
    EXPECT_EQ(rebuilt.hr, S_OK);
    EXPECT_EQ(rebuilt.tracePoints, own.tracePoints);
    ASSERT_FALSE(rebuilt.seekPoints.empty());
    const std::string bytes = bptest::ReadFile(recording);
    for (const auto& [cts, offset] : rebuilt.seekPoints) {
        ASSERT_LT(offset, bytes.size());
        EXPECT_EQ(bytes.compare(offset, 4, "\x1F\x43\xB6\x75"), 0) << "cue at " << cts << " -> " << offset;
    }
}
