// Recordings whose pictures are coded as several slices, as many hardware
// encoders write them (with and without B-frames), and a Matroska whose
// Tracks follow its Clusters, played through the whole graph: one picture is
// one frame, so every picture is shown once, in order and equal to ffmpeg's,
// as many as ffprobe counts, and a seek and steps both ways land on whole
// pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ProbeSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using playprobetest::DamagedFrames;
using playprobetest::FfmpegMd5;
using playprobetest::Probe;
using playprobetest::ProbeRun;

namespace {

// 1 s at 30 frames a second, a key frame every 15, at the size of the video
// mode the player gives the container (so no picture is scaled); X264 sets
// the slices per picture and the B-frames between the others.
std::string Source(const std::string& size, const std::string& audioRate = "44100") {
    return "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
           ":rate=30:duration=1 -f lavfi -i sine=frequency=440:sample_rate=" + audioRate + ":duration=1 ";
}
std::string X264(int slices, int bFrames = 0, const std::string& preset = "veryfast") {
    return "-c:v libx264 -preset " + preset + " -pix_fmt yuv420p -g 15 -keyint_min 15 -sc_threshold 0 -bf " +
           std::to_string(bFrames) + " -x264-params slices=" + std::to_string(slices) + " ";
}
std::string Matroska(int slices, const std::string& out, int bFrames = 0) {
    return Source("720x480") + X264(slices, bFrames) + "-c:a libmp3lame -ac 2 -b:a 128k -f matroska " + out;
}
// As mkvmerge writes it (cues from mkvmerge, lacing of the sound).
std::string Remuxed(int slices, int bFrames = 0) {
    return Matroska(slices, "ff.mkv", bFrames) + " && mkvmerge -q -o rec.mkv ff.mkv && rm ff.mkv";
}
// Two files split by mkvmerge at the key frame at 0.5 s, the clock running on.
std::string Set(int slices, int bFrames = 0) {
    return Matroska(slices, "src.mkv", bFrames) + " && mkvmerge -q -o linked.mkv --split timestamps:0.5s --link src.mkv";
}

struct SliceCase {
    const char* name;
    std::string recipe;  // run in the fixture's folder
    const char* reference;  // the file ffmpeg decodes for the expected pictures
    std::vector<const char*> played;  // one file, or the files of a set
    bool tracksLast = false;  // the played file is `reference` with its Tracks moved behind the Clusters
};

void PrintTo(const SliceCase& c, std::ostream* os) { *os << c.name; }

// --- Tracks after the Clusters ---

std::string BigEndian(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// An element with an 8-byte size, and a Void element of exactly `size` bytes.
std::string Element(std::uint64_t id, const std::string& payload) {
    int idBytes = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    return BigEndian(id, idBytes) + '\x01' + BigEndian(payload.size(), 7) + payload;
}
std::string Void(std::size_t size) { return "\xEC\x01" + BigEndian(size - 9, 7) + std::string(size - 9, '\0'); }

constexpr std::uint64_t kSeekHead = 0x114D9B74, kVoid = 0xEC, kInfo = 0x1549A966, kTracks = 0x1654AE6B,
                        kCues = 0x1C53BB6B, kTags = 0x1254C367, kSegment = 0x18538067;

// mkvmerge's file with its Tracks moved behind everything else, as a muxer
// that learns its tracks only while writing leaves them. A Void of the
// Tracks' size keeps every other element where it was (the Cues still point
// at their Clusters), and a new SeekHead, in the room of the old one and the
// Void after it, tells where the Tracks went: that is how ffmpeg finds them.
std::string TracksLast(const std::string& file) {
    std::size_t at = 0;
    bptest::ReadEbmlNumber(file, at, false);
    at += bptest::ReadEbmlNumber(file, at, true);
    const std::string header = file.substr(0, at);
    bptest::ReadEbmlNumber(file, at, false);  // the Segment
    bptest::ReadEbmlNumber(file, at, true);
    const std::size_t data = at;
    std::string body, tracks;
    std::map<std::uint64_t, std::uint64_t> where;  // segment positions
    std::size_t room = 0;                          // the leading SeekHead and Voids
    while (at < file.size()) {
        const std::size_t start = at;
        const std::uint64_t id = bptest::ReadEbmlNumber(file, at, false);
        at += bptest::ReadEbmlNumber(file, at, true);
        const std::string element = file.substr(start, at - start);
        if (id == kTracks) {
            tracks = element;
            body += Void(element.size());
        } else {
            body += element;
        }
        if ((id == kSeekHead || id == kVoid) && room + element.size() == body.size()) room = body.size();
        where.emplace(id, start - data);
    }
    where[kTracks] = body.size();
    body += tracks;
    std::string seeks;
    for (std::uint64_t id : {kInfo, kTracks, kCues, kTags}) {
        if (where.count(id))
            seeks += Element(0x4DBB, Element(0x53AB, BigEndian(id, 4)) + Element(0x53AC, BigEndian(where[id], 8)));
    }
    const std::string seekHead = Element(kSeekHead, seeks);
    EXPECT_FALSE(tracks.empty());
    EXPECT_LE(seekHead.size() + 9, room) << "no room for the new SeekHead";
    if (tracks.empty() || seekHead.size() + 9 > room) return file;
    body = seekHead + Void(room - seekHead.size()) + body.substr(room);
    return header + Element(kSegment, body);
}

std::size_t FfprobePictures(const fs::path& file) {
    return std::stoul(bptest::RunOrFail("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                        "stream=nb_read_frames -of csv=p=0 " +
                                        bptest::ShellQuote(file.string())));
}

class SliceFrames : public ::testing::TestWithParam<SliceCase> {};

TEST_P(SliceFrames, EveryPictureOnceAndSeekAndStepsLandOnWholePictures) {
    const SliceCase& c = GetParam();
    const fs::path dir =
        bptest::Fixture(std::string("playprobe-slices-") + c.name, "mkdir -p \"$OUT\" && cd \"$OUT\" && " + c.recipe);
    const fs::path reference = dir / c.reference;
    bptest::TempDir moved;
    std::string played;
    if (c.tracksLast) {
        played = (moved / "rec.mkv").string();
        bptest::WriteFile(played, TracksLast(bptest::ReadFile(reference)));
    } else {
        for (const char* name : c.played) played += (played.empty() ? "" : ";") + (dir / name).string();
    }
    const std::vector<std::string> expected = FfmpegMd5(c.tracksLast ? fs::path(played) : reference);
    ASSERT_EQ(expected.size(), 30u);
    ASSERT_EQ(FfprobePictures(c.tracksLast ? fs::path(played) : reference), expected.size());

    // Frame 20 (0.667 s; Matroska keeps whole milliseconds) lies after the
    // key frame at 15: the pictures from 15 on are decoded, only 20 shown.
    const ProbeRun run = Probe(played, "play pause seek=0.68 step=1 step=1 back=1 back=1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.md5s.size(), 36u) << run.output;
    EXPECT_EQ(std::vector<std::string>(run.md5s.begin(), run.md5s.begin() + 30), expected);
    EXPECT_EQ(run.md5s[30], expected[0]) << "paused after the end, the graph shows the start";
    const std::size_t shown[] = {20, 21, 22, 21, 20};  // the seek, two steps forward, two back
    for (std::size_t i = 0; i < std::size(shown); ++i)
        EXPECT_EQ(run.md5s[31 + i], expected[shown[i]]) << "after the seek, picture " << i << "\n" << run.output;
    EXPECT_EQ(DamagedFrames(run), 0) << "nothing is damaged";
}

const std::string kKvzgen = bptest::ShellQuote((bptest::BinDir() / "kvzgen").string());

INSTANTIATE_TEST_SUITE_P(
    Recordings, SliceFrames,
    ::testing::Values(
        SliceCase{"mkvmerge2", Remuxed(2), "rec.mkv", {"rec.mkv"}},
        SliceCase{"mkvmerge4", Remuxed(4), "rec.mkv", {"rec.mkv"}},
        SliceCase{"ffmpeg2", Matroska(2, "rec.mkv"), "rec.mkv", {"rec.mkv"}},
        SliceCase{"ffmpeg4", Matroska(4, "rec.mkv"), "rec.mkv", {"rec.mkv"}},
        SliceCase{"mkvmerge4_bframes", Remuxed(4, 2), "rec.mkv", {"rec.mkv"}},
        SliceCase{"ffmpeg2_bframes", Matroska(2, "rec.mkv", 2), "rec.mkv", {"rec.mkv"}},
        SliceCase{"mkvset4", Set(4), "src.mkv", {"linked-001.mkv", "linked-002.mkv"}},
        SliceCase{"mkvset4_bframes", Set(4, 2), "src.mkv", {"linked-001.mkv", "linked-002.mkv"}},
        SliceCase{"mp4", Source("720x480") + X264(4) + "-c:a aac -b:a 64k -f mp4 rec.mp4", "rec.mp4", {"rec.mp4"}},
        SliceCase{"mp4_bframes", Source("720x480") + X264(4, 2) + "-c:a aac -b:a 64k -f mp4 rec.mp4", "rec.mp4",
                  {"rec.mp4"}},
        SliceCase{"avi", Source("848x480") + X264(4, 0, "ultrafast") + "-c:a pcm_s16le -ac 1 -f avi rec.avi",
                  "rec.avi", {"rec.avi"}},
        SliceCase{"kvz",
                  Source("640x480", "48000") + X264(4) + "-c:a aac -ac 2 -b:a 96k -shortest cam1.mp4 && " + kKvzgen +
                      " -i cam1.mp4 -o rec.kvz --idx --xml",
                  "cam1.mp4",
                  {"rec.kvz"}},
        SliceCase{"tracks_last", Remuxed(1), "rec.mkv", {}, true}),
    [](const ::testing::TestParamInfo<SliceCase>& info) { return std::string(info.param.name); });

}  // namespace
