// Helpers of the kvzgen tests: make recordings with make-fixture.sh and the
// kvzgen of this build, list them with kvzls, and hash decoded media with
// ffmpeg.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kvz/ManifestEntry.h"

namespace kvztest {

// Runs make-fixture.sh; `scriptOptions` and `kvzgenOptions` are shell text.
// Fails the test when the script fails.
void MakeRecording(const std::filesystem::path& out, const std::string& scriptOptions,
                   const std::string& kvzgenOptions);

// Runs kvzgen itself; returns its exit code, its stderr goes into `errors`.
int RunKvzgen(const std::string& options, std::string* errors = nullptr);

std::vector<kvz::ManifestEntry> ListBoxes(const std::filesystem::path& recording);
std::vector<kvz::ManifestEntry> ReadManifest(const std::filesystem::path& recording);

// The hash column of ffmpeg's framemd5 output for `input` (ffmpeg input
// options and name), e.g. decoded video frames or copied audio packets.
// `feeder` ("cmd |") runs in front of ffmpeg when the input is "-".
std::vector<std::string> FrameHashes(const std::string& input, const std::string& outputOptions,
                                     const std::string& feeder = "");

std::string KvzlsPath();

// The number drawn into frame `n` of a decoded stream by make-fixture.sh
// (16 blocks in the top band, bit k white in block k), read back from the
// luma plane; `width`/`height` are the picture size.
int DrawnFrameNumber(const std::string& input, int n, int width, int height, const std::string& feeder = "");

// Only the well-formed boxes of a listing.
std::vector<kvz::ManifestEntry> BoxesOf(const std::vector<kvz::ManifestEntry>& entries, int streamId = -1);

}  // namespace kvztest
