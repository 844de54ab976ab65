// Command line of kvzgen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvzgen {

struct TraceSpec {
    uint16_t streamId = 0;  // 6, 17 or 18
    double seconds = 0;
};

enum class DamageType { Garbage, Oversize, Undersize, NoMagicFollower, Flags82 };

struct DamageSpec {
    DamageType type = DamageType::Garbage;
    double seconds = 0;
    uint32_t value = 0;  // garbage length, or the size field of an undersized header
};

struct GeneratorOptions {
    std::filesystem::path input;   // Video 1 and (unless noAudio) Audio 1
    std::filesystem::path output;  // the ".kvz" to write
    std::filesystem::path video2;
    double video2Start = 0;        // seconds after Video 1 starts
    std::filesystem::path audio2;
    bool noAudio = false;

    uint32_t startPts = 90000;     // 90 kHz time of the first box

    bool metadata = true;
    double metadataFrom = 0;       // seconds after Video 1 starts: the frames before it get no record
    std::pair<double, double> metadataGap{0, 0};  // the frames from .first to before .second get no record
    uint64_t seed = 1;
    size_t metadataSize = 57;
    std::optional<uint32_t> heading;  // every record's heading instead of the generated one

    std::vector<TraceSpec> traces;

    bool writeIndex = false;
    bool writeXml = false;
    std::string firmware = "2.1.7";
    std::string startDate = "20260101120000";
    std::string officer = "Test Officer";
    std::string unit = "Unit 7";
    std::optional<std::string> metric = std::string("false");  // nothing: no "metric" element
    std::optional<std::string> dtsTz;                           // "dts_tz" element when set
    std::optional<std::string> dtsDst;                          // "dts_dst" element when set

    double postSeconds = -1;       // below 0: no "-post.kvz"
    int setCount = 0;              // above 1: an interview-room set of that many files

    std::vector<DamageSpec> damage;
    uint32_t cutLastBytes = 0;
};

extern const char* const kUsage;

// Throws std::invalid_argument with a readable reason.
GeneratorOptions ParseOptions(const std::vector<std::string>& args);

}  // namespace kvzgen
