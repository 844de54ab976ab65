// The trace points of an MP4 recording's companion WebVTT file, on hostile
// bytes: the file read by the MP4 parser's cue sink, whose points the MP4
// index builder turns into the index's trace entries. Every point kept marks
// a cue of no length, points kept lie a second or more apart, and the
// entries are on the recording's 32-bit clock, in time order, one per point
// at most.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "IndexBuilderFactory.h"
#include "IndexerFuzzSupport.h"
#include "mp4/CMp4Parser.h"
#include "mp4/VttTracePoint.h"
#include "records/Mp4Track.h"

using namespace indexerfuzz;

namespace {

class Records final : public ISourceRecords {
public:
    Mp4FileInfo mp4;
    Mp4IndexData points;
    bool Available() const override { return true; }
    HRESULT Mp4Records(Mp4FileInfo* info, Mp4IndexData* data) override {
        *info = mp4;
        *data = points;
        return S_OK;
    }
    HRESULT SetFileRecord(UINT, MkvFileInfo*) override { return E_INVALIDARG; }
};

// Ten pictures a tenth of a second apart (100 ns), enough for the builder
// to take the recording.
std::shared_ptr<Mp4Track> TenPictures() {
    auto video = std::make_shared<Mp4Track>();
    for (int k = 0; k < 10; ++k) {
        auto frame = std::make_shared<MP4_FRAME>();
        frame->time = std::int64_t{k} * 1'000'000;
        frame->offset = std::uint64_t(k) * 100;
        frame->frameType = k == 0 ? MP4_KEY_FRAME : MP4_DELTA_FRAME;
        video->m_vecFrames.push_back(frame);
    }
    video->m_llFrameDuration = 1'000'000;
    return video;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::filesystem::path file = ScratchDir() / "rec.vtt";
    WriteBytes(file, data, size);

    CMp4Parser parser(PARSING_FOR_PLAYBACK);
    parser.ReadVttFile(file.string());
    Records records;
    parser.GetIndexPoints(&records.points);
    const auto& points = records.points.m_vecTracePoints;
    if (points.size() > parser.AllCues().size()) __builtin_trap();
    std::set<double> kept;
    for (const auto& point : points) {
        if (!point || std::isnan(point->time)) __builtin_trap();
        if (!std::isfinite(point->time)) continue;
        const auto after = kept.lower_bound(point->time);
        if (after != kept.end() && *after - point->time < 1.0) __builtin_trap();
        if (after != kept.begin() && point->time - *std::prev(after) < 1.0) __builtin_trap();
        kept.insert(point->time);
    }

    records.mp4.m_mapTracks[0] = TenPictures();
    IndexStore store;
    std::atomic<bool> abort{false};
    RurOvState rurOv;
    MkvIndexState mkv;
    Mp4IndexState mp4;
    InterviewRoomSet set;
    IndexOutcome outcome;
    CreateIndexBuilder(IDX_MP4_SD_VIDEO_MODE, IndexScope::Recording, {store, abort, rurOv, mkv, mp4, set, records})
        ->LoadIndex({}, &outcome);
    if (store.tracePoints.size() > points.size()) __builtin_trap();
    for (std::size_t k = 0; k < store.tracePoints.size(); ++k) {
        const INDEX_ENTRY& entry = *store.tracePoints[k];
        if (entry.ulType != 17) __builtin_trap();
        if (k > 0 && store.tracePoints[k - 1]->ulTimeCTS > entry.ulTimeCTS) __builtin_trap();
    }
    return 0;
}
