#include "Mp4Fixtures.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "TestSupport.h"

namespace mp4test {

std::filesystem::path MakeFixture(const FixtureSpec& spec) {
    return bptest::Fixture(spec.name, "ffmpeg -v error -y " + spec.ffmpegArgs +
                                          " -f mp4 \"$OUT\"");
}

std::filesystem::path AacFixture() {
    return MakeFixture({"mp4_aac.mp4",
                        "-f lavfi -i testsrc2=size=64x64:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                        "-t 2 -c:v libx264 -preset ultrafast -bf 0 -g 15 -pix_fmt yuv420p -c:a aac -ac 2 -ar 48000"});
}

namespace {

std::map<std::string, std::string> Fields(std::istringstream& line) {
    std::map<std::string, std::string> fields;
    std::string item;
    while (line >> item) {
        auto eq = item.find('=');
        if (eq != std::string::npos) fields[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return fields;
}

}  // namespace

ProbeResult RunMediaprobe(const std::filesystem::path& file, const std::string& extraArgs) {
    ProbeResult result;
    result.output = bptest::RunOrFail((bptest::BinDir() / "mediaprobe").string() + " mp4 " +
                                      bptest::ShellQuote(file.string()) + " " + extraArgs);
    std::istringstream lines(result.output);
    std::string text;
    while (std::getline(lines, text)) {
        std::istringstream line(text);
        std::string kind;
        line >> kind;
        auto f = Fields(line);
        if (kind == "frame") {
            result.frames.push_back({f["kind"] == "video", std::stoll(f["time"]), std::stoull(f["offset"]),
                                     static_cast<std::uint32_t>(std::stoul(f["size"])), f["sync"] == "1",
                                     std::stoll(f["lead"])});
        } else if (kind == "index") {
            result.index.push_back({std::stoll(f["time"]), std::stoull(f["offset"]), std::stoi(f["track"])});
        } else if (kind == "trace") {
            result.traces.push_back(std::stod(f["time"]));
        }
    }
    return result;
}

std::vector<Sample> RunFfprobe(const std::filesystem::path& file) {
    const std::string quoted = bptest::ShellQuote(file.string());
    // Stream kinds and time bases, then the packets, in one run.
    std::istringstream lines(bptest::RunOrFail(
        "ffprobe -v error -show_entries "
        "stream=index,codec_type,time_base:packet=stream_index,pts,size,pos,flags -of csv=p=1 " +
        quoted));
    std::map<int, std::pair<bool, double>> streams;  // index -> (video, ticks per second)
    std::vector<std::vector<std::string>> packets;
    std::vector<Sample> samples;
    std::string text;
    while (std::getline(lines, text)) {
        std::vector<std::string> cells;
        std::istringstream line(text);
        std::string cell;
        while (std::getline(line, cell, ',')) cells.push_back(cell);
        if (cells.size() >= 4 && cells[0] == "stream") {
            const std::string& base = cells[3];
            auto slash = base.find('/');
            double ticks = std::stod(base.substr(slash + 1)) / std::stod(base.substr(0, slash));
            streams[std::stoi(cells[1])] = {cells[2] == "video", ticks};
        } else if (cells.size() >= 6 && cells[0] == "packet") {
            packets.push_back(cells);
        }
    }
    // ffprobe prints the streams after the packets.
    for (const auto& cells : packets) {
        const auto& stream = streams.at(std::stoi(cells[1]));
        Sample s;
        s.video = stream.first;
        // Presentation times with the edit list applied, from the
        // recording's start on (what the edit list puts before it starts
        // there too), with the parser's rounding: time / scale x 10^7 + 0.5,
        // truncated.
        s.time = static_cast<std::int64_t>(std::max(std::stod(cells[2]), 0.0) / stream.second * 10000000.0 + 0.5);
        // A frame the edit list puts before the start (an encoder's priming,
        // the pictures before a cut) keeps how far before it lies, so that
        // sound is not heard late and pictures are not shown.
        s.lead = static_cast<std::int64_t>(std::max(-std::stod(cells[2]), 0.0) / stream.second * 10000000.0 + 0.5);
        s.size = static_cast<std::uint32_t>(std::stoul(cells[3]));
        s.offset = std::stoull(cells[4]);
        s.sync = cells[5].find('K') != std::string::npos;
        samples.push_back(s);
    }
    std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.offset < b.offset; });
    return samples;
}

void PrintTo(const Sample& s, std::ostream* os) {
    *os << (s.video ? "video" : "audio") << " time=" << s.time << " offset=" << s.offset << " size=" << s.size
        << " sync=" << s.sync << " lead=" << s.lead;
}

std::string ReadBytes(const std::filesystem::path& file) { return bptest::ReadFile(file); }

}  // namespace mp4test
