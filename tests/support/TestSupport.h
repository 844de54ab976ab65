// Small helpers shared by the test areas: temporary folders, running outside
// tools (ffmpeg, ffprobe, mkvmerge, our own harnesses) and a cache of generated
// fixtures in the build tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bptest {

struct CommandResult {
    int exitCode = -1;
    std::string output;  // stdout only; stderr goes to the test log
};

// Runs a shell command line and captures its standard output.
CommandResult Run(const std::string& commandLine);

// Runs a command and fails the current test (with its output) when it exits non-zero.
std::string RunOrFail(const std::string& commandLine);

// Quotes a string for use as one shell word.
std::string ShellQuote(const std::string& s);

// A folder under the system temp folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Points XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME and XDG_STATE_HOME at
// folders inside a temporary folder for the lifetime of the object.
class ScopedXdgHome {
public:
    ScopedXdgHome();
    ~ScopedXdgHome();
    const std::filesystem::path& root() const { return m_dir.path(); }

private:
    TempDir m_dir;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

std::filesystem::path BinDir();      // build/bin: executables and deliverables
std::filesystem::path SourceDir();   // the checkout
// build/fixtures/<name>: made once by `recipe` (a shell command that writes
// the file named by $OUT), reused by later tests of the same build.
std::filesystem::path Fixture(const std::string& name, const std::string& recipe);
// A fixture folder made once by tools/kvzgen/make-fixture.sh with `arguments`
// (which name their output under "$OUT").
std::filesystem::path KvzFixture(const std::string& name, const std::string& arguments);
// A camera AVI (640x480, 30 pictures a second for 3 s, a key frame every 30,
// 44.1 kHz mono PCM) as writers lay out a recording past 1 GB: tools/odmlavi
// rewrites ffmpeg's file into a first "RIFF AVI " part with an idx1 of its own
// chunks and the OpenDML super indexes, and a "RIFF AVIX" part from picture
// kOpenDmlSecondPartFrame on (inside the second group of pictures). Without
// `idx1`, the first part has none either, as from a writer that keeps only the
// OpenDML indexes. The test's executable depends on odmlavi.
inline constexpr int kOpenDmlSecondPartFrame = 52;
std::filesystem::path OpenDmlAvi(bool idx1 = true);

std::string ReadFile(const std::filesystem::path& p);
// `size` pseudo-random bytes, the same for the same seed.
std::string RandomBytes(size_t size, unsigned seed);
void WriteFile(const std::filesystem::path& p, const std::string& bytes);
// A camera AVI's side XML: its picture width (height 480), where its "idx1"
// chunk starts in the file of `aviSize` bytes, and the officer "R. Officer".
std::string AviSideXml(int width, size_t idx1At, size_t aviSize);

// Reads one EBML number of a Matroska file's bytes at `at` and moves `at`
// past it: an element ID keeps its length marker, a size loses it.
std::uint64_t ReadEbmlNumber(const std::string& b, std::size_t& at, bool isSize);

}  // namespace bptest
