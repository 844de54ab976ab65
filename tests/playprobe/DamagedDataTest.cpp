// Recordings whose media data was overwritten with random bytes (as a bad
// sector or a torn write leaves them), played through the whole graph: every
// picture ffmpeg can still decode is shown, and every one it cannot (a
// stretch of a Matroska Cluster or of KVZ boxes the reader passes over,
// samples the decoder fails on) or shows only by patching over the damage is
// counted in the damaged-frame count the player shows, each once however
// often playback passes over it again. Damage that runs on to the end, with
// no readable part after it, is told as the part of the recording lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using playprobetest::DamagedFrames;
using playprobetest::FfmpegMd5;
using playprobetest::FfprobeTimes;
using playprobetest::kEndBound;
using playprobetest::Probe;
using playprobetest::ProbeRun;

namespace {

constexpr double kFrameRate = 30.0;

// 2 s at 30 frames a second, a key frame every 15, at the size of the video
// mode the player gives the container (so no picture is scaled).
constexpr char kSource[] =
    "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=2 -f lavfi -i "
    "sine=frequency=440:duration=2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 -bf 0 ";

// The Matroska form of it, as mkvmerge writes it: a Cluster from each key frame.
const std::string kMatroskaRecipe =
    std::string(kSource) +
    "-ar 44100 -c:a libmp3lame -ac 2 -b:a 128k -f matroska \"$OUT.src.mkv\" && mkvmerge -q -o \"$OUT\" "
    "\"$OUT.src.mkv\" && rm -f \"$OUT.src.mkv\"";

struct Packet {
    std::uint64_t pos = 0;
    std::uint64_t size = 0;
    bool key = false;
};

// The video packets in file order, as ffprobe finds them: where their data
// lies and whether each is a key frame.
std::vector<Packet> VideoPackets(const fs::path& file) {
    const std::string out = bptest::RunOrFail("ffprobe -v error -select_streams v:0 -show_entries "
                                              "packet=pos,size,flags -of default=nw=1 " +
                                              bptest::ShellQuote(file.string()));
    std::vector<Packet> packets;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("size=", 0) == 0) packets.emplace_back().size = std::stoull(line.substr(5));
        if (packets.empty()) continue;
        if (line.rfind("pos=", 0) == 0) packets.back().pos = std::stoull(line.substr(4));
        if (line.rfind("flags=", 0) == 0) packets.back().key = line.find('K') != std::string::npos;
    }
    return packets;
}

// Random bytes, the same in every run, over [from, to).
void Overwrite(std::string& bytes, std::uint64_t from, std::uint64_t to) {
    std::mt19937 random(7);
    for (std::uint64_t i = from; i < to && i < bytes.size(); ++i) bytes[i] = char(random() & 0xFF);
}

// The pictures whose damage ffmpeg's decoder patched over: it tells each.
size_t FfmpegConcealed(const fs::path& file) {
    const std::string log = bptest::RunOrFail("ffmpeg -v info -nostats -i " + bptest::ShellQuote(file.string()) +
                                              " -an -f null - 2>&1");
    size_t count = 0;
    for (size_t at = log.find("concealing "); at != std::string::npos; at = log.find("concealing ", at + 1)) ++count;
    return count;
}

// The first picture of the group after the middle, plus `after`.
size_t MiddleGroupPicture(const std::vector<Packet>& packets, size_t after) {
    size_t key = packets.size() / 2;
    while (key < packets.size() && !packets[key].key) ++key;
    return key + after;
}

// The pictures [first, end) the damage takes (in the intact file's order),
// or, `concealed`, shows patched over. How the codec patches over damage
// depends on how its threads met the damage (ffmpeg's own pictures differ
// from run to run), so such pictures are not compared: the damage lies at
// the end of a group, and every other picture is.
struct Lost {
    size_t first = 0;
    size_t end = 0;
    bool concealed = false;
};

struct DamageCase {
    const char* name;
    const char* container;  // the file's extension: cases of one container share the intact recording
    std::string recipe;
    std::function<Lost(std::string&, const std::vector<Packet>&)> damage;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// A time a quarter of a frame into `picture`: inside it whether the container
// keeps times in whole milliseconds or not.
std::string At(size_t picture) { return std::to_string((double(picture) + 0.25) / kFrameRate); }

class DamagedDataPlayback : public ::testing::TestWithParam<DamageCase> {};

// The pictures as a reviewer sees them: the same picture shown again at
// the same time (a backward step that passes over lost pictures seeks to each
// and is shown the picture it began on) is one.
void CollapseRepeats(ProbeRun& run) {
    size_t kept = 0;
    for (size_t i = 0; i < run.md5s.size(); ++i) {
        if (kept > 0 && run.md5s[i] == run.md5s[kept - 1] && run.times[i] == run.times[kept - 1]) continue;
        run.md5s[kept] = run.md5s[i];
        run.times[kept] = run.times[i];
        ++kept;
    }
    run.md5s.resize(kept);
    run.times.resize(kept);
}

// ffmpeg's pictures of the damaged file, and as many counted as it could not
// decode of the intact file's or patched over; a seek into the damaged group
// with the step cache off, a step back that decodes the damage again, steps
// back inside it the cache serves, steps back over the damage to the picture
// before it and a step forward over it again (the cache off and on), and a
// second pass over it leave the count as it was.
TEST_P(DamagedDataPlayback, ShowsWhatFfmpegDecodesAndCountsEachDamagedPictureOnce) {
    const fs::path intact =
        bptest::Fixture(std::string("playprobe-damaged-data.") + GetParam().container, GetParam().recipe);
    const std::vector<Packet> packets = VideoPackets(intact);
    ASSERT_EQ(packets.size(), 60u);
    std::string bytes = bptest::ReadFile(intact);
    const Lost lost = GetParam().damage(bytes, packets);
    bptest::TempDir dir;
    const fs::path damaged = dir / (std::string("damaged.") + GetParam().container);
    bptest::WriteFile(damaged, bytes);
    const std::vector<std::string> expected = FfmpegMd5(damaged);
    const std::vector<long long> times = FfprobeTimes(damaged);
    // Pictures after the damage keep their place in ffmpeg's list less the lost ones.
    const size_t shift = lost.concealed ? 0 : lost.end - lost.first;
    ASSERT_EQ(expected.size(), packets.size() - shift) << "ffmpeg loses other pictures";
    ASSERT_EQ(times.size(), expected.size());
    ASSERT_EQ(FfmpegConcealed(damaged), lost.concealed ? lost.end - lost.first : 0);
    const std::vector<std::string> before = FfmpegMd5(intact);
    ASSERT_EQ(std::vector<std::string>(expected.begin(), expected.begin() + std::ptrdiff_t(lost.first)),
              std::vector<std::string>(before.begin(), before.begin() + std::ptrdiff_t(lost.first)));

    // The last picture shown before the pictures after the damage.
    const size_t last = lost.concealed ? lost.end - 1 : lost.first - 1;
    // From the second picture after the damage two steps back and one forward.
    const std::string acrossDamage = " seek=" + At(lost.end + 1) + " back=2 step=1";
    ProbeRun run = Probe(damaged,
                         "play pause stepcache=0 seek=" + At(lost.end + 2) + " back=1 stepcache=1 seek=" + At(last) +
                             " back=2 stepcache stepcache=0" + acrossDamage + " stepcache=1" + acrossDamage +
                             " seek=" + At(lost.first - 1) + " play",
                         kEndBound);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    CollapseRepeats(run);
    const size_t n = expected.size();
    ASSERT_GE(run.md5s.size(), n + 15) << run.output;
    // Picture `shown` of the run is ffmpeg's picture `frame`, at its time.
    const auto expectFrame = [&](size_t shown, size_t frame, const std::string& what) {
        EXPECT_EQ(run.times[shown], times[frame]) << what << ": picture " << shown << ", ffmpeg's " << frame;
        if (lost.concealed && frame >= lost.first && frame < lost.end) return;
        EXPECT_EQ(run.md5s[shown], expected[frame]) << what << ": picture " << shown << ", ffmpeg's " << frame;
    };
    for (size_t i = 0; i < n; ++i) expectFrame(i, i, "first pass");
    expectFrame(n, 0, "paused after the end, the graph shows the start");
    expectFrame(n + 1, lost.end + 2 - shift, "seek");
    expectFrame(n + 2, lost.end + 1 - shift, "backward step");
    expectFrame(n + 3, last, "seek with the cache on");
    expectFrame(n + 4, last - 1, "backward step from the cache");
    expectFrame(n + 5, last - 2, "backward step from the cache");
    for (const size_t at : {n + 6, n + 10}) {
        const std::string cache = at == n + 6 ? " (cache off)" : " (cache on)";
        expectFrame(at, lost.end + 1 - shift, "seek after the damage" + cache);
        expectFrame(at + 1, lost.end - shift, "backward step to the first picture after the damage" + cache);
        expectFrame(at + 2, lost.concealed ? lost.end - 1 : lost.first - 1, "backward step over the damage" + cache);
        expectFrame(at + 3, lost.end - shift, "forward step over the damage" + cache);
    }
    expectFrame(n + 14, lost.first - 1, "seek before the damage");
    expectFrame(run.md5s.size() - 1, n - 1, "played to the end again");
    EXPECT_NE(run.output.find("stepcache decoders=1 hits="), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("stepcache decoders=1 hits=0 "), std::string::npos) << "no step was served from the cache\n"
                                                                                  << run.output;
    EXPECT_EQ(DamagedFrames(run), (long long)(lost.end - lost.first)) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, DamagedDataPlayback,
    ::testing::Values(
        // From the fifth picture of the middle group to just before the next
        // key frame's Cluster, as mkvmerge writes it: the parse passes over the
        // rest of the Cluster, and the times around it say how many pictures
        // that was.
        DamageCase{"mkv", "mkv", kMatroskaRecipe,
                   [](std::string& b, const std::vector<Packet>& packets) {
                       const size_t first = MiddleGroupPicture(packets, 4);
                       const size_t next = MiddleGroupPicture(packets, 15);
                       Overwrite(b, packets[first].pos, packets[next].pos - 64);
                       return Lost{first, next};
                   }},
        // Three whole samples in the middle of a group: the splitter reads
        // them as they are listed, and the decoder cannot decode them.
        DamageCase{"mp4", "mp4", std::string(kSource) + "-c:a aac -b:a 64k -f mp4 \"$OUT\"",
                   [](std::string& b, const std::vector<Packet>& packets) {
                       const size_t first = MiddleGroupPicture(packets, 4);
                       for (size_t i = first; i < first + 3; ++i)
                           Overwrite(b, packets[i].pos, packets[i].pos + packets[i].size);
                       return Lost{first, first + 3};
                   }},
        // 64 bytes amid the slice data of the last three samples of the
        // middle group: the decoder decodes each up to the damage and patches
        // over the rest from the picture before, as ffmpeg does and says.
        DamageCase{"mp4_concealed", "mp4", std::string(kSource) + "-c:a aac -b:a 64k -f mp4 \"$OUT\"",
                   [](std::string& b, const std::vector<Packet>& packets) {
                       constexpr std::uint64_t kDamagedBytes = 64;
                       const size_t first = MiddleGroupPicture(packets, 12);
                       EXPECT_TRUE(packets[first + 3].key) << "the damage ends its group";
                       for (size_t i = first; i < first + 3; ++i) {
                           const std::uint64_t from = packets[i].pos + packets[i].size / 2;
                           Overwrite(b, from, from + kDamagedBytes);
                       }
                       return Lost{first, first + 3, true};
                   }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// A backward step over pictures the decoder cannot decode, where nothing
// has told the damage before the step: the seek lands after it and decodes
// from the key frame that follows it, so only the step's own decoding meets
// it. Each case steps back twice from the second picture after the damage
// and forward once: the first picture after it, the last before it, the
// first after it again, each ffmpeg's picture at ffmpeg's time. The step
// over the damage seeks again and again to find the picture before it, and
// the renderer gets only the picture it lands on (those it tried must not
// flash by); over a long gap it tries far fewer frames than the gap holds
// (one seek, a decode from the key frame, per lost picture took longer than
// the window's command time).
TEST(DamagedBackwardStep, LandsOnThePictureBeforeTheGapWhereOnlyTheStepFindsTheDamage) {
    struct Case {
        const char* name;
        std::string recipe;
        size_t first;  // the lost pictures [first, end): whole samples, to the next key frame
        size_t end;
    };
    // Seconds of 30 frames a second, a key frame every `gop`.
    const auto recipe = [](int seconds, int gop) {
        const std::string length = std::to_string(seconds);
        return "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=" + length +
               " -f lavfi -i sine=frequency=440:duration=" + length +
               " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g " + std::to_string(gop) +
               " -bf 0 -c:a aac -b:a 64k -f mp4 \"$OUT\"";
    };
    const Case cases[] = {
        // The last three pictures of the second of four groups.
        {"three", recipe(2, 15), 27, 30},
        // All but the first four pictures of a two-second group.
        {"fifty-six", recipe(4, 60), 4, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path intact = bptest::Fixture(std::string("playprobe-damaged-gap-") + c.name + ".mp4", c.recipe);
        const std::vector<Packet> packets = VideoPackets(intact);
        ASSERT_GT(packets.size(), c.end + 1);
        ASSERT_TRUE(packets[c.end].key) << "the damage ends its group";
        bptest::TempDir dir;
        std::string bytes = bptest::ReadFile(intact);
        for (size_t i = c.first; i < c.end; ++i) Overwrite(bytes, packets[i].pos, packets[i].pos + packets[i].size);
        const fs::path damaged = dir / "damaged.mp4";
        bptest::WriteFile(damaged, bytes);
        const std::vector<std::string> expected = FfmpegMd5(damaged);
        const std::vector<long long> times = FfprobeTimes(damaged);
        const size_t lost = c.end - c.first;
        ASSERT_EQ(expected.size(), packets.size() - lost) << "ffmpeg loses other pictures";
        ASSERT_EQ(times.size(), expected.size());
        const size_t after = c.first;  // ffmpeg's index of the first picture after the damage
        const size_t before = c.first - 1;

        const fs::path log = dir / "player.log";
        const ProbeRun run =
            Probe(damaged, "pause seek=" + At(c.end + 1) + " back=2 step=1", "PLAYPROBE_LOG=" + log.string());
        ASSERT_EQ(run.exitCode, 0) << run.output;
        size_t seek = 0;
        while (seek < run.times.size() && run.times[seek] != times[after + 1]) ++seek;
        ASSERT_LT(seek, run.md5s.size()) << run.output;
        ASSERT_EQ(run.md5s.size(), seek + 4) << "one picture for each step, none on the way\n" << run.output;
        const auto expectFrame = [&](size_t shown, size_t frame, const std::string& what) {
            EXPECT_EQ(run.times[shown], times[frame]) << what << ": picture " << shown << ", ffmpeg's " << frame;
            EXPECT_EQ(run.md5s[shown], expected[frame]) << what << ": picture " << shown << ", ffmpeg's " << frame;
        };
        expectFrame(seek, after + 1, "seek after the damage");
        expectFrame(seek + 1, after, "backward step to the first picture after the damage");
        expectFrame(seek + 2, before, "backward step over the damage");
        expectFrame(seek + 3, after, "forward step over the damage");
        // The seeks of the step over the damage: the pictures it tried are
        // not shown, but each seek is in the player's log.
        const std::string text = bptest::ReadFile(log);
        size_t seeks = 0;
        for (size_t at = 0; (at = text.find("ReverseAdvanceFrame() - trying the frame at", at)) != std::string::npos;
             ++at)
            ++seeks;
        const size_t tried = seeks - 2;  // the first step's seek, and the step over the damage's first
        EXPECT_LE(tried, lost + 1) << text;
        if (lost > 3) {
            EXPECT_LT(tried, lost / 2) << "one seek per lost picture\n" << text;
        }
        EXPECT_EQ(DamagedFrames(run), (long long)lost) << run.output;
    }
}

// Where each of camera 1's pictures lies in a KVZ recording, and whether it
// is a key frame, as kvzgen's manifest lists the boxes.
std::vector<Packet> KvzPictures(const fs::path& manifest) {
    std::vector<Packet> pictures;
    std::istringstream lines(bptest::ReadFile(manifest));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, flags;
        std::uint64_t offset = 0, id = 0, time = 0, size = 0;
        if (!(words >> kind >> offset >> id >> flags >> time >> size) || kind != "box" || id != 1 || flags == "0x1")
            continue;
        pictures.push_back({offset, size, flags == "0x6"});
    }
    return pictures;
}

// Random bytes from the data of the fifth picture of the middle group to the
// box of the eighth: the reader passes over the boxes between (the fifth's
// for the box after it it no longer finds), and the camera's times either
// side say three pictures went with them; a second pass counts none again.
TEST(DamagedKvzPlayback, ThePicturesOfTheBoxesPassedOverAreCountedOnce) {
    const fs::path recording = playprobetest::OneCameraRecording();
    const std::vector<std::string> expected = FfmpegMd5(recording / "rec-cam1.mp4");
    const std::vector<Packet> pictures = KvzPictures(recording / "rec.kvz.manifest");
    ASSERT_EQ(pictures.size(), 90u);
    ASSERT_EQ(expected.size(), pictures.size());
    const size_t first = MiddleGroupPicture(pictures, 4);
    const size_t next = MiddleGroupPicture(pictures, 15);
    constexpr size_t kLost = 3;
    constexpr std::uint64_t kBoxHeader = 24;

    bptest::TempDir dir;
    for (const char* name : {"rec.idx", "rec.xml"}) fs::copy_file(recording / name, dir / name);
    std::string bytes = bptest::ReadFile(recording / "rec.kvz");
    Overwrite(bytes, pictures[first].pos + kBoxHeader, pictures[first + kLost].pos);
    bptest::WriteFile(dir / "rec.kvz", bytes);

    const ProbeRun run = Probe(dir / "rec.kvz", "play pause seek=" + At(first - 1) + " play", kEndBound);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const size_t shown = expected.size() - kLost;
    ASSERT_GE(run.md5s.size(), shown + 2) << run.output;
    for (size_t i = 0; i < first; ++i) EXPECT_EQ(run.md5s[i], expected[i]) << "picture " << i;
    // From the next key frame on the pictures are whole again.
    for (size_t i = next; i < expected.size(); ++i) EXPECT_EQ(run.md5s[i - kLost], expected[i]) << "picture " << i;
    EXPECT_EQ(run.md5s[shown + 1], expected[first - 1]) << "seek before the damage";
    EXPECT_EQ(run.md5s.back(), expected.back()) << "played to the end again";
    EXPECT_EQ(DamagedFrames(run), (long long)kLost) << run.output;
}

// Where the block (SimpleBlock or Block) holding `packet` starts: ffprobe's
// position is that of the block's data, right after its ID and size.
std::uint64_t BlockStart(const std::string& bytes, const Packet& packet) {
    for (int length = 1; length <= 8 && std::uint64_t(length) + 1 <= packet.pos; ++length) {
        const std::uint64_t at = packet.pos - 1 - std::uint64_t(length);
        const std::uint8_t id = std::uint8_t(bytes[at]);
        const std::uint8_t first = std::uint8_t(bytes[at + 1]);
        if ((id == 0xA1 || id == 0xA3) && (first & (0x80 >> (length - 1))) && (first >> (8 - length + 1)) == 0)
            return at;
    }
    ADD_FAILURE() << "no block holds the packet at " << packet.pos;
    return packet.pos;
}

// HH:MM:SS.mmm, as the reason gives a time.
std::string Clock(long long time) {
    const long long ms = (time + 5000) / 10000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return text;
}

// Random bytes from the block of the fifth picture of the last group to the
// end of the last Cluster: no Cluster after the damage tells how many
// pictures it held, so the rest of the recording is lost. The pictures before
// it play and the recording ends there; the reviewer is told at once, as a
// read failure is, which part of the recording could not be read, from where
// to where, not that one damaged frame was skipped (nor nothing at all, as
// when the scan over the damage met the end of the stream).
TEST(DamagedMatroskaPlayback, DamageRunningToTheEndIsToldAsThePartOfTheRecordingThatCouldNotBeRead) {
    const fs::path intact = bptest::Fixture("playprobe-damaged-data.mkv", kMatroskaRecipe);
    const std::vector<Packet> packets = VideoPackets(intact);
    ASSERT_EQ(packets.size(), 60u);
    ASSERT_TRUE(packets[45].key);
    constexpr size_t kFirstLost = 49;
    std::string bytes = bptest::ReadFile(intact);
    const std::uint64_t from = BlockStart(bytes, packets[kFirstLost]);
    Overwrite(bytes, from, packets.back().pos + packets.back().size);
    bptest::TempDir dir;
    const fs::path damaged = dir / "damaged.mkv";
    bptest::WriteFile(damaged, bytes);
    const std::vector<std::string> expected = FfmpegMd5(damaged);
    const std::vector<long long> times = FfprobeTimes(damaged);
    ASSERT_EQ(expected.size(), kFirstLost) << "ffmpeg loses other pictures";
    const double declared = std::stod(bptest::RunOrFail(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 " + bptest::ShellQuote(damaged.string())));

    const ProbeRun run = Probe(damaged, "play", kEndBound);
    EXPECT_EQ(run.exitCode, 1) << "a failure told makes the run fail\n" << run.output;
    ASSERT_EQ(run.md5s, expected) << run.output;
    EXPECT_EQ(run.times, times);
    EXPECT_EQ(run.Events("playback-complete").size(), 1u) << "the pictures before the damage play to the end\n"
                                                           << run.output;
    EXPECT_EQ(DamagedFrames(run), 0) << run.output;

    const size_t at = run.output.find("playback failed at ");
    ASSERT_NE(at, std::string::npos) << run.output;
    const std::string line = run.output.substr(at, run.output.find('\n', at) - at);
    // Read to the end of the last picture at least, and the sound stored
    // beside it (a few frames ahead of the pictures).
    const long long readTo = std::stoll(line.substr(std::strlen("playback failed at ")));
    constexpr long long kFrame = 333333;
    EXPECT_GE(readTo, times.back() + kFrame - 1) << line;
    EXPECT_LT(readTo, times.back() + kFrame + 2000000) << line;
    // Where the damage is found: random bytes may pass for an element or two first.
    const std::string byteWord = " at its byte ";
    const size_t byteAt = line.find(byteWord);
    ASSERT_NE(byteAt, std::string::npos) << line;
    const std::uint64_t found = std::stoull(line.substr(byteAt + byteWord.size()));
    EXPECT_GE(found, from) << line;
    EXPECT_LT(found, packets.back().pos) << line;
    const std::string reason = ": " + damaged.string() + byteWord + std::to_string(found) +
                               " is damaged and nothing of the recording after it can be read (" +
                               std::to_string(bytes.size() - found) + " bytes to its end): the recording from " +
                               Clock(readTo) + " to " + Clock((long long)(declared * 1e7 + 0.5)) +
                               " cannot be played (error 0x80070570)";
    EXPECT_NE(line.find(reason), std::string::npos) << line << "\nwanted " << reason;
}

// A recording none of whose pictures can be decoded (its parameter sets
// damaged: the slices name a picture parameter set the stream does not hold,
// which the codec passes over without an error) shows no picture; the
// reviewer is told so, of camera 1, once, while the recording plays through
// (its sound too). Before, it played to its end without a word.
TEST(UndecodablePictures, ARecordingNoPictureOfWhichDecodesIsTold) {
    const fs::path intact =
        bptest::Fixture("playprobe-undecodable-src.mp4", std::string(kSource) + "-c:a aac -ac 1 -f mp4 \"$OUT\"");
    std::string bytes = bptest::ReadFile(intact);
    // avcC: 4 bytes of versions and the length size, the SPS count, each SPS
    // with its 2-byte length, the PPS count, the first PPS with its length.
    const size_t avcc = bytes.find("avcC");
    ASSERT_NE(avcc, std::string::npos);
    const auto byte = [&](size_t at) { return size_t(std::uint8_t(bytes.at(at))); };
    size_t at = avcc + 4 + 5;
    const size_t spsCount = byte(at++) & 0x1F;
    for (size_t i = 0; i < spsCount; ++i) at += 2 + (byte(at) << 8 | byte(at + 1));
    ASSERT_GE(byte(at++), 1u) << "a PPS";
    const size_t pps = at + 2;
    ASSERT_EQ(byte(pps) & 0x1F, 8u);
    // Its id, 0 (the bit 1), becomes 2 (the bits 011).
    ASSERT_EQ(byte(pps + 1) & 0x80, 0x80u);
    bytes[pps + 1] = char(byte(pps + 1) & 0x7F);
    bptest::TempDir dir;
    bptest::WriteFile(dir / "undecodable.mp4", bytes);
    bptest::RunOrFail("mkvmerge -q -o " + bptest::ShellQuote((dir / "undecodable.mkv").string()) + " " +
                      bptest::ShellQuote((dir / "undecodable.mp4").string()));

    for (const char* name : {"undecodable.mp4", "undecodable.mkv"}) {
        SCOPED_TRACE(name);
        const ProbeRun run = Probe(dir / name, "play", std::string(kEndBound) + " PLAYPROBE_SOUND=1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(run.md5s.empty()) << run.output;
        const auto told = run.Events("pictures-undecodable");
        ASSERT_EQ(told.size(), 1u) << run.output;
        EXPECT_GT(told[0].wParam, 0) << "pictures given";
        EXPECT_EQ(told[0].lParam, 0) << "camera 1";
        EXPECT_NE(run.output.find("\nsound "), std::string::npos) << "the sound plays on\n" << run.output;
        EXPECT_EQ(run.Events("playback-complete").size(), 1u) << run.output;
    }
}

}  // namespace
