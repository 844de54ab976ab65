// End to end: the source filter library opened by sourceprobe as the player
// opens it, for every container and for sets; the bytes read through the
// output pin must be the file's (the files' laid end to end).
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "SourceFixtures.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace sourcetest;

namespace {

// Follows the file names after a '?'. The user and password values are distinctive texts that the
// container test searches for in the log.
constexpr char kParameters[] = "?user=officer7;password=s3cret-Pa55;clear_cache=0;play_local=0;";

// `values` holds the key=value lines that sourceprobe prints; `log` is the text of the separate
// file named with --log.
struct ProbeResult {
    int exitCode = -1;
    std::map<std::string, std::string> values;
    std::string log;
};

// Runs sourceprobe as a process of its own, with a log file in a temporary folder used for this
// call only. `name` is quoted here, but `extra` is appended raw and so needs its own leading
// space, as in " --block 65536".
ProbeResult Probe(const std::string& name, int mode, bool interviewRoom, const std::string& extra = "") {
    bptest::TempDir dir;
    const fs::path log = dir / "log.txt";
    std::string cmd = bptest::ShellQuote((bptest::BinDir() / "sourceprobe").string()) + " " +
                      bptest::ShellQuote(name) + " --mode " + std::to_string(mode) + " --log " +
                      bptest::ShellQuote(log.string()) + extra;
    if (interviewRoom) cmd += " --interview-room";
    const bptest::CommandResult run = bptest::Run(cmd);
    ProbeResult result;
    result.exitCode = run.exitCode;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first '=', so a value may hold more of them: "a=b=c" gives key "a" and
        // value "b=c". Lines without '=' are skipped, and a repeated key keeps its last value.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) result.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Read while `dir` still exists, because the log lies inside it.
    result.log = bptest::ReadFile(log);
    return result;
}

// Gives the form in which a set is opened, "a;b;c", with no separator at either end. A single file
// stays a plain path.
std::string Joined(const std::vector<fs::path>& files) {
    std::string name;
    for (const fs::path& f : files) name += (name.empty() ? "" : ";") + f.string();
    return name;
}

// `files` is a function, so a recording is made when its test runs and not when the suite is
// registered. initMode is handed to the probe, while videoMode is what it must report after
// loading; the two often differ.
struct ProbeCase {
    std::string label;
    std::function<std::vector<fs::path>()> files;
    int initMode;
    bool interviewRoom;
    std::string subtype;
    int videoMode;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the struct's
// raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.label; }

class SourceProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(SourceProbe, ReadsTheRecordingBytesExactlyAndSettlesTheMode) {
    const ProbeCase& c = GetParam();
    const std::vector<fs::path> files = c.files();
    const ProbeResult r = Probe(Joined(files) + kParameters, c.initMode, c.interviewRoom);
    // Must stop the test here: after a failed run keys may be missing, and at() would throw
    // instead of showing the log.
    ASSERT_EQ(r.exitCode, 0) << r.log;
    EXPECT_EQ(r.values.at("load"), "0x00000000");
    EXPECT_EQ(r.values.at("subtype"), c.subtype);
    EXPECT_EQ(r.values.at("videomode"), std::to_string(c.videoMode));
    EXPECT_EQ(r.values.at("islocal"), "1");
    EXPECT_EQ(r.values.at("isstreaming"), "0");
    EXPECT_EQ(r.values.at("issmb"), "0");
    // The reported name is the joined list without the '?' part that was passed in.
    EXPECT_EQ(r.values.at("curfile"), Joined(files));
    EXPECT_EQ(r.values.at("read"), "ok");
    // For a set, size and digest cover the files laid end to end, so a lost, repeated or swapped
    // piece at a file boundary changes the result.
    uintmax_t total = 0;
    for (const fs::path& f : files) total += fs::file_size(f);
    EXPECT_EQ(r.values.at("bytes"), std::to_string(total));
    EXPECT_EQ(r.values.at("sha256"), Sha256Of(files));
    // Names reach the log; the parameter part with its credentials never does.
    EXPECT_EQ(r.log.find("s3cret"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("officer7"), std::string::npos) << r.log;
}

// Gives the single-file rows the same vector type that the sets return.
std::vector<fs::path> One(const fs::path& p) { return {p}; }

// Each row reads label, files, mode passed in, interview room, subtype, mode expected. The AVI
// rows show that the result follows the content: 848x480 opened with mode 2 settles on 3 in stereo
// but on 5 in mono, and 640x480 opened with 7 settles on 2. The labels become test names, so they
// must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Containers, SourceProbe,
    ::testing::Values(
        ProbeCase{"Kvz", [] { return One(KvzRecording() / "rec.kvz"); }, 0, false, "KVZ", 0},
        ProbeCase{"KvzSet",
                  [] {
                      const fs::path d = KvzSet();
                      return std::vector<fs::path>{d / "rec-1.kvz", d / "rec-2.kvz", d / "rec-3.kvz"};
                  },
                  1, true, "KVZ", 1},
        ProbeCase{"Avi640x480", [] { return One(AviRecording("640x480", 2)); }, 7, false, "AVI", 2},
        ProbeCase{"Avi848x480Stereo", [] { return One(AviRecording("848x480", 2)); }, 2, false, "AVI", 3},
        ProbeCase{"Avi1280x720Stereo", [] { return One(AviRecording("1280x720", 2)); }, 2, false, "AVI", 4},
        ProbeCase{"Avi848x480Mono", [] { return One(AviRecording("848x480", 1)); }, 2, false, "AVI", 5},
        ProbeCase{"Avi1280x720Mono", [] { return One(AviRecording("1280x720", 1)); }, 2, false, "AVI", 6},
        ProbeCase{"Avi1920x1080Mono", [] { return One(AviRecording("1920x1080", 1)); }, 2, false, "AVI", 7},
        ProbeCase{"Avi1920x1080Silent", [] { return One(AviRecording("1920x1080", 0)); }, 2, false, "AVI", 7},
        ProbeCase{"Matroska", [] { return One(MkvRecording()); }, 8, false, "Matroska", 9},
        ProbeCase{"MatroskaSet", [] { return MkvSet(); }, 8, true, "Matroska", 9},
        ProbeCase{"Mp4", [] { return One(Mp4Recording()); }, 11, false, "MP4", 10},
        ProbeCase{"Mp4Set", [] { return Mp4Set(); }, 12, true, "MP4", 10}),
    [](const auto& info) { return info.param.label; });

// Only rec.kvz is named to the probe; the header and the index have to be found beside it by their
// shared stem.
TEST(SourceProbeSideFiles, KvzRecordingReportsItsHeaderXmlAndIndex) {
    const fs::path dir = KvzRecording();
    const ProbeResult r = Probe((dir / "rec.kvz").string() + kParameters, 0, false);
    ASSERT_EQ(r.exitCode, 0) << r.log;
    EXPECT_EQ(r.values.at("xml"), "1");
    EXPECT_EQ(r.values.at("xml.size"), "7384");
    EXPECT_EQ(r.values.at("xml.officer"), "Test Officer");
    EXPECT_EQ(r.values.at("xml.width"), "320");
    EXPECT_EQ(r.values.at("indexfile"), (dir / "rec.idx").string());
    EXPECT_EQ(r.values.at("localfile"), (dir / "rec.kvz").string());
}

// A recording copied from a camera's card keeps the capitals its names
// were written in: the header and the index beside REC.KVZ are REC.XML and
// REC.IDX, found as the recorder's file system finds them. Before, neither
// was found: no officer, no times, and the index built again by a scan.
TEST(SourceProbeSideFiles, SideFilesNamedInCapitalsAreFound) {
    const fs::path from = KvzRecording();
    bptest::TempDir dir;
    // Copied to a fresh folder so that only the capital spellings exist there. The index must also
    // be reported under the spelling it has on disk.
    fs::copy_file(from / "rec.kvz", dir / "REC.KVZ");
    fs::copy_file(from / "rec.xml", dir / "REC.XML");
    fs::copy_file(from / "rec.idx", dir / "REC.IDX");
    const ProbeResult r = Probe((dir / "REC.KVZ").string() + kParameters, 0, false);
    ASSERT_EQ(r.exitCode, 0) << r.log;
    EXPECT_EQ(r.values.at("xml"), "1");
    EXPECT_EQ(r.values.at("xml.officer"), "Test Officer");
    EXPECT_EQ(r.values.at("indexfile"), (dir / "REC.IDX").string());
}

// The result map keeps one value per key, so the index check compares a single path, while
// irxmlcount covers all three headers.
TEST(SourceProbeSideFiles, InterviewRoomSetKeepsOneHeaderRecordAndIndexPerFile) {
    const fs::path dir = KvzSet();
    const ProbeResult r = Probe(Joined({dir / "rec-1.kvz", dir / "rec-2.kvz", dir / "rec-3.kvz"}) + kParameters, 0, true);
    ASSERT_EQ(r.exitCode, 0) << r.log;
    EXPECT_EQ(r.values.at("irxmlcount"), "3");
    EXPECT_EQ(r.values.at("indexfiles"), (dir / "rec-3.idx").string());  // the last of three
}

TEST(SourceProbeSideFiles, RurOvXmlGivesTheModeAndIndexRange) {
    bptest::TempDir dir;
    const fs::path avi = dir / "cam.avi";
    fs::copy_file(AviRecording("848x480", 2), avi);
    const std::string bytes = bptest::ReadFile(avi);
    // Searched from the end, because the index follows the media data and the same four bytes
    // could also turn up inside compressed video.
    const size_t idx = bytes.rfind("idx1");
    ASSERT_NE(idx, std::string::npos);
    bptest::WriteFile(dir / "cam.xml", bptest::AviSideXml(848, idx, bytes.size()));
    const ProbeResult r = Probe(avi.string() + kParameters, 7, false);
    ASSERT_EQ(r.exitCode, 0) << r.log;
    EXPECT_EQ(r.values.at("videomode"), "3");
    EXPECT_EQ(r.values.at("xml.aviIdx"), std::to_string(idx));
    // The 8 bytes are the chunk's id and size fields, and the index is taken to run to the end of
    // the file. With idx1 at 1000 in a file of 1248 bytes, the size is 1248 - 1000 - 8 = 240.
    EXPECT_EQ(r.values.at("xml.aviIdxSize"), std::to_string(bytes.size() - idx - 8));
    EXPECT_EQ(r.values.at("sha256"), Sha256Of({avi}));
}

// Changes only the request size: reading in blocks of 65536 bytes must give the digest of the
// whole file, including a last block that may be shorter.
TEST(SourceProbeSideFiles, SequentialRequestsInTheSplittersBlockSizeReadTheSameBytes) {
    const fs::path file = Mp4Recording();
    const ProbeResult r = Probe(file.string() + kParameters, 10, false, " --block 65536");
    ASSERT_EQ(r.exitCode, 0) << r.log;
    EXPECT_EQ(r.values.at("sha256"), Sha256Of({file}));
}

// nm lists the dynamic symbols the library defines, awk keeps the name column and sort fixes the
// order. The whole text is compared, so one extra export fails the test just as a missing one
// does.
TEST(SourceLibrary, ExportsOnlyItsEntryPoints) {
    const std::string names = bptest::RunOrFail(
        "nm -D --defined-only " + bptest::ShellQuote((bptest::BinDir() / "KVZSourceFilter.so").string()) +
        " | awk '{print $3}' | sort");
    EXPECT_EQ(names, "DllCanUnloadNow\nDllGetClassObject\nDllRegisterServer\nDllUnregisterServer\n");
}

}  // namespace

TEST(SourceProbeRefusals, MatroskaVideoOtherThanH264IsRefusedNamingTheCodec) {
    struct Case {
        const char* encoder;
        const char* codecId;
        const char* rewrite;  // perl substitution on the file's bytes, or nullptr
        const char* shownId;  // as the log names it
    };
    // The last file names its codec with a line break and an escape: the
    // log and the refusal show only the printable rest.
    const Case cases[] = {{"libx265 -x265-params log-level=error", "V_MPEGH/ISO/HEVC", nullptr, "V_MPEGH/ISO/HEVC"},
                          {"libvpx-vp9 -deadline realtime", "V_VP9", nullptr, "V_VP9"},
                          {"libaom-av1 -cpu-used 8", "V_AV1", nullptr, "V_AV1"},
                          {"libvpx-vp9 -deadline realtime", "V_VP9", "s/V_VP9/V\\n\\eP9/", "VP9"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shownId);
        // Skips the "V_" and turns slashes into dashes, which would otherwise name subfolders:
        // "V_MPEGH/ISO/HEVC" gives "source-mkv-MPEGH-ISO-HEVC". The rewritten VP9 file needs the
        // suffix, or it would share the plain one's fixture.
        std::string fixtureName = std::string("source-mkv-") + (c.codecId + 2) + (c.rewrite ? "-hostile-id" : "");
        for (char& ch : fixtureName)
            if (ch == '/') ch = '-';
        std::string command = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30:duration=1 ") +
                              "-c:v " + c.encoder + " -f matroska \"$OUT\"";
        // -0777 makes perl take the file as one string. The replacement is V, line break, escape,
        // P, 9: five bytes for the five of V_VP9, so the sizes stored in the Matroska file still
        // hold.
        if (c.rewrite != nullptr) command += std::string(" && perl -0777 -pi -e '") + c.rewrite + "' \"$OUT\"";
        // Here "$OUT" is the file itself, not a folder, so the returned path is opened directly.
        const fs::path file = bptest::Fixture(fixtureName + "-1s.mkv", command);
        const ProbeResult r = Probe(file.string() + kParameters, 8, false);
        EXPECT_NE(r.exitCode, 0);
        // A refused load may print no "load" line at all, so count() guards at(), which would
        // throw on a missing key.
        EXPECT_FALSE(r.values.count("load") && r.values.at("load") == "0x00000000");
        EXPECT_NE(r.log.find(std::string("holds ") + c.shownId + " video, which cannot be played"), std::string::npos)
            << r.log;
        // The escape byte from the rewritten codec name must not reach the log.
        EXPECT_EQ(r.log.find('\x1b'), std::string::npos) << r.log;
    }
}

// A recording renamed to another family's ending (by a user, or a system
// that names every download .mkv) is refused saying what it holds and the
// ending it needs, not as a damaged container of the family its name says.
TEST(SourceProbeRefusals, ARecordingNamedAsAnotherContainerIsToldWhatItHolds) {
    // Shared by the three recipes. Each adds -f, because ffmpeg would otherwise choose the
    // container by the file's ending, which is deliberately the wrong one here.
    const std::string picture = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30:duration=0.5 "
                                "-c:v libx264 -preset veryfast -pix_fmt yuv420p ";
    // The mode goes with the name's ending, 8 for .mkv and 10 for .mp4, and `told` with the real
    // content.
    const struct {
        const char* name;
        std::string recipe;
        int mode;
        const char* told;
    } cases[] = {
        {"source-mp4-named.mkv", picture + "-f mp4 \"$OUT\"", 8, "holds an MP4 recording"},
        {"source-mkv-named.mp4", picture + "-f matroska \"$OUT\"", 10, "holds a Matroska recording"},
        {"source-avi-named.mp4", picture + "-f avi \"$OUT\"", 10, "holds an AVI recording"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = bptest::Fixture(c.name, c.recipe);
        const ProbeResult r = Probe(file.string(), c.mode, false);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.log.find(c.told), std::string::npos) << r.log;
        EXPECT_EQ(r.log.find("damaged"), std::string::npos) << r.log;
    }
}
