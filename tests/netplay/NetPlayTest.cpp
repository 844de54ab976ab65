// Recordings on loopback servers and shares played through the whole graph
// (playprobe, as the player opens them): every picture equal to the local
// file's, nothing of them left in the cache after a clear_cache open, two
// recordings of one name on two servers each playing their own pictures, and
// a download link with a query of its own.
// Also built for the race detector: one case per protocol and container.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "NetPlaySupport.h"
#include "NetServers.h"

namespace fs = std::filesystem;
using namespace bptest;
using namespace netplaytest;
using playprobetest::ProbeRun;

namespace {

TEST_F(NetPlay, ShareRecordingsReadInPlacePlayEveryPictureAndLeaveNothingInTheCache) {
    const fs::path root = m_dir / "share";
    const Recording recordings[] = {Kvz(), Mkv(), Avi(), Mp4()};
    for (const Recording& r : recordings) Serve(root, r);
    CSambaServer samba;
    if (!samba.Start(root, m_dir / "samba")) GTEST_SKIP() << "smbd could not start";
    Settings("SmbPort=" + std::to_string(samba.port()) + "\n");

    for (const Recording& r : recordings) {
        const std::vector<std::string> expected = LocalPictures(r);
        const ProbeRun played = Play(samba.Unc(r.Name()) + "?clear_cache=1;play_local=0;");
        EXPECT_EQ(played.exitCode, 0) << r.label << "\n" << played.output;
        EXPECT_EQ(played.md5s, expected) << r.label;
        EXPECT_EQ(CacheFiles(), std::vector<std::string>{}) << r.label;
    }
}

// Copied from a share, a Matroska recording opens from its first bytes,
// which must hold its first picture: one larger than the usual start made the
// open fail ("the Matroska container could not be read").
TEST_F(NetPlay, AMatroskaRecordingWhoseFirstPictureIsLargeOpensCopiedFromAShare) {
    const fs::path root = m_dir / "share";
    const Recording mkv = LargeFirstPictureMkv();
    Serve(root, mkv);
    CSambaServer samba;
    if (!samba.Start(root, m_dir / "samba")) GTEST_SKIP() << "smbd could not start";
    Settings("SmbPort=" + std::to_string(samba.port()) + "\n");
    const ProbeRun played = Play(samba.Unc(mkv.Name()) + "?clear_cache=1;play_local=1;");
    EXPECT_EQ(played.exitCode, 0) << played.output;
    EXPECT_EQ(played.md5s, LocalPictures(mkv));
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{});
}

TEST_F(NetPlay, OverHttpHttpsAndFtpEveryPictureAsTheLocalFileAndNothingLeftAfterClearCache) {
    const fs::path root = m_dir / "served";
    const Recording kvz = Kvz(), cameraAvi = CameraAvi(), mp4 = Mp4(), mkv = Mkv(), mp3Mkv = Mp3Mkv();
    for (const Recording* r : {&kvz, &mp4, &mkv, &mp3Mkv}) Serve(root, *r);
    // The camera's side XML must not stay in the cache either with clear_cache.
    ASSERT_NO_FATAL_FAILURE(ServeCameraAvi(root, cameraAvi));
    const TestCertificates certs = MakeTestCertificates(m_dir / "certs");
    // Whole-file downloads come at 1 MB/s: the pictures start while the
    // rest of the recording is still on its way.
    CNginx http, https;
    ASSERT_TRUE(http.Start({root, m_dir / "http", "", "", "1m"}));
    ASSERT_TRUE(https.Start({root, m_dir / "https", certs.leafCert.string(), certs.leafKey.string(), "1m"}));
    CFtpServer ftp;
    // The server refuses active data connections: the recordings come passive.
    ASSERT_TRUE(ftp.Start(root, m_dir / "ftp", "refuse-port", 1024 * 1024));
    Settings("CAFile=" + certs.caFile.string() + "\n");

    const struct {
        const Recording& recording;
        std::string url;
    } cases[] = {
        {kvz, http.Url(kvz.Name())},
        {cameraAvi, http.Url(cameraAvi.Name())},
        {mp4, https.Url(mp4.Name())},
        {mkv, ftp.Url(mkv.Name())},
        {mp3Mkv, ftp.Url(mp3Mkv.Name())},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> expected = LocalPictures(c.recording);
        const ProbeRun played = Play(c.url + "?clear_cache=1;play_local=0;");
        EXPECT_EQ(played.exitCode, 0) << c.recording.label << "\n" << played.output;
        EXPECT_EQ(played.md5s, expected) << c.recording.label;
        EXPECT_EQ(CacheFiles(), std::vector<std::string>{}) << c.recording.label;
    }
    const std::vector<std::string> commands = ftp.Log();
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const std::string& l) { return l.rfind("PASV", 0) == 0; }))
        << "the Matroska recordings came over passive connections";
}

// AVI recordings as a muxer lays them out (its header list runs past the
// head a camera writes) and as every writer lays out one past 1 GB (a second
// RIFF part whose chunks only the OpenDML indexes list; with an idx1 of the
// first part's, or none), over HTTP while the download is still on its way:
// before, their headers could not be read from the short head the source
// fetched, and the OpenDML indexes, far from the head and the idx1, were
// never fetched.
TEST_F(NetPlay, MuxerAndOpenDmlAvisOverHttpPlayEveryPictureOfEveryPart) {
    const Recording openDml{"OpenDML AVI", {{OpenDmlAvi(), "odml.avi"}}};
    const Recording openDmlOnly{"OpenDML AVI without idx1", {{OpenDmlAvi(false), "odml-only.avi"}}};
    const Recording muxer = Avi();
    const fs::path root = m_dir / "served";
    for (const Recording* r : {&openDml, &openDmlOnly, &muxer}) Serve(root, *r);
    CNginx http;
    ASSERT_TRUE(http.Start({root, m_dir / "http", "", "", "1m"}));
    for (const Recording* r : {&openDml, &openDmlOnly, &muxer}) {
        const ProbeRun played = playprobetest::Probe(http.Url(r->Name()) + "?clear_cache=1;play_local=0;", "duration play");
        EXPECT_EQ(played.exitCode, 0) << r->label << "\n" << played.output;
        EXPECT_EQ(played.md5s, LocalPictures(*r)) << r->label;
        EXPECT_EQ(CacheFiles(), std::vector<std::string>{}) << r->label;
        if (r != &muxer) {
            EXPECT_EQ(NumberAfter(played, "duration"), 3 * kOneSecond) << r->label << ": both parts";
        }
    }
}

// A camera AVI cut short (the camera lost power), over HTTP while the
// download is still on its way. Cut inside its idx1 (written last), the
// source fetches what there is of the index and the media after its last
// whole entry, and every picture plays, as from the whole recording; cut
// inside its movi list before any idx1, it fetches the movi list from its
// start, and every picture the cut leaves whole plays. The cut is counted
// once as damage. Before, the open of either was refused.
TEST_F(NetPlay, CameraAviCutShortPlaysEveryWholePictureOverHttp) {
    const Recording cameraAvi = CameraAvi();
    const std::string whole = ReadFile(cameraAvi.files.front().first);
    const size_t index = whole.rfind("idx1");
    ASSERT_NE(index, std::string::npos);
    // Halfway into the 20th picture chunk of the movi list.
    size_t insidePicture = 0;
    const size_t movi = whole.find("movi");
    ASSERT_NE(movi, std::string::npos);
    for (size_t at = movi + 4, pictures = 0; at + 8 <= index && insidePicture == 0;) {
        const size_t size = size_t(uint8_t(whole[at + 4])) | size_t(uint8_t(whole[at + 5])) << 8 |
                            size_t(uint8_t(whole[at + 6])) << 16 | size_t(uint8_t(whole[at + 7])) << 24;
        if (whole.compare(at, 4, "00dc") == 0 && ++pictures == 20) insidePicture = at + 8 + size / 2;
        at += 8 + size + (size & 1);
    }
    ASSERT_GT(insidePicture, 0u);
    const std::vector<std::string> all = LocalPictures(cameraAvi);
    ASSERT_GT(all.size(), 19u);
    const fs::path root = m_dir / "served";
    fs::create_directories(root);
    const struct {
        const char* name;
        size_t size;
        size_t pictures;
    } cases[] = {
        // 40 % of its entries, the last of them cut.
        {"cut.avi", index + 8 + (whole.size() - index - 8) * 2 / 5 + 5, all.size()},
        {"cut-movi.avi", insidePicture, 19},
    };
    for (const auto& c : cases) WriteFile(root / c.name, whole.substr(0, c.size));
    CNginx http;
    ASSERT_TRUE(http.Start({root, m_dir / "http", "", "", "1m"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeRun played = playprobetest::Probe(http.Url(c.name) + "?clear_cache=1;play_local=0;", "play");
        EXPECT_EQ(played.exitCode, 0) << played.output;
        EXPECT_EQ(played.md5s, std::vector<std::string>(all.begin(), all.begin() + long(c.pictures)));
        EXPECT_EQ(playprobetest::DamagedFrames(played), 1) << played.output;
        EXPECT_EQ(CacheFiles(), std::vector<std::string>{});
    }
}

// Playback catching up with the download of a camera AVI (the server holds
// the last quarter until the run has played a while) waits at the download's
// edge and plays every picture once the rest comes, instead of hanging at
// the last picture before the edge.
TEST_F(NetPlay, CameraAviCatchingUpWithItsDownloadPlaysEveryPictureOnceTheRestComes) {
    const Recording cameraAvi = CameraAvi();
    const fs::path root = m_dir / "served";
    ASSERT_NO_FATAL_FAILURE(ServeCameraAvi(root, cameraAvi));
    CFaultServer server;
    ASSERT_TRUE(server.Start(root, m_dir / "fault"));
    const ProbeRun run = playprobetest::Probe(server.Url("gate/" + cameraAvi.Name()) + "?clear_cache=1;play_local=0;",
                                              "play=1500 signal=" + ShellQuote(server.GateFile().string()) + " play");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.md5s, LocalPictures(cameraAvi));
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{});
}

// A KVZ recording without its index, downloaded with play_local off: the
// index is built from the download in the cache once it is complete; until
// then a seek answers "pending", afterwards it shows the local file's picture.
TEST_F(NetPlay, UnindexedKvzOverHttpIsIndexedFromItsDownloadAndSeeksOnceIndexed) {
    const Recording kvz = UnindexedKvz();
    const fs::path root = m_dir / "served";
    SoughtPicture expected;
    ASSERT_NO_FATAL_FAILURE(ServeForSeek(root, kvz, expected));
    CFaultServer server;
    ASSERT_TRUE(server.Start(root, m_dir / "fault"));

    // The server holds the last quarter of the download until the run has
    // tried its seek.
    const ProbeRun run = playprobetest::Probe(server.Url("gate/rec.kvz") + "?clear_cache=1;play_local=0;",
                                              "tryseek=0.5 signal=" + ShellQuote(server.GateFile().string()) +
                                                  " index seek=9");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const size_t pending = LineAt(run, "seek 0.5 pending");
    ASSERT_NE(pending, std::string::npos) << run.output;
    const std::vector<playprobetest::ProbeEvent> indexed = run.Events("index-complete");
    ASSERT_EQ(indexed.size(), 1u) << run.output;
    EXPECT_EQ(indexed[0].wParam, 1);
    EXPECT_LT(pending, LineAt(run, "event index-complete"));
    const SoughtPicture shown = LastPicture(run);
    EXPECT_EQ(shown.time, expected.time);
    EXPECT_EQ(shown.md5, expected.md5);
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{});
}

TEST_F(NetPlay, TwoRecordingsOfOneNameOnTwoServersEachPlayTheirOwnPictures) {
    const Recording firsts[] = {Mp4(), Kvz()};
    const Recording seconds[] = {OtherMp4(), OtherKvz()};
    for (const Recording& r : firsts) Serve(m_dir / "a", r);
    for (const Recording& r : seconds) Serve(m_dir / "b", r);
    CNginx a, b;
    ASSERT_TRUE(a.Start({m_dir / "a", m_dir / "http-a", "", "", ""}));
    ASSERT_TRUE(b.Start({m_dir / "b", m_dir / "http-b", "", "", ""}));
    for (size_t i = 0; i < std::size(firsts); ++i) {
        // The first is named bare, as the player names a recording without
        // parameters (the cache kept); the second must not take the first's
        // head, tail or copy for its own.
        const ProbeRun first = Play(a.Url(firsts[i].Name()));
        EXPECT_EQ(first.exitCode, 0) << firsts[i].label << "\n" << first.output;
        EXPECT_EQ(first.md5s, LocalPictures(firsts[i])) << firsts[i].label;
        const ProbeRun second = Play(b.Url(seconds[i].Name()) + "?clear_cache=0;play_local=0;");
        EXPECT_EQ(second.exitCode, 0) << seconds[i].label << "\n" << second.output;
        EXPECT_EQ(second.md5s, LocalPictures(seconds[i])) << seconds[i].label;
        EXPECT_NE(first.md5s, second.md5s) << "the two recordings must differ for the test to mean anything";
    }
}


// A pre-signed download link, as evidence is shared: the server gives the
// recording only to its address with its own query, byte for byte, and the
// player's parameter part follows that query (here with a password holding
// "?"). Asked for without the query the server refuses it; with it every
// picture plays, and the query is no part of any name in the cache nor kept
// in the clear in its records.
TEST_F(NetPlay, ADownloadLinkWithItsOwnQueryPlaysAndTheQueryReachesTheServerAsGiven) {
    const Recording mp4 = Mp4();
    const fs::path root = m_dir / "served";
    Serve(root / "signed", mp4);
    CNginx http;
    ASSERT_TRUE(http.Start({root, m_dir / "http", "", "", ""}));
    const std::string address = http.Url("signed/" + mp4.Name());

    const ProbeRun refused = Play(address + "?clear_cache=1;play_local=0;");
    EXPECT_NE(refused.exitCode, 0) << refused.output;
    EXPECT_NE(refused.output.find("403"), std::string::npos) << refused.output;

    const ProbeRun played =
        Play(address + "?" + kSignedQuery + "?user=officer;password=pa?ss;clear_cache=0;play_local=1;");
    EXPECT_EQ(played.exitCode, 0) << played.output;
    EXPECT_EQ(played.md5s, LocalPictures(mp4));

    const std::string asked = "GET /signed/" + mp4.Name() + "?" + kSignedQuery + " ";
    const std::vector<std::string> requests = http.AccessLog();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                            [&](const std::string& line) { return line.find(asked) != std::string::npos; }))
        << "no request carried the query as given";
    const std::vector<std::string> cached = CacheFiles();
    EXPECT_TRUE(std::find(cached.begin(), cached.end(), mp4.Name()) != cached.end())
        << ::testing::PrintToString(cached);
    const fs::path cache = fs::path(getenv("XDG_CACHE_HOME")) / "Corvath" / "BrevantPlayer";
    for (const std::string& name : cached) {
        EXPECT_EQ(name.find_first_of("?&="), std::string::npos) << name;
        EXPECT_EQ(ReadFile(cache / name).find("X-Sig"), std::string::npos) << name << " keeps the link's query";
    }
}

}  // namespace
