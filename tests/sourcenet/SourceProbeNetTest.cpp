// The source filter library end to end through sourceprobe: recordings on
// loopback servers read through the output pin while they download.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "NetServers.h"
#include "SourceFixtures.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace bptest;

namespace {

std::vector<std::string> Lines(const std::string& output, const std::string& key) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        const size_t end = output.find('\n', start);
        const std::string line = output.substr(start, end - start);
        if (line.rfind(key, 0) == 0) lines.push_back(line.substr(key.size()));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

class SourceProbeNet : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir / "root");
        std::string data(3'000'000, '\0');
        uint32_t x = 99;
        for (auto& b : data) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<char>(x >> 24);
        }
        WriteFile(m_dir / "root" / "rec.kvz", data);
        WriteFile(m_dir / "root" / "rec.idx", std::string(5000, 'i'));
        m_sha = RunOrFail("sha256sum " + ShellQuote((m_dir / "root" / "rec.kvz").string()) + " | cut -c1-64");
        m_sha.pop_back();
    }
    void Settings(const std::string& lines) {
        const fs::path ini = fs::path(getenv("XDG_CONFIG_HOME")) / "Corvath" / "BrevantPlayer" / "BrevantPlayer.ini";
        fs::create_directories(ini.parent_path());
        WriteFile(ini, "[Network]\n" + lines);
    }
    CommandResult Probe(const std::string& name, int mode = 0, int ftpMode = 0) {
        return bptest::Run(ShellQuote((BinDir() / "sourceprobe").string()) + " " + ShellQuote(name) + " --mode " +
                           std::to_string(mode) + " --ftp-mode " + std::to_string(ftpMode) + " --log " +
                           ShellQuote((m_dir / "log.txt").string()));
    }

    ScopedXdgHome m_home;
    TempDir m_dir;
    std::string m_sha;
};

TEST_F(SourceProbeNet, EveryProtocolReadsTheRecordingWhileItDownloads) {
    const TestCertificates certs = MakeTestCertificates(m_dir / "certs");
    CNginx http, https;
    ASSERT_TRUE(http.Start({m_dir / "root", m_dir / "http", "", "", "4m"}));
    ASSERT_TRUE(https.Start({m_dir / "root", m_dir / "https", certs.leafCert.string(), certs.leafKey.string(), "4m"}));
    CFtpServer ftp, ftpNoPort;
    ASSERT_TRUE(ftp.Start(m_dir / "root", m_dir / "ftp"));
    ASSERT_TRUE(ftpNoPort.Start(m_dir / "root", m_dir / "ftp-noport", "refuse-port"));
    CSambaServer samba;
    const bool smbRuns = samba.Start(m_dir / "root", m_dir / "samba");
    EXPECT_TRUE(smbRuns) << "smbd could not start; the share case is left out";
    Settings("CAFile=" + certs.caFile.string() + "\nSmbPort=" + std::to_string(samba.port()) + "\n");
    const std::string params = "?user=u;password=s3cretPw;clear_cache=0;play_local=1;";
    struct Case {
        const char* label;
        std::string name;
    } cases[] = {
        {"http", http.Url("rec.kvz") + params},
        {"https", https.Url("rec.kvz") + "?clear_cache=0;play_local=1;"},
        {"ftp active", ftp.Url("rec.kvz") + params},
        {"ftp fallback to passive", ftpNoPort.Url("rec.kvz") + "?clear_cache=0;play_local=1;"},
        {"smb", samba.Unc("rec.kvz") + "?clear_cache=0;play_local=1;"},
    };
    for (const auto& c : cases) {
        if (std::string(c.label) == "smb" && !smbRuns) continue;
        fs::remove_all(getenv("XDG_CACHE_HOME"));
        const CommandResult first = Probe(c.name);
        EXPECT_EQ(first.exitCode, 0) << c.label << "\n" << first.output;
        EXPECT_EQ(Lines(first.output, "sha256="), std::vector<std::string>{m_sha}) << c.label;
        EXPECT_EQ(Lines(first.output, "isstreaming="), std::vector<std::string>{"1"}) << c.label;
        EXPECT_EQ(Lines(first.output, "event="), (std::vector<std::string>{"0x11,0,0", "0x11,1,1"})) << c.label;
        EXPECT_EQ(Lines(first.output, "cache="), (std::vector<std::string>{"rec.identity", "rec.idx", "rec.kvz"}))
            << c.label;

        // The complete copy is played from the cache the next time.
        const CommandResult second = Probe(c.name);
        EXPECT_EQ(second.exitCode, 0) << c.label << "\n" << second.output;
        EXPECT_EQ(Lines(second.output, "sha256="), std::vector<std::string>{m_sha}) << c.label;
        EXPECT_EQ(Lines(second.output, "isstreaming="), std::vector<std::string>{"0"}) << c.label;
        EXPECT_TRUE(Lines(second.output, "event=").empty()) << c.label;
    }
    // The second HTTP open asked only the size: no range and no second download.
    size_t ranges = 0;
    for (const std::string& line : http.AccessLog()) ranges += line.find("GET /rec.kvz") != std::string::npos;
    EXPECT_LE(ranges, 4u);
    EXPECT_EQ(ReadFile(m_dir / "log.txt").find("s3cretPw"), std::string::npos);
}

TEST_F(SourceProbeNet, TruncatedTransfersBadCertificatesAndMissingFiles) {
    const TestCertificates certs = MakeTestCertificates(m_dir / "certs");
    CFaultServer fault;
    ASSERT_TRUE(fault.Start(m_dir / "root", m_dir / "fault"));
    CNginx wrongName, expired;
    ASSERT_TRUE(wrongName.Start({m_dir / "root", m_dir / "wrong", certs.wrongNameCert.string(),
                                 certs.wrongNameKey.string(), ""}));
    ASSERT_TRUE(expired.Start({m_dir / "root", m_dir / "expired", certs.expiredCert.string(),
                               certs.expiredKey.string(), ""}));
    Settings("CAFile=" + certs.caFile.string() + "\n");

    const CommandResult cut = Probe(fault.Url("cut/rec.kvz") + "?clear_cache=0;play_local=1;");
    EXPECT_EQ(cut.exitCode, 1) << "a failed read exits with 1, not with the leak checker's code";
    // The short end goes to the graph too, with the code that says so.
    EXPECT_EQ(Lines(cut.output, "event="), (std::vector<std::string>{"0x11,0,0", "0x11,1,0", "0x3,-2147024858,0"}))
        << cut.output;
    EXPECT_TRUE(Lines(cut.output, "cache=").empty()) << "no partial recording counts as complete";

    for (const std::string& name : {fault.Url("notfound/rec.kvz"), wrongName.Url("rec.kvz"), expired.Url("rec.kvz")}) {
        const CommandResult refused = Probe(name);
        EXPECT_NE(refused.exitCode, 0) << name;
        EXPECT_EQ(Lines(refused.output, "load=").size(), 1u);
        EXPECT_NE(Lines(refused.output, "load=")[0], "0x00000000") << name;
    }
    EXPECT_NE(ReadFile(m_dir / "log.txt").find("GetActualSize() Failed, cannot get file size"), std::string::npos);
}

// One container family of a recording as the servers hold it, and the cache
// names its download leaves behind.
struct Family {
    const char* label;
    std::string file;                 // the recording, from NetworkRecordings()
    std::vector<std::string> beside;  // side files served next to it
    std::vector<std::pair<std::string, std::string>> written;  // and side files written here
    int mode;                         // the player's video mode before the load
    std::string videoMode;            // the mode the filter settles on
    std::vector<std::string> played;  // cache after a complete download with play_local
    std::vector<std::string> kept;    // cache after one without play_local: heads and tails too
    // The first passive data connection the recording needs: "PASV PASV" when
    // the recording's own open asks again after a busy answer, "PASV PORT"
    // when a side-file copy comes first and turns active at once.
    std::string busyPassive = "PASV PASV";
};

// Every protocol against one family: the whole recording read while it
// downloads, the cache names and the local copy used the second time; no
// trace of a clear_cache download; and a download cut short.
class SourceProbeMatrix : public SourceProbeNet {
protected:
    void RunFamily(const Family& family) {
        const fs::path root = m_dir / "served";
        fs::create_directories(root);
        const fs::path origin = sourcetest::NetworkRecordings();
        for (const std::string& name : family.beside) fs::copy_file(origin / name, root / name);
        fs::copy_file(origin / family.file, root / family.file);
        for (const auto& [name, text] : family.written) WriteFile(root / name, text);
        const std::string sha = sourcetest::Sha256Of({root / family.file});

        const TestCertificates certs = MakeTestCertificates(m_dir / "certs");
        // Servers hold whole-file downloads to 1 MB/s, so that reads start
        // while the rest of the recording is still coming even on a loaded
        // machine; ranges and the share come at full speed.
        constexpr int kRate = 1024 * 1024;
        CNginx http, https;
        ASSERT_TRUE(http.Start({root, m_dir / "http", "", "", "1m"}));
        ASSERT_TRUE(https.Start({root, m_dir / "https", certs.leafCert.string(), certs.leafKey.string(), "1m"}));
        CFtpServer ftp, ftpNoPort, ftpBusy;
        ASSERT_TRUE(ftp.Start(root, m_dir / "ftp", "normal", kRate));
        ASSERT_TRUE(ftpNoPort.Start(root, m_dir / "ftp-noport", "refuse-port", kRate));
        ASSERT_TRUE(ftpBusy.Start(root, m_dir / "ftp-busy", "pasv425-2", kRate));
        CFaultServer fault;
        ASSERT_TRUE(fault.Start(root, m_dir / "fault"));
        CSambaServer samba;
        const bool smbRuns = samba.Start(root, m_dir / "samba");
        EXPECT_TRUE(smbRuns) << "smbd could not start; the share case is left out";
        Settings("CAFile=" + certs.caFile.string() + "\nSmbPort=" + std::to_string(samba.port()) + "\n");

        const std::string secret = "?user=u;password=s3cretPw;clear_cache=0;play_local=1;";
        const std::string plain = "?clear_cache=0;play_local=1;";
        // What the server has asked of it so far: downloads only (GET, RETR).
        const auto downloads = [](const std::vector<std::string>& log) {
            return std::count_if(log.begin(), log.end(), [](const std::string& line) {
                return line.rfind("GET ", 0) == 0 || line.find("RETR") != std::string::npos;
            });
        };
        struct Protocol {
            const char* label;
            std::string name;
            int ftpMode;
            std::function<std::vector<std::string>()> log;
        };
        const std::vector<Protocol> protocols = {
            {"http", http.Url(family.file) + secret, 0, [&] { return http.AccessLog(); }},
            {"https", https.Url(family.file) + plain, 0, [&] { return https.AccessLog(); }},
            {"ftp active", ftp.Url(family.file) + secret, 0, [&] { return ftp.Log(); }},
            {"ftp passive", ftp.Url(family.file) + secret, 1, [&] { return ftp.Log(); }},
            {"ftp active refused, passive", ftpNoPort.Url(family.file) + plain, 0, [&] { return ftpNoPort.Log(); }},
            {"ftp passive busy at first", ftpBusy.Url(family.file) + plain, 1, [&] { return ftpBusy.Log(); }},
            {"smb", samba.Unc(family.file) + secret, 0, nullptr},
        };
        for (const Protocol& p : protocols) {
            if (std::string(p.label) == "smb" && !smbRuns) continue;
            const std::string label = std::string(family.label) + " over " + p.label;
            fs::remove_all(getenv("XDG_CACHE_HOME"));
            const CommandResult first = Probe(p.name, family.mode, p.ftpMode);
            EXPECT_EQ(first.exitCode, 0) << label << "\n" << first.output;
            EXPECT_EQ(Lines(first.output, "sha256="), std::vector<std::string>{sha}) << label;
            EXPECT_EQ(Lines(first.output, "videomode="), std::vector<std::string>{family.videoMode}) << label;
            EXPECT_EQ(Lines(first.output, "isstreaming="), std::vector<std::string>{"1"}) << label;
            EXPECT_EQ(Lines(first.output, "event="), (std::vector<std::string>{"0x11,0,0", "0x11,1,1"})) << label;
            EXPECT_EQ(Lines(first.output, "cache="), family.played) << label;
            // Nothing of a transfer reaches the program's own output.
            EXPECT_EQ(first.output.find("Content-Length"), std::string::npos) << label;
            if (p.log) {
                EXPECT_EQ(Lines(first.output, "readwhiledownloading="), std::vector<std::string>{"1"}) << label;
            }

            // The complete copy is played from the cache: nothing is downloaded again.
            const auto before = p.log ? downloads(p.log()) : 0;
            const CommandResult second = Probe(p.name, family.mode, p.ftpMode);
            EXPECT_EQ(second.exitCode, 0) << label << "\n" << second.output;
            EXPECT_EQ(Lines(second.output, "sha256="), std::vector<std::string>{sha}) << label;
            EXPECT_EQ(Lines(second.output, "isstreaming="), std::vector<std::string>{"0"}) << label;
            EXPECT_TRUE(Lines(second.output, "event=").empty()) << label;
            if (p.log) {
                EXPECT_EQ(downloads(p.log()), before) << label;
            }
        }

        // The data-connection commands the busy server saw, in order: a retry
        // asks for passive again where a fallback turns active.
        std::string connections;
        for (const std::string& line : ftpBusy.Log()) {
            if (line.rfind("PASV", 0) == 0 || line.rfind("PORT", 0) == 0 || line.rfind("RETR", 0) == 0)
                connections += line.substr(0, 4) + " ";
        }
        EXPECT_EQ(connections.rfind(family.busyPassive, 0), 0u) << connections;

        // Without play_local the heads and tails stay beside the recording.
        fs::remove_all(getenv("XDG_CACHE_HOME"));
        const CommandResult kept = Probe(http.Url(family.file) + "?clear_cache=0;play_local=0;", family.mode);
        EXPECT_EQ(kept.exitCode, 0) << kept.output;
        EXPECT_EQ(Lines(kept.output, "cache="), family.kept) << family.label;
        m_kept = kept.output;

        // With clear_cache nothing of the recording remains.
        fs::remove_all(getenv("XDG_CACHE_HOME"));
        const CommandResult cleared = Probe(http.Url(family.file) + "?clear_cache=1;play_local=0;", family.mode);
        EXPECT_EQ(cleared.exitCode, 0) << cleared.output;
        EXPECT_EQ(Lines(cleared.output, "sha256="), std::vector<std::string>{sha});
        EXPECT_TRUE(Lines(cleared.output, "cache=").empty()) << family.label << "\n" << cleared.output;

        // A download cut short leaves nothing that could pass for the recording.
        fs::remove_all(getenv("XDG_CACHE_HOME"));
        const CommandResult cut = Probe(fault.Url("cut/" + family.file) + plain, family.mode);
        EXPECT_EQ(cut.exitCode, 1) << cut.output;
        // The short end goes to the graph too, with the code that says so.
    EXPECT_EQ(Lines(cut.output, "event="), (std::vector<std::string>{"0x11,0,0", "0x11,1,0", "0x3,-2147024858,0"}))
        << cut.output;
        EXPECT_TRUE(Lines(cut.output, "cache=").empty()) << family.label;

        EXPECT_EQ(ReadFile(m_dir / "log.txt").find("s3cretPw"), std::string::npos);
    }

    std::string m_kept;  // sourceprobe's output of the open without play_local
};

TEST_F(SourceProbeMatrix, KvzOverEveryProtocol) {
    RunFamily({"KVZ", "rec.kvz", {"rec.idx", "rec.xml"}, {}, 0, "0",
         {"rec.identity", "rec.idx", "rec.kvz", "rec.xml"},
         {"rec-post.kvz", "rec.identity", "rec.idx", "rec.kvz", "rec.xml"}, "PASV PORT"});
}

TEST_F(SourceProbeMatrix, AviWithoutSideXmlOverEveryProtocolTakesTheIndexFromTheTail) {
    RunFamily({"AVI", "cam.avi", {}, {}, 2, "2", {"cam.avi", "cam.identity"},
               {"cam.avi", "cam.identity", "cam.idx1", "cam.pre"}});
    // The tail kept in the cache is exactly the recording's index chunk.
    const std::string avi = ReadFile(m_dir / "served" / "cam.avi");
    const size_t idx = avi.rfind("idx1");
    ASSERT_NE(idx, std::string::npos);
    EXPECT_EQ(Lines(m_kept, "xml.aviIdx="), std::vector<std::string>{std::to_string(idx)});
    EXPECT_EQ(Lines(m_kept, "xml.aviIdxSize="), std::vector<std::string>{std::to_string(avi.size() - idx - 8)});
}

TEST_F(SourceProbeNet, AviWithSideXmlTakesItsSizeAndIndexFromTheXml) {
    const fs::path root = m_dir / "served";
    fs::create_directories(root);
    fs::copy_file(sourcetest::NetworkRecordings() / "cam.avi", root / "cam.avi");
    const std::string avi = ReadFile(root / "cam.avi");
    const size_t idx = avi.rfind("idx1");
    ASSERT_NE(idx, std::string::npos);
    WriteFile(root / "cam.xml", AviSideXml(640, idx, avi.size()));
    CNginx http;
    ASSERT_TRUE(http.Start({root, m_dir / "http", "", "", "4m"}));

    const CommandResult r = Probe(http.Url("cam.avi") + "?clear_cache=0;play_local=1;", 7);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Lines(r.output, "videomode="), std::vector<std::string>{"2"});
    EXPECT_EQ(Lines(r.output, "xml.officer="), std::vector<std::string>{"R. Officer"});
    EXPECT_EQ(Lines(r.output, "xml.aviIdx="), std::vector<std::string>{std::to_string(idx)});
    EXPECT_EQ(Lines(r.output, "xml.aviIdxSize="), std::vector<std::string>{std::to_string(avi.size() - idx - 8)});
    EXPECT_EQ(Lines(r.output, "sha256="), std::vector<std::string>{sourcetest::Sha256Of({root / "cam.avi"})});
    EXPECT_EQ(Lines(r.output, "event="), (std::vector<std::string>{"0x11,0,0", "0x11,1,1"}));
    EXPECT_EQ(Lines(r.output, "cache="), (std::vector<std::string>{"cam.avi", "cam.identity", "cam.xml"}));

    // The XML names the officer: with clear_cache it is gone once read.
    const CommandResult cleared = Probe(http.Url("cam.avi") + "?clear_cache=1;play_local=0;", 7);
    EXPECT_EQ(cleared.exitCode, 0) << cleared.output;
    EXPECT_EQ(Lines(cleared.output, "xml.officer="), std::vector<std::string>{"R. Officer"});
    EXPECT_TRUE(Lines(cleared.output, "cache=").empty()) << cleared.output;
}

TEST_F(SourceProbeNet, AFailedOpenWithClearCacheLeavesNothingInTheCache) {
    // Its trace points and head are fetched before the head proves not to be MP4.
    WriteFile(m_dir / "root" / "junk.mp4", std::string(30000, 'j'));
    WriteFile(m_dir / "root" / "junk.vtt", "WEBVTT\n\n00:00:01.000 --> 00:00:01.500\nTrace 1\n");
    CNginx http;
    ASSERT_TRUE(http.Start({m_dir / "root", m_dir / "http", "", "", "4m"}));
    const CommandResult failed = Probe(http.Url("junk.mp4") + "?clear_cache=1;play_local=0;", 10);
    EXPECT_NE(Lines(failed.output, "load="), std::vector<std::string>{"0x00000000"}) << failed.output;
    EXPECT_TRUE(Lines(failed.output, "cache=").empty()) << failed.output;
}

TEST_F(SourceProbeNet, AnInterviewRoomSetOfNetworkNamesIsRefused) {
    // No source opens a set with a network name as one stream, wherever the
    // name stands; nothing is fetched, and the refusal's log line carries no
    // user's credentials.
    for (const std::string& set : {std::string("http://127.0.0.1:9/a.mkv;http://127.0.0.1:9/b.mkv"),
                                   std::string("\\\\127.0.0.1\\rec\\a.mkv;\\\\127.0.0.1\\rec\\b.mkv"),
                                   std::string("ftp://officer:s3cret@127.0.0.1:9/a.mkv;ftp://127.0.0.1:9/b.mkv"),
                                   std::string("ftp://127.0.0.1:9/a.mkv;ftp://officer:s3cret@127.0.0.1:9/b.mkv"),
                                   std::string("/no/such/a.mkv;ftp://officer:s3cret@127.0.0.1:9/b.mkv")}) {
        const fs::path log = m_dir / "log.txt";
        fs::remove(log);
        const CommandResult r = bptest::Run(ShellQuote((BinDir() / "sourceprobe").string()) + " " +
                                            ShellQuote(set + "?clear_cache=0;play_local=0;") +
                                            " --mode 8 --interview-room --log " + ShellQuote(log.string()));
        EXPECT_EQ(Lines(r.output, "load="), std::vector<std::string>{"0x8000FFFF"}) << set << "\n" << r.output;
        EXPECT_TRUE(Lines(r.output, "cache=").empty()) << set;
        const std::string logged = ReadFile(log);
        EXPECT_NE(logged.find("127.0.0.1"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
    }
}

TEST_F(SourceProbeMatrix, MatroskaOverEveryProtocol) {
    RunFamily({"Matroska", "clip.mkv", {}, {}, 8, "8", {"clip.identity", "clip.mkv"},
               {"clip.identity", "clip.idx2", "clip.mkv", "clip_head.mkv"}});
}

TEST_F(SourceProbeMatrix, Mp4OverEveryProtocol) {
    const std::string traces = "WEBVTT\n\n00:00:01.000 --> 00:00:01.500\nTrace 1\n";
    RunFamily({"MP4", "clip.mp4", {}, {{"clip.vtt", traces}}, 10, "10", {"clip.identity", "clip.mp4", "clip.vtt"},
               {"clip.identity", "clip.idx3", "clip.mp4", "clip.vtt", "clip_head.mp4"}, "PASV PORT"});
}

}  // namespace
