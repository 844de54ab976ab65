/*
 * Builds shell command lines for the fixture script, kvzgen, kvzls and ffmpeg, runs them through
 * the bptest helpers and turns their output into values a test can compare. Paths are quoted here,
 * while option, input and feeder strings go in as raw shell text, so callers quote any paths
 * inside those. Listings and manifests pass through the same parser, which lets them be compared
 * entry by entry.
 */
#include "KvzFixture.h"

#include <gtest/gtest.h>

#include <sstream>

#include "FrameCode.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using bptest::ShellQuote;

namespace kvztest {

void MakeRecording(const fs::path& out, const std::string& scriptOptions, const std::string& kvzgenOptions) {
    fs::path script = bptest::SourceDir() / "tools/kvzgen/make-fixture.sh";
    std::string cmd = "KVZGEN=" + ShellQuote((bptest::BinDir() / "kvzgen").string()) + " " +
                      ShellQuote(script.string()) + " " + scriptOptions + " " + ShellQuote(out.string()) + " -- " +
                      kvzgenOptions + " 2>&1";
    bptest::RunOrFail(cmd);
}

// A nonzero exit code is handed back for the caller to judge, and `errors` gets standard output
// mixed with standard error.
int RunKvzgen(const std::string& options, std::string* errors) {
    auto r = bptest::Run(ShellQuote((bptest::BinDir() / "kvzgen").string()) + " " + options + " 2>&1");
    if (errors) *errors = r.output;
    return r.exitCode;
}

// Already quoted for the shell, so it must not be quoted again.
std::string KvzlsPath() { return ShellQuote((bptest::BinDir() / "kvzls").string()); }

std::vector<kvz::ManifestEntry> ListBoxes(const fs::path& recording) {
    return kvz::ParseManifest(bptest::RunOrFail(KvzlsPath() + " " + ShellQuote(recording.string())));
}

std::vector<kvz::ManifestEntry> ReadManifest(const fs::path& recording) {
    // The suffix is added to the full name, as in `clean.kvz.manifest`.
    return kvz::ParseManifest(bptest::ReadFile(recording.string() + ".manifest"));
}

std::vector<std::string> FrameHashes(const std::string& input, const std::string& outputOptions,
                                     const std::string& feeder) {
    // Without pipefail the status would be that of ffmpeg alone and a failing feeder would go
    // unnoticed. It is a bash option, hence the explicit `bash -c`.
    std::string pipeline =
        "set -o pipefail; " + feeder + " ffmpeg -nostdin -v error " + input + " " + outputOptions + " -f framemd5 -";
    std::string out = bptest::RunOrFail("bash -c " + ShellQuote(pipeline));
    std::vector<std::string> hashes;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        // stream, dts, pts, duration, size, hash[, side data...]
        std::istringstream fields(line);
        std::string field;
        // The empty body is intended: each pass overwrites `field`, which ends up holding the
        // sixth column.
        for (int i = 0; i < 6 && std::getline(fields, field, ','); ++i) {
        }
        hashes.push_back(field.substr(field.find_first_not_of(' ')));
    }
    return hashes;
}

int DrawnFrameNumber(const std::string& input, int n, int width, int height, const std::string& feeder) {
    // No pipefail: the feeder may be cut off once the frame is out.
    std::string pipeline = feeder + " ffmpeg -nostdin -v error " + input + " -vf 'select=eq(n\\," +
                           std::to_string(n) + "),format=gray' -frames:v 1 -f rawvideo -";
    std::string luma = bptest::RunOrFail("bash -c " + ShellQuote(pipeline));
    // Gray output has one byte per pixel, so any other length, such as nothing when the stream has
    // no frame `n`, gives -1.
    if (luma.size() != static_cast<size_t>(width) * height) return -1;
    return framecode::ReadFrameCode(reinterpret_cast<const uint8_t*>(luma.data()), width, height, width);
}

std::vector<kvz::ManifestEntry> BoxesOf(const std::vector<kvz::ManifestEntry>& entries, int streamId) {
    std::vector<kvz::ManifestEntry> boxes;
    for (const auto& e : entries) {
        // A negative `streamId` takes the boxes of every stream; file order is kept.
        if (e.kind == kvz::EntryKind::Box && (streamId < 0 || e.streamId == streamId)) boxes.push_back(e);
    }
    return boxes;
}

}  // namespace kvztest
