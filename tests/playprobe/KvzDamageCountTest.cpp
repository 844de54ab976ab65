// The damaged-frame count of KVZ recordings and sets, played through the
// whole graph: whole files sought anywhere count nothing, and bytes after a
// file's last box that hold no box (junk a copy appended) are told naming
// the file and counted once, every picture still shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using playprobetest::DamagedFrames;
using playprobetest::FfmpegMd5;
using playprobetest::kEndBound;
using playprobetest::Probe;
using playprobetest::ProbeRun;

namespace {

struct CountCase {
    const char* name;
    // The two-file set with its side indexes, else the single recording.
    bool set;
    // The file that gets `junk` bytes appended; none: the files are whole.
    std::string altered;
    size_t junk;
    std::string commands;
    // The first picture shown after the paused one at the open (the frame a
    // seek lands on), or 0 when the commands only play.
    size_t seekFrame;
    long long damage;
    std::vector<std::string> logged;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class KvzDamageCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(KvzDamageCount, CountsTheDamageOnceAndNothingWhole) {
    const CountCase& c = GetParam();
    const fs::path source = c.set ? playprobetest::KvzSet() : playprobetest::OneCameraRecording();
    const std::vector<std::string> frames = FfmpegMd5(source / "rec-cam1.mp4");
    ASSERT_EQ(frames.size(), 90u);
    bptest::TempDir dir;
    for (const auto& entry : fs::directory_iterator(source)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".kvz" || ext == ".idx" || ext == ".xml")
            fs::copy_file(entry.path(), dir / entry.path().filename().string());
    }
    if (!c.altered.empty()) {
        const fs::path file = dir / c.altered;
        bptest::WriteFile(file, bptest::ReadFile(file) + bptest::RandomBytes(c.junk, 7));
    }
    const std::string name = c.set ? (dir / "rec-1.kvz").string() + ";" + (dir / "rec-2.kvz").string()
                                   : (dir / "rec.kvz").string();
    const fs::path log = dir / "probe.log";
    const ProbeRun run =
        Probe(name, c.commands, std::string(kEndBound) + " PLAYPROBE_LOG=" + bptest::ShellQuote(log.string()));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.Events("playback-complete").empty()) << run.output;

    std::vector<std::string> expected;
    if (c.seekFrame > 0) expected.push_back(frames[0]);
    expected.insert(expected.end(), frames.begin() + std::ptrdiff_t(c.seekFrame), frames.end());
    EXPECT_EQ(run.md5s, expected) << run.output;
    EXPECT_EQ(DamagedFrames(run), c.damage) << run.output;

    const std::string logText = bptest::ReadFile(log);
    for (const std::string& text : c.logged)
        EXPECT_NE(logText.find(text), std::string::npos) << text << "\n" << logText;
    // Told once, and never as a box header cut short.
    const std::string told = ": the file ends ";
    const size_t first = logText.find(told);
    EXPECT_EQ(first == std::string::npos ? first : logText.find(told, first + 1), std::string::npos) << logText;
    EXPECT_EQ(logText.find("bytes to the header's end are missing"), std::string::npos) << logText;
}

const char kJunkTold[] = "that could not be read as boxes: passed over as damage, counted as one damaged frame";

INSTANTIATE_TEST_SUITE_P(
    Recordings, KvzDamageCount,
    ::testing::Values(
        // A seek reads the set from the sought key frame on: each file's end
        // still lies where it does, so no box of the second file passes for
        // a cut one (which lost a picture of it and counted it).
        CountCase{"set_sought_into_its_first_file", true, "", 0, "pause seek=1.0 play", 30, 0, {}},
        CountCase{"set_sought_to_its_second_file", true, "", 0, "pause seek=1.5 play", 45, 0, {}},
        // Junk after the last box, from a header's worth of bytes on: no
        // header among it, so no cut, yet damage.
        CountCase{"file_ending_in_a_header_s_worth_of_junk", false, "rec.kvz", 24, "play", 0, 1,
                  {"rec.kvz: the file ends on ", kJunkTold}},
        CountCase{"set_first_file_ending_in_junk", true, "rec-1.kvz", 100, "play", 0, 1,
                  {"rec-1.kvz: the file ends on 100 bytes (from byte ", kJunkTold}},
        CountCase{"set_last_file_ending_in_junk", true, "rec-2.kvz", 5000, "play", 0, 1,
                  {"rec-2.kvz: the file ends on 5000 bytes (from byte ", kJunkTold}}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The byte of camera 1's picture `n` (counted from 1) in the recording the
// manifest lists: "box OFFSET 1 FLAGS ..." lines of its media boxes.
std::size_t PictureOffset(const fs::path& manifestFile, int n) {
    std::istringstream manifest(bptest::ReadFile(manifestFile));
    std::size_t offset = 0;
    int pictures = 0;
    for (std::string kind, id, flags, rest; manifest >> kind >> offset >> id >> flags && std::getline(manifest, rest);)
        if (kind == "box" && id == "1" && (flags == "0x2" || flags == "0x6") && ++pictures == n) return offset;
    ADD_FAILURE() << "no picture " << n << " in " << manifestFile;
    return 0;
}

// A copy of the one-camera recording with its index and header files in
// `dir`, the 32-bit header field at `field` of camera 1's picture `n` set to
// `value`; the picture's byte.
std::size_t DamagedCopy(const fs::path& source, const fs::path& dir, int n, std::size_t field, std::uint32_t value) {
    const std::size_t offset = PictureOffset(source / "rec.kvz.manifest", n);
    for (const char* name : {"rec.idx", "rec.xml"}) fs::copy_file(source / name, dir / name);
    std::string bytes = bptest::ReadFile(source / "rec.kvz");
    for (int i = 0; i < 4; ++i) bytes[offset + field + std::size_t(i)] = char(value >> (24 - 8 * i));
    bptest::WriteFile(dir / "rec.kvz", bytes);
    return offset;
}

// A picture whose time field is damaged to 0 or all ones reads as 13 hours
// past the recording's end: the recording never ended and the four pictures
// decoded after it lacked it; as the last picture it also made the recording
// 13 hours long and left its sound out as ending far from the pictures. It
// plays in its place among the camera's pictures, every picture as the
// camera recorded it, with the sound, and the log says so.
TEST(KvzDamagedBox, APictureWithADamagedTimePlaysInItsPlaceAndTheRecordingEnds) {
    const fs::path source = playprobetest::OneCameraRecording();
    const std::vector<std::string> frames = FfmpegMd5(source / "rec-cam1.mp4");
    ASSERT_EQ(frames.size(), 90u);
    // The 41st picture (not a key frame: one every 15), and the last.
    for (const auto& [picture, damaged] : {std::pair{41, 0u}, std::pair{41, 0xFFFFFFFFu}, std::pair{90, 0u}}) {
        SCOPED_TRACE(std::to_string(picture) + ": " + std::to_string(damaged));
        bptest::TempDir dir;
        const std::size_t offset = DamagedCopy(source, dir.path(), picture, 20, damaged);
        const fs::path log = dir / "probe.log";
        const ProbeRun run = Probe(dir / "rec.kvz", "play",
                                   std::string(kEndBound) + " PLAYPROBE_LOG=" + bptest::ShellQuote(log.string()));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_FALSE(run.Events("playback-complete").empty()) << run.output;
        EXPECT_EQ(run.md5s, frames) << run.output;
        EXPECT_EQ(run.output.find("sound-left-out"), std::string::npos) << run.output;
        EXPECT_EQ(DamagedFrames(run), 0) << run.output;
        EXPECT_NE(bptest::ReadFile(log).find("at byte " + std::to_string(offset) + " has the damaged time " +
                                             std::to_string(damaged)),
                  std::string::npos);
    }
}

// A box whose size claims more than the rest of the file (800,000 bytes, a
// box size) was taken for a box cut with the file: the 59 pictures after it
// were lost, told as what lay past the file's end. Only that box is lost:
// from the next key frame on every picture plays.
TEST(KvzDamagedBox, ABoxClaimingMoreThanTheRestOfTheFileLosesOnlyItself) {
    const fs::path source = playprobetest::OneCameraRecording();
    const std::vector<std::string> frames = FfmpegMd5(source / "rec-cam1.mp4");
    ASSERT_EQ(frames.size(), 90u);
    bptest::TempDir dir;
    DamagedCopy(source, dir.path(), 32, 0, 800000);
    const fs::path log = dir / "probe.log";
    const ProbeRun run =
        Probe(dir / "rec.kvz", "play", std::string(kEndBound) + " PLAYPROBE_LOG=" + bptest::ShellQuote(log.string()));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.Events("playback-complete").empty()) << run.output;
    // Up to the damaged picture as recorded; the pictures decoded from it
    // may be patched over until the next key frame; from there on whole.
    ASSERT_GE(run.md5s.size(), 31u + 45u) << run.output;
    EXPECT_EQ(std::vector<std::string>(run.md5s.begin(), run.md5s.begin() + 31),
              std::vector<std::string>(frames.begin(), frames.begin() + 31));
    EXPECT_EQ(std::vector<std::string>(run.md5s.end() - 45, run.md5s.end()),
              std::vector<std::string>(frames.end() - 45, frames.end()));
    EXPECT_GE(DamagedFrames(run), 1) << run.output;
    EXPECT_EQ(bptest::ReadFile(log).find("before the end its header gives"), std::string::npos);
}

}  // namespace
