/*
 * Composes shell commands that generate small recordings with ffmpeg or the kvzgen script and
 * passes each to Fixture under a name of its own. The commands write below "$OUT", which they
 * first create as a folder, and the functions return that folder or paths inside it. Sha256Of
 * digests the finished files with command-line tools, so a test can compare what it read with a
 * value worked out apart from the filter.
 */
#include "SourceFixtures.h"

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace sourcetest {

namespace {

using bptest::Fixture;  // makes each fixture once, however many tests ask at a time

// Only the start of a command: KVZGEN is set for this one bash process, and callers append the
// script's arguments.
std::string MakeFixture() {
    return "KVZGEN=" + bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) + " bash " +
           bptest::ShellQuote((bptest::SourceDir() / "tools/kvzgen/make-fixture.sh").string());
}

const std::string kFfmpeg = "ffmpeg -nostdin -v error -y ";

// With 0 channels there is no sine input and audioCodec goes unused. `out` is inserted as it
// stands, so callers pass it already in shell quotes with $OUT left for the shell to expand.
std::string Clip(const std::string& size, const std::string& seconds, int channels, const std::string& audioCodec,
                 const std::string& out) {
    std::string cmd = kFfmpeg + "-f lavfi -i testsrc2=size=" + size + ":rate=30:duration=" + seconds;
    if (channels > 0) cmd += " -f lavfi -i sine=frequency=440:duration=" + seconds;
    // No B-frames, and a key frame at least every 15 frames, which is half a second at 30 frames a
    // second.
    cmd += " -c:v libx264 -preset ultrafast -bf 0 -g 15 ";
    cmd += channels > 0 ? "-c:a " + audioCodec + " -ac " + std::to_string(channels) : std::string("-an");
    return cmd + " " + out;
}

}  // namespace

fs::path KvzRecording() {
    return Fixture("source-kvz", "mkdir -p \"$OUT\" && " + MakeFixture() +
                                             " --duration 2 \"$OUT/rec.kvz\" -- --idx --xml");
}

fs::path KvzSet() {
    return Fixture("source-kvz-set", "mkdir -p \"$OUT\" && " + MakeFixture() +
                                                 " --duration 3 \"$OUT/rec.kvz\" -- --idx --xml --set 3");
}

fs::path AviRecording(const std::string& size, int channels) {
    // Size and channels belong in the name: otherwise 848x480 in mono and in stereo would share
    // one fixture.
    const std::string name = "source-avi-" + size + "-" + std::to_string(channels);
    return Fixture(name, "mkdir -p \"$OUT\" && " + Clip(size, "0.5", channels, "pcm_s16le", "\"$OUT/rec.avi\"")) /
           "rec.avi";
}

fs::path MkvRecording() {
    return Fixture("source-mkv", "mkdir -p \"$OUT\" && " + Clip("320x240", "2", 2, "aac", "\"$OUT/rec.mkv\"")) /
           "rec.mkv";
}

std::vector<fs::path> MkvSet() {
    const fs::path dir = Fixture(
        "source-mkv-set", "mkdir -p \"$OUT\" && " + Clip("320x240", "1", 2, "aac", "\"$OUT/set-1.mkv\"") + " && " +
                              Clip("320x240", "1.5", 2, "aac", "\"$OUT/set-2.mkv\""));
    return {dir / "set-1.mkv", dir / "set-2.mkv"};
}

fs::path Mp4Recording() {
    return Fixture("source-mp4", "mkdir -p \"$OUT\" && " + Clip("720x480", "1", 2, "aac", "\"$OUT/rec.mp4\"")) /
           "rec.mp4";
}

std::vector<fs::path> Mp4Set() {
    const fs::path dir = Fixture(
        "source-mp4-set", "mkdir -p \"$OUT\" && " + Clip("720x480", "1", 2, "aac", "\"$OUT/set-1.mp4\"") + " && " +
                              Clip("720x480", "0.5", 2, "aac", "\"$OUT/set-2.mp4\""));
    return {dir / "set-1.mp4", dir / "set-2.mp4"};
}

fs::path NetworkRecordings() {
    const std::string compact =
        "python3 " + bptest::ShellQuote((bptest::SourceDir() / "tests/netsupport/camera_avi.py").string());
    // The && chain stops at the first failure. rm -f succeeds even when nothing matches, so a
    // fresh folder gets past it. muxed.avi is only the input of camera_avi.py and is removed
    // afterwards.
    return Fixture("source-network",
                   "mkdir -p \"$OUT\" && " + MakeFixture() +
                       " --duration 6 --size 720x480 \"$OUT/rec.kvz\" -- --idx --xml && " +
                       "rm -f \"$OUT\"/rec-*.mp4 \"$OUT\"/rec-*.m4a && " +
                       Clip("640x480", "4", 1, "pcm_s16le", "\"$OUT/muxed.avi\"") + " && " + compact +
                       " \"$OUT/muxed.avi\" \"$OUT/cam.avi\" && rm \"$OUT/muxed.avi\" && " +
                       Clip("720x480", "3", 2, "aac", "\"$OUT/clip.mkv\"") + " && " +
                       Clip("720x480", "3", 2, "aac", "\"$OUT/clip.mp4\""));
}

std::string Sha256Of(const std::vector<fs::path>& files) {
    std::string cmd = "cat";
    for (const fs::path& f : files) cmd += " " + bptest::ShellQuote(f.string());
    // The order of the files decides the digest. The list must not be empty, since cat would then
    // read standard input.
    const std::string out = bptest::RunOrFail(cmd + " | sha256sum");
    // sha256sum prints 64 hex digits and then a file name, which is cut off.
    return out.substr(0, 64);
}

}  // namespace sourcetest
