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

// A side file beside a recording read where it lies (on this computer, or on
// a share without play_local) that is there but unusable, or the index a KVZ
// recording comes with missing on the share, is told with the file and why
// (an MP4 recording's trace points cut short by damage with what is kept);
// a header or trace points the recording simply does not have are not.
TEST(UncDirect, ASideFileThereButUnusableIsToldAndOneTheRecordingLacksIsNot) {
    ScopedXdgHome home;
    TempDir dir;
    const fs::path kvz = sourcetest::KvzRecording();
    fs::create_directories(dir / "root");
    CSambaServer samba;
    const bool smbRuns = samba.Start(dir / "root", dir / "samba");
    EXPECT_TRUE(smbRuns) << "smbd could not start; the share cases are left out";
    const fs::path ini = fs::path(getenv("XDG_CONFIG_HOME")) / "Corvath" / "BrevantPlayer" / "BrevantPlayer.ini";
    fs::create_directories(ini.parent_path());
    WriteFile(ini, "[Network]\nSmbPort=" + std::to_string(samba.port()) + "\n");

    const std::string header = "; the recording's header (officer, unit, start and stop times";
    const std::string rebuilt = "; the player builds its index from the recording itself instead";
    const char* const damagedVtt = "WEBVTT\n\n00:00:00.400 --> 00:00:00.400\n\n00:00:0x.700 --> 00:00:00.700\n\n";
    struct Case {
        const char* label;
        bool share;
        const char* xml;  // the ".xml" written; "" none, "/" a folder of that name (it opens, never reads)
        const char* idx;  // the same for the ".idx"; "=" the recording's own
        std::string told;  // the "sidefile=" line up to its reason's end ("" nothing told)
        const char* vtt = nullptr;  // the ".vtt" beside an MP4 recording, as for the ".xml"; null: a KVZ recording
    } cases[] = {
        {"local-bad-xml", false, "<?xml version=\"1.0\"?>\n<header>\n<officer_name>A</header>", "=",
         "The side file rec.xml of the recording rec.kvz could not be read: it is not valid XML at line 3" },
        {"local-other-xml", false, "<report><officer_name>A</officer_name></report>", "=",
         "The side file rec.xml of the recording rec.kvz could not be read: it holds no <header> element the "
         "player can read" + header},
        {"local-xml-unreadable", false, "/", "=",
         "The side file rec.xml of the recording rec.kvz could not be read: Is a directory" +
             header},
        {"local-idx-unreadable", false, "", "/",
         "The side file rec.idx of the recording rec.kvz could not be read: Is a directory" +
             rebuilt},
        {"local-no-xml", false, "", "=", ""},
        {"share-bad-xml", true, "<?xml version=\"1.0\"?>\n<header>\n<officer_name>A</header>", "=",
         "The side file rec.xml of the recording rec.kvz on 127.0.0.1 could not be read: it is not valid XML at "
         "line 3"},
        {"share-xml-unreadable", true, "/", "=",
         "The side file rec.xml of the recording rec.kvz on 127.0.0.1 could not be read: "},
        {"share-no-idx", true, "", "",
         "The side file rec.idx of the recording rec.kvz is missing on 127.0.0.1 (the share answered: "},
        {"share-no-xml", true, "", "=", ""},
        // An MP4 recording's trace points: not WebVTT, damaged after its
        // first cue, unreadable; none at all is no trouble.
        {"local-vtt-not-webvtt", false, "", "",
         "The side file rec.vtt of the recording rec.mp4 could not be read: it is not a WebVTT file (it does not "
         "begin with \"WEBVTT\"); its trace points are not shown",
         "00:00:00.400 --> 00:00:00.400\n"},
        {"local-vtt-damaged", false, "", "",
         "The side file rec.vtt of the recording rec.mp4 could not be read: it is damaged at line 5, column 8 "
         "(expected webvtt-timestamp); only the one trace point before the fault is shown",
         damagedVtt},
        {"local-vtt-unreadable", false, "", "",
         "The side file rec.vtt of the recording rec.mp4 could not be read: Is a directory; its trace points are not "
         "shown",
         "/"},
        {"local-no-vtt", false, "", "", "", ""},
        {"share-vtt-damaged", true, "", "",
         "The side file rec.vtt of the recording rec.mp4 on 127.0.0.1 could not be read: it is damaged at line 5",
         damagedVtt},
        {"share-vtt-unreadable", true, "", "",
         "The side file rec.vtt of the recording rec.mp4 on 127.0.0.1 could not be read: ", "/"},
    };
    for (const Case& c : cases) {
        if (c.share && !smbRuns) continue;
        SCOPED_TRACE(c.label);
        const fs::path folder = dir / "root" / c.label;
        fs::create_directories(folder);
        const std::string recording = c.vtt == nullptr ? "rec.kvz" : "rec.mp4";
        fs::copy_file(c.vtt == nullptr ? kvz / "rec.kvz" : sourcetest::Mp4Recording(), folder / recording);
        const auto place = [&](const char* what, const fs::path& at, const fs::path& own) {
            if (std::string(what) == "/") fs::create_directories(at);
            else if (std::string(what) == "=") fs::copy_file(own, at);
            else if (*what != '\0') WriteFile(at, what);
        };
        place(c.xml, folder / "rec.xml", kvz / "rec.xml");
        place(c.idx, folder / "rec.idx", kvz / "rec.idx");
        if (c.vtt != nullptr) place(c.vtt, folder / "rec.vtt", fs::path());
        const std::string name =
            c.share ? samba.Unc(std::string(c.label) + "\\" + recording) + "?clear_cache=0;play_local=0;"
                    : (folder / recording).string();
        const Probed p = Probe(name, c.vtt == nullptr ? 0 : 11, dir / "log.txt");
        ASSERT_EQ(p.First("load"), "0x00000000") << p.output;
        // Told once, and only where something is lost.
        ASSERT_EQ(p.values.count("sidefile"), c.told.empty() ? 0u : 1u) << p.output;
        if (!c.told.empty()) {
            EXPECT_EQ(p.First("sidefile").rfind(c.told, 0), 0u) << p.First("sidefile");
        }
    }
}
