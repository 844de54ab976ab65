// Side files of a network recording (its header XML, its trace points, its
// index) that the server lists but that do not come, through the whole graph
// (playprobe, as the player tells them beside the recording): each is told
// once, naming the side file, the recording and why, while the recording
// plays. A side file the recording simply does not have is told only where
// the recording should have it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetPlaySupport.h"
#include "NetServers.h"

namespace fs = std::filesystem;
using namespace bptest;
using namespace netplaytest;
using playprobetest::ProbeRun;

namespace {

// The "side-file ..." lines of a run, without the word.
std::vector<std::string> SideFileLines(const ProbeRun& run) {
    std::vector<std::string> lines;
    for (size_t at = run.output.find("side-file "); at != std::string::npos;
         at = run.output.find("side-file ", at + 1)) {
        const size_t end = run.output.find('\n', at);
        lines.push_back(run.output.substr(at + 10, end == std::string::npos ? std::string::npos : end - at - 10));
    }
    return lines;
}

// The header of a 720x480 recording whose trace points are in its ".vtt".
std::string HeaderXml(int tracePoints) {
    return "<?xml version=\"1.0\"?><header-metadata><header><officer_name>A. Officer</officer_name>"
           "<start>20240101120000</start><stop>20240101120001</stop><trace>" +
           std::to_string(tracePoints) +
           "</trace><ch1-video_props><geometry><width>720</width><height>480</height></geometry>"
           "</ch1-video_props></header></header-metadata>";
}

TEST_F(NetPlay, ASideFileThatDoesNotComeIsToldWithWhyAndOneTheRecordingLacksIsNot) {
    const fs::path root = m_dir / "served";
    const Recording mp4 = Mp4(), kvz = UnindexedKvz();
    Serve(root, mp4);
    Serve(root, kvz);
    // movie.mp4 with its header and trace points; bare.mp4 with neither (no
    // trace points, no header: nothing is missing); lone.mp4 whose header
    // gives trace points its server does not hold.
    WriteFile(root / "movie.xml", HeaderXml(2));
    WriteFile(root / "movie.vtt", "WEBVTT\n\n00:00:00.400 --> 00:00:00.400\n\n00:00:00.700 --> 00:00:00.700\n\n");
    fs::copy_file(root / mp4.Name(), root / "bare.mp4");
    fs::copy_file(root / mp4.Name(), root / "lone.mp4");
    WriteFile(root / "lone.xml", HeaderXml(2));

    CFaultServer http;
    ASSERT_TRUE(http.Start(root, m_dir / "http"));
    CFtpServer ftp, brokenFtp, deniedFtp;
    ASSERT_TRUE(ftp.Start(root, m_dir / "ftp"));
    ASSERT_TRUE(brokenFtp.Start(root, m_dir / "ftp-broken", "side-retr-fails"));
    ASSERT_TRUE(deniedFtp.Start(root, m_dir / "ftp-denied", "side-denied"));

    const std::string header = "; the recording's header (officer, unit, start and stop times";
    const std::string tracePoints = "; its trace points are not shown";
    struct Case {
        std::string url;
        std::vector<std::pair<std::string, std::string>> told;  // the line's start, and its reason onwards
    } cases[] = {
        // Listed, then refused or cut off: the header by a 500, the trace
        // points by a connection closed half-way.
        {http.Url("sidefail/movie.mp4"),
         {{"The side file movie.xml of the recording movie.mp4 could not be fetched from 127.0.0.1: ",
           "the server answered 500 Internal Server Error" + header},
          {"The side file movie.vtt of the recording movie.mp4 could not be fetched from 127.0.0.1: ",
           "the server closed the connection before the whole file came" + tracePoints}}},
        {brokenFtp.Url("movie.mp4"),
         {{"The side file movie.xml of the recording movie.mp4 could not be fetched from 127.0.0.1: ",
           "the server answered: 451 Requested action aborted: local error in processing." + header},
          {"The side file movie.vtt of the recording movie.mp4 could not be fetched from 127.0.0.1: ",
           "the server answered: 451 Requested action aborted: local error in processing." + tracePoints}}},
        // Both there but refused to this user: the same 550 an FTP server
        // gives for a file it does not hold, which its words tell apart.
        {deniedFtp.Url("movie.mp4"),
         {{"The side file movie.xml of the recording movie.mp4 could not be fetched from 127.0.0.1: ",
           "the server answered: 550 Permission denied." + header},
          {"The side file movie.vtt of the recording movie.mp4 could not be fetched from 127.0.0.1: ",
           "the server answered: 550 Permission denied." + tracePoints}}},
        // Neither side file: the recording has none (404, 550), nothing to tell.
        {http.Url("bare.mp4"), {}},
        {ftp.Url("bare.mp4"), {}},
        // The trace points its header gives are not there.
        {http.Url("lone.mp4"),
         {{"The side file lone.vtt of the recording lone.mp4 is missing on 127.0.0.1 (",
           "the server answered 404 Not Found), though the recording's header gives 2 trace points: its trace "
           "points are not shown"}}},
        // A KVZ recording comes with its index.
        {ftp.Url("rec.kvz"),
         {{"The side file rec.idx of the recording rec.kvz is missing on 127.0.0.1 (the server answered: 550 ",
           "), though a recording of this kind comes with its index: the player builds its index from the recording "
           "itself instead"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const ProbeRun run = playprobetest::Probe(c.url + "?clear_cache=1;play_local=0;", "pause");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_FALSE(run.md5s.empty()) << "the recording plays without them\n" << run.output;
        const std::vector<std::string> lines = SideFileLines(run);
        ASSERT_EQ(lines.size(), c.told.size()) << run.output;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].substr(0, c.told[i].first.size()), c.told[i].first) << run.output;
            EXPECT_NE(lines[i].find(c.told[i].second, c.told[i].first.size()), std::string::npos)
                << lines[i] << "\n" << run.output;
        }
    }
}

}  // namespace
