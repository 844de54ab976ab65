// mediaprobe mkv against files made by ffmpeg and mkvmerge, checked with
// ffmpeg, ffprobe and mkvinfo; and a camera-like file written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "MkvBuilder.h"
#include "TestSupport.h"
#include "h264/SpsReader.h"
#include "h264/SpsWriter.h"

using namespace bptest;
using namespace mkvtest;
namespace fs = std::filesystem;

namespace {

// CuesKeyFramesAndTracePoints depends on these values. The three upper-case points give an
// all_traces of 3. 1.5 is only 0.5 s after 1.0, so it is dropped from the list and counted as one
// duplicate, while 2.5 is 1.5 s after 1.0 and stays, which leaves two. The text is put between
// single quotes in a shell command, so it must not contain a single quote itself.
const char* kTags =
    "<?xml version=\"1.0\"?><Tags><Tag>"
    "<Simple><Name>TRACEPOINT</Name><String>1.0</String></Simple>"
    "<Simple><Name>TRACEPOINT</Name><String>1.5</String></Simple>"
    "<Simple><Name>TRACEPOINT</Name><String>2.5</String></Simple>"
    "<Simple><Name>tracepoint</Name><String>2.8</String></Simple>"
    "</Tag></Tags>";

// The XML is the argument of printf and not its format, so a percent sign or backslash added to
// the tags would be written as it stands.
fs::path TagsFile() { return Fixture("mkv_tracepoints.xml", std::string("printf '%s' '") + kTags + "' > \"$OUT\""); }

// Three seconds of 25 fps test picture with MP3 audio, remuxed by mkvmerge.
fs::path H264Fixture(const std::string& name, const std::string& size, const std::string& x264,
                     const std::string& mkvmerge) {
    // Made first, because its path goes into the recipe; this happens even for a fixture that
    // names no TAGS, such as NoCues.
    std::string tags = TagsFile().string();
    // ffmpeg writes an intermediate file and mkvmerge remuxes it. The status is kept in rc before
    // the rm, which would otherwise replace it, and 1 is accepted because mkvmerge exits with 1
    // when it only had warnings.
    std::string recipe =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
        ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:v libx264 -pix_fmt yuv420p " + x264 +
        " -c:a libmp3lame -b:a 128k -ac 2 -f matroska \"$OUT.src\" && mkvmerge -q -o \"$OUT\" " + mkvmerge +
        " \"$OUT.src\"; rc=$?; rm -f \"$OUT.src\"; [ $rc -le 1 ]";
    // The search is case-sensitive, so the options --global-tags and --tags are left alone. Each
    // round searches from the start again, so the path put in must not contain TAGS, or the loop
    // would never end.
    size_t at;
    while ((at = recipe.find("TAGS")) != std::string::npos) recipe.replace(at, 4, tags);
    return Fixture(name, recipe);
}

// B-frames make the stored order differ from the shown order, which the frame-times and report
// tests need. The tags apply to the whole file here, and to one track in Baseline480, so both
// places are read.
fs::path High720() {
    return H264Fixture("mkv_high720.mkv", "1280x720", "-profile:v high -bf 3 -g 25", "--global-tags TAGS");
}
// Four slices to a picture and no B-frames: a parser that took each slice for a frame would count
// about four times too many. The 0: attaches the tags to the track with mkvmerge's ID 0.
fs::path Baseline480() {
    return H264Fixture("mkv_base480.mkv", "720x480", "-profile:v baseline -bf 0 -g 15 -slices 4",
                       "--tags 0:TAGS");
}
// Without Cues the indexing mode has nothing to read and exits with 1, while playback and index
// generation must still work.
fs::path NoCues() {
    return H264Fixture("mkv_nocues.mkv", "720x480", "-profile:v baseline -bf 0 -g 15", "--no-cues");
}

// Only the file is quoted; args goes to the shell as it is, so it can carry several options, and a
// path inside it must need no quoting. Tests that expect a failing exit code call bptest::Run
// instead.
std::string Probe(const fs::path& file, const std::string& args) {
    return RunOrFail((BinDir() / "mediaprobe").string() + " mkv " + ShellQuote(file.string()) + " " + args);
}

// Turns each output line of one kind into a map of its key=value words: for kind "cue", the line
// "cue time=1.5 pos=900" gives time 1.5 and pos 900. Order is kept, and words without an equals
// sign are dropped.
std::vector<std::map<std::string, std::string>> Lines(const std::string& output, const std::string& kind) {
    std::vector<std::map<std::string, std::string>> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        // The first word must be the kind itself or begin with the kind and an equals sign, so
        // "frametime" is not taken for "frame". A blank line leaves word empty and is skipped too.
        if (word != kind && word.rfind(kind + "=", 0) != 0) continue;
        std::map<std::string, std::string> fields;
        // The line is read again from its start, so that a first word of the form kind=value
        // becomes a field as well.
        std::istringstream all(line);
        while (all >> word) {
            auto eq = word.find('=');
            // Split at the first equals sign, so a value may hold others; a key that comes twice
            // keeps its last value.
            if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
        out.push_back(fields);
    }
    return out;
}

// The value of the first `key=` anywhere in the output.
std::string Field(const std::string& output, const std::string& key) {
    std::istringstream in(output);
    std::string word;
    // The key has to start the word, so asking for "duration" does not find "info_duration=".
    while (in >> word)
        if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
    // A missing key gives an empty string: comparisons with a real value fail, and std::stod or
    // std::stoul throws, so it can't pass for a zero.
    return "";
}

// The picture hashes of a decode, in output order.
std::vector<std::string> FrameHashes(const std::string& input, std::string* errors = nullptr) {
    // Error messages go to a file named by the shell's process ID, apart from the hashes. The exit
    // status is that of the final rm and says nothing about the decode, so a non-empty error file
    // is told by the DECODER-ERRORS line.
    std::string out = Run("ffmpeg -v error " + input + " -f framemd5 - 2>/tmp/ffmpeg-errors.$$; cat /tmp/ffmpeg-errors.$$ >&2; "
                          "[ -s /tmp/ffmpeg-errors.$$ ] && echo DECODER-ERRORS; rm -f /tmp/ffmpeg-errors.$$").output;
    std::vector<std::string> hashes;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "DECODER-ERRORS" && errors) *errors = line;
        if (line.empty() || line[0] == '#' || line == "DECODER-ERRORS") continue;
        // Only the hash after the last comma is kept. The fields before it hold times, which
        // differ between a Matroska file and a raw H.264 stream of the same pictures.
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

}  // namespace

TEST(MkvFixtures, AnnexBOutputDecodesToTheSamePictures) {
    TempDir dir;
    for (const fs::path& file : {High720(), Baseline480(), NoCues()}) {
        SCOPED_TRACE(file.filename());
        fs::path annexB = dir / "out.h264";
        std::string out = Probe(file, "--mode playback --annexb " + annexB.string());
        // The map option leaves the sound out; otherwise its hashes would stand among those of the
        // pictures.
        auto reference = FrameHashes("-i " + ShellQuote(file.string()) + " -map 0:v");
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(FrameHashes("-f h264 -i " + annexB.string()), reference);
        EXPECT_EQ(Lines(out, "frame").size(),
                  std::stoul(Field(out, "video_frames")) + std::stoul(Field(out, "audio_frames")));
    }
    // Pushed through ParseData in small buffers, the bytes are the same.
    fs::path pulled = dir / "pulled.h264", pushed = dir / "pushed.h264";
    Probe(Baseline480(), "--mode playback --annexb " + pulled.string());
    Probe(Baseline480(), "--mode playback --push 5000 --annexb " + pushed.string());
    EXPECT_EQ(ReadFile(pushed), ReadFile(pulled));
}

TEST(MkvFixtures, StartupTracksAndDurationAgreeWithFfprobe) {
    for (const fs::path& file : {High720(), Baseline480()}) {
        SCOPED_TRACE(file.filename());
        std::string ours = Probe(file, "--mode startup");
        // The flat form puts strings in quotes and leaves integers bare, and ffprobe gives the
        // sample rate as a string. That is why the rate is searched for with quotes below, and
        // width, height and channels without.
        std::string streams = RunOrFail("ffprobe -v error -show_entries stream=codec_type,width,height,sample_rate,channels "
                                        "-of flat " + ShellQuote(file.string()));
        auto tracks = Lines(ours, "track");
        ASSERT_EQ(tracks.size(), 2u);
        for (const auto& t : tracks) {
            if (t.at("type") == "video") {
                EXPECT_NE(streams.find("width=" + t.at("width")), std::string::npos);
                EXPECT_NE(streams.find("height=" + t.at("height")), std::string::npos);
                EXPECT_EQ(t.at("media"), "video/H264");
            } else {
                EXPECT_NE(streams.find("sample_rate=\"" + t.at("rate") + "\""), std::string::npos);
                EXPECT_NE(streams.find("channels=" + t.at("channels")), std::string::npos);
                EXPECT_EQ(t.at("media"), "audio/MPEG");
            }
        }
        EXPECT_EQ(Field(ours, "parameter_sets_ready"), "1");

        double duration = std::stod(Field(Probe(file, "--mode duration"), "duration"));
        double expected = std::stod(RunOrFail("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                              ShellQuote(file.string())));
        EXPECT_NEAR(duration, expected, 0.04);  // one frame at 25 fps
    }
}

TEST(MkvFixtures, CuesKeyFramesAndTracePoints) {
    for (const fs::path& file : {High720(), Baseline480()}) {
        SCOPED_TRACE(file.filename());
        // mkvinfo is the independent witness: its listing gives the Cluster positions and cue
        // times that the parser's own index is held against.
        std::string info = RunOrFail("mkvinfo -v -v " + ShellQuote(file.string()));
        std::set<std::string> clusters;
        std::vector<double> cueTimes;
        std::istringstream in(info);
        std::string line;
        while (std::getline(in, line)) {
            auto at = line.find("+ Cluster at ");
            // 13 is the length of the searched text, so the rest of the line is the position. It
            // stays text and is compared as text with the pos field.
            if (at != std::string::npos) clusters.insert(line.substr(at + 13));
            at = line.find("+ Cue time: ");
            if (at != std::string::npos) {
                int h, m;
                double s;
                // 12 is again the length of the searched text. A time of 00:01:02.5 gives 0 * 3600
                // + 1 * 60 + 2.5 = 62.5 seconds.
                std::sscanf(line.c_str() + at + 12, "%d:%d:%lf", &h, &m, &s);
                cueTimes.push_back(h * 3600 + m * 60 + s);
            }
        }
        std::string indexing = Probe(file, "--mode indexing");
        auto cues = Lines(indexing, "cue");
        // Must stop the test on a mismatch, since the loop indexes cueTimes by the position in
        // cues.
        ASSERT_EQ(cues.size(), cueTimes.size());
        for (std::size_t i = 0; i < cues.size(); ++i) {
            EXPECT_NEAR(std::stod(cues[i]["time"]), cueTimes[i], 1e-6);
            // Each cue has to point at the start of a Cluster that mkvinfo also found, or a seek
            // through it would land between elements.
            EXPECT_TRUE(clusters.count(cues[i]["pos"])) << cues[i]["pos"];
        }
        // 1.5 s lies within a second of 1.0 s; the lower-case name is no trace point.
        auto traces = Lines(indexing, "trace");
        ASSERT_EQ(traces.size(), 2u);
        EXPECT_EQ(traces[0]["time"], "1.000000");
        EXPECT_EQ(traces[1]["time"], "2.500000");
        EXPECT_EQ(Field(indexing, "all_traces"), "3");
        // The validation report checks the same cues and trace points: the
        // point within a second of another fails its trace-point check.
        const std::string report = Probe(file, "--mode playback --report");
        EXPECT_EQ(Field(report, "cue_points"), std::to_string(cueTimes.size()));
        EXPECT_EQ(Field(report, "trace_points"), "2");
        EXPECT_EQ(Field(report, "duplicate_trace_points"), "1");
        EXPECT_EQ(Field(report, "traces"), "0");

        // Whole milliseconds, because the two programs' decimal texts can't be relied on to give
        // equal doubles; 1.2 s becomes 1200 on both sides.
        std::set<long> generated;
        for (auto& c : Lines(Probe(file, "--mode index-generation"), "cue"))
            generated.insert(std::lround(std::stod(c["time"]) * 1000));
        std::string packets = RunOrFail("ffprobe -v error -select_streams v -show_entries packet=pts_time,flags "
                                        "-of csv=p=0 " + ShellQuote(file.string()));
        std::istringstream pin(packets);
        int keys = 0;
        while (std::getline(pin, line)) {
            // K in the flags marks a key packet. The time comes first on the line and std::stod
            // stops at the comma, so the line is passed to it whole.
            if (line.find('K') == std::string::npos) continue;
            ++keys;
            // Checked one way only: every key packet needs a generated cue, but further cues would
            // not fail here.
            EXPECT_TRUE(generated.count(std::lround(std::stod(line) * 1000))) << line;
        }
        // Without this, a file with no key packets would pass the loop unchecked.
        EXPECT_GT(keys, 1);
    }
    // Without Cues there is nothing to index, but the index can be generated.
    EXPECT_EQ(bptest::Run((BinDir() / "mediaprobe").string() + " mkv " + NoCues().string() + " --mode indexing").exitCode, 1);
    EXPECT_GT(Lines(Probe(NoCues(), "--mode index-generation"), "cue").size(), 1u);
}

// The fixture has B-frames: block times are presentation times, and frames
// shown before the target may follow the first one past it in the file. The
// list holds every frame shown from its first one up to the target, and
// ends soon after the target is passed.
TEST(MkvFixtures, FrameTimesListEveryFrameShownBeforeTheTarget) {
    std::string out = Probe(High720(), "--mode frame-times --target 1.0");
    auto tracks = Lines(out, "track");
    double base = 1e9;
    // The target counts from the earliest track's first frame, not from zero, so that start is
    // taken off every time before comparing.
    for (auto& t : tracks) base = std::min(base, std::stod(t["first_time"]));
    auto times = Lines(out, "frametime");
    ASSERT_GT(times.size(), 2u);
    // 90 kHz ticks from base, rounded to the nearest: with a base of 0.08, a frame at 1.08 s is
    // tick 90000, exactly on the target and so not past it.
    auto ticks = [base](const std::string& t) { return static_cast<long long>((std::stod(t) - base) * 90000.0 + 0.5); };
    std::set<long long> listed;
    size_t past = 0;
    for (auto& t : times) {
        listed.insert(ticks(t["time"]));
        if (ticks(t["time"]) > 90000) ++past;
    }
    EXPECT_GT(past, 0u);
    EXPECT_LE(past, 17u);  // the reorder window after the first frame past the target
    // The set is sorted, so this is the earliest time shown, whatever order the list came in.
    const long long first = *listed.begin();
    size_t shown = 0;
    for (auto& f : Lines(Probe(High720(), "--mode playback"), "frame")) {
        if (f["track"] != "1") continue;
        const long long t = ticks(f["time"]);
        // Frames before the list's first are not promised, and those past the target are bounded
        // by the check above; between the two, both ends included, none may be missing.
        if (t < first || t > 90000) continue;
        ++shown;
        EXPECT_EQ(listed.count(t), 1u) << "frame at " << f["time"] << " missing";
    }
    EXPECT_GT(shown, 2u);
}

// Pictures of several slices, as ffmpeg and mkvmerge write them: one frame
// each, in every mode, so the counts are ffprobe's (one packet per picture).
TEST(MkvFixtures, PicturesOfSeveralSlicesCountAsFfprobeCountsThem) {
    const fs::path ffmpegTwo = Fixture("mkv_ffmpeg_slices2.mkv",
                                       "ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -t 2 -c:v libx264 "
                                       "-pix_fmt yuv420p -bf 0 -g 10 -x264-params slices=2 -f matroska \"$OUT\"");
    for (const fs::path& file : {Baseline480(), ffmpegTwo}) {
        SCOPED_TRACE(file.filename());
        const std::string packets = RunOrFail("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " +
                                              ShellQuote(file.string()));
        // ffprobe prints one line for each packet, so the newlines count the pictures and the
        // letters K the key frames.
        const auto pictures = static_cast<std::size_t>(std::count(packets.begin(), packets.end(), '\n'));
        const auto keys = static_cast<std::size_t>(std::count(packets.begin(), packets.end(), 'K'));
        // The two-slice file has 2 s at 25 fps, 50 pictures, and Baseline480 has 75; the bound
        // shows that ffprobe really listed them.
        ASSERT_GT(pictures, 40u);
        ASSERT_GT(keys, 1u);
        // Pulled from the file first, then pushed in buffers of 5000 bytes, where a picture may be
        // spread over several.
        for (const char* how : {"", " --push 5000"}) {
            SCOPED_TRACE(how);
            const std::string out = Probe(file, std::string("--mode playback") + how);
            EXPECT_EQ(Field(out, "video_frames"), std::to_string(pictures));
            EXPECT_EQ(Field(out, "key_frames"), std::to_string(keys));
        }
        // A target of 1000 s lies far past the end, so the list must hold every picture of the
        // file.
        EXPECT_EQ(Lines(Probe(file, "--mode frame-times --target 1000"), "frametime").size(), pictures);
    }
}

// Pictures with B-frames are stored out of the order they are shown: the
// report times them in the order they are shown, so a regular recording
// has regular durations and ends at its last picture shown.
TEST(MkvFixtures, ReportTimesPicturesWithBFramesInTheOrderTheyAreShown) {
    const fs::path file = High720();
    std::istringstream shown(RunOrFail("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 " +
                                       ShellQuote(file.string())));
    std::vector<double> times;
    for (double t; shown >> t;) times.push_back(t);
    // Proves that the fixture does store pictures out of order; with sorted times the checks below
    // would show nothing about reordering.
    ASSERT_FALSE(std::is_sorted(times.begin(), times.end()));
    std::sort(times.begin(), times.end());

    const std::string out = Probe(file, "--mode playback --report");
    EXPECT_GT(std::stoi(Field(out, "b_frames")), 0);
    EXPECT_NEAR(std::stod(Field(out, "first_video")), times.front(), 1e-6);
    EXPECT_NEAR(std::stod(Field(out, "last_video")), times.back(), 1e-6);
    EXPECT_EQ(Field(out, "video_out_of_range"), "0");
    // 0.04 s is one picture at 25 fps. Durations taken between neighbours in stored order would
    // come out uneven, some of them negative.
    EXPECT_NEAR(std::stod(Field(out, "video_min_duration")), 0.04, 1e-6);
    EXPECT_LT(std::fabs(std::stod(Field(out, "video_max_skew"))), 0.002);
    const double duration = std::stod(Field(Probe(file, "--mode startup"), "info_duration"));
    // The gap is the file's duration less the span from first to last picture: 75 pictures span 74
    // * 0.04 = 2.96 s, so a duration of 3.0 s would leave 0.04 s.
    EXPECT_NEAR(std::stod(Field(out, "video_tail_gap")), duration - (times.back() - times.front()), 1e-6);
}

// Sound that ends early, in a track without a default duration (ffmpeg's
// AAC): where it begins and ends, and the gap it leaves, are told.
TEST(MkvFixtures, ReportTellsWhereSoundWithoutAFrameTimeBeginsAndEnds) {
    // The sine lasts one second and the picture three, so the sound ends about two seconds before
    // the file does.
    const fs::path file = Fixture("mkv_aac_short_sound.mkv",
                                  "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=30 -f lavfi -i "
                                  "sine=frequency=440:sample_rate=48000:duration=1 -t 3 -c:v libx264 -preset ultrafast "
                                  "-bf 0 -g 15 -pix_fmt yuv420p -c:a aac -ac 2 -f matroska \"$OUT\"");
    std::istringstream shown(RunOrFail("ffprobe -v error -select_streams a -show_entries packet=pts_time -of csv=p=0 " +
                                       ShellQuote(file.string())));
    std::vector<double> times;
    for (double t; shown >> t;) times.push_back(t);
    ASSERT_GT(times.size(), 10u);
    const std::string out = Probe(file, "--mode playback --report");
    const double duration = std::stod(Field(Probe(file, "--mode startup"), "info_duration"));
    // Makes sure that the duration is that of the picture; if it followed the sound, there would
    // be no gap to measure.
    ASSERT_GT(duration, 2.9);
    EXPECT_NEAR(std::stod(Field(out, "first_audio")), times.front(), 1e-6);
    EXPECT_NEAR(std::stod(Field(out, "last_audio")), times.back(), 1e-6);
    EXPECT_NEAR(std::stod(Field(out, "audio_tail_gap")), duration - (times.back() - times.front()), 1e-6);
    EXPECT_EQ(Field(out, "audio"), "0");
}

TEST(MkvFixtures, TruncatedFileDeliversTheFramesBeforeTheCut) {
    fs::path full = High720();
    // The size 700000 is used again below, in the expected cut_bytes and in the report's text, so
    // all three have to change together. It must also stay smaller than the whole file.
    fs::path cut = Fixture("mkv_truncated.mkv", "head -c 700000 " + ShellQuote(full.string()) + " > \"$OUT\"");
    auto all = Lines(Probe(full, "--mode playback"), "frame");
    // Run rather than RunOrFail: the exit code for a cut file is not what is tested, only the
    // frames it printed.
    CommandResult r = bptest::Run((BinDir() / "mediaprobe").string() + " mkv " + cut.string() + " --mode playback");
    auto some = Lines(r.output, "frame");
    ASSERT_GT(some.size(), 10u);
    ASSERT_LT(some.size(), all.size());
    // Compares whole maps, so every printed field must agree and not just the count. The size
    // check above keeps the index inside all.
    for (std::size_t i = 0; i < some.size(); ++i) EXPECT_EQ(some[i], all[i]);
    // Exit code 0 or 1 will do, since a mode may or may not find what it needs before the cut; a
    // higher code fails.
    for (const char* mode : {"indexing", "index-generation", "duration"})
        EXPECT_LE(bptest::Run((BinDir() / "mediaprobe").string() + " mkv " + cut.string() + " --mode " + mode).exitCode, 1);
    // The validation report tells the cut and what it took.
    EXPECT_EQ(Field(Probe(full, "--mode playback --report"), "cut_bytes"), "0");
    const std::string report =
        bptest::Run((BinDir() / "mediaprobe").string() + " mkv " + cut.string() + " --mode playback --report").output;
    // The probe is given only the cut file, yet must name the exact number of bytes lost: the full
    // size less 700000.
    EXPECT_EQ(Field(report, "cut_bytes"), std::to_string(fs::file_size(full) - 700000));
    EXPECT_NE(report.find("report The file ends at position 700000, "), std::string::npos) << report;
    EXPECT_EQ(Field(report, "segment"), "0");
}

namespace {

// One unit without its start code: bytes begins with the header byte, and type is that byte's low
// five bits.
struct Nal {
    std::uint8_t type;
    Bytes bytes;
};

std::vector<Nal> SplitAnnexB(const Bytes& stream) {
    std::vector<std::size_t> starts;
    // Looks for the three-byte code, which is also the end of the four-byte one. The extra zero in
    // front then falls to the unit before and is trimmed below; a unit's own data never ends in a
    // zero byte, so nothing real is lost.
    for (std::size_t i = 0; i + 3 <= stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i + 3);
    std::vector<Nal> units;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        while (end > starts[k] && stream[end - 1] == 0) --end;
        Bytes unit = stream.substr(starts[k], end - starts[k]);
        units.push_back({static_cast<std::uint8_t>(unit[0] & 0x1F), unit});
    }
    return units;
}

// A Matroska file like the camera's: Annex-B CodecPrivate whose SPS has VUI,
// start-code blocks whose SPS has none, key frames in BlockGroups, laced
// MP3-named audio, and a DateUTC.
Bytes CameraFile(const Bytes& h264, std::size_t* pictures, std::uint32_t width = 720, std::uint32_t height = 480) {
    auto units = SplitAnnexB(h264);
    Bytes sps, pps;
    // Takes the first SPS and the first PPS; they go into the CodecPrivate, and this SPS is the
    // pattern for the one in the blocks.
    for (auto& u : units) {
        if (u.type == 7 && sps.empty()) sps = u.bytes;
        if (u.type == 8 && pps.empty()) pps = u.bytes;
    }
    SpsRecord record{};
    // The record starts after the unit's header byte, hence the + 1 and - 1; BuildSpsNal leaves
    // that byte out too, so 0x67 is put back in front.
    ReadSpsRecord(U8(sps) + 1, sps.size() - 1, record);
    record.vui_parameters_present_flag = 0;
    auto noVui = BuildSpsNal(record);
    Bytes streamSps = "\x67" + Bytes(reinterpret_cast<const char*>(noVui->buffer.data()), noVui->length);

    std::vector<Bytes> frames;
    std::vector<bool> keys;
    Bytes current;
    bool key = false, haveSlice = false;
    const Bytes sc("\0\0\0\1", 4);
    for (auto& u : units) {
        bool slice = u.type == 1 || u.type == 5;
        // The slice header starts with the number of its first macroblock, and zero is coded as a
        // single 1 bit. A set top bit, as in 0x88, therefore begins a new picture, while 0x40
        // continues the current one.
        bool firstMb = slice && (static_cast<std::uint8_t>(u.bytes[1]) & 0x80);
        // A picture is closed once it has a slice and something else than a further slice of it
        // follows. Parameter sets and SEI thus go with the picture after them.
        if (haveSlice && (!slice || firstMb)) {
            frames.push_back(current), keys.push_back(key);
            current.clear(), key = false, haveSlice = false;
        }
        // Every SPS in the stream is replaced by the one without VUI, so timing can reach the
        // output only from elsewhere in the file.
        if (u.type == 7) current += sc + streamSps;
        else current += sc + u.bytes;
        if (u.type == 5) key = true;
        if (slice) haveSlice = true;
    }
    // No unit follows the last picture to close it in the loop.
    if (haveSlice) frames.push_back(current), keys.push_back(key);
    *pictures = frames.size();

    TrackSpec video;
    video.codecPrivate = sc + sps + sc + pps;
    // Nanoseconds for one picture at 30000/1001 per second: 1001 / 30000 s, rounded. The SPS in
    // the output is later expected to carry this rate.
    video.defaultDuration = 33366667;
    video.width = width;
    video.height = height;
    TrackSpec audio = StereoSoundTrack();
    audio.defaultDuration = 26122449;

    Bytes clusters;
    // 15 pictures to a Cluster matches the encoder's -g 15, and keeps the relative times small:
    // the last is 14 * 1001 / 30 = 467 ms.
    for (std::size_t i = 0; i < frames.size(); i += 15) {
        Bytes blocks;
        for (std::size_t k = i; k < std::min(frames.size(), i + 15); ++k) {
            // Multiplied before dividing, so rounding does not add up: pictures 1, 2 and 3 come at
            // 33, 66 and 100 ms.
            auto rel = static_cast<std::int16_t>((k - i) * 1001 / 30);
            blocks += keys[k] ? BlockGroup(1, rel, frames[k]) : SimpleBlock(1, rel, false, frames[k]);
            if ((k - i) % 5 == 0) {
                // k = 0, 5 and 10 give 2, 4 and 6, and 15 starts again at 2. The three sound
                // frames are equally long, as fixed lacing requires.
                int lacing = 2 + 2 * static_cast<int>((k / 5) % 3);  // Xiph, fixed, EBML in turn
                blocks += LacedBlock(2, rel, lacing, {Bytes(418, 'a'), Bytes(418, 'b'), Bytes(418, 'c')});
            }
        }
        clusters += Cluster(static_cast<std::uint32_t>(i * 1001 / 30), blocks);
    }
    // 2019-04-22 09:30:15 UTC in nanoseconds since 2001-01-01.
    std::int64_t date = (1555925415ll - 978307200ll) * 1000000000ll;
    // The duration is counted in units of the timecode scale, here 1000000 ns, so it is given in
    // milliseconds.
    return EbmlHeader() + Segment(Info(1000000, frames.size() * 1001.0 / 30, date) + Tracks({video, audio}) + clusters);
}

}  // namespace

TEST(MkvFixtures, CameraLikeFileDecodes) {
    // The track names the picture after cropping: 1080 rows are coded as
    // 1088, and the SPS given the track's timing must still code them.
    struct Camera {
        const char* name;
        std::uint32_t width, height;
        const char* seconds;
        std::size_t morePicturesThan;
    };
    // Two seconds give about 60 pictures and one second about 30, so each bound is roughly half of
    // what is expected.
    const Camera cameras[] = {{"mkv_camera_src.h264", 720, 480, "2", 30},
                              {"mkv_camera_1080_src.h264", 1920, 1080, "1", 15}};
    for (const Camera& camera : cameras) {
        SCOPED_TRACE(camera.name);
        fs::path source = Fixture(camera.name, "ffmpeg -v error -y -f lavfi -i testsrc2=size=" +
                                                   std::to_string(camera.width) + "x" + std::to_string(camera.height) +
                                                   ":rate=30000/1001 -t " + camera.seconds +
                                                   " -c:v libx264 -profile:v baseline -bf 0 -g 15 -pix_fmt yuv420p "
                                                   "-f h264 \"$OUT\"");
        std::size_t pictures = 0;
        TempDir dir;
        fs::path file = dir / "camera.mkv";
        WriteFile(file, CameraFile(ReadFile(source), &pictures, camera.width, camera.height));
        // CameraFile fills in pictures while it groups the slices; a source that failed to split
        // would leave too few and make the later counts meaningless.
        ASSERT_GT(pictures, camera.morePicturesThan);

        fs::path annexB = dir / "camera.h264";
        std::string out = Probe(file, "--mode playback --annexb " + annexB.string());
        std::string errors;
        auto hashes = FrameHashes("-f h264 -i " + annexB.string(), &errors);
        EXPECT_EQ(hashes.size(), pictures);
        EXPECT_EQ(errors, "");
        // Dropping the VUI and giving the SPS new timing must leave the decoded pictures exactly
        // those of the source.
        EXPECT_EQ(FrameHashes("-f h264 -i " + source.string()), hashes);
        // Every fifth picture, from the first, brings a block of three sound frames. The division
        // rounds up: 60 pictures give 12 blocks and 36 frames, 61 give 13 and 39.
        EXPECT_EQ(Field(out, "audio_frames"), std::to_string(3 * ((pictures + 4) / 5)));
        // The stream's SPS got the timing of the track: 30000/1001 frames per second.
        EXPECT_NE(RunOrFail("ffprobe -v error -show_entries stream=r_frame_rate,width,height -of csv=p=0 " +
                            annexB.string())
                      .find(std::to_string(camera.width) + "," + std::to_string(camera.height) + ",30000/1001"),
                  std::string::npos);
    }
}
