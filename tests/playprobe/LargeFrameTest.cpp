// Recordings with frames larger than the splitter's usual buffers, MP4
// recordings whose sample tables were damaged, and recordings whose file was
// cut short, played through the whole graph: a large frame shows like any
// other; a damaged sample is skipped, counted for the user, and playback
// still reaches its end in time; a cut file plays up to the cut, ends, and
// counts what it lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ProbeSupport.h"
#include "TestSupport.h"
#include "kvz/KvzBox.h"
#include "kvz/ManifestEntry.h"

namespace fs = std::filesystem;
using playprobetest::DamagedFrames;
using playprobetest::FfmpegMd5;
using playprobetest::kEndBound;
using playprobetest::Probe;
using playprobetest::ProbeRun;

namespace {

std::vector<long long> FfprobeVideoPacketSizes(const fs::path& file) {
    const std::string out = bptest::RunOrFail("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 " +
                                              bptest::ShellQuote(file.string()));
    std::vector<long long> sizes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) sizes.push_back(std::stoll(line));
    }
    return sizes;
}

bool PlayedToTheEnd(const ProbeRun& run) { return !run.Events("playback-complete").empty(); }

// ---- large frames ----

struct LargeFrameCase {
    const char* name;
    std::string recipe;
    long long smallestFirstFrame;  // the size the recording's first frame is beyond
};

void PrintTo(const LargeFrameCase& c, std::ostream* os) { *os << c.name; }

class LargeFramePlayback : public ::testing::TestWithParam<LargeFrameCase> {};

// Every picture ffmpeg decodes, in order, and as many as ffprobe counts;
// nothing counted as damage; a seek and steps both ways land on whole frames.
TEST_P(LargeFramePlayback, EveryPictureIsFfmpegsThenExactSeekAndStepsBothWays) {
    const fs::path file = bptest::Fixture(std::string("playprobe-large-frames.") + GetParam().name, GetParam().recipe);
    const std::vector<long long> sizes = FfprobeVideoPacketSizes(file);
    ASSERT_FALSE(sizes.empty());
    ASSERT_GT(sizes.front(), GetParam().smallestFirstFrame) << "the fixture's first frame is not large";
    const std::vector<std::string> expected = FfmpegMd5(file);

    ASSERT_GE(expected.size(), 6u);

    // Frame 3 lies 0.1 s in, after the key frame at 0.
    const ProbeRun run = Probe(file, "play pause seek=0.1000001 step=1 step=1 back=1 back=1", kEndBound);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.md5s.size(), expected.size() + 6) << run.output;
    EXPECT_EQ(std::vector<std::string>(run.md5s.begin(), run.md5s.begin() + std::ptrdiff_t(expected.size())), expected);
    EXPECT_EQ(expected.size(), sizes.size());
    const size_t n = expected.size();
    EXPECT_EQ(run.md5s[n], expected[0]) << "paused after the end, the graph shows the start";
    EXPECT_EQ(run.md5s[n + 1], expected[3]) << "seek";
    EXPECT_EQ(run.md5s[n + 2], expected[4]) << "forward step";
    EXPECT_EQ(run.md5s[n + 3], expected[5]) << "forward step";
    EXPECT_EQ(run.md5s[n + 4], expected[4]) << "backward step";
    EXPECT_EQ(run.md5s[n + 5], expected[3]) << "backward step";
    EXPECT_EQ(DamagedFrames(run), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, LargeFramePlayback,
    ::testing::Values(
        // 1920x1080 under fixed noise at the finest quantiser: a key frame of
        // about 2 MB, beyond the video pin's former fixed buffers, then small
        // ones; sound as a camera writes it.
        LargeFrameCase{"mp4",
                       "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=0.4 -f lavfi -i "
                       "sine=frequency=440:duration=0.4 -vf noise=alls=8 -c:v libx264 -preset veryfast -bf 0 "
                       "-pix_fmt yuv420p -x264-params keyint=30:qp=1 -c:a aac -b:a 64k -f mp4 \"$OUT\"",
                       1000000},
        // 1280x720 (the Matroska mode's size, so nothing is scaled) at a
        // constant bit rate that pads every frame with filler to 1.75 MB:
        // beyond the Matroska parser's former push buffer, which no picture
        // of this size reaches otherwise (mkvmerge would drop the filler).
        LargeFrameCase{"mkv",
                       "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=0.2 -f lavfi -i "
                       "sine=frequency=440:duration=0.2 -ar 44100 -c:v libx264 -bf 0 -pix_fmt yuv420p -x264-params "
                       "keyint=30:nal-hrd=cbr:filler=1:bitrate=420000:vbv-maxrate=420000:vbv-bufsize=14000 "
                       "-c:a libmp3lame -ac 2 -b:a 128k -f matroska \"$OUT\"",
                       1536000}),
    [](const ::testing::TestParamInfo<LargeFrameCase>& info) { return std::string(info.param.name); });

// ---- damaged MP4 sample tables ----

// Just enough of the MP4 box structure to find and patch a track's sample
// tables. ffmpeg writes the movie box after the media data, so a table
// that grows moves no sample.
std::uint32_t Be32(const std::string& b, size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint32_t(std::uint8_t(b[at + 3]));
}

void PutBe32(std::string& b, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (24 - 8 * i));
}

std::string Be32Bytes(std::uint32_t v) {
    std::string b(4, '\0');
    PutBe32(b, 0, v);
    return b;
}

struct Box {
    size_t at = 0;    // of its size field
    size_t size = 0;  // header included
    std::string type;
    size_t Body() const { return at + 8; }
    size_t End() const { return at + size; }
};

std::vector<Box> Children(const std::string& b, size_t from, size_t to) {
    std::vector<Box> boxes;
    while (from + 8 <= to) {
        Box box{from, Be32(b, from), b.substr(from + 4, 4)};
        if (box.size < 8 || box.End() > to) break;  // 64-bit sizes: not written for these small files
        boxes.push_back(box);
        from = box.End();
    }
    return boxes;
}

std::optional<Box> Child(const std::string& b, const Box& parent, const std::string& type) {
    for (const Box& box : Children(b, parent.Body(), parent.End())) {
        if (box.type == type) return box;
    }
    return std::nullopt;
}

// moov, trak, mdia, minf, stbl of the track whose handler is `handler`.
std::vector<Box> SampleTablePath(const std::string& b, const std::string& handler) {
    for (const Box& moov : Children(b, 0, b.size())) {
        if (moov.type != "moov") continue;
        for (const Box& trak : Children(b, moov.Body(), moov.End())) {
            if (trak.type != "trak") continue;
            const auto mdia = Child(b, trak, "mdia");
            const auto hdlr = mdia ? Child(b, *mdia, "hdlr") : std::nullopt;
            if (!hdlr || b.substr(hdlr->Body() + 8, 4) != handler) continue;
            const auto minf = Child(b, *mdia, "minf");
            const auto stbl = minf ? Child(b, *minf, "stbl") : std::nullopt;
            if (stbl) return {moov, trak, *mdia, *minf, *stbl};
        }
    }
    ADD_FAILURE() << "no " << handler << " track";
    return {};
}

Box Table(const std::string& b, const std::vector<Box>& path, const std::string& type) {
    const auto box = Child(b, path.back(), type);
    if (!box) throw std::runtime_error("no " + type + " box");
    return *box;
}

// A track's samples (from 1) as the tables lay them out.
struct Sample {
    std::uint32_t size = 0;
    std::uint64_t offset = 0;
    bool lastOfChunk = false;
};

std::vector<Sample> Samples(const std::string& b, const std::vector<Box>& path) {
    const Box stsz = Table(b, path, "stsz"), stsc = Table(b, path, "stsc"), stco = Table(b, path, "stco");
    const std::uint32_t constant = Be32(b, stsz.Body() + 4), count = Be32(b, stsz.Body() + 8);
    std::vector<Sample> samples(count + 1);
    for (std::uint32_t i = 1; i <= count; ++i) samples[i].size = constant ? constant : Be32(b, stsz.Body() + 8 + 4 * i);
    const std::uint32_t chunks = Be32(b, stco.Body() + 4), runs = Be32(b, stsc.Body() + 4);
    std::uint32_t sample = 1;
    for (std::uint32_t r = 0; r < runs; ++r) {
        const size_t run = stsc.Body() + 8 + 12 * size_t(r);
        const std::uint32_t first = Be32(b, run), perChunk = Be32(b, run + 4);
        const std::uint32_t last = r + 1 < runs ? Be32(b, run + 12) - 1 : chunks;
        for (std::uint32_t chunk = first; chunk <= last && sample <= count; ++chunk) {
            std::uint64_t offset = Be32(b, stco.Body() + 8 + 4 * size_t(chunk - 1));
            for (std::uint32_t k = 0; k < perChunk && sample <= count; ++k, ++sample) {
                samples[sample].offset = offset;
                samples[sample].lastOfChunk = k + 1 == perChunk;
                offset += samples[sample].size;
            }
        }
    }
    return samples;
}

// The sample nearest the middle of the track that ends its chunk: a size
// changed there moves no other sample.
std::uint32_t MiddleChunkEnd(const std::vector<Sample>& samples) {
    for (size_t i = samples.size() / 2; i < samples.size(); ++i) {
        if (samples[i].lastOfChunk) return std::uint32_t(i);
    }
    throw std::runtime_error("no chunk ends after the middle");
}

void SetSampleSize(std::string& b, const std::vector<Box>& path, std::uint32_t sample, std::uint32_t size) {
    const Box stsz = Table(b, path, "stsz");
    ASSERT_EQ(Be32(b, stsz.Body() + 4), 0u) << "sizes are listed one by one";
    PutBe32(b, stsz.Body() + 8 + 4 * size_t(sample), size);
}

// The time-to-sample table made to step by `delta` from sample `sample` to
// the next, every other step keeping the track's first step; the boxes
// around it grow with it.
void SetOneStep(std::string& b, const std::vector<Box>& path, std::uint32_t sample, std::uint32_t delta) {
    const Box stts = Table(b, path, "stts");
    const std::uint32_t count = std::uint32_t(Samples(b, path).size() - 1);
    const std::uint32_t usual = Be32(b, stts.Body() + 12);
    std::string body = b.substr(stts.Body(), 4) + Be32Bytes(3);
    for (const auto& [n, d] : {std::pair{sample, usual}, {1u, delta}, {count - sample - 1, usual}})
        body += Be32Bytes(n) + Be32Bytes(d);
    const size_t old = stts.size - 8;
    b.replace(stts.Body(), old, body);
    const std::uint32_t grown = std::uint32_t(body.size() - old);
    PutBe32(b, stts.at, stts.size + grown);
    for (const Box& box : path) PutBe32(b, box.at, std::uint32_t(box.size) + grown);
}

struct DamageCase {
    const char* name;
    // The damage, and the number of the first video picture it touches
    // (pictures before it are the intact file's); none: all are.
    std::function<std::optional<std::uint32_t>(std::string&)> damage;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// 2 s at 30 frames a second, a key frame every 15, with AAC sound: the form
// of the test recordings of every container, at a quality that leaves room
// in the file for a damaged sound sample of 300 kB.
fs::path IntactMp4() {
    return bptest::Fixture("playprobe-damage-base.mp4",
                           "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=2 -f lavfi -i "
                           "sine=frequency=440:duration=2 -c:v libx264 -preset veryfast -crf 8 -pix_fmt yuv420p -g 15 "
                           "-bf 0 -c:a aac -b:a 64k -f mp4 \"$OUT\"");
}

class DamagedMp4Playback : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedMp4Playback, SkipsAndCountsTheDamageAndEndsWithThePicturesBeforeItIntact) {
    const fs::path intact = IntactMp4();
    const std::vector<std::string> expected = FfmpegMd5(intact);
    ASSERT_EQ(expected.size(), 60u);
    std::string bytes = bptest::ReadFile(intact);
    const std::optional<std::uint32_t> firstTouched = GetParam().damage(bytes);
    bptest::TempDir dir;
    const fs::path damaged = dir / "damaged.mp4";
    bptest::WriteFile(damaged, bytes);

    const ProbeRun run = Probe(damaged, "play", kEndBound);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(PlayedToTheEnd(run)) << run.output;
    EXPECT_GT(DamagedFrames(run), 0) << run.output;
    const size_t intactPictures = firstTouched ? size_t(*firstTouched - 1) : expected.size();
    ASSERT_GE(run.md5s.size(), intactPictures) << run.output;
    for (size_t i = 0; i < intactPictures; ++i) EXPECT_EQ(run.md5s[i], expected[i]) << "picture " << i;
    EXPECT_LE(run.md5s.size(), expected.size());
}

// The video sample in the middle that ends its chunk (so its size moves no
// other sample), damaged.
std::optional<std::uint32_t> VideoSampleSize(std::string& b, std::uint32_t size) {
    const auto path = SampleTablePath(b, "vide");
    const std::uint32_t sample = MiddleChunkEnd(Samples(b, path));
    SetSampleSize(b, path, sample, size);
    return sample;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, DamagedMp4Playback,
    ::testing::Values(
        // A sample size of 36 MB, outside the file: it once overflowed the
        // reads' sizing.
        DamageCase{"video_sample_of_36_MB", [](std::string& b) { return VideoSampleSize(b, 36000000); }},
        // 2.8 GB: the track's largest sample, beyond a signed 32-bit size.
        DamageCase{"video_sample_of_2_8_GB", [](std::string& b) { return VideoSampleSize(b, 2800000000u); }},
        // A sound sample of 300 kB inside the file: larger than any sound
        // frame (and than the sound pin's buffers).
        DamageCase{"sound_sample_of_300_kB",
                   [](std::string& b) -> std::optional<std::uint32_t> {
                       const auto path = SampleTablePath(b, "soun");
                       const auto samples = Samples(b, path);
                       const std::uint32_t sample = MiddleChunkEnd(samples);
                       EXPECT_LT(samples[sample].offset + 300000, b.size()) << "the fixture is too short";
                       SetSampleSize(b, path, sample, 300000);
                       return std::nullopt;
                   }},
        // The sound's times jump three minutes ahead of the pictures.
        DamageCase{"sound_times_minutes_ahead",
                   [](std::string& b) -> std::optional<std::uint32_t> {
                       const auto path = SampleTablePath(b, "soun");
                       SetOneStep(b, path, 40, 3 * 60 * 44100);
                       return std::nullopt;
                   }},
        // A picture's step of -1 frame as a signed count (ffmpeg reads the
        // time as running back), days ahead as the table's unsigned one.
        DamageCase{"video_time_running_back",
                   [](std::string& b) -> std::optional<std::uint32_t> {
                       const auto path = SampleTablePath(b, "vide");
                       const Box stts = Table(b, path, "stts");
                       SetOneStep(b, path, 30, std::uint32_t(-std::int64_t(Be32(b, stts.Body() + 12))));
                       return 31;
                   }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// ---- recordings cut short ----

struct CutCase {
    const char* name;
    // The intact recording; its side files lie beside it under its name.
    std::function<fs::path()> intact;
    // The damaged frames told, from the number of pictures the cut file showed.
    std::function<long long(long long shown)> damage;
    // What the log says of the cut; a cut is never called a corrupt index.
    std::vector<std::string> logged;
    // A side file the copy lacks (its extension), or none.
    std::string leftOut;
    // How many of the intact file's bytes the copy keeps; 60 % when none.
    std::function<size_t(const fs::path& intact, size_t length)> keep{};
    // The cut takes sound and metadata only: every picture is shown.
    bool everyPicture = false;
    // The set the cut file is one of, its files in play order (the intact
    // file among them), played as one recording; none for a single file.
    std::function<std::vector<fs::path>()> set{};
    // The cut file is not the set's last: the set plays on past the cut to
    // its end.
    bool playsOn = false;
    // The next file plays from its first picture, every picture as the
    // intact set shows it (a box or block cut at the file's end, whose
    // declared size runs into it, takes none of its bytes).
    bool nextFileWhole = false;
    // Paused at the open, then sought to this time (seconds) and played:
    // the picture at the open, then every picture from the sought one as the
    // intact set shows it. None: played from the start.
    const char* sought = nullptr;
    // Each file's clock starts at 0: the set places the next file right
    // after the cut file's last picture, so the pictures after the cut keep
    // their order but not the intact set's times.
    bool clockRestarts = false;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

std::vector<fs::path> KvzSetFiles() {
    return {playprobetest::KvzSet() / "rec-1.kvz", playprobetest::KvzSet() / "rec-2.kvz"};
}

// The set's 3 s in three files of 1 s each: small enough that one read
// holds more than one file's end.
std::vector<fs::path> KvzThreeFileSet() {
    const fs::path dir = bptest::KvzFixture(
        "playprobe-kvz-set3", "--duration 3 --gop 15 --size 640x480 \"$OUT/rec.kvz\" -- --idx --xml --set 3");
    return {dir / "rec-1.kvz", dir / "rec-2.kvz", dir / "rec-3.kvz"};
}

// The same at 1280x720 over 4.5 s, its files of about 600 kB: the middle
// file's cut lies past the first 800 kB the splitter reads and parses while
// the open pauses, so a seek at once can pass it by unread.
std::vector<fs::path> KvzLargeThreeFileSet() {
    const fs::path dir = bptest::KvzFixture(
        "playprobe-kvz-set3-720p", "--duration 4.5 --gop 15 --size 1280x720 \"$OUT/rec.kvz\" -- --idx --xml --set 3");
    return {dir / "rec-1.kvz", dir / "rec-2.kvz", dir / "rec-3.kvz"};
}

// The set with linked clocks.
std::vector<fs::path> MatroskaSetFiles() {
    return {playprobetest::MatroskaSets() / "linked-001.mkv", playprobetest::MatroskaSets() / "linked-002.mkv"};
}

// Two Matroska files of 1.5 s each written to a pipe, as a live recording
// is: the Segments' sizes are unknown, and each clock starts at 0.
std::vector<fs::path> LiveMatroskaSetFiles() {
    const fs::path dir = bptest::Fixture(
        "playprobe-mkv-live-set",
        "mkdir -p \"$OUT\" && for n in 1 2; do ffmpeg -v error -y -f lavfi -i "
        "testsrc2=size=640x480:rate=30:duration=1.5 -f lavfi -i sine=frequency=440:duration=1.5 -c:v libx264 "
        "-preset veryfast -pix_fmt yuv420p -g 15 -bf 2 -c:a aac -b:a 64k -f matroska pipe: > \"$OUT/live-00$n.mkv\" "
        "|| exit 1; done");
    return {dir / "live-001.mkv", dir / "live-002.mkv"};
}

class CutShortPlayback : public ::testing::TestWithParam<CutCase> {};

// The fixtures' encoder writes at most this many B-frames between pictures.
constexpr size_t kMostBFramesInARow = 2;

// The boxes kvzgen wrote into a KVZ fixture, from the manifest beside it.
std::vector<kvz::ManifestEntry> KvzBoxes(const fs::path& recording) {
    const std::vector<kvz::ManifestEntry> boxes =
        kvz::ParseManifest(bptest::ReadFile(recording.string() + ".manifest"));
    if (boxes.empty()) throw std::runtime_error("no manifest beside " + recording.string());
    return boxes;
}

// The first box at or after 60 % of a KVZ file.
kvz::ManifestEntry BoxAfter60Percent(const fs::path& recording, size_t length) {
    for (const kvz::ManifestEntry& box : KvzBoxes(recording)) {
        if (box.offset >= length * 6 / 10) return box;
    }
    throw std::runtime_error("no box after 60 % of " + recording.string());
}

// The box after a KVZ file's last Video 1 box: sound or metadata.
kvz::ManifestEntry BoxAfterTheLastPicture(const fs::path& recording) {
    const std::vector<kvz::ManifestEntry> boxes = KvzBoxes(recording);
    const auto last = std::find_if(boxes.rbegin(), boxes.rend(),
                                   [](const kvz::ManifestEntry& box) { return box.streamId == kvz::kVideo1; });
    if (last == boxes.rend() || last == boxes.rbegin()) throw std::runtime_error("no box after the last picture");
    const kvz::ManifestEntry after = *std::prev(last);
    if (after.streamId != kvz::kAudio1 && after.streamId != kvz::kMetadata)
        throw std::runtime_error("the box after the last picture is neither sound nor metadata");
    return after;
}

// The first Cluster at or after 60 % of a Matroska file: its ID, a size and
// the Cluster's Timecode ID, as no frame's bytes are likely to hold them.
size_t ClusterAfter60Percent(const fs::path& recording, size_t length) {
    const std::string bytes = bptest::ReadFile(recording);
    const std::string id("\x1F\x43\xB6\x75", 4);
    for (size_t at = bytes.find(id, length * 6 / 10); at != std::string::npos; at = bytes.find(id, at + 1)) {
        const auto first = std::uint8_t(bytes[at + 4 < bytes.size() ? at + 4 : at]);
        size_t sizeLength = 1;
        while (sizeLength <= 8 && !(first & (0x80 >> (sizeLength - 1)))) ++sizeLength;
        const size_t timecode = at + 4 + sizeLength;
        if (sizeLength <= 8 && timecode < bytes.size() && std::uint8_t(bytes[timecode]) == 0xE7) return at;
    }
    throw std::runtime_error("no Cluster after 60 % of " + recording.string());
}

// A set's files as playprobe names them: "A;B;...".
std::string SetName(const std::vector<fs::path>& files) {
    std::string name;
    for (const fs::path& file : files) name += (name.empty() ? "" : ";") + file.string();
    return name;
}

// A copy that stopped short (at 60 % unless the case says where): every
// picture before the cut as the intact file shows it, then the end, and the
// damage told (not a silent end); the log says where the file ends, and
// never calls the cut a corrupt index.
TEST_P(CutShortPlayback, PlaysEveryPictureBeforeTheCutEndsAndTellsWhatIsMissing) {
    const fs::path whole = GetParam().intact();
    const std::vector<fs::path> files = GetParam().set ? GetParam().set() : std::vector<fs::path>{whole};
    const ProbeRun intact = Probe(SetName(files), "play");
    ASSERT_EQ(intact.exitCode, 0) << intact.output;
    ASSERT_EQ(DamagedFrames(intact), 0) << intact.output;
    bptest::TempDir dir;
    std::vector<fs::path> copies;
    for (const fs::path& file : files) {
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            if (entry.path().stem() == file.stem() && entry.path().extension() != GetParam().leftOut)
                fs::copy_file(entry.path(), dir / entry.path().filename().string());
        }
        copies.push_back(dir / file.filename().string());
    }
    const fs::path cut = dir / whole.filename().string();
    const std::string bytes = bptest::ReadFile(cut);
    const size_t kept = GetParam().keep ? GetParam().keep(whole, bytes.size()) : bytes.size() * 6 / 10;
    ASSERT_LT(kept, bytes.size());
    bptest::WriteFile(cut, bytes.substr(0, kept));

    const fs::path log = dir / "probe.log";
    const std::string commands = GetParam().sought ? std::string("pause seek=") + GetParam().sought + " play" : "play";
    const ProbeRun run =
        Probe(SetName(copies), commands, std::string(kEndBound) + " PLAYPROBE_LOG=" + bptest::ShellQuote(log.string()));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string logText = bptest::ReadFile(log);
    EXPECT_EQ(logText.find("Corrupt Index Detected"), std::string::npos) << logText;
    for (const std::string& text : GetParam().logged) EXPECT_NE(logText.find(text), std::string::npos) << text;
    if (GetParam().set) {
        // Only the cut file is told, once.
        const std::string told = ": the file ends ";
        EXPECT_NE(logText.find(whole.filename().string() + told), std::string::npos) << logText;
        const size_t first = logText.find(told);
        EXPECT_EQ(logText.find(told, first + 1), std::string::npos) << logText;
    }
    EXPECT_TRUE(PlayedToTheEnd(run)) << run.output;
    if (GetParam().sought) {
        const long long at = std::llround(std::stod(GetParam().sought) * 1e7);
        const auto from = std::lower_bound(intact.times.begin(), intact.times.end(), at);
        ASSERT_NE(from, intact.times.end());
        ASSERT_EQ(intact.times.size(), intact.md5s.size());
        std::vector<std::string> expected{intact.md5s.front()};
        expected.insert(expected.end(), intact.md5s.begin() + (from - intact.times.begin()), intact.md5s.end());
        EXPECT_EQ(run.md5s, expected) << run.output;
        EXPECT_EQ(DamagedFrames(run), GetParam().damage((long long)run.md5s.size())) << run.output;
        return;
    }
    if (GetParam().everyPicture) {
        EXPECT_EQ(run.md5s, intact.md5s) << run.output;
        EXPECT_EQ(DamagedFrames(run), GetParam().damage((long long)run.md5s.size())) << run.output;
        return;
    }
    if (GetParam().playsOn) {
        // The pictures before the cut as the intact set shows them, then on
        // to the set's last picture, in time order; the cut counted exactly.
        ASSERT_LT(run.md5s.size(), intact.md5s.size()) << run.output;
        ASSERT_EQ(run.times.size(), run.md5s.size()) << run.output;
        size_t before = 0;
        while (before < run.times.size() && before < intact.times.size() && run.times[before] == intact.times[before])
            ++before;
        ASSERT_GT(before, intact.md5s.size() / 5) << run.output;
        const size_t inOrder = before - kMostBFramesInARow;
        EXPECT_TRUE(std::equal(run.md5s.begin(), run.md5s.begin() + std::ptrdiff_t(inOrder), intact.md5s.begin()))
            << run.output;
        EXPECT_TRUE(std::is_sorted(run.times.begin(), run.times.end())) << run.output;
        ASSERT_FALSE(intact.times.empty());
        if (!GetParam().clockRestarts) {
            EXPECT_EQ(run.times.back(), intact.times.back()) << "the set plays on to its end\n" << run.output;
        }
        if (GetParam().nextFileWhole) {
            const auto cutAt = std::find(files.begin(), files.end(), whole);
            ASSERT_NE(cutAt, files.end());
            const ProbeRun after = Probe(SetName(std::vector<fs::path>(cutAt + 1, files.end())), "play");
            ASSERT_EQ(after.exitCode, 0) << after.output;
            const size_t rest = after.md5s.size();
            ASSERT_GT(rest, 0U) << after.output;
            ASSERT_GE(run.md5s.size(), rest) << run.output;
            EXPECT_TRUE(std::equal(run.md5s.end() - std::ptrdiff_t(rest), run.md5s.end(),
                                   intact.md5s.end() - std::ptrdiff_t(rest)))
                << "the next file's pictures from its first\n" << run.output;
            if (!GetParam().clockRestarts) {
                EXPECT_TRUE(std::equal(run.times.end() - std::ptrdiff_t(rest), run.times.end(),
                                       intact.times.end() - std::ptrdiff_t(rest)))
                    << "the next file's pictures at their times\n" << run.output;
            }
        }
        EXPECT_EQ(DamagedFrames(run), GetParam().damage((long long)run.md5s.size())) << run.output;
        return;
    }
    ASSERT_GT(run.md5s.size(), intact.md5s.size() / 3) << run.output;
    ASSERT_LT(run.md5s.size(), intact.md5s.size()) << run.output;
    // The cut may take the B-frames shown before the last picture it holds
    // (at most two here): those pictures are compared by their time.
    const size_t inOrder = run.md5s.size() - std::min<size_t>(run.md5s.size(), kMostBFramesInARow);
    EXPECT_TRUE(std::equal(run.md5s.begin(), run.md5s.begin() + std::ptrdiff_t(inOrder), intact.md5s.begin()))
        << run.output;
    std::map<long long, std::string> intactAt;
    for (size_t n = 0; n < intact.md5s.size() && n < intact.times.size(); ++n) intactAt[intact.times[n]] = intact.md5s[n];
    ASSERT_EQ(run.times.size(), run.md5s.size()) << run.output;
    for (size_t n = inOrder; n < run.md5s.size(); ++n) {
        const auto at = intactAt.find(run.times[n]);
        ASSERT_NE(at, intactAt.end()) << "picture " << n << "\n" << run.output;
        EXPECT_EQ(run.md5s[n], at->second) << "picture " << n << "\n" << run.output;
        if (n > 0) {
            EXPECT_GT(run.times[n], run.times[n - 1]) << "picture " << n << "\n" << run.output;
        }
    }
    EXPECT_EQ(DamagedFrames(run), GetParam().damage((long long)run.md5s.size())) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Files, CutShortPlayback,
    ::testing::Values(
        // 90 pictures, a key frame every 15: the index lists key frames up
        // to picture 75, so every picture after the last shown up to it is
        // counted (those after picture 75 no table lists).
        CutCase{"kvz_with_its_index", [] { return playprobetest::OneCameraRecording() / "rec.kvz"; },
                [](long long shown) { return 75 - (shown - 1); },
                {"InitializeIndexerForKVZ() - the file ends at byte ",
                 "before the bytes its index lists (a key frame at byte ",
                 "): the recording was cut short; its index is rebuilt from what the file holds",
                 "before the key frame its index lists at byte "},
                ""},
        // Without its index the file is indexed from what it holds: the box
        // it ends inside tells the cut, counted once.
        CutCase{"kvz_without_its_index", [] { return playprobetest::OneCameraRecording() / "rec.kvz"; },
                [](long long) { return 1LL; }, {"bytes before the end its header gives (byte "}, ".idx"},
        // Cut twelve bytes into a box's header: fewer than a header's bytes
        // are left, and the size among them tells the cut, counted once.
        CutCase{"kvz_cut_inside_a_box_header", [] { return playprobetest::OneCameraRecording() / "rec.kvz"; },
                [](long long) { return 1LL; },
                {"bytes before the end its header gives (byte "},
                ".idx",
                [](const fs::path& whole, size_t length) {
                    return size_t(BoxAfter60Percent(whole, length).offset) + 12;
                }},
        // Cut three bytes into the header of the metadata after the last
        // picture, the sound after it lost: every picture is there and the
        // side index lists nothing past the cut, yet the file is not whole.
        // No size is left to say what the box lacked: the rest of the header
        // is counted, once, and the log says so.
        CutCase{"kvz_losing_only_sound_and_metadata",
                [] { return playprobetest::OneCameraRecording() / "rec.kvz"; }, [](long long) { return 1LL; },
                {"bytes before the end its header gives (byte ",
                 "ParseBlock() - the file ends on 3 bytes, fewer than a box header's 24, that give no box size: the 21 "
                 "bytes to the header's end are missing, and whatever followed it"},
                "",
                [](const fs::path& whole, size_t) { return size_t(BoxAfterTheLastPicture(whole).offset) + 3; }, true},
        // mkvmerge writes the Cues last: the cut takes them, and only the
        // Segment's size tells that bytes are missing, counted once.
        CutCase{"matroska_without_its_cues",
                [] {
                    return bptest::Fixture(
                        "playprobe-cut-base.mkv",
                               "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30:duration=2 -f lavfi -i "
                               "sine=frequency=440:duration=2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 "
                               "-bf 2 -c:a aac -b:a 64k -f matroska \"$OUT.src.mkv\" && mkvmerge -q -o \"$OUT\" "
                               "\"$OUT.src.mkv\"; rc=$?; rm -f \"$OUT.src.mkv\"; [ $rc -le 1 ]");
                },
                [](long long) { return 1LL; },
                {"bytes before the end its header gives (byte "},
                ""},
        // Written to a pipe, as a live recording is: the Segment's size is
        // unknown and there are no Cues; the Cluster the file ends inside
        // tells the cut, counted once.
        CutCase{"matroska_of_unknown_size",
                [] {
                    return bptest::Fixture(
                        "playprobe-cut-live.mkv",
                        "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30:duration=2 -f lavfi -i "
                        "sine=frequency=440:duration=2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 -bf 2 "
                        "-c:a aac -b:a 64k -f matroska pipe: > \"$OUT\"");
                },
                [](long long) { return 1LL; },
                {"bytes before the end its header gives (byte "},
                ""},
        // A set's files are each checked, and each cut is told naming its
        // file. The last file of a KVZ set, as a single file: its index
        // lists key frames past the cut, each frame up to the last of them
        // counted (picture 75 of the set's 90).
        CutCase{"kvz_set_last_file", [] { return playprobetest::KvzSet() / "rec-2.kvz"; },
                [](long long shown) { return 75 - (shown - 1); },
                {"rec-2.kvz: the file ends at byte ", "before the key frame its index lists at byte ",
                 "): what lay there is missing, "},
                "",
                {},
                false,
                KvzSetFiles},
        // Without the indexes nothing tells how many pictures the last file
        // lost: the box it ends inside tells the cut, counted once, and the
        // log says the number is not known.
        CutCase{"kvz_set_last_file_without_indexes_counts_once_unknown_how_many",
                [] { return playprobetest::KvzSet() / "rec-2.kvz"; }, [](long long) { return 1LL; },
                {"rec-2.kvz: the file ends ", "bytes before the end its header gives (byte ",
                 "how many pictures it lost nothing tells: counted as one damaged frame"},
                ".idx",
                {},
                false,
                KvzSetFiles},
        // The first file cut inside a box, without the indexes: the set goes
        // on with the second file from its first picture (the cut box's size
        // runs into it), and the box the first ends inside, read from the
        // file's last bytes, tells its cut. The pictures the cut took are
        // counted each once, by the gap before the second file's first (of
        // the set's 90), and the file's cut not again besides.
        CutCase{"kvz_set_first_file_without_indexes", [] { return playprobetest::KvzSet() / "rec-1.kvz"; },
                [](long long shown) { return 90 - shown; },
                {"rec-1.kvz: the file ends ", "bytes before the end its header gives (byte ",
                 "counted as the pictures lost before the next file's first"},
                ".idx",
                {},
                false,
                KvzSetFiles,
                true,
                true},
        // The same cut with the indexes, which tell it by the key frame the
        // first file's lists past its end: counted as without them.
        CutCase{"kvz_set_first_file_cut_inside_a_box", [] { return playprobetest::KvzSet() / "rec-1.kvz"; },
                [](long long shown) { return 90 - shown; },
                {"rec-1.kvz: the file ends at byte ", "before the key frame its index lists at byte ",
                 "counted as the pictures lost before the next file's first"},
                "",
                {},
                false,
                KvzSetFiles,
                true,
                true},
        // The middle file of three cut inside a box, read in the same block
        // as the other two's ends: the third file still plays from its first
        // picture, and the pictures the cut took are counted each once.
        CutCase{"kvz_set_middle_file_cut_inside_a_box", [] { return KvzThreeFileSet()[1]; },
                [](long long shown) { return 90 - shown; },
                {"rec-2.kvz: the file ends ", "counted as the pictures lost before the next file's first"},
                ".idx",
                {},
                false,
                KvzThreeFileSet,
                true,
                true},
        // Such a cut sought past from the open into the third file: the
        // reviewer was shown none of the stretch the cut took, and the count
        // is of the damage met in what was played, none (the cut's pictures
        // are counted where playback goes over it, as in the row above); the
        // log still tells the cut file by name.
        CutCase{"kvz_set_middle_file_sought_past_counts_nothing_not_played_over",
                [] { return KvzLargeThreeFileSet()[1]; }, [](long long) { return 0LL; },
                {"rec-2.kvz: the file ends ", "not counted: playback did not go over it"},
                "",
                {},
                false,
                KvzLargeThreeFileSet,
                true,
                false,
                "3.0"},
        // The first file cut exactly between two boxes: its bytes look whole
        // and the set goes on without a sign, but its index lists key frames
        // past the cut. The pictures the cut took are counted each once, by
        // the gap before the second file's first, as a cut inside a box is.
        CutCase{"kvz_set_first_file_cut_between_boxes", [] { return playprobetest::KvzSet() / "rec-1.kvz"; },
                [](long long shown) { return 90 - shown; },
                {"rec-1.kvz: the file ends at byte ", "before the key frame its index lists at byte ",
                 "counted as the pictures lost before the next file's first"},
                "",
                [](const fs::path& whole, size_t length) { return size_t(BoxAfter60Percent(whole, length).offset); },
                false,
                KvzSetFiles,
                true,
                true},
        // A Matroska set: each file's Segment size tells its cut.
        CutCase{"matroska_set_last_file", [] { return playprobetest::MatroskaSets() / "linked-002.mkv"; },
                [](long long) { return 1LL; },
                {"linked-002.mkv: the file ends ", "bytes before the end its header gives (byte "},
                "",
                {},
                false,
                MatroskaSetFiles},
        // Of unknown size, the set's last file is told by the Cluster the
        // stream ends inside.
        CutCase{"matroska_set_of_unknown_size_last_file", [] { return LiveMatroskaSetFiles()[1]; },
                [](long long) { return 1LL; },
                {"live-002.mkv: the file ends ", "bytes before the end its header gives (byte "},
                "",
                {},
                false,
                LiveMatroskaSetFiles},
        // The first file of a live set (Segments of unknown size, Clusters
        // that start with a CRC-32 of themselves) cut inside a Cluster: its
        // last block, which runs into the second file, is passed over to the
        // second file's first Cluster, and the second file plays whole. Each
        // clock starts at 0, and no size, duration or clock tells how much
        // the cut took: counted as the one stretch passed over.
        CutCase{.name = "matroska_live_set_first_file_cut_inside_a_cluster_counts_its_stretch",
                .intact = [] { return LiveMatroskaSetFiles()[0]; },
                .damage = [](long long) { return 1LL; },
                .logged = {"live-001.mkv: the file ends at byte ", " amid bytes passed over as damage into the next file"},
                .leftOut = "",
                .set = LiveMatroskaSetFiles,
                .playsOn = true,
                .nextFileWhole = true,
                .clockRestarts = true},
        // The first file of a Matroska set cut inside a block: the block is
        // passed over with the rest of the file (read whole it would take the
        // second file's first bytes), the second file plays from its first
        // picture, and the pictures the cut took are counted each once, by the
        // gap before the second file's first, its Segment's size telling the
        // cut but not counting it again.
        CutCase{"matroska_set_first_file", [] { return playprobetest::MatroskaSets() / "linked-001.mkv"; },
                [](long long shown) { return 90 - shown; },
                {"linked-001.mkv: the file ends ", "bytes before the end its header gives (byte ",
                 "counted as the pictures lost before the next file's first"},
                "",
                {},
                false,
                MatroskaSetFiles,
                true,
                true},
        // The same file cut exactly between two Clusters: the second file's
        // header follows a whole Cluster, and only the first file's Segment
        // size tells the cut. Counted as a cut inside a block is.
        CutCase{"matroska_set_first_file_cut_between_clusters",
                [] { return playprobetest::MatroskaSets() / "linked-001.mkv"; },
                [](long long shown) { return 90 - shown; },
                {"linked-001.mkv: the file ends ", "bytes before the end its header gives (byte ",
                 "counted as the pictures lost before the next file's first"},
                "",
                ClusterAfter60Percent,
                false,
                MatroskaSetFiles,
                true,
                true}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

}  // namespace
