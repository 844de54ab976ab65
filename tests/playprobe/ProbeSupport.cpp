/*
 * Runs the playprobe binary through the shell and sorts its printed lines into a ProbeRun, then
 * gets values to compare with from ffmpeg and ffprobe. The two sides meet by position: the n-th
 * hash or time of a run stands against the n-th that the ffmpeg tools give, so parsing has to keep
 * the printed order. The recording functions hand shell recipes to the fixture helpers and return
 * a folder whose files can be passed both to Probe and to the reference functions. Times on both
 * sides are whole numbers, and the ffprobe ones are converted to 100-ns units here.
 */
#include "ProbeSupport.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <sstream>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace playprobetest {
namespace {

// The transform filter's picture adjustment at its default levels (its
// default saturation level gives 0.99): what ffmpeg must apply to give the
// pixels the player shows.
constexpr char kDefaultAdjustment[] = "eq=gamma=1.0:brightness=0.00:saturation=0.99:contrast=1.00";

constexpr char kLeakCheckerCrashed[] = "LeakSanitizer has encountered a fatal error";
// Counts the repeats after the first run, so a command is run at most four times.
constexpr int kLeakCheckerRetries = 3;

}  // namespace

std::vector<ProbeEvent> ProbeRun::Events(const std::string& name) const {
    std::vector<ProbeEvent> found;
    for (const ProbeEvent& e : events) {
        if (e.name == name) found.push_back(e);
    }
    return found;
}

// The last event counts, not a sum: events with wParam 2 and then 5 give 5.
long long DamagedFrames(const ProbeRun& run) {
    const auto events = run.Events("damaged-frames");
    return events.empty() ? 0 : events.back().wParam;
}

// The program and the file are quoted, so a set given as "a.mkv;b.mkv" reaches playprobe as one
// argument. `environment` and `commands` go in unquoted because the shell must split them into
// words; a value with spaces or shell characters needs its own quoting by the caller.
ProbeRun Probe(const fs::path& file, const std::string& commands, const std::string& environment) {
    std::string command = environment;
    if (!command.empty()) command += ' ';
    command += bptest::ShellQuote((bptest::BinDir() / "playprobe").string());
    command += ' ';
    command += bptest::ShellQuote(file.string());
    command += ' ';
    command += commands;
    // The leak checker reports on stderr; without the merge its message would not be in the output
    // searched below.
    command += " 2>&1";
    bptest::CommandResult result = bptest::Run(command);
    // The leak checker's own thread-stopping helper crashes now and then at
    // the exit of a many-threaded program ("Tracer caught signal 11"); that
    // says nothing about the player, so such a run is made again (a few
    // times: it has crashed twice in a row) rather than switching the leak
    // check off for every run.
    for (int retry = 0; retry < kLeakCheckerRetries && result.output.find(kLeakCheckerCrashed) != std::string::npos;
         ++retry) {
        result = bptest::Run(command);
    }
    // Built from the last run alone, so nothing of a repeated run is counted twice. If the last
    // repeat crashed too, its exit code and output are what the caller sees.
    ProbeRun run;
    run.exitCode = result.exitCode;
    run.output = result.output;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "picture") {
            long long time = 0;
            std::string md5;
            // Both values must parse before either is stored, which keeps `times` and `md5s` the
            // same length and index.
            if (words >> time >> md5) {
                run.times.push_back(time);
                run.md5s.push_back(md5);
            }
        } else if (kind == "event") {
            ProbeEvent e;
            if (words >> e.name >> e.wParam >> e.lParam) {
                // Rests on the lines coming in the order things happened: an event printed after
                // 30 pictures gets 30, and md5s[30] is then the first picture after it.
                e.picturesBefore = run.md5s.size();
                run.events.push_back(e);
            }
        } else if (kind == "metadata") {
            run.metadata.push_back(line);
        }
    }
    return run;
}

// Reads the raw output again because Probe keeps only the time and hash of a picture line. A line
// without codes still adds an entry, so the indexes keep matching `md5s` as long as each picture
// line is well formed.
std::vector<std::pair<int, int>> PictureCodes(const ProbeRun& run) {
    std::vector<std::pair<int, int>> codes;
    std::istringstream out(run.output);
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("picture ", 0) != 0) continue;
        const size_t at = line.find(" codes=");
        std::pair<int, int> c{-1, -1};
        // sscanf leaves alone what it cannot read, so " codes=7" without a second number gives {7,
        // -1}.
        if (at != std::string::npos) std::sscanf(line.c_str() + at, " codes=%d,%d", &c.first, &c.second);
        codes.push_back(c);
    }
    return codes;
}

fs::path OneCameraRecording() {
    return bptest::KvzFixture("playprobe-kvz", "--duration 3 --gop 15 --size 640x480 \"$OUT/rec.kvz\" -- --idx --xml");
}

fs::path KvzSet() {
    return bptest::KvzFixture("playprobe-kvz-set",
                              "--duration 3 --gop 15 --size 640x480 \"$OUT/rec.kvz\" -- --idx --xml --set 2");
}

fs::path MatroskaSets() {
    // At 30 frames a second a key frame every 15 falls on each half second, so the split at 1.5 s
    // lands on picture 45. The closing `test -f` makes the recipe fail if mkvmerge wrote no second
    // file.
    return bptest::Fixture("playprobe-mkv-sets",
                           "mkdir -p \"$OUT\" && cd \"$OUT\" && ffmpeg -v error -y -f lavfi -i "
                           "testsrc2=size=720x480:rate=30:duration=3 -f lavfi -i sine=frequency=440:duration=3 "
                           "-ar 44100 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 -bf 0 -c:a libmp3lame "
                           "-ac 2 -b:a 128k -f matroska src.mkv && "
                           "mkvmerge -q -o linked.mkv --split timestamps:1.5s --link src.mkv && "
                           "mkvmerge -q -o restarted.mkv --split timestamps:1.5s src.mkv && test -f restarted-002.mkv");
}

fs::path TwoCameraRecording() {
    return bptest::KvzFixture("playprobe-two-cameras",
                              "--duration 3 --gop 15 --size 640x480 --two-cameras --video2-start 1 "
                              "\"$OUT/rec.kvz\" -- --idx --xml");
}

namespace {

// The script first makes both cameras `seconds` long; then camera 1 is cut to 3 s without
// re-encoding and rec.kvz is written anew from the cut clip and the full camera 2. The cut goes to
// a file of its own, so rec-cam1.mp4 keeps its full length.
fs::path CameraTwoGoingOnLonger(const std::string& name, const std::string& seconds) {
    const std::string kvzgen = bptest::ShellQuote((bptest::BinDir() / "kvzgen").string());
    const std::string script = bptest::ShellQuote((bptest::SourceDir() / "tools/kvzgen/make-fixture.sh").string());
    return bptest::Fixture(
        name, "mkdir -p \"$OUT\" && KVZGEN=" + kvzgen + " " + script + " --duration " + seconds +
                  " --gop 15 --size 640x480 --two-cameras \"$OUT/rec.kvz\" && "
                  "ffmpeg -nostdin -v error -y -i \"$OUT/rec-cam1.mp4\" -t 3 -c copy \"$OUT/cut-cam1.mp4\" && " +
                  kvzgen + " -i \"$OUT/cut-cam1.mp4\" -o \"$OUT/rec.kvz\" --video2 \"$OUT/rec-cam2.mp4\" --idx --xml");
}

}  // namespace

fs::path TwoCameraRecordingWithCameraTwoGoingOnLonger() {
    return CameraTwoGoingOnLonger("playprobe-two-cameras-camera-two-longer", "3.6");
}

fs::path TwoCameraRecordingWithCameraTwoGoingOnFarLonger() {
    return CameraTwoGoingOnLonger("playprobe-two-cameras-camera-two-far-longer", "4.5");
}

namespace {

std::vector<std::string> FfmpegMd5Lines(const fs::path& file, const std::string& filters) {
    // "-flags unaligned": the picture is the SPS's cropping window exactly,
    // as the player's decoder gives it; without it ffmpeg's decoder keeps a
    // window that starts off the left edge aligned and shows columns the
    // SPS cuts off.
    const std::string out = bptest::RunOrFail("ffmpeg -v error -flags unaligned -i " + bptest::ShellQuote(file.string()) +
                                              " -map 0:v:0 -vf " + bptest::ShellQuote(filters) +
                                              " -pix_fmt yuv420p -f framemd5 -");
    std::vector<std::string> md5s;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        // framemd5 puts the hash in the last comma-separated field, padded with a space that is
        // stripped below.
        const size_t comma = line.rfind(',');
        if (comma == std::string::npos) continue;
        std::string md5 = line.substr(comma + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        md5s.push_back(md5);
    }
    return md5s;
}

}  // namespace

// The filters run in the order deinterlace, scale, adjust. The order matters because each step
// works on the pixels the one before it made, and the hashes match only if every pixel does.
std::vector<std::string> FfmpegMd5(const fs::path& file, const std::string& scaleTo, int deinterlacedGroup) {
    // The transform filter scales with swscale's bicubic filter before it adjusts.
    std::string filters = kDefaultAdjustment;
    if (!scaleTo.empty()) {
        std::string size = scaleTo;
        // "720x480" becomes "scale=720:480:flags=bicubic", with the colon scale expects between
        // width and height.
        const size_t x = size.find('x');
        if (x != std::string::npos) size[x] = ':';
        filters = "scale=" + size + ":flags=bicubic," + filters;
    }
    if (deinterlacedGroup <= 0) return FfmpegMd5Lines(file, filters);
    // One group after the other, each deinterlaced on its own, until one has no picture.
    std::vector<std::string> md5s;
    // `end_frame` is exclusive: groups of 15 take pictures 0 to 14, then 15 to 29. Each group is a
    // separate ffmpeg run, so yadif cannot look at a neighbour across the boundary. A clip of 30
    // pictures takes three runs, the third finding nothing and ending the loop.
    for (int first = 0;; first += deinterlacedGroup) {
        const std::vector<std::string> group = FfmpegMd5Lines(
            file, "trim=start_frame=" + std::to_string(first) + ":end_frame=" +
                      std::to_string(first + deinterlacedGroup) + "," + kDeinterlacer + "," + filters);
        if (group.empty()) return md5s;
        md5s.insert(md5s.end(), group.begin(), group.end());
    }
}

std::vector<long long> FfprobeTimes(const fs::path& file) {
    const std::string out = bptest::RunOrFail("ffprobe -v error -select_streams v:0 -show_entries stream=time_base "
                                              "-show_entries frame=best_effort_timestamp -of csv=p=0 " +
                                              bptest::ShellQuote(file.string()));
    std::istringstream lines(out);
    long long num = 0, den = 0;
    std::vector<long long> pts;
    for (std::string line; std::getline(lines, line);) {
        // The time base is told from the timestamps by its slash, so it may come before or after
        // them; that is why conversion waits until every line is read.
        if (line.find('/') != std::string::npos) {
            std::sscanf(line.c_str(), "%lld/%lld", &num, &den);
        } else if (!line.empty()) {
            pts.push_back(std::stoll(line));
        }
    }
    std::vector<long long> times;
    // Guards both the division and `front()`: without a time base or pictures the result is empty.
    if (den <= 0 || pts.empty()) return times;
    // With a time base of 1/1000, a picture 667 ticks after the first becomes 6670000.
    for (long long p : pts) times.push_back(std::llround(double(p - pts.front()) * 1e7 * double(num) / double(den)));
    return times;
}

// Asks ffprobe for seconds, so no time base is needed, and a first picture at 0.5 s stays at
// 5000000.
std::vector<long long> FfprobeClockTimes(const fs::path& file) {
    const std::string out =
        bptest::RunOrFail("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
                          "-of csv=p=0 " + bptest::ShellQuote(file.string()));
    std::vector<long long> times;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Side-data sections print lines of their own.
        if (line.empty() || !(std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-')) continue;
        // Rounded, not truncated, since the product of a decimal fraction can fall just below the
        // whole number meant.
        times.push_back(std::llround(std::strtod(line.c_str(), nullptr) * 1e7));
    }
    return times;
}

}  // namespace playprobetest
