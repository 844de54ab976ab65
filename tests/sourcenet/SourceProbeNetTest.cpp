// The source filter library end to end through sourceprobe: recordings on
// loopback servers read through the output pin while they download.
#include <gtest/gtest.h>

#include <filesystem>

#include "NetServers.h"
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
    // The share client library crashes the leak checker's end-of-process scan
    // when it was loaded through the filter library; the in-process share
    // tests keep leak checking.
    CommandResult Probe(const std::string& name) {
        const bool share = name.rfind("\\\\", 0) == 0;
        return bptest::Run(std::string(share ? "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " : "") +
                           ShellQuote((BinDir() / "sourceprobe").string()) + " " + ShellQuote(name) + " --mode 0 --log " +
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
        EXPECT_EQ(Lines(first.output, "cache="), (std::vector<std::string>{"rec.idx", "rec.kvz"})) << c.label;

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
    CNginx wrongName;
    ASSERT_TRUE(wrongName.Start({m_dir / "root", m_dir / "wrong", certs.wrongNameCert.string(),
                                 certs.wrongNameKey.string(), ""}));
    Settings("CAFile=" + certs.caFile.string() + "\n");

    const CommandResult cut = Probe(fault.Url("cut/rec.kvz") + "?clear_cache=0;play_local=1;");
    EXPECT_EQ(cut.exitCode, 1) << "a failed read exits with 1, not with the leak checker's code";
    EXPECT_EQ(Lines(cut.output, "event="), (std::vector<std::string>{"0x11,0,0", "0x11,1,0"})) << cut.output;
    EXPECT_TRUE(Lines(cut.output, "cache=").empty()) << "no partial recording counts as complete";

    for (const std::string& name : {fault.Url("notfound/rec.kvz"), wrongName.Url("rec.kvz")}) {
        const CommandResult refused = Probe(name);
        EXPECT_NE(refused.exitCode, 0) << name;
        EXPECT_EQ(Lines(refused.output, "load=").size(), 1u);
        EXPECT_NE(Lines(refused.output, "load=")[0], "0x00000000") << name;
    }
    EXPECT_NE(ReadFile(m_dir / "log.txt").find("GetActualSize() Failed, cannot get file size"), std::string::npos);
}

}  // namespace
