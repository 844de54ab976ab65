/*
 * Makes a test recording by running the fixture script in a shell, then loads the recording's
 * bytes and parses the manifest written beside it.
 */
#include "KVZFixtures.h"

#include "TestSupport.h"

namespace splittertest {

Recording MakeRecording(const std::string& name, const std::string& fixtureOptions, const std::string& kvzgenOptions) {
    // Paths are quoted for the shell, but both option strings go in bare so that it splits them
    // into separate arguments.
    const std::filesystem::path dir = bptest::Fixture(
        "splitter-" + name,
        "mkdir -p \"$OUT\" && KVZGEN=" + bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) + " " +
            bptest::ShellQuote((bptest::SourceDir() / "tools/kvzgen/make-fixture.sh").string()) +
            " --duration 2 --size 160x120 " + fixtureOptions + " \"$OUT/rec.kvz\" -- " + kvzgenOptions);
    const std::string bytes = bptest::ReadFile(dir / "rec.kvz");
    Recording recording;
    recording.bytes.assign(bytes.begin(), bytes.end());
    recording.manifest = kvz::ParseManifest(bptest::ReadFile(dir / "rec.kvz.manifest"));
    return recording;
}

}  // namespace splittertest
