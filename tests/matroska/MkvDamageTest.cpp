// Damaged and unusual Matroska recordings: a corrupted block size and a
// zeroed middle (every readable frame after the damage is delivered at its
// own time, the duration reaches the last Cluster and the damage is
// reported), other timestamp scales, and Tracks stored after the Clusters.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "ParserHarness.h"
#include "TestSupport.h"

using namespace bptest;
using namespace mkvtest;
namespace fs = std::filesystem;

namespace {

// Eight seconds at 25 fps, one Cluster per second.
fs::path Intact() {
    return Fixture("mkv_damage_base.mkv",
                   "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 8 -c:v libx264 -pix_fmt yuv420p "
                   "-profile:v baseline -bf 0 -g 25 -f matroska \"$OUT.src\" && mkvmerge -q -o \"$OUT\" \"$OUT.src\"; "
                   "rc=$?; rm -f \"$OUT.src\"; [ $rc -le 1 ]");
}

// The size of the 30th SimpleBlock (in the second Cluster) made an 8-byte
// number that runs far past its Cluster.
fs::path CorruptBlockSize() {
    std::string base = ShellQuote(Intact().string());
    return Fixture("mkv_damage_blocksize.mkv",
                   "pos=$(mkvinfo -v -v " + base + " | grep 'Simple block' | sed -n 30p | sed 's/.* at //') && "
                   "cp " + base + " \"$OUT\" && printf '\\001' | dd of=\"$OUT\" bs=1 seek=$((pos + 1)) "
                   "conv=notrunc 2>/dev/null");
}

// The middle tenth of the file zeroed, as a bad sector leaves it.
fs::path ZeroedMiddle() {
    std::string base = ShellQuote(Intact().string());
    return Fixture("mkv_damage_zeroed.mkv",
                   "size=$(stat -c %s " + base + ") && cp " + base + " \"$OUT\" && "
                   "head -c $((size / 10)) /dev/zero | dd of=\"$OUT\" bs=1 seek=$((size * 45 / 100)) "
                   "conv=notrunc 2>/dev/null");
}

// The fourth picture and the header of the fifth zeroed: damage that the
// start-up parse reads as well as the playback parse.
fs::path ZeroedFourthPicture() {
    std::string base = ShellQuote(Intact().string());
    return Fixture("mkv_damage_early.mkv",
                   "pos=$(mkvinfo -v -v " + base + " | grep 'Simple block' | sed -n 4p | sed 's/.* at //') && "
                   "cp " + base + " \"$OUT\" && head -c 3000 /dev/zero | dd of=\"$OUT\" bs=1 seek=$((pos + 8)) "
                   "conv=notrunc 2>/dev/null");
}

struct ProbeRun {
    std::string output;
    std::string log;
    int exitCode;
};

ProbeRun Probe(const fs::path& file, const std::string& args) {
    TempDir dir;
    const fs::path log = dir / "log.txt";
    CommandResult r = Run((BinDir() / "mediaprobe").string() + " mkv " + ShellQuote(file.string()) + " " + args +
                          " 2>" + ShellQuote(log.string()));
    return {r.output, ReadFile(log), r.exitCode};
}

std::string Field(const std::string& output, const std::string& key) {
    std::istringstream in(output);
    std::string word;
    while (in >> word)
        if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
    return "";
}

// Frame lines keyed by time: "pos=... size=... key=..." as printed.
std::map<std::string, std::string> Frames(const std::string& output) {
    std::map<std::string, std::string> frames;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("frame ", 0) != 0) continue;
        const std::string time = Field(line, "time");
        frames[time] = "pos=" + Field(line, "pos") + " size=" + Field(line, "size") + " key=" + Field(line, "key");
    }
    return frames;
}

double FfprobeDuration(const fs::path& file) {
    return std::stod(RunOrFail("ffprobe -v error -show_entries format=duration -of csv=p=0 " + ShellQuote(file.string())));
}

// The same recording with its Tracks moved behind the last Cluster; the
// SeekHead, Cues and Tags that would point at the old places are dropped.
Bytes TracksAfterClusters(const Bytes& file) {
    std::size_t at = 0;
    ReadEbmlNumber(file, at, false);
    at += ReadEbmlNumber(file, at, true);
    const Bytes header = file.substr(0, at);
    ReadEbmlNumber(file, at, false);  // Segment
    ReadEbmlNumber(file, at, true);
    Bytes info, clusters, tracks;
    while (at < file.size()) {
        const std::size_t start = at;
        const std::uint64_t id = ReadEbmlNumber(file, at, false);
        at += ReadEbmlNumber(file, at, true);
        const Bytes element = file.substr(start, at - start);
        if (id == 0x1549A966) info += element;
        if (id == 0x1F43B675) clusters += element;
        if (id == 0x1654AE6B) tracks += element;
    }
    return header + Segment(info + clusters + tracks);
}

std::size_t FfprobeVideoPackets(const fs::path& file) {
    return std::stoul(RunOrFail("ffprobe -v quiet -count_packets -select_streams v -show_entries "
                                "stream=nb_read_packets -of csv=p=0 " + ShellQuote(file.string())));
}

}  // namespace

TEST(MkvDamage, EveryReadableFrameAfterTheDamageIsDeliveredAndTheDamageReported) {
    const auto intact = Frames(Probe(Intact(), "--mode playback").output);
    ASSERT_EQ(intact.size(), 200u);
    const std::string intactDuration = Field(Probe(Intact(), "--mode duration").output, "duration");

    for (const fs::path& damaged : {CorruptBlockSize(), ZeroedMiddle()}) {
        SCOPED_TRACE(damaged.filename());
        for (const char* how : {"", "--push 5000"}) {
            SCOPED_TRACE(how);
            ProbeRun run = Probe(damaged, std::string("--mode playback ") + how);
            const auto frames = Frames(run.output);
            // Only frames of the Clusters the damage touched are missing; what
            // comes through is what the intact file holds at that time.
            EXPECT_GE(frames.size(), intact.size() - 2 * 25);
            EXPECT_LT(frames.size(), intact.size());
            std::size_t demuxed = FfprobeVideoPackets(damaged);
            EXPECT_LE(frames.size(), demuxed + 25);
            EXPECT_GE(frames.size() + 25, demuxed);
            for (const auto& [time, line] : frames) {
                auto it = intact.find(time);
                ASSERT_NE(it, intact.end()) << time;
                EXPECT_EQ(line, it->second) << time;
            }
            EXPECT_EQ(frames.rbegin()->first, intact.rbegin()->first);
            EXPECT_EQ(Field(run.output, "video_frames"), std::to_string(frames.size()));
            // Damage is no success.
            EXPECT_EQ(Field(run.output, "damaged_regions"), "1");
            EXPECT_EQ(Field(run.output, "result"), "0");
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.log.find("WARNING: CMkvParser: damaged data at position"), std::string::npos);
        }
        // The duration comes from the last Cluster, not from where the damage began.
        EXPECT_EQ(Field(Probe(damaged, "--mode duration").output, "duration"), intactDuration);
        // The validation report names the damage and fails the segment check.
        ProbeRun report = Probe(damaged, "--mode playback --report");
        EXPECT_NE(report.output.find("report Damaged data at position"), std::string::npos);
        EXPECT_EQ(Field(report.output, "segment"), "0");
    }
}

// The report runs on the parser that made the start-up parse, which read
// the first pictures already: each picture and each damaged stretch counts
// once all the same.
TEST(MkvDamage, TheReportCountsEachPictureAndDamagedStretchOnce) {
    const std::string intact = Probe(Intact(), "--mode playback --report").output;
    EXPECT_EQ(Field(intact, "video_frames"), "200");
    EXPECT_EQ(Field(intact, "key_frames"), "8");
    EXPECT_EQ(Field(intact, "p_frames"), "192");
    EXPECT_EQ(Field(intact, "b_frames"), "0");

    const ProbeRun damaged = Probe(ZeroedFourthPicture(), "--mode playback --report");
    EXPECT_EQ(Field(damaged.output, "damaged_regions"), "1");
    EXPECT_NE(damaged.output.find("report 1 damaged stretches"), std::string::npos) << damaged.output;
    EXPECT_EQ(std::stoi(Field(damaged.output, "p_frames")),
              std::stoi(Field(damaged.output, "video_frames")) - std::stoi(Field(damaged.output, "key_frames")));
}

TEST(MkvUnusual, DurationsAndFrameTimesAtOtherTimestampScalesAndWithTracksLast) {
    // 0.1 ms ticks: the Info duration, the scanned duration and the frame
    // times of a parser given the start-up record (as the splitter makes one).
    const fs::path fine = Fixture("mkv_tick_100us.mkv", "mkvmerge -q --timestamp-scale 100000 -o \"$OUT\" " +
                                                            ShellQuote(Intact().string()) + "; [ $? -le 1 ]");
    const double expected = FfprobeDuration(fine);
    ASSERT_NEAR(expected, 8.0, 0.001);
    const std::string startup = Probe(fine, "--mode startup").output;
    EXPECT_NEAR(std::stod(Field(startup, "info_duration")), expected, 1e-4);
    EXPECT_NEAR(std::stod(Field(Probe(fine, "--mode duration").output, "duration")), expected, 1e-4);
    auto times = [](const std::map<std::string, std::string>& frames) {
        std::vector<std::string> out;
        for (const auto& [time, line] : frames) out.push_back(time);
        return out;
    };
    EXPECT_EQ(times(Frames(Probe(fine, "--mode playback --push 4000").output)),
              times(Frames(Probe(Intact(), "--mode playback").output)));

    // Tracks after the Clusters: the start-up parse goes back to the first
    // Cluster for the first frames and the parameter sets, and the duration
    // still spans the first frame to the last.
    const Bytes moved = TracksAfterClusters(ReadFile(Intact()));
    CMkvParser startupOnly(PARSING_FOR_STARTUP);
    ASSERT_TRUE(RunModes(startupOnly, moved, PARSING_FOR_STARTUP));
    const MkvFileInfo movedInfo = startupOnly.GetFileInfo();
    EXPECT_EQ(movedInfo.m_mapTracks.at(1)->m_dFirstFrameTime, 0.0);
    EXPECT_EQ(movedInfo.m_mapTracks.at(1)->m_vecStartupFrameTimes.size(), 8u);
    EXPECT_TRUE(movedInfo.m_bParameterSetsReady);
    EXPECT_EQ(movedInfo.m_ullFirstClusterPosition, moved.find(Bytes("\x1F\x43\xB6\x75", 4)));
    // From the first Cluster, and from the middle of the file (the first
    // frame is then read from the first Cluster).
    for (std::uint64_t start : {std::uint64_t{0}, std::uint64_t{moved.size() / 2}}) {
        SCOPED_TRACE(start);
        CMkvParser parser(PARSING_FOR_STARTUP);
        ASSERT_TRUE(RunModes(parser, moved, PARSING_FOR_DURATION, start));
        EXPECT_NEAR(parser.GetFileInfo().m_dDuration, FfprobeDuration(Intact()), 1e-6);
    }
}
