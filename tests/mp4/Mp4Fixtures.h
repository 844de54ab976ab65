// Recordings made at test time with ffmpeg (cached in the build tree), and
// the two views of their samples the tests compare: what our parser's frame
// table says (through mediaprobe) and what ffprobe says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace mp4test {

struct FixtureSpec {
    std::string name;
    std::string ffmpegArgs;  // inputs and codecs; the output part is added
};

// H.264 (no B-frames, a key frame every 15) at 64x64 with AAC-LC 48 kHz
// stereo, media data before the movie box.
std::filesystem::path AacFixture();
std::filesystem::path MakeFixture(const FixtureSpec& spec);

struct Sample {
    bool video = false;
    std::int64_t time = 0;  // 100-ns units
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    bool sync = false;
    std::int64_t lead = 0;  // how far before `time` the sample's presentation time lies, 100-ns units
    bool operator==(const Sample&) const = default;
};
void PrintTo(const Sample& s, std::ostream* os);

struct IndexEntry {
    std::int64_t time = 0;
    std::uint64_t offset = 0;
    int track = 0;
};

struct ProbeResult {
    std::vector<Sample> frames;
    std::vector<IndexEntry> index;
    std::vector<double> traces;
    std::string output;
};

ProbeResult RunMediaprobe(const std::filesystem::path& file, const std::string& extraArgs = "");
// Decode times without edit lists (the parser's times), sorted by position.
std::vector<Sample> RunFfprobe(const std::filesystem::path& file);

std::string ReadBytes(const std::filesystem::path& file);

}  // namespace mp4test
