// Trace points of a Matroska recording read from a server or a share, whose
// index comes from the tail the source fetches (from a million bytes before
// the Cues): tags written with the header, as ffmpeg writes them, lie in the
// head instead, and must reach the player as they do from the local file.
#include <gtest/gtest.h>

#include <string>

#include "NetPlaySupport.h"
#include "NetServers.h"

namespace fs = std::filesystem;
using namespace bptest;
using namespace netplaytest;
using playprobetest::ProbeRun;

namespace {

// The "tracepoints ..." line of a run; empty when there is none.
std::string TracePointsLine(const ProbeRun& run) {
    const size_t at = LineAt(run, "tracepoints");
    return at == std::string::npos ? std::string() : run.output.substr(at, run.output.find('\n', at) - at);
}

TEST_F(NetPlay, MatroskaTraceTagsWithTheHeaderReachThePlayerFromAServerOrAShare) {
    // Pictures of fine detail at a high quality put the Cues 1.4 MB in, so
    // the tail the source fetches starts well past the head and its tags.
    const Recording mkv{"Matroska with its tags ahead of the pictures",
                        {{Fixture("netplay-trace-tags-ahead.mkv",
                                  "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=2 "
                                  "-c:v libx264 -preset ultrafast -qp 8 -pix_fmt yuv420p -bf 0 -g 15 "
                                  "-metadata TRACEPOINT=1.5 -f matroska \"$OUT\""),
                          "tagged.mkv"}}};
    ASSERT_GT(fs::file_size(mkv.files.front().first), 1'300'000u);
    const fs::path root = m_dir / "served";
    Serve(root, mkv);
    const std::string commands = "pause indexed tracepoints";
    const ProbeRun local = playprobetest::Probe(root / mkv.Name(), commands);
    ASSERT_EQ(local.exitCode, 0) << local.output;
    const std::string expected = TracePointsLine(local);
    ASSERT_EQ(expected, "tracepoints 15000000") << local.output;

    const TestCertificates certs = MakeTestCertificates(m_dir / "certs");
    CNginx http, https;
    ASSERT_TRUE(http.Start({root, m_dir / "http", "", "", ""}));
    ASSERT_TRUE(https.Start({root, m_dir / "https", certs.leafCert.string(), certs.leafKey.string(), ""}));
    CFtpServer ftp;
    ASSERT_TRUE(ftp.Start(root, m_dir / "ftp"));
    CSambaServer samba;
    const bool share = samba.Start(root, m_dir / "samba");
    Settings("CAFile=" + certs.caFile.string() + "\n" + (share ? "SmbPort=" + std::to_string(samba.port()) + "\n" : ""));
    std::vector<std::string> names = {http.Url(mkv.Name()) + "?clear_cache=1;play_local=0;",
                                      https.Url(mkv.Name()) + "?clear_cache=1;play_local=0;",
                                      ftp.Url(mkv.Name()) + "?clear_cache=1;play_local=0;"};
    if (share) {
        names.push_back(samba.Unc(mkv.Name()) + "?clear_cache=1;play_local=0;");
        names.push_back(samba.Unc(mkv.Name()) + "?clear_cache=1;play_local=1;");
    }
    for (const std::string& name : names) {
        const ProbeRun played = playprobetest::Probe(name, commands);
        EXPECT_EQ(played.exitCode, 0) << name << "\n" << played.output;
        EXPECT_EQ(TracePointsLine(played), expected) << name << "\n" << played.output;
    }
    if (!share) GTEST_SKIP() << "smbd could not start: the share was not tried";
}

}  // namespace
