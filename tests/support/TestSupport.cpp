/*
 * Runs shell commands, keeps generated fixture files and gives tests temporary folders and
 * byte-level helpers. Commands pass through Run, which captures standard output and reduces every
 * failure to a non-zero exit code. Fixture wraps a recipe in bash, has Run execute it under a
 * per-fixture file lock and moves the result into place, so later calls only find the finished
 * path. KvzFixture and OpenDmlAvi just compose recipes for it, with ShellQuote protecting the
 * paths they insert.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bptest {

// The exit code stays -1 when the pipe cannot be opened or the shell ends by a signal, so callers
// need only compare with 0.
CommandResult Run(const std::string& commandLine) {
    CommandResult result;
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (!pipe) return result;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A failure is recorded without stopping the test, and whatever output was captured is still
// returned.
std::string RunOrFail(const std::string& commandLine) {
    CommandResult r = Run(commandLine);
    EXPECT_EQ(r.exitCode, 0) << "command failed: " << commandLine << "\n" << r.output;
    return r.output;
}

// Inside single quotes the shell treats every character but the quote itself literally. A quote
// therefore closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "bptest-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer.
    char* made = mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    m_path = made;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(m_path, ec);
}

ScopedXdgHome::ScopedXdgHome() {
    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
        const char* old = getenv(var);
        // The one-byte marker records that the variable was unset, so that the destructor can
        // remove it again; an empty value is a different state and is restored as empty.
        m_saved.emplace_back(var, old ? old : std::string("\x01"));
        fs::path dir = m_dir.path() / var;
        fs::create_directories(dir);
        setenv(var, dir.c_str(), 1);
    }
}

ScopedXdgHome::~ScopedXdgHome() {
    for (auto& [var, value] : m_saved) {
        if (value == "\x01") unsetenv(var.c_str());
        else setenv(var.c_str(), value.c_str(), 1);
    }
}

fs::path BinDir() { return BP_BIN_DIR; }
fs::path SourceDir() { return BP_SOURCE_DIR; }

fs::path Fixture(const std::string& name, const std::string& recipe) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    fs::path dir = BP_FIXTURE_DIR;
    fs::create_directories(dir);
    fs::path out = dir / name;
    // CTest runs every test in a process of its own and several at once: a
    // lock file per fixture lets one process make it while the others wait.
    int lockFd = open((dir / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0 || flock(lockFd, LOCK_EX) != 0) {
        ADD_FAILURE() << "cannot lock fixture " << name;
        if (lockFd >= 0) close(lockFd);
        return out;
    }
    // Declared only once the lock is held, so each return below releases it.
    struct Unlock {
        int fd;
        ~Unlock() { close(fd); }  // closing releases the lock
    } unlock{lockFd};
    // Checked under the lock: a process that waited finds the fixture the previous holder made and
    // skips the recipe.
    if (fs::exists(out)) return out;
    // Write under a temporary name so an interrupted recipe never leaves a
    // half-made fixture behind for the next run.
    fs::path tmp = dir / (name + ".tmp" + std::to_string(getpid()));
    std::error_code ec;
    fs::remove_all(tmp, ec);
    std::string cmd = "OUT=" + ShellQuote(tmp.string()) + "; " + recipe;
    // The path is quoted within the command and the whole command is quoted again for bash.
    // Standard error is merged in so that a failure message can show it.
    CommandResult r = Run("bash -c " + ShellQuote(cmd) + " 2>&1");
    if (r.exitCode != 0 || !fs::exists(tmp)) {
        ADD_FAILURE() << "fixture recipe failed for " << name << ":\n" << r.output;
        fs::remove_all(tmp, ec);
        return out;
    }
    // Both names are in the same folder, so the rename makes the finished fixture appear in one
    // step.
    fs::rename(tmp, out, ec);
    if (ec) ADD_FAILURE() << "cannot move fixture " << name << " into place: " << ec.message();
    return out;
}

fs::path KvzFixture(const std::string& name, const std::string& arguments) {
    const fs::path script = SourceDir() / "tools/kvzgen/make-fixture.sh";
    return Fixture(name, "mkdir -p \"$OUT\" && KVZGEN=" + ShellQuote((BinDir() / "kvzgen").string()) + " " +
                             ShellQuote(script.string()) + " " + arguments);
}

fs::path OpenDmlAvi(bool idx1) {
    // Each variant has its own file name, since the cache looks at the name alone and not at the
    // recipe.
    return Fixture(idx1 ? "opendml-640x480.avi" : "opendml-noidx1-640x480.avi",
                   "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=30:duration=3 -f lavfi -i "
                   "sine=frequency=440:duration=3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30 -bf 0 "
                   "-c:a pcm_s16le -ac 1 -f avi \"$OUT.src\" && " +
                       ShellQuote((BinDir() / "odmlavi").string()) + (idx1 ? "" : " --no-idx1") +
                       " \"$OUT.src\" \"$OUT\" " + std::to_string(kOpenDmlSecondPartFrame) + " && rm -f \"$OUT.src\"");
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
    return bytes;
}

void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The index size leaves out the 8-byte chunk header (tag and length): a chunk at 600 in a file of
// 1000 bytes gives 392. This takes the index to run to the end of the file.
std::string AviSideXml(int width, size_t idx1At, size_t aviSize) {
    return "<?xml version=\"1.0\"?>\n<rurov><width>" + std::to_string(width) + "</width><height>480</height><aviIdx>" +
           std::to_string(idx1At) + "</aviIdx><aviIdxSize>" + std::to_string(aviSize - idx1At - 8) +
           "</aviIdxSize><officer>R. Officer</officer></rurov>\n";
}

// The leading zero bits of the first byte give the length. As a size, 40 02 (hex) is two bytes
// long and loses its marker, giving 2; as an ID, 1A 45 DF A3 is four bytes long and is kept whole.
// Bytes past the end make b.at throw, leaving the position unmoved.
std::uint64_t ReadEbmlNumber(const std::string& b, std::size_t& at, bool isSize) {
    const auto first = static_cast<std::uint8_t>(b.at(at));
    int length = 1;
    while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
    std::uint64_t value = isSize ? (first & (0xFF >> length)) : first;
    for (int i = 1; i < length; ++i) value = (value << 8) | static_cast<std::uint8_t>(b.at(at + i));
    at += length;
    return value;
}

}  // namespace bptest
