// Streams made by ffmpeg with libx264, probed with our SPS reader and with
// ffprobe; rewritten parameter sets must still decode to the same pictures.
#include <gtest/gtest.h>

#include <sstream>

#include "H264TestStreams.h"
#include "TestSupport.h"
#include "h264/SpsReader.h"
#include "h264/SpsWriter.h"

namespace {

using h264test::Bytes;
using KeyValues = std::map<std::string, std::string>;

// The name serves both as the fixture's file name and as the key for Named. The encoder text goes
// into the shell command unquoted, so that it can hold several options.
struct StreamCase {
    const char* name;
    const char* size;
    const char* rate;
    const char* encoder;
};

// Two frames each: the parameter sets are what matters.
const StreamCase kStreams[] = {
    {"baseline_480_30", "720x480", "30", "-profile:v baseline -preset ultrafast"},
    {"baseline_480_ntsc", "720x480", "30000/1001", "-profile:v baseline -preset ultrafast"},
    {"baseline_720_30", "1280x720", "30", "-profile:v baseline -preset ultrafast"},
    {"baseline_720_ntsc", "1280x720", "30000/1001", "-profile:v baseline -preset ultrafast"},
    {"main_1080", "1920x1080", "30", "-profile:v main -preset veryfast"},
    {"high_1080", "1920x1080", "30000/1001", "-profile:v high -preset veryfast"},
    {"high_tff", "720x480", "30000/1001", "-profile:v high -preset veryfast -x264-params tff=1"},
    {"high_cqm", "320x240", "25", "-profile:v high -preset veryfast -x264-params cqm=jvt"},
    {"main_854", "854x480", "30", "-profile:v main -preset veryfast"},
    {"high_tff_1080", "1920x1080", "30000/1001", "-profile:v high -preset veryfast -x264-params tff=1"},
};

std::filesystem::path Stream(const StreamCase& c) {
    std::string recipe = std::string("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=") + c.size + ":rate=" + c.rate +
                         " -frames:v 2 -c:v libx264 " + c.encoder + " -f h264 \"$OUT\"";
    return bptest::Fixture(std::string("h264_") + c.name + ".h264", recipe);
}

// Returns a reference into the static table, so it stays valid for the whole run. An unknown name
// throws, which fails the test instead of letting it run on some other stream.
const StreamCase& Named(const std::string& name) {
    for (const StreamCase& c : kStreams) {
        if (name == c.name) return c;
    }
    throw std::runtime_error("no stream " + name);
}

// Only the first output line is parsed, as key=value items separated by blanks. If there is no
// newline, find returns npos and substr takes the whole text.
KeyValues Probe(const std::filesystem::path& file) {
    std::string out = bptest::RunOrFail((bptest::BinDir() / "mediaprobe").string() + " sps " +
                                        bptest::ShellQuote(file.string()));
    return h264test::KeyValues(out.substr(0, out.find('\n')), ' ');
}

// The p=0 option leaves out the section name, so the line consists of key=value items only.
// KeyValues also strips the newline from the last value.
KeyValues FfProbe(const std::filesystem::path& file) {
    std::string out = bptest::RunOrFail(
        "ffprobe -v error -select_streams v:0 -show_entries stream=profile,level,width,height,field_order,r_frame_rate "
        "-of compact=p=0 " + bptest::ShellQuote(file.string()));
    return h264test::KeyValues(out, '|');
}

// Profile 66 has two names in ffprobe, told apart by constraint_set1. A profile not listed here
// gets a text that shows its number when the comparison fails.
std::string ProfileName(const KeyValues& sps) {
    const std::string& profile = sps.at("profile");
    if (profile == "66") return sps.at("constraint_set1") == "1" ? "Constrained Baseline" : "Baseline";
    if (profile == "77") return "Main";
    if (profile == "100") return "High";
    return "profile " + profile;
}

// The profile is asserted first because ProfileName uses at(), which throws on a missing key. The
// later lookups use [], so a missing key compares as an empty string and shows up as a plain
// mismatch.
void ExpectAgreement(const std::filesystem::path& file) {
    SCOPED_TRACE(file.filename().string());
    KeyValues ours = Probe(file);
    KeyValues theirs = FfProbe(file);
    ASSERT_TRUE(ours.count("profile")) << "no SPS line";
    EXPECT_EQ(ProfileName(ours), theirs["profile"]);
    EXPECT_EQ(ours["level"], theirs["level"]);
    EXPECT_EQ(ours["width"], theirs["width"]);
    EXPECT_EQ(ours["height"], theirs["height"]);
    // Two booleans are compared: every field order other than "progressive" counts as interlaced.
    EXPECT_EQ(ours["frame_mbs_only"] == "1", theirs["field_order"] == "progressive") << theirs["field_order"];
    // Without timing ffprobe reports the raw H.264 reader's default rate.
    EXPECT_EQ(ours["fps"] == "none" ? "25/1" : ours["fps"], theirs["r_frame_rate"]);
}

// The hashes of the decoded pictures, read from standard input as raw H.264.
std::vector<std::string> DecodedFrames(const std::filesystem::path& file) {
    // The shell feeds the file through standard input, so ffmpeg gets no file name to go by and -f
    // h264 names the format.
    std::string out = bptest::RunOrFail("ffmpeg -v error -nostdin -f h264 -i - -f framemd5 - < " +
                                        bptest::ShellQuote(file.string()));
    std::vector<std::string> hashes;
    std::stringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The hash is the last comma-separated column. The columns before it, such as timestamps,
        // are dropped because they may change with the SPS timing while the pictures stay the
        // same.
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

// Reads with the MP4 variant, which accepts longer payloads than the Matroska one. The payload is
// passed on as it stands in the stream, with its emulation prevention bytes.
SpsRecord ReadSps(const Bytes& stream) {
    Bytes payload = h264test::FirstSpsPayload(stream);
    SpsRecord record{};
    ReadSpsRecord(payload.data(), payload.size(), record, SPS_FOR_MP4);
    return record;
}

// Only the first `length` bytes of the buffer count. They exclude the NAL header byte, which
// ReplaceSps puts in front itself.
Bytes NalPayload(const RewrittenSps& sps) {
    return Bytes(sps.buffer.begin(), sps.buffer.begin() + sps.length);
}

// Writes `stream` with its SPS replaced and checks that it decodes to the
// pictures of the original.
std::filesystem::path WithSps(const bptest::TempDir& dir, const std::string& name, const std::filesystem::path& original,
                              const Bytes& payload) {
    std::filesystem::path out = dir / name;
    h264test::WriteBytes(out, h264test::ReplaceSps(h264test::ReadBytes(original), payload));
    std::vector<std::string> expected = DecodedFrames(original);
    // The recipe asks for two frames. Without this check two failed decodes with no pictures would
    // compare as equal.
    EXPECT_EQ(expected.size(), 2u);
    EXPECT_EQ(DecodedFrames(out), expected) << name;
    return out;
}

// A failed assertion inside ExpectAgreement leaves only that function, so the remaining streams
// are still checked.
TEST(SpsStream, ProbeAgreesWithFfprobe) {
    for (const StreamCase& c : kStreams) ExpectAgreement(Stream(c));
}

TEST(SpsStream, SpsWithoutVuiFromOurWriter) {
    bptest::TempDir dir;
    std::filesystem::path original = Stream(Named("baseline_480_30"));
    SpsRecord record = ReadSps(h264test::ReadBytes(original));
    // Makes sure the stream has a VUI to remove; otherwise the test would show nothing.
    ASSERT_EQ(record.vui_parameters_present_flag, 1);
    record.vui_parameters_present_flag = 0;
    // BuildSpsNal's result is a temporary that lives until the end of this statement, so
    // NalPayload has to return a copy.
    std::filesystem::path noVui = WithSps(dir, "novui.h264", original, NalPayload(*BuildSpsNal(record)));
    ExpectAgreement(noVui);
    // ExpectAgreement accepts "none" against ffprobe's 25/1, so the absence of timing is checked
    // here on its own.
    EXPECT_EQ(Probe(noVui)["fps"], "none");
    EXPECT_EQ(Probe(noVui)["vui"], "0");
}

TEST(SpsStream, RewrittenWithTimingReadsBackAndDecodes) {
    bptest::TempDir dir;
    // An SPS without VUI gains timing (the Matroska form).
    std::filesystem::path original = Stream(Named("baseline_480_30"));
    SpsRecord record = ReadSps(h264test::ReadBytes(original));
    record.vui_parameters_present_flag = 0;
    Bytes noVui = NalPayload(*BuildSpsNal(record));
    // The length parameter is cast to eight bits, so a payload passed here must not exceed 255
    // bytes.
    auto timed = RewriteSpsWithTiming(noVui.data(), static_cast<std::uint8_t>(noVui.size()), 120, 2, 720, 480,
                                      nullptr, SPS_FOR_MATROSKA);
    ASSERT_NE(timed, nullptr);
    std::filesystem::path file = WithSps(dir, "timed.h264", original, NalPayload(*timed));
    ExpectAgreement(file);
    // A frame lasts two fields: 120 / (2 * 2) = 30.
    EXPECT_EQ(Probe(file)["fps"], "30/1");

    // SPSs with VUI, cropping and field coding keep them (the MP4 form).
    struct Rewrite {
        const char* stream;
        std::uint32_t timeScale, unitsInTick, width, height;
        const char* fps;
    };
    // The rate is the time scale over twice the tick: 50 / 2 = 25, 60000 / 2002 = 30000/1001 and
    // 48000 / 2002 = 24000/1001. A size of 0 x 0 keeps the picture size of the SPS.
    const Rewrite rewrites[] = {
        {"high_1080", 50, 1, 1920, 1088, "25/1"},
        {"high_tff", 60000, 1001, 720, 480, "30000/1001"},
        {"main_1080", 48000, 1001, 0, 0, "24000/1001"},
    };
    for (const Rewrite& r : rewrites) {
        std::filesystem::path source = Stream(Named(r.stream));
        Bytes payload = h264test::FirstSpsPayload(h264test::ReadBytes(source));
        auto out = RewriteSpsWithTiming(payload.data(), static_cast<std::uint8_t>(payload.size()), r.timeScale,
                                        r.unitsInTick, r.width, r.height, nullptr, SPS_FOR_MP4);
        ASSERT_NE(out, nullptr) << r.stream;
        std::filesystem::path rewritten = WithSps(dir, std::string(r.stream) + "_timed.h264", source, NalPayload(*out));
        ExpectAgreement(rewritten);
        EXPECT_EQ(Probe(rewritten)["fps"], r.fps);
        EXPECT_EQ(Probe(rewritten)["fixed_frame_rate"], "1");
    }
}

TEST(SpsStream, TimingGivenAtTheContainersPictureSizeStillDecodes) {
    // A Matroska track names its picture size after cropping (1920x1080 for
    // pictures coded as 1920x1088); the stream's SPS, given timing at that
    // size, must still code the macroblocks its slices hold.
    struct Rewrite {
        const char* stream;
        std::uint32_t width, height;
    };
    // None of these sizes is whole in macroblocks. 1080 lines need 68 rows, 1088 lines, and 854
    // columns need 54 macroblocks, 864 pixels. The field-coded stream needs 34 map units of 32
    // lines.
    const Rewrite rewrites[] = {
        {"main_1080", 1920, 1080},
        {"main_854", 854, 480},
        {"high_tff_1080", 1920, 1080},
    };
    bptest::TempDir dir;
    for (const Rewrite& r : rewrites) {
        std::filesystem::path source = Stream(Named(r.stream));
        SpsRecord record = ReadSps(h264test::ReadBytes(source));
        record.vui_parameters_present_flag = 0;  // the camera's stream form
        Bytes noVui = NalPayload(*BuildSpsNal(record));
        auto out = RewriteSpsWithTiming(noVui.data(), static_cast<std::uint8_t>(noVui.size()), 60, 1, r.width,
                                        r.height, nullptr, SPS_FOR_MATROSKA);
        ASSERT_NE(out, nullptr) << r.stream;
        std::filesystem::path rewritten = WithSps(dir, std::string(r.stream) + "_mkv.h264", source, NalPayload(*out));
        ExpectAgreement(rewritten);
        KeyValues theirs = FfProbe(rewritten);
        // ffprobe reports the size after cropping, so these two checks fail if the rewrite drops
        // the crop or applies it twice.
        EXPECT_EQ(theirs["width"], std::to_string(r.width)) << r.stream;
        EXPECT_EQ(theirs["height"], std::to_string(r.height)) << r.stream;
    }
}

TEST(SpsStream, DefaultScalingListsMovedIntoTheSps) {
    // libx264 sends its matrices in the PPS. Lists the PPS leaves out fall
    // back to the SPS's, so SPS lists that select the default matrices
    // decode exactly as before.
    bptest::TempDir dir;
    std::filesystem::path original = Stream(Named("high_cqm"));
    SpsRecord record = ReadSps(h264test::ReadBytes(original));
    record.seq_scaling_matrix_present_flag = 1;
    // Flags 0 to 5 belong to the 4x4 lists and 6 and 7 to the 8x8 lists. No list values are filled
    // in, since the default flags alone are to select the matrices.
    for (int i = 0; i < 8; ++i) record.seq_scaling_list_present_flag[i] = 1;
    for (int i = 0; i < 6; ++i) record.UseDefaultScalingMatrix4x4Flag[i] = 1;
    for (int i = 0; i < 2; ++i) record.UseDefaultScalingMatrix8x8Flag[i] = 1;
    std::filesystem::path file = WithSps(dir, "sps_lists.h264", original, NalPayload(*BuildSpsNal(record)));
    ExpectAgreement(file);
    // Unchanged pictures would also result if the writer left the lists out, so their presence in
    // the SPS is checked separately.
    EXPECT_EQ(Probe(file)["scaling_matrix"], "1");
}

}  // namespace
