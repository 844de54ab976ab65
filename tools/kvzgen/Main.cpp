// kvzgen: writes a recording in our box container from ordinary media, with
// its manifest and, on request, its index, XML header, "-post.kvz" tail, an
// interview-room set and deliberate damage. Test tooling only.
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "Damage.h"
#include "GeneratorOptions.h"
#include "MediaInput.h"
#include "RecordingPlan.h"
#include "RecordingWriter.h"
#include "SideFiles.h"
#include "kvz/BoxHeader.h"

namespace kvzgen {
namespace {

Inputs LoadInputs(const GeneratorOptions& o) {
    Inputs in;
    in.video1 = LoadVideoTrack(o.input);
    if (!o.noAudio) {
        // Missing audio in the main input is only reported and the recording is made without it.
        // The files named by --video2 and --audio2 were asked for explicitly, so a failure there
        // ends the run.
        try {
            in.audio1 = LoadAudioTrack(o.input);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kvzgen: no Audio 1 (%s)\n", e.what());
        }
    }
    if (!o.video2.empty()) in.video2 = LoadVideoTrack(o.video2);
    if (!o.audio2.empty()) in.audio2 = LoadAudioTrack(o.audio2);
    return in;
}

// One file of the output: a run of the plan's media list.
struct Part {
    std::filesystem::path path;
    size_t first = 0;  // media index range [first, last)
    size_t last = 0;
    int64_t startTime = 0;
    int64_t endTime = 0;
};

// The kind has to be tested because damage fillers carry the stream id and flags of the box they
// precede and could otherwise pass for a key frame.
bool IsVideo1Key(const WriteItem& item) {
    return item.kind == ItemKind::Box && item.streamId == kvz::kVideo1 && (item.flags & kvz::kFlagSync);
}

// Splits at Video 1 key frames near equal shares of the duration, so every
// file of the set starts where a decoder can.
std::vector<Part> SplitIntoSet(const GeneratorOptions& o, const RecordingPlan& plan) {
    std::vector<Part> parts;
    const auto& media = plan.media;
    size_t begin = 0;
    int64_t beginTime = 0;
    for (int k = 1; k <= o.setCount; ++k) {
        Part part;
        part.path = o.output.parent_path() / (o.output.stem().string() + "-" + std::to_string(k) + ".kvz");
        part.first = begin;
        part.startTime = beginTime;
        // By default a part takes all that is left, which is what the last one keeps; the others
        // are cut shorter below.
        part.last = media.size();
        part.endTime = plan.endTime;
        if (k < o.setCount) {
            // Multiplying before dividing keeps the precision. With an end time of 900000 and 3
            // files the targets are 300000 and 600000.
            int64_t target = plan.endTime * k / o.setCount;
            // Starts past the part's first item, so the key frame that opened this part is not
            // chosen again.
            size_t key = begin + 1;
            while (key < media.size() && !(IsVideo1Key(media[key]) && media[key].time >= target)) ++key;
            if (key >= media.size()) throw std::runtime_error("--set: too few Video 1 key frames to split at");
            // Moves the cut back over items just before the key frame that are not earlier than
            // it. With times 299000, 300000 (audio) and 300000 (key), the cut falls before the
            // audio, so boxes of the same moment stay together.
            size_t cut = key;
            while (cut > begin && media[cut - 1].time >= media[key].time) --cut;
            part.last = cut;
            // The key frame's time ends this part and starts the next, so the set has neither gap
            // nor overlap in time.
            part.endTime = media[key].time;
            begin = cut;
            beginTime = media[key].time;
        }
        parts.push_back(part);
    }
    return parts;
}

int CountTraces(const std::vector<WriteItem>& items) {
    int n = 0;
    for (const WriteItem& item : items) {
        if (item.streamId == kvz::kTraceOnly || item.streamId == kvz::kTraceVideo1 || item.streamId == kvz::kTraceVideo2) {
            ++n;
        }
    }
    return n;
}

kvz::HeaderXmlFields XmlFields(const GeneratorOptions& o, const RecordingPlan& plan, const Part& part, int sequence,
                               int traces) {
    kvz::HeaderXmlFields f;
    f.officerName = o.officer;
    f.unitName = o.unit;
    // The start is cut down to whole seconds while the stop is rounded: a part from 12.7 s to 25.6
    // s reads +12 and +26.
    auto start = kvz::AddSeconds(o.startDate, part.startTime / 90000);
    auto stop = kvz::AddSeconds(o.startDate, static_cast<int64_t>(std::llround(part.endTime / 90000.0)));
    // Reached only with --xml, and after the recording itself has been saved, because ParseOptions
    // does not check the date.
    if (!start || !stop) throw std::invalid_argument("--start-date must read YYYYMMDDhhmmss");
    f.start = *start;
    f.stop = *stop;
    f.firmware = o.firmware;
    f.metric = o.metric;
    f.dtsTz = o.dtsTz;
    f.dtsDst = o.dtsDst;
    f.traceCount = traces;
    f.sequence = sequence;
    f.continuation = sequence > 1;
    f.channels = plan.channels;
    return f;
}

void WritePart(const GeneratorOptions& o, const RecordingPlan& plan, const Part& part, int sequence, bool lastPart) {
    // Each part gets its own copy of the configuration boxes in front, so it can be read without
    // the other files of the set.
    std::vector<WriteItem> items = plan.config;
    items.insert(items.end(), plan.media.begin() + static_cast<std::ptrdiff_t>(part.first),
                 plan.media.begin() + static_cast<std::ptrdiff_t>(part.last));
    // Only the last file of a set is cut short.
    WrittenFile file = BuildFile(items, o.startPts, lastPart ? o.cutLastBytes : 0);
    SaveFile(part.path, file);
    if (o.writeIndex) SaveIndexFile(part.path, file);
    if (o.writeXml) SaveHeaderXml(part.path, XmlFields(o, plan, part, sequence, CountTraces(items)));
    if (o.postSeconds < 0) return;

    // The tail starts at the first box of the last postSeconds, at a box
    // boundary, as a downloaded tail that was cut cleanly.
    int64_t from = plan.endTime - static_cast<int64_t>(std::llround(o.postSeconds * 90000.0));
    // The search begins behind the configuration boxes. If postSeconds exceeds the duration, from
    // is negative and the first media box is taken.
    size_t index = plan.config.size();
    while (index < items.size() && items[index].time < from) ++index;
    // Indexes in items and itemOffsets correspond. When no box is late enough, the offset is the
    // end of the file.
    uint64_t offset = index < items.size() ? file.itemOffsets[index] : file.bytes.size();
    SaveFile(PostPath(part.path), TailOf(file, offset));
}

int Run(const std::vector<std::string>& args) {
    GeneratorOptions o = ParseOptions(args);
    Inputs inputs = LoadInputs(o);
    RecordingPlan plan = BuildPlan(o, inputs);
    // Must come before the split: parts are index ranges into plan.media, and an insertion
    // afterwards would shift them.
    ApplyDamage(plan.media, o.damage);
    std::vector<Part> parts;
    if (o.setCount > 1) {
        parts = SplitIntoSet(o, plan);
    } else {
        parts.push_back({o.output, 0, plan.media.size(), 0, plan.endTime});
    }
    for (size_t k = 0; k < parts.size(); ++k) {
        // Sequence numbers start at 1; the XML marks higher ones as continuations.
        WritePart(o, plan, parts[k], static_cast<int>(k + 1), k + 1 == parts.size());
    }
    return 0;
}

}  // namespace
}  // namespace kvzgen

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is recognized only as the first argument. Asked for, it goes to stdout with exit code
    // 0; a call without arguments prints the same text to stderr and returns 2.
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        std::fputs(kvzgen::kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    // Exit code 2 with the usage text stands for bad arguments, 1 for a failure while working. The
    // handler for invalid_argument has to come first, since the one for std::exception would catch
    // it too.
    try {
        return kvzgen::Run(args);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "kvzgen: %s\n%s", e.what(), kvzgen::kUsage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvzgen: %s\n", e.what());
        return 1;
    }
}
