// Share recordings opened without play_local are read in place on the share
// through the filter library: every byte as on the share, the filter saying
// share / not streaming / not local, and no copy of the recording made in the
// cache folder, nor of its side files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "NetServers.h"
#include "SourceFixtures.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace bptest;

namespace {

struct Probed {
    int exitCode = -1;
    std::string output;
    std::multimap<std::string, std::string> values;
    std::string First(const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? std::string("<none>") : it->second;
    }
};

Probed Probe(const std::string& name, int mode, const fs::path& log) {
    Probed probed;
    const CommandResult r = Run(ShellQuote((BinDir() / "sourceprobe").string()) + " " + ShellQuote(name) +
                                " --mode " + std::to_string(mode) + " --log " + ShellQuote(log.string()));
    probed.exitCode = r.exitCode;
    probed.output = r.output;
    size_t start = 0;
    while (start < r.output.size()) {
        size_t end = r.output.find('\n', start);
        if (end == std::string::npos) end = r.output.size();
        const std::string line = r.output.substr(start, end - start);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) probed.values.emplace(line.substr(0, eq), line.substr(eq + 1));
        start = end + 1;
    }
    return probed;
}

struct ShareCase {
    const char* label;
    std::vector<fs::path> (*files)();  // the recording first, then its side files
    int mode;
};

std::vector<fs::path> Kvz() {
    const fs::path dir = sourcetest::KvzRecording();
    return {dir / "rec.kvz", dir / "rec.idx", dir / "rec.xml"};
}
std::vector<fs::path> Mkv() { return {sourcetest::MkvRecording()}; }
std::vector<fs::path> Avi() { return {sourcetest::AviRecording("848x480", 2)}; }
std::vector<fs::path> Mp4() { return {sourcetest::Mp4Recording()}; }

TEST(UncDirect, RecordingsAreReadInPlaceOnTheShareWithoutACopy) {
    ScopedXdgHome home;
    TempDir dir;
    fs::create_directories(dir / "root");
    const ShareCase cases[] = {{"kvz", Kvz, 0}, {"matroska", Mkv, 8}, {"avi", Avi, 2}, {"mp4", Mp4, 11}};
    // Each recording in its own folder, so that no case sees another's side files.
    for (const ShareCase& c : cases) {
        fs::create_directories(dir / "root" / c.label);
        for (const fs::path& file : c.files()) fs::copy_file(file, dir / "root" / c.label / file.filename());
    }
    CSambaServer samba;
    if (!samba.Start(dir / "root", dir / "samba")) GTEST_SKIP() << "smbd could not start";
    const fs::path ini = fs::path(getenv("XDG_CONFIG_HOME")) / "Corvath" / "BrevantPlayer" / "BrevantPlayer.ini";
    fs::create_directories(ini.parent_path());
    WriteFile(ini, "[Network]\nSmbPort=" + std::to_string(samba.port()) + "\n");
    const fs::path cache = getenv("XDG_CACHE_HOME");

    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(cache);
        const fs::path recording = c.files().front();
        const std::string unc = samba.Unc(std::string(c.label) + "\\" + recording.filename().string());
        const Probed p = Probe(unc + "?clear_cache=0;play_local=0;", c.mode, dir / "log.txt");
        ASSERT_EQ(p.exitCode, 0) << p.output;
        EXPECT_EQ(p.First("load"), "0x00000000");
        EXPECT_EQ(p.First("sha256"), sourcetest::Sha256Of({recording}));
        EXPECT_EQ(p.First("issmb"), "1");
        EXPECT_EQ(p.First("isstreaming"), "0");
        EXPECT_EQ(p.First("islocal"), "0");
        EXPECT_EQ(p.First("localfile"), unc);
        // The index is read on the share too: the ".idx" beside a KVZ
        // recording, the recording itself for the others; never deleted.
        const std::string index = c.mode == 0 ? unc.substr(0, unc.size() - 4) + ".idx" : unc;
        EXPECT_EQ(p.First("indexfile"), index);
        EXPECT_EQ(p.First("indexdelete"), "0");
        EXPECT_EQ(p.values.count("event"), 0u) << "nothing is downloaded";
        // Read in place, nothing of the recording lands in the cache: not
        // the recording, a head or tail of it, nor its side files.
        const std::string stem = recording.stem().string();
        for (const auto& [key, name] : p.values) {
            if (key != "cache") continue;
            EXPECT_EQ(name.find(stem), std::string::npos) << name;
        }
        if (fs::exists(cache)) {
            for (const auto& entry : fs::recursive_directory_iterator(cache))
                EXPECT_EQ(entry.path().filename().string().find(stem), std::string::npos) << entry.path();
        }
    }
}

}  // namespace
