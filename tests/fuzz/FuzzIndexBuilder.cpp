// One index builder on hostile bytes, chosen at build time (BP_FUZZ_BUILDER):
// the bytes are the recording (and, where the format has one, its index file)
// the builder reads by name from a private scratch folder; no COM object is
// made. Every entry a build leaves must lie inside the bytes it came from.
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "IndexBuilderFactory.h"
#include "KvzIndexBuilder.h"
#include "matroska/MkvParser.h"
#include "mp4/IndexPoint.h"
#include "records/Mp4Track.h"

namespace {

namespace fs = std::filesystem;

enum class Builder { Kvz, KvzSet, RurOv, Mkv, MkvSet, Mp4 };
// BP_FUZZ_BUILDER must expand to one of the enumerator names above, such as Mkv; any other text
// fails to compile. The choice is a constant, so a binary exercises a single builder, while the
// code for the others is still compiled.
constexpr Builder kBuilder = Builder::BP_FUZZ_BUILDER;

// Made on the first call and kept for the life of the process, so later inputs overwrite the same
// few files instead of adding folders. mkdtemp fills in the X's in place, which is why it gets the
// string's own buffer and why templ holds the real name afterwards.
const fs::path& ScratchDir() {
    static const fs::path dir = [] {
        std::string templ = (fs::temp_directory_path() / "builderfuzz-XXXXXX").string();
        if (!mkdtemp(templ.data())) std::abort();
        return fs::path(templ);
    }();
    return dir;
}

// Mode "wb" cuts the file to nothing first, so a short input leaves no bytes of a longer one
// before it. Failure aborts, as a build must not run on stale or partial bytes. The file is closed
// before its name is returned, so buffered bytes are flushed before a builder opens it.
std::string Write(const char* name, const std::uint8_t* data, std::size_t size) {
    const fs::path file = ScratchDir() / name;
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return file.string();
}

// Answers a builder's questions about the source with whatever the run stored here, so the fields
// must be filled before LoadIndex is called.
class Records final : public ISourceRecords {
public:
    Mp4FileInfo mp4;
    Mp4IndexData points;
    std::vector<MkvFileInfo> set;
    bool Available() const override { return true; }
    HRESULT Mp4Records(Mp4FileInfo* info, Mp4IndexData* data) override {
        *info = mp4;
        *data = points;
        return S_OK;
    }
    HRESULT SetFileRecord(UINT index, MkvFileInfo* info) override {
        if (index >= set.size()) return E_INVALIDARG;
        *info = set[index];
        return S_OK;
    }
};

// Borrows the input bytes, which must outlive it. Total and available length are the same: nothing
// is still to arrive.
class Memory final : public IGrowingSource {
public:
    Memory(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(static_cast<LONGLONG>(size)) {}
    HRESULT Length(LONGLONG* total, LONGLONG* available) override {
        *total = *available = m_size;
        return S_OK;
    }
    // There are no short reads: the buffer gets all the bytes asked for or the call fails. With 10
    // bytes held, position 8 and length 3 is refused, because 11 > 10.
    HRESULT SyncRead(LONGLONG pos, LONG length, BYTE* buffer) override {
        if (pos < 0 || length < 0 || pos + length > m_size) return E_INVALIDARG;
        if (length) std::memcpy(buffer, m_data + pos, static_cast<std::size_t>(length));
        return S_OK;
    }

private:
    const std::uint8_t* m_data;
    LONGLONG m_size;
};

// The state one build works on. Builders share it rather than own it: a run reads results from
// store after the build, so a World must outlive the builders it makes.
struct World {
    IndexStore store;
    std::atomic<bool> abort{false};
    RurOvState rurOv;
    MkvIndexState mkv;
    Mp4IndexState mp4;
    InterviewRoomSet set;
    Records records;
    std::unique_ptr<IIndexBuilder> Make(int mode, IndexScope scope) {
        return CreateIndexBuilder(mode, scope, {store, abort, rurOv, mkv, mp4, set, records});
    }
};

// The file must already be written. If it cannot be opened, the record is that of a parser that
// has read nothing.
MkvFileInfo StartupRecord(const std::string& path) {
    auto parser = CreateMkvParser(PARSING_FOR_STARTUP);
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        CMkvFile file(f);
        parser->ProcessFile(&file, {.parseAudio = true, .parseVideo = true});
    }
    return parser->GetFileInfo();
}

// The same bytes serve as recording and as index file, so one input reaches both the generating
// and the loading path.
void RunKvz(const std::uint8_t* data, std::size_t size) {
    const std::string media = Write("rec.kvz", data, size);
    const std::string index = Write("rec.idx", data, size);
    {
        World w;
        IndexOutcome outcome;
        w.Make(IDX_KVZ_VIDEO_MODE, IndexScope::Recording)->GenerateIndex({media}, &outcome);
        // An offset equal to size is already outside, since an entry has to start on a byte; for
        // an empty input, any entry at all traps.
        for (const auto& list : w.store.entries)
            for (const auto& e : list)
                if (e->ullOffset >= size) __builtin_trap();
    }
    // A fresh World, so nothing from the generated index carries over. Start times, index and stop
    // times then go through this one store in that order, though different builder objects do the
    // work.
    World w;
    w.store.contentLength = static_cast<LONGLONG>(size);
    Memory head(data, size);
    CKvzIndexBuilder(w.store, w.abort, false).ParseStartTimes(head);
    IndexOutcome outcome;
    w.Make(IDX_KVZ_VIDEO_MODE, IndexScope::Recording)->LoadIndex({index}, &outcome);
    CKvzIndexBuilder(w.store, w.abort, false).ParseStopTimes(media, static_cast<LONGLONG>(size));
}

void RunKvzSet(const std::uint8_t* data, std::size_t size) {
    World w;
    // An odd size gives the extra byte to the second file: 5 bytes split into 2 and 3. The lengths
    // in the set add up to contentLength.
    const std::size_t half = size / 2;
    const std::string first = Write("a.idx", data, half), second = Write("b.idx", data + half, size - half);
    Write("a.kvz", data, half);
    Write("b.kvz", data + half, size - half);
    w.set.files = {{half, first}, {size - half, second}};
    w.set.active = true;
    w.store.contentLength = static_cast<LONGLONG>(size);
    IndexOutcome outcome;
    w.Make(IDX_KVZ_VIDEO_MODE, IndexScope::Set)->LoadIndex({}, &outcome);
}

void RunRurOv(const std::uint8_t* data, std::size_t size) {
    // The first 16 bytes supply the parameters and the rest is the file, which may be empty.
    if (size < 16) return;
    std::int32_t values[4];
    std::memcpy(values, data, sizeof values);
    World w;
    // Gives 0 to just under 256 in steps of 1/256: a low half of 6400 means 25 frames per second.
    // Zero is possible.
    w.rurOv.parameters.videoFrameRate = (values[0] & 0xFFFF) / 256.0;
    // Shifting a signed value keeps its sign, so starts and lengths can be negative.
    w.rurOv.parameters.videoStart = values[1] >> 8;
    w.rurOv.parameters.audioScale = values[2] & 0xFF;
    w.rurOv.parameters.audioLength = values[2] >> 8;
    w.rurOv.parameters.audioStart = values[3] >> 16;
    IndexRequest request;
    request.file = Write("rec.avi", data + 16, size - 16);
    // Keeps the index start inside the file: a low half of 250 with 100 file bytes gives 50. A
    // size of exactly 16 is handled apart, as the remainder would divide by zero.
    request.indexOffset = size > 16 ? (values[3] & 0xFFFF) % static_cast<std::int64_t>(size - 16) : 0;
    request.moviOffset = values[0] >> 16;
    IndexOutcome outcome;
    w.Make(IDX_RUROV2_VIDEO_MODE, IndexScope::Recording)->LoadIndex(request, &outcome);
}

void RunMkv(const std::uint8_t* data, std::size_t size) {
    World w;
    const std::string media = Write("rec.mkv", data, size);
    w.mkv.startupFilename = media;
    w.store.contentLength = static_cast<LONGLONG>(size);
    IndexOutcome outcome;
    auto builder = w.Make(IDX_ZRT3_SD_VIDEO_MODE, IndexScope::Recording);
    builder->LoadIndex({media}, &outcome);
    // The same builder and Matroska state go on to the second build; the store is cleared so that
    // generating does not add to what loading left.
    w.store.Clear(true);
    builder->GenerateIndex({media}, &outcome);
}

void RunMkvSet(const std::uint8_t* data, std::size_t size) {
    World w;
    const std::size_t half = size / 2;
    const std::string first = Write("a.mkv", data, half), second = Write("b.mkv", data + half, size - half);
    w.set.files = {{half, first}, {size - half, second}};
    // Both files must be on disk by now, and the records must follow the order of set.files,
    // because SetFileRecord looks them up by index.
    w.records.set = {StartupRecord(first), StartupRecord(second)};
    w.store.contentLength = static_cast<LONGLONG>(size);
    IndexOutcome outcome;
    w.Make(IDX_ZRT3_HD_VIDEO_MODE, IndexScope::Set)->LoadIndex({}, &outcome);
}

// Each 12 bytes make one sample of video (even byte 11) or audio: its step from
// the one before and its offset; each fourth sample is an index point.
void RunMp4(const std::uint8_t* data, std::size_t size) {
    World w;
    auto video = std::make_shared<Mp4Track>();
    auto audio = std::make_shared<Mp4Track>();
    audio->m_ullTrackKind = 1;
    // One clock runs through both tracks. Steps are signed, so times can repeat or go backwards;
    // the 64-bit sum cannot overflow at the input sizes let through.
    std::int64_t time = 0;
    // A rest shorter than 12 bytes is ignored: 30 bytes make two samples.
    for (std::size_t pos = 0; pos + 12 <= size; pos += 12) {
        std::int32_t step = 0;
        std::uint32_t offset = 0;
        std::memcpy(&step, data + pos, 4);
        std::memcpy(&offset, data + pos + 4, 4);
        auto f = std::make_shared<MP4_FRAME>();
        time += step;
        f->time = time;
        // Any 32-bit value is allowed, including offsets far past contentLength.
        f->offset = offset;
        f->frameType = (data[pos + 10] & 1) ? MP4_KEY_FRAME : MP4_DELTA_FRAME;
        auto& track = (data[pos + 11] & 1) ? audio : video;
        track->m_vecFrames.push_back(f);
        // Overwritten by each sample, so the last one in a track decides its frame duration, from
        // 0 to 255.
        track->m_llFrameDuration = data[pos + 8];
        if ((pos / 12) % 4 == 0) {
            auto p = std::make_shared<IndexPoint>();
            p->time = time;
            p->offset = offset;
            // Keyed by time: a later point with the same time replaces the earlier one.
            w.records.points.m_mapIndexPoints[time] = p;
        }
    }
    w.records.mp4.m_mapTracks[0] = video;
    // The video track is handed over even when it has no samples, the audio track only when it has
    // some.
    if (!audio->m_vecFrames.empty()) w.records.mp4.m_mapTracks[1] = audio;
    w.store.contentLength = static_cast<LONGLONG>(size);
    IndexOutcome outcome;
    w.Make(IDX_MP4_SD_VIDEO_MODE, IndexScope::Recording)->LoadIndex({}, &outcome);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An input of exactly 1 MiB still runs. The limit bounds the time a run takes and keeps
    // lengths well within 32 bits.
    if (size > (1u << 20)) return 0;
    switch (kBuilder) {
    case Builder::Kvz: RunKvz(data, size); break;
    case Builder::KvzSet: RunKvzSet(data, size); break;
    case Builder::RurOv: RunRurOv(data, size); break;
    case Builder::Mkv: RunMkv(data, size); break;
    case Builder::MkvSet: RunMkvSet(data, size); break;
    case Builder::Mp4: RunMp4(data, size); break;
    }
    return 0;
}
