// A two-camera KVZ recording through playprobe: the stream-detected reports
// (once per arming, with the time of the picture that found the second
// camera, again once re-armed), the camera switch with its range checks, and
// the metadata record of the picture shown against the recording's own, and
// picture-in-picture turned off by the seek to the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FrameCode.h"
#include "NetServers.h"
#include "ProbeSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using playprobetest::FfmpegMd5;
using playprobetest::Probe;
using playprobetest::ProbeEvent;
using playprobetest::ProbeRun;
using playprobetest::TwoCameraRecording;
using playprobetest::TwoCameraRecordingWithCameraTwoGoingOnFarLonger;
using playprobetest::TwoCameraRecordingWithCameraTwoGoingOnLonger;

namespace {

constexpr long long kSecond = 10000000;
constexpr double kFrame = kSecond / 30.0;

std::vector<ProbeEvent> Between(const std::vector<ProbeEvent>& events, size_t firstPicture, size_t endPicture) {
    std::vector<ProbeEvent> found;
    for (const ProbeEvent& e : events) {
        if (e.picturesBefore >= firstPicture && e.picturesBefore < endPicture) found.push_back(e);
    }
    return found;
}

int Count(const std::vector<ProbeEvent>& events, long long stream, bool timed) {
    int n = 0;
    for (const ProbeEvent& e : events) n += e.wParam == stream && (e.lParam >= 0) == timed ? 1 : 0;
    return n;
}

// Camera 2 from 1 s to 2 s of camera 1's 3 s.
fs::path TwoCameraRecordingEndingEarly() {
    return bptest::KvzFixture("playprobe-two-cameras-end-early",
                              "--duration 3 --gop 15 --size 640x480 --two-cameras --video2-start 1 "
                              "--video2-end-early 1 \"$OUT/rec.kvz\" -- --idx --xml");
}

// The splitter reports camera 2 once per arming, when a camera-1 picture
// reaches its range, with the time of camera 2's first picture; that report
// re-arms the transform filter, which reports once, with no time, a camera-1
// picture past camera 2's end.
TEST(TwoCameraPlayback, StreamDetectedOncePerArmingWithTheTimeItWasFound) {
    struct Case {
        const char* label;
        fs::path (*recording)();
        int endReports;  // per playback: camera 2 gone again
    };
    const Case cases[] = {
        {"camera 2 ends with camera 1", TwoCameraRecording, 0},
        {"camera 2 ends a second early", TwoCameraRecordingEndingEarly, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path dir = c.recording();
        // Played through, rewound (the seek to the start re-arms the report),
        // played again.
        const ProbeRun run = Probe(dir / "rec.kvz", "play pause seek=0 play");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_EQ(run.md5s.size(), 2u + 90u + 90u - 1u) << run.output;
        const std::vector<ProbeEvent> detected = run.Events("stream-detected");

        // The start of the recording lies before camera 2: reported as not
        // there before camera 2's first second is shown. Not necessarily
        // before the first picture's line: pictures are printed as the
        // renderer gets them, events when the player handles them.
        const std::vector<ProbeEvent> atOpen = Between(detected, 0, 30);
        EXPECT_GE(Count(atOpen, 1, false), 1) << run.output;

        for (const auto& [first, end] : {std::pair<size_t, size_t>{0, 90}, std::pair<size_t, size_t>{91, 182}}) {
            SCOPED_TRACE("playback from picture " + std::to_string(first));
            const std::vector<ProbeEvent> played = Between(detected, first, end);
            // Camera 2 is gone again only after the last time it was found:
            // a not-there report that the splitter answers with a new find
            // was about a camera-1 picture before camera 2's start. On a busy
            // machine such reports come late: the start's report re-arms the
            // splitter only when the player handles it (the splitter, reading
            // ahead, may have found camera 2 before that and then finds it
            // once more), and the transform filter, reaching its first
            // picture before the player has told it of the find, reports the
            // start itself. Each such report re-arms one more find.
            size_t lastFind = 0;
            int timed = 0;
            for (size_t i = 0; i < played.size(); ++i) {
                if (played[i].wParam == 1 && played[i].lParam >= 0) lastFind = i, ++timed;
            }
            ASSERT_GE(timed, 1) << run.output;
            int startReports = 0;
            for (size_t i = 0; i < lastFind; ++i) startReports += played[i].wParam == 1 && played[i].lParam < 0 ? 1 : 0;
            ASSERT_LE(timed, 2 + startReports) << run.output;
            int endReports = 0;
            for (size_t i = 0; i < played.size(); ++i) {
                const ProbeEvent& e = played[i];
                if (e.wParam != 1) continue;
                if (e.lParam >= 0) {
                    // Found by a camera-1 picture inside camera 2's time
                    // range, told from camera 2's first picture.
                    EXPECT_EQ(e.lParam, 1 * kSecond);
                } else if (i < lastFind) {
                    // Before camera 2's first second had been reached.
                    EXPECT_LT(e.picturesBefore, first + 30) << run.output;
                } else {
                    EXPECT_EQ(e.lParam, -1);
                    // Not at the re-arming: once camera 2's pictures have
                    // gone by.
                    EXPECT_GE(e.picturesBefore, first + 45) << run.output;
                    ++endReports;
                }
            }
            EXPECT_EQ(endReports, c.endReports) << run.output;
        }
        // The rewind reports camera 2 as not there at the start again.
        EXPECT_GE(Count(Between(detected, 90, 92), 1, false), 1) << run.output;
    }
}

// Camera 2 from the start to the end of camera 1's 3 s.
fs::path TwoCameraRecordingFromTheStart() {
    return bptest::KvzFixture("playprobe-two-cameras-from-start",
                              "--duration 3 --gop 15 --size 640x480 --two-cameras \"$OUT/rec.kvz\" -- --idx --xml");
}

// A camera is told as found from its first picture, whichever picture found
// it: the splitter reads about a second ahead of the screen, and before, a
// camera 2 there from the start, found once playback ran from the start's
// pause, was told as found at 1.0667 s, and camera 1, found by camera 2's
// pictures after a switch, at a picture read ahead; both reports pointed to
// one time, so the later one answered for both.
// The switch made from the pause shows camera 2's picture of the moment
// paused on, at its own time.
TEST(TwoCameraPlayback, ACameraFoundIsToldFromItsFirstPicture) {
    struct Case {
        const char* label;
        fs::path (*recording)();
        const char* commands;  // ends paused on camera 1, then shows camera 2
        long long cameraTwoStart;
    };
    const Case cases[] = {
        {"camera 2 from the start", TwoCameraRecordingFromTheStart, "pause play=300 pause camera=1", 0},
        {"camera 2 a second in", TwoCameraRecording, "pause seek=1.2 play=300 pause camera=1", 1 * kSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const bool failedBefore = HasFailure();
        const fs::path dir = c.recording();
        const std::vector<std::string> cams[2] = {FfmpegMd5(dir / "rec-cam1.mp4"), FfmpegMd5(dir / "rec-cam2.mp4")};
        ASSERT_FALSE(cams[0].empty());
        ASSERT_FALSE(cams[1].empty());
        const ProbeRun run = Probe(dir / "rec.kvz", c.commands);
        ASSERT_EQ(run.exitCode, 0) << run.output;

        // Camera 2 found while playing, camera 1 by camera 2's pictures once shown.
        const long long firstPicture[2] = {0, c.cameraTwoStart};
        int found[2] = {0, 0};
        for (const ProbeEvent& e : run.Events("stream-detected")) {
            if (e.lParam < 0) continue;
            ASSERT_TRUE(e.wParam == 0 || e.wParam == 1) << run.output;
            ++found[e.wParam];
            EXPECT_EQ(e.lParam, firstPicture[e.wParam]) << "camera " << e.wParam + 1 << " found at " << e.lParam;
        }
        EXPECT_GE(found[0], 1) << "camera 1 was not found";
        EXPECT_GE(found[1], 1) << "camera 2 was not found";

        // Camera 2's picture of the moment paused on: the pause returns once
        // the picture it lands on is on the screen, and the switch starts
        // from that picture's time.
        ASSERT_GE(run.md5s.size(), 2u) << run.output;
        const size_t last = run.md5s.size() - 1;
        const long long paused = run.times[last - 1], shown = run.times[last];
        EXPECT_NEAR(double(shown), double(paused), 2.0);
        const long long frame = std::llround(double(shown - c.cameraTwoStart) / kFrame);
        ASSERT_GE(frame, 0);
        ASSERT_LT(size_t(frame), cams[1].size());
        EXPECT_EQ(run.md5s[last], cams[1][size_t(frame)]) << "not camera 2's picture at " << shown;
        EXPECT_EQ(run.md5s[last - 1], cams[0][size_t(std::llround(double(paused) / kFrame))])
            << "not camera 1's picture at " << paused;
        if (HasFailure() && !failedBefore) ADD_FAILURE() << run.output;
    }
}

// The same cameras, ten seconds long and without an index file: served over
// HTTP with the last quarter held back, the player builds the index only once
// the download is complete.
fs::path UnindexedTwoCameraRecording() {
    return bptest::KvzFixture("playprobe-two-cameras-unindexed",
                              "--duration 10 --gop 15 --size 640x480 --two-cameras --video2-start 1 \"$OUT/rec.kvz\"");
}

struct Shown {
    int camera;  // 0 or 1
    size_t frame;
};

struct CameraSwitchCase {
    const char* label;
    bool gatedDownload;  // over HTTP, the last quarter sent once "$GATE" exists
    std::string commands;
    std::vector<Shown> lastPictures;  // the pictures at the end of the run
    std::vector<std::string> refusals;  // the reason of each refused switch, in order
    size_t playingFrom;                 // among lastPictures: stream-playing counted from there
    std::vector<long long> playing;
};

// Each switch shows the other camera's picture of the same moment, with a new
// segment at the renderer; a refused one leaves the picture alone and reaches
// the dialog as that camera not being there.
TEST(TwoCameraPlayback, CameraSwitchShowsTheOtherCameraOnlyInsideItsTimeRange) {
    const std::vector<CameraSwitchCase> cases = {
        // 0.5 s: before camera 2, refused. 1.5 s: camera 2's frame 15. 2.5 s,
        // in camera 2's last second: seeks and switches both ways.
        {"inside and outside camera 2's range",
         false,
         "pause seek=0.5 camera=1 seek=1.5 camera=1 seek=2.5 camera=0 camera=1",
         {{0, 0}, {0, 15}, {0, 45}, {1, 15}, {1, 45}, {0, 75}, {1, 45}},
         {"the request does not fit what the recording holds at that point (error 0x80070057)"},
         3,
         {1, 0, 1}},
        // Inside camera 2's range, but the graph cannot seek before the
        // index exists: the switch is refused, not answered as done; once
        // indexed it goes through.
        {"while the index is still being built",
         true,
         "play=3000 pause camera=1 signal=$GATE index seek=2.5 camera=1",
         {{0, 75}, {1, 45}},
         {"the part of the recording it needs has not been read or indexed yet (error 0x8000000A); try again in a "
          "moment"},
         1,
         {1}},
    };
    for (const CameraSwitchCase& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path dir = c.gatedDownload ? UnindexedTwoCameraRecording() : TwoCameraRecording();
        const std::vector<std::string> cams[2] = {FfmpegMd5(dir / "rec-cam1.mp4"), FfmpegMd5(dir / "rec-cam2.mp4")};
        ASSERT_FALSE(cams[0].empty());
        ASSERT_FALSE(cams[1].empty());

        bptest::TempDir work;
        // A download cache of its own: another test's clear_cache would
        // otherwise empty this one's download while it runs.
        bptest::ScopedXdgHome home;
        bptest::CFaultServer server;
        std::string name = (dir / "rec.kvz").string();
        std::string commands = c.commands;
        if (c.gatedDownload) {
            fs::create_directories(work / "served");
            fs::copy_file(dir / "rec.kvz", work / "served" / "rec.kvz");
            ASSERT_TRUE(server.Start(work / "served", work / "server"));
            name = server.Url("gate/rec.kvz") + "?clear_cache=1;play_local=0;";
            commands.replace(commands.find("$GATE"), 5, bptest::ShellQuote(server.GateFile().string()));
        }
        const ProbeRun run = Probe(name, commands);
        ASSERT_EQ(run.exitCode, 0) << run.output;

        ASSERT_GE(run.md5s.size(), c.lastPictures.size()) << run.output;
        const size_t first = run.md5s.size() - c.lastPictures.size();
        for (size_t i = 0; i < c.lastPictures.size(); ++i) {
            const Shown& expected = c.lastPictures[i];
            ASSERT_LT(expected.frame, cams[expected.camera].size());
            EXPECT_EQ(run.md5s[first + i], cams[expected.camera][expected.frame])
                << "picture " << first + i << ": camera " << expected.camera + 1 << " frame " << expected.frame
                << "\n" << run.output;
        }

        // Each refusal says why, and the dialog hears of it as camera 2 not
        // being there.
        std::vector<std::string> reasons;
        std::istringstream out(run.output);
        bool refusalPending = false;
        for (std::string line; std::getline(out, line);) {
            if (line.rfind("refused camera=1: ", 0) == 0) {
                EXPECT_FALSE(refusalPending) << "no not-there report after a refusal\n" << run.output;
                reasons.push_back(line.substr(18));
                refusalPending = true;
            } else if (line == "event stream-detected 1 -1") {
                refusalPending = false;
            }
        }
        EXPECT_FALSE(refusalPending) << "no not-there report after the refusal\n" << run.output;
        EXPECT_EQ(reasons, c.refusals) << run.output;

        // Each accepted switch: the renderer's new segment starts the stream.
        std::vector<long long> playing;
        for (const ProbeEvent& e : run.Events("stream-playing")) {
            if (e.picturesBefore >= first + c.playingFrom) playing.push_back(e.wParam);
        }
        EXPECT_EQ(playing, c.playing) << run.output;
    }
}

// Camera 2 from 1 s to the end, its first five pictures cut off as a
// recorder that starts inside a group of pictures writes it: its boxes begin
// at 1 s + 5 frames with pictures that cannot be decoded, its first key frame
// (the whole clip's frame 15) lies at 1.5 s. rec-cam2.mp4 is the whole clip,
// so camera 2's frame k still lies at 1 s + k frames.
fs::path TwoCameraRecordingWithCameraTwoBegunInsideAGroup() {
    const std::string kvzgen = bptest::ShellQuote((bptest::BinDir() / "kvzgen").string());
    const std::string script = bptest::ShellQuote((bptest::SourceDir() / "tools/kvzgen/make-fixture.sh").string());
    return bptest::Fixture(
        "playprobe-two-cameras-cut-group",
        "mkdir -p \"$OUT\" && KVZGEN=" + kvzgen + " " + script +
            " --duration 3 --gop 15 --size 640x480 --two-cameras --video2-start 1 \"$OUT/rec.kvz\" && "
            "ffmpeg -nostdin -v error -y -i \"$OUT/rec-cam2.mp4\" -c copy -bsf:v \"noise=drop='lt(n\\,5)'\" "
            "\"$OUT/cut-cam2.mp4\" && " +
            kvzgen + " -i \"$OUT/rec-cam1.mp4\" -o \"$OUT/rec.kvz\" --video2 \"$OUT/cut-cam2.mp4\" "
                     "--video2-start 1.1666667 --idx --xml");
}

// Camera 2 from 1 s + 2 frames to a second before the end, on a clock whose
// first time is 5 ticks past a whole 100 ns: each camera's first and last
// picture then lies 2/3 of 100 ns past a whole 100 ns from that first time,
// and the time rounded apart from the first time falls 100 ns short of it.
fs::path TwoCameraRecordingOffTheWholeHundredNanoseconds() {
    return bptest::KvzFixture("playprobe-two-cameras-start-pts-90005",
                              "--duration 3 --gop 15 --size 640x480 --two-cameras --video2-start 1.0666667 "
                              "--video2-end-early 1 \"$OUT/rec.kvz\" -- --idx --xml --start-pts 90005");
}

// Camera 2 has no picture before its start (or its first key frame) or after
// its end: with camera 2 shown, a seek to such a time, a step past its last
// (before its first) picture, or the End button, shows camera 1's picture of
// the time, as the picture's own time, and the dialog hears camera 2 is not
// there and camera 1 is playing (the switch button then offers camera 2
// again). Camera 1 shown stays camera 1.
TEST(TwoCameraPlayback, CameraTwosAbsenceShowsCameraOneOnSeeksAndSteps) {
    struct Case {
        const char* label;
        fs::path (*recording)();
        const char* commands;
        std::vector<Shown> lastPictures;  // camera 2's frame k lies at its first frame + k frames
        size_t cameraTwosFirstFrame = 30;  // on camera 1's count
    };
    // TwoCameraRecordingEndingEarly: camera 2 from 1 s to 2 s of 3 s;
    // TwoCameraRecording: from 1 s to the end.
    const Case cases[] = {
        {"seek past camera 2's end", TwoCameraRecordingEndingEarly, "pause seek=1.5 camera=1 seek=2.5",
         {{1, 15}, {0, 75}}},
        {"step forward over camera 2's end, then back", TwoCameraRecordingEndingEarly,
         "pause seek=1.5 camera=1 seek=1.9 step=3 back=1", {{1, 27}, {1, 28}, {1, 29}, {0, 60}, {0, 59}}},
        // Camera 1 shown: picture-in-picture goes off, not a stale inset.
        {"seek past camera 2's end in picture-in-picture", TwoCameraRecordingEndingEarly,
         "pause seek=1.5 pip=7 seek=2.5", {{0, 75}}},
        {"the end, as the End button seeks it", TwoCameraRecordingEndingEarly, "pause seek=1.5 camera=1 end",
         {{1, 15}, {0, 89}}},
        {"seek before camera 2's start", TwoCameraRecording, "pause seek=1.5 camera=1 seek=0.5", {{1, 15}, {0, 15}}},
        {"step back over camera 2's start, then forward", TwoCameraRecording,
         "pause seek=1.5 camera=1 seek=1.1 back=4 step=1", {{1, 3}, {1, 2}, {1, 1}, {1, 0}, {0, 29}, {0, 30}}},
        // Before, the step stayed on camera 2's first key frame, told as the
        // first picture that can be decoded.
        {"step back over the first key frame of a camera 2 begun inside a group, then forward",
         TwoCameraRecordingWithCameraTwoBegunInsideAGroup, "pause seek=1.6 camera=1 back=4 step=1",
         {{1, 18}, {1, 17}, {1, 16}, {1, 15}, {0, 44}, {0, 45}}},
        // Before, camera 1's last picture was told 100 ns early: the End
        // button sought there and showed the picture before it.
        {"the End button, camera 1's last picture off the whole 100 ns",
         TwoCameraRecordingOffTheWholeHundredNanoseconds, "pause seek=1.5 camera=1 end", {{1, 13}, {0, 89}}, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path dir = c.recording();
        const std::vector<std::string> cams[2] = {FfmpegMd5(dir / "rec-cam1.mp4"), FfmpegMd5(dir / "rec-cam2.mp4")};
        ASSERT_FALSE(cams[0].empty());
        ASSERT_FALSE(cams[1].empty());
        const ProbeRun run = Probe(dir / "rec.kvz", c.commands);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_GE(run.md5s.size(), c.lastPictures.size()) << run.output;
        const size_t first = run.md5s.size() - c.lastPictures.size();
        size_t fallback = run.md5s.size();  // the first camera-1 picture among the last ones
        for (size_t i = 0; i < c.lastPictures.size(); ++i) {
            const Shown& expected = c.lastPictures[i];
            ASSERT_LT(expected.frame, cams[expected.camera].size());
            if (fallback == run.md5s.size() && expected.camera == 0) fallback = first + i;
            const size_t frame = expected.frame + (expected.camera == 1 ? c.cameraTwosFirstFrame : 0);
            EXPECT_EQ(run.md5s[first + i], cams[expected.camera][expected.frame])
                << "picture " << first + i << ": camera " << expected.camera + 1 << " frame " << expected.frame;
            EXPECT_NEAR(double(run.times[first + i]), double(frame) * kFrame, 2.0) << "picture " << first + i;
        }
        ASSERT_LT(fallback, run.md5s.size());
        const std::vector<ProbeEvent> detected = run.Events("stream-detected");
        EXPECT_TRUE(std::any_of(detected.begin(), detected.end(), [&](const ProbeEvent& e) {
            return e.wParam == 1 && e.lParam < 0 && e.picturesBefore >= fallback;
        })) << "camera 2 was not reported as not there";
        const std::vector<ProbeEvent> playing = run.Events("stream-playing");
        ASSERT_FALSE(playing.empty());
        EXPECT_EQ(playing.back().wParam, 0) << "camera 1 was not told as playing";
        if (fallback > first) {
            EXPECT_GE(playing.back().picturesBefore, fallback - 1);
        }
        if (HasFailure()) ADD_FAILURE() << run.output;
    }
}

// Camera 2 from 1 s to 2.5 s of camera 1's 3 s: less than a second apart,
// the index evens the ends out, and camera 2's last picture lasts to the end.
fs::path TwoCameraRecordingEndingHalfASecondEarly() {
    return bptest::KvzFixture("playprobe-two-cameras-end-half-early",
                              "--duration 3 --gop 15 --size 640x480 --two-cameras --video2-start 1 "
                              "--video2-end-early 0.5 \"$OUT/rec.kvz\" -- --idx --xml");
}

// A camera whose end the index evens out with the other's is there to the
// end of the recording: its last picture lasts to it. With camera 2 shown, a
// seek (or a trace point's jump) after its last picture's start shows that
// picture, playing or paused, as playing over it does. Before, camera 2's
// pictures from its last key frame all ended before the time, none was
// shown, and the screen kept the picture from before the seek.
TEST(TwoCameraPlayback, ASeekIntoTheEvenedOutEndOfCameraTwoShowsItsLastPicture) {
    const fs::path dir = TwoCameraRecordingEndingHalfASecondEarly();
    const std::vector<std::string> cam2 = FfmpegMd5(dir / "rec-cam2.mp4");
    ASSERT_EQ(cam2.size(), 45u);
    const struct {
        const char* label;
        const char* commands;
    } cases[] = {
        {"paused", "pause seek=1.5 camera=1 seek=2.7"},
        {"then played to the end", "pause seek=1.5 camera=1 seek=2.9 play"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ProbeRun run = Probe(dir / "rec.kvz", c.commands);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_GE(run.md5s.size(), 2u) << run.output;
        EXPECT_EQ(run.md5s[run.md5s.size() - 2], cam2[15]) << "camera 2's picture at 1.5 s\n" << run.output;
        EXPECT_EQ(run.md5s.back(), cam2[44]) << "not camera 2's last picture\n" << run.output;
        EXPECT_NEAR(double(run.times.back()), (30 + 44) * kFrame, 2.0) << run.output;
    }
}

// Camera 2's pictures past camera 1's end are evidence: the recording lasts
// to camera 2's end, and playing, seeking, stepping or the End button reach
// each of them at its own time, with the end of the recording after camera
// 2's last. Camera 1 shown plays on with camera 2 past its own end, as camera
// 2 shown does with camera 1. Before, the recording ended with camera 1 and
// the reviewer was only told camera 2's pictures of that stretch were not
// shown.
TEST(TwoCameraPlayback, CameraTwosPicturesPastCameraOnesEndArePlayedSoughtAndStepped) {
    struct Pictures {
        int camera;  // 0 or 1; both clips count their frames from the recording's start
        size_t from, to;  // frames, both included
    };
    struct Case {
        const char* label;
        fs::path (*recording)();
        const char* commands;
        std::vector<Pictures> last;  // the run's last pictures, in order
    };
    const Case cases[] = {
        {"0.6 s longer, camera 2 shown, played", TwoCameraRecordingWithCameraTwoGoingOnLonger,
         "pause seek=2.5 camera=1 play", {{1, 75, 107}}},
        {"0.6 s longer, camera 2 shown, a seek into the stretch", TwoCameraRecordingWithCameraTwoGoingOnLonger,
         "pause seek=1.5 camera=1 seek=3.3", {{1, 45, 45}, {1, 99, 99}}},
        {"0.6 s longer, the End button with camera 2 shown", TwoCameraRecordingWithCameraTwoGoingOnLonger,
         "pause seek=1.5 camera=1 end", {{1, 45, 45}, {1, 107, 107}}},
        {"1.5 s longer, camera 1 shown, played over its end", TwoCameraRecordingWithCameraTwoGoingOnFarLonger,
         "pause seek=2.5 play", {{0, 75, 89}, {1, 90, 134}}},
        {"1.5 s longer, camera 1 shown, a seek past its end", TwoCameraRecordingWithCameraTwoGoingOnFarLonger,
         "pause seek=1.5 seek=3.8", {{0, 45, 45}, {1, 114, 114}}},
        {"1.5 s longer, camera 2 shown, stepped past camera 1's end and back",
         TwoCameraRecordingWithCameraTwoGoingOnFarLonger, "pause seek=2.9 camera=1 step=3 back=1",
         {{1, 87, 90}, {1, 89, 89}}},
        {"1.5 s longer, the End button with camera 1 shown", TwoCameraRecordingWithCameraTwoGoingOnFarLonger,
         "pause seek=1.5 end", {{0, 45, 45}, {1, 134, 134}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path dir = c.recording();
        const std::vector<std::string> cams[2] = {FfmpegMd5(dir / "cut-cam1.mp4"), FfmpegMd5(dir / "rec-cam2.mp4")};
        ASSERT_EQ(cams[0].size(), 90u);
        ASSERT_GT(cams[1].size(), 90u);
        const ProbeRun run = Probe(dir / "rec.kvz", std::string("duration ") + c.commands);
        // A run that plays exits 0 only once the recording ended.
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::string duration = "duration " + std::to_string(std::llround(double(cams[1].size()) * kFrame - 0.5));
        EXPECT_NE(run.output.find(duration + "\n"), std::string::npos) << "the recording lasts to camera 2's end";
        EXPECT_EQ(run.output.find("camera 2 goes on"), std::string::npos) << "a stretch told as not shown";
        std::vector<Shown> expected;
        for (const Pictures& p : c.last) {
            const size_t step = p.to >= p.from ? 1 : 0;
            for (size_t frame = p.from;; frame += step) {
                expected.push_back({p.camera, frame});
                if (frame == p.to) break;
            }
        }
        ASSERT_GE(run.md5s.size(), expected.size()) << run.output;
        const size_t first = run.md5s.size() - expected.size();
        std::ostringstream wrong;
        for (size_t i = 0; i < expected.size(); ++i) {
            const Shown& e = expected[i];
            ASSERT_LT(e.frame, cams[e.camera].size());
            if (run.md5s[first + i] != cams[e.camera][e.frame] ||
                std::llabs(run.times[first + i] - std::llround(double(e.frame) * kFrame)) > 2)
                wrong << "picture " << first + i << " is not camera " << e.camera + 1 << "'s frame " << e.frame
                      << " at its time\n";
        }
        EXPECT_EQ(wrong.str(), "") << run.output;
    }
}

// Playing with camera 2 shown over its end goes on with camera 1, as a seek
// past that end does: camera 2's pictures to its last, then camera 1's at
// their own times to the end of the recording, camera 2 reported as not
// there and camera 1 told as playing. Before, the picture and the time held
// camera 2's last picture while the sound played on to the end, unreported.
TEST(TwoCameraPlayback, PlayingOverCameraTwosEndGoesOnWithCameraOne) {
    const fs::path dir = TwoCameraRecordingEndingEarly();
    const std::vector<std::string> cams[2] = {FfmpegMd5(dir / "rec-cam1.mp4"), FfmpegMd5(dir / "rec-cam2.mp4")};
    ASSERT_EQ(cams[0].size(), 90u);
    ASSERT_EQ(cams[1].size(), 30u);
    const ProbeRun run = Probe(dir / "rec.kvz", "pause seek=1.5 camera=1 play");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // From the switch on: camera 2's frames 15-29 (1.5 s to 2 s), then camera 1's 60-89.
    const auto from = std::find(run.md5s.begin(), run.md5s.end(), cams[1][15]);
    ASSERT_NE(from, run.md5s.end()) << run.output;
    const size_t first = size_t(from - run.md5s.begin());
    ASSERT_EQ(run.md5s.size() - first, 15u + 30u) << "the play did not reach the end\n" << run.output;
    for (size_t i = first; i < run.md5s.size(); ++i) {
        const size_t k = i - first;
        const Shown expected = k < 15 ? Shown{1, 15 + k} : Shown{0, 60 + (k - 15)};
        const size_t frame = expected.frame + (expected.camera == 1 ? 30 : 0);
        EXPECT_EQ(run.md5s[i], cams[expected.camera][expected.frame])
            << "picture " << i << ": camera " << expected.camera + 1 << " frame " << expected.frame;
        EXPECT_NEAR(double(run.times[i]), double(frame) * kFrame, 2.0) << "picture " << i;
    }
    const size_t fallback = first + 15;
    const std::vector<ProbeEvent> detected = run.Events("stream-detected");
    EXPECT_TRUE(std::any_of(detected.begin(), detected.end(), [&](const ProbeEvent& e) {
        return e.wParam == 1 && e.lParam < 0 && e.picturesBefore >= fallback && e.picturesBefore <= fallback + 1;
    })) << "camera 2 was not reported as not there at its end";
    const std::vector<ProbeEvent> playing = run.Events("stream-playing");
    ASSERT_FALSE(playing.empty());
    EXPECT_EQ(playing.back().wParam, 0) << "camera 1 was not told as playing";
    EXPECT_GE(playing.back().picturesBefore, fallback);
    if (HasFailure()) ADD_FAILURE() << run.output;
}

// "key=value" words of a line, split further at "," for the coordinates.
std::map<std::string, std::string> Fields(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return fields;
}

// A coordinate as the probe prints it (decimal degrees) and as kvzls does
// ("D,F": the degrees and the 1e-8 fraction, each with its sign).
bool SameCoordinate(const std::string& probe, const std::string& kvzls) {
    const size_t comma = kvzls.find(',');
    if (comma == std::string::npos) return false;
    const double recorded = std::atol(kvzls.substr(0, comma).c_str()) + std::atol(kvzls.substr(comma + 1).c_str()) / 1e8;
    return std::fabs(std::strtod(probe.c_str(), nullptr) - recorded) < 1e-8;
}

// kvzls's line of each metadata record of the recording, record n of Video 1 frame n.
std::vector<std::string> MetadataRecords(const fs::path& recording) {
    const std::string listing = bptest::RunOrFail(bptest::ShellQuote((bptest::BinDir() / "kvzls").string()) +
                                                  " --metadata " + bptest::ShellQuote(recording.string()));
    std::vector<std::string> records;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) records.push_back(line);
    return records;
}

// The time of the picture on screen at each "metadata" line of the run.
// How many pictures had been shown when each "metadata" line was printed.
std::vector<size_t> PicturesBeforeEachMetadataLine(const ProbeRun& run) {
    std::vector<size_t> before;
    size_t pictures = 0;
    std::istringstream out(run.output);
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("picture ", 0) == 0) ++pictures;
        if (line.rfind("metadata ", 0) == 0) before.push_back(pictures);
    }
    return before;
}

std::vector<long long> ShownAtEachMetadataLine(const ProbeRun& run) {
    std::vector<long long> shown;
    for (const size_t pictures : PicturesBeforeEachMetadataLine(run))
        shown.push_back(pictures == 0 ? -1 : run.times.at(pictures - 1));
    return shown;
}

// The record times of the metadata-update events before each "metadata"
// line and after the one before it.
std::vector<std::vector<long long>> ToldBeforeEachMetadataLine(const ProbeRun& run) {
    std::vector<std::vector<long long>> told(1);
    std::istringstream out(run.output);
    for (std::string line; std::getline(out, line);) {
        long long low = 0, high = 0;
        if (std::sscanf(line.c_str(), "event metadata-update %lld %lld", &low, &high) == 2)
            told.back().push_back(static_cast<long long>(uint64_t(uint32_t(low)) | (uint64_t(uint32_t(high)) << 32)));
        if (line.rfind("metadata ", 0) == 0) told.emplace_back();
    }
    told.pop_back();
    return told;
}

// Each "metadata" line (the record the player was told last) is the record
// of the picture on screen: its time, and kvzls's values for that frame;
// with `toldAgain`, that record was told since the line before (a command
// that leaves the picture, or one that withdrew the record and brought back
// a picture of the same time, could otherwise pass with the record held
// from before it).
void ExpectRecordsOfTheShownPictures(const ProbeRun& run, const std::vector<std::string>& records,
                                     bool toldAgain = false) {
    const std::vector<long long> shown = ShownAtEachMetadataLine(run);
    const std::vector<std::vector<long long>> told = ToldBeforeEachMetadataLine(run);
    ASSERT_EQ(shown.size(), run.metadata.size());
    ASSERT_EQ(told.size(), run.metadata.size());
    for (size_t i = 0; i < run.metadata.size(); ++i) {
        SCOPED_TRACE(run.metadata[i]);
        ASSERT_GE(shown[i], 0) << "no picture shown before it";
        ASSERT_NE(run.metadata[i], "metadata none") << "no record held for the picture at " << shown[i];
        const size_t frame = size_t(std::lround(double(shown[i]) / kFrame));
        ASSERT_LT(frame, records.size());
        std::map<std::string, std::string> probe = Fields(run.metadata[i]);
        const std::map<std::string, std::string> record = Fields(records[frame]);
        std::istringstream words(run.metadata[i]);
        std::string kind;
        long long time = -1;
        words >> kind >> time;
        EXPECT_NEAR(double(time), double(shown[i]), 2.0) << "the record's time is the picture's";
        for (const char* key : {"speed", "heading", "lights", "siren", "brakes", "aux1", "aux2", "incar"})
            EXPECT_EQ(probe[key], record.at(key)) << key << " of record " << frame;
        EXPECT_TRUE(SameCoordinate(probe["lat"], record.at("lat"))) << records[frame];
        EXPECT_TRUE(SameCoordinate(probe["lon"], record.at("lon"))) << records[frame];
        if (toldAgain) {
            EXPECT_TRUE(std::any_of(told[i].begin(), told[i].end(),
                                    [&](long long t) { return std::llabs(t - shown[i]) <= 2; }))
                << "the record of the picture shown was not told with it";
        }
    }
}

TEST(TwoCameraPlayback, MetadataOfTheShownPictureEqualsTheRecordings) {
    const fs::path dir = TwoCameraRecording();
    const std::vector<std::string> records = MetadataRecords(dir / "rec.kvz");
    ASSERT_EQ(records.size(), 90u);

    // Paused at the start, then after a seek and steps both ways.
    const ProbeRun run = Probe(dir / "rec.kvz", "pause metadata seek=2.1 metadata step=1 metadata back=2 metadata");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.metadata.size(), 4u) << run.output;
    const std::vector<long long> shown = ShownAtEachMetadataLine(run);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0], 0);
    EXPECT_NEAR(double(shown[1]), 21000000.0, 2.0);
    EXPECT_NEAR(double(shown[2]), 21333333.0, 2.0);
    EXPECT_NEAR(double(shown[3]), 20666667.0, 2.0);
    ExpectRecordsOfTheShownPictures(run, records);
}

// Paused while playing, the picture on the screen is the one the player's
// time names the moment the pause returns, though the picture the
// filters had finished was still on its way to the renderer; a camera
// switch issued at once shows the other camera's picture of the moment on
// the screen.
TEST(TwoCameraPlayback, APauseWhilePlayingReturnsWithThePictureItsTimeNamesOnTheScreen) {
    const fs::path dir = TwoCameraRecording();
    const ProbeRun run = Probe(dir / "rec.kvz",
                               "pause seek=1.1 play=150 pauseshown metadata camera=1 metadata play=150 pauseshown metadata "
                               "camera=0 metadata");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::pair<long long, long long>> paused;  // the player's time, the picture on the screen
    std::istringstream out(run.output);
    for (std::string line; std::getline(out, line);) {
        long long time = 0, shown = 0;
        if (std::sscanf(line.c_str(), "paused %lld %lld", &time, &shown) == 2) paused.emplace_back(time, shown);
    }
    ASSERT_EQ(paused.size(), 2u) << run.output;
    for (const auto& [time, shown] : paused) {
        EXPECT_GT(time, 11000000) << "the pause came while playing";
        EXPECT_EQ(shown, time) << "the screen shows the picture the player's time names\n" << run.output;
    }
    // Each switch shows the other camera's picture of the paused moment (at
    // the second and the fourth metadata line; camera 2 starts 30 frames
    // late).
    const std::vector<std::string> cams[2] = {FfmpegMd5(dir / "rec-cam1.mp4"), FfmpegMd5(dir / "rec-cam2.mp4")};
    const std::vector<size_t> atMetadata = PicturesBeforeEachMetadataLine(run);
    ASSERT_EQ(atMetadata.size(), 4u) << run.output;
    const struct {
        size_t line, pause;
        int camera;
    } switches[] = {{1, 0, 1}, {3, 1, 0}};
    for (const auto& sw : switches) {
        SCOPED_TRACE("switch to camera " + std::to_string(sw.camera + 1));
        ASSERT_GE(atMetadata[sw.line], 1u);
        const size_t switched = atMetadata[sw.line] - 1;
        const long long time = run.times.at(switched);
        EXPECT_NEAR(double(time), double(paused[sw.pause].first), 2.0);
        const long frame = std::lround(double(time) / kFrame) - (sw.camera == 1 ? 30 : 0);
        ASSERT_GE(frame, 0);
        ASSERT_LT(size_t(frame), cams[sw.camera].size());
        EXPECT_EQ(run.md5s.at(switched), cams[sw.camera][size_t(frame)]);
    }
}

// Paused the moment a picture reaches the screen while playing, the renderer
// holds no picture yet: the next one, still being decoded, becomes the paused
// picture when it arrives. The pause returns only then, so the time read as
// it returns names the picture that stays on the screen, and the next
// command starts from it: a camera switch (in picture-in-picture too) shows
// the other camera's picture of that moment, a step the picture after it, a
// snapshot that picture. Before, the pause returned with the time of the
// picture shown last, the next one reached the screen after it, and a switch
// then showed the other camera a frame before the picture on the screen.
TEST(TwoCameraPlayback, APauseBetweenTwoPicturesReturnsOnThePictureItLandsOn) {
    struct Case {
        const char* label;
        const char* before;  // commands before playing
        const char* then;    // the command after the pause
        int camera;          // whose picture it shows (-1: none)
        int framesOn;        // how far after the paused picture
    };
    const Case cases[] = {
        {"camera switch", "", "camera=1", 1, 0},
        {"camera switch in picture-in-picture", "pip=7", "camera=1", 1, 0},
        {"step", "", "step=1", 0, 1},
        {"snapshot", "", "snapshot=", -1, 0},
    };
    const fs::path dir = TwoCameraRecording();
    const std::vector<std::string> cams[2] = {FfmpegMd5(dir / "rec-cam1.mp4"), FfmpegMd5(dir / "rec-cam2.mp4")};
    ASSERT_FALSE(cams[0].empty());
    ASSERT_FALSE(cams[1].empty());
    bptest::TempDir work;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const bool composed = std::string(c.before) == "pip=7";  // no single camera's picture to compare
        std::string then = c.then;
        if (then == "snapshot=") then += bptest::ShellQuote((work / "snapshot.ppm").string());
        // The wait gives a picture still on its way after the pause the time
        // to reach the screen before the record is read.
        const ProbeRun run = Probe(dir / "rec.kvz", std::string("pause seek=1.2 ") + c.before +
                                                        " play=200 pausenext wait=100 metadata " + then);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        long long paused = -1, shown = -1, record = -1, snapshot = -1;
        size_t atPause = 0, atRecord = 0, pictures = 0;
        std::istringstream out(run.output);
        for (std::string line; std::getline(out, line);) {
            if (line.rfind("picture ", 0) == 0) ++pictures;
            if (std::sscanf(line.c_str(), "paused %lld %lld", &paused, &shown) == 2) atPause = pictures;
            if (std::sscanf(line.c_str(), "metadata %lld", &record) == 1) atRecord = pictures;
            std::sscanf(line.c_str(), "snapshot %*d %*d %lld", &snapshot);
        }
        ASSERT_GE(atPause, 1u) << run.output;
        EXPECT_EQ(shown, paused) << "the screen shows the picture the player's time names\n" << run.output;
        EXPECT_EQ(atRecord, atPause) << "a picture reached the screen after the pause returned\n" << run.output;
        EXPECT_NEAR(double(record), double(paused), 2.0) << "not the record of the picture paused on";
        const size_t frame = size_t(std::llround(double(paused) / kFrame));
        ASSERT_LT(frame + 1, cams[0].size());
        if (!composed) {
            EXPECT_EQ(run.md5s[atPause - 1], cams[0][frame]) << "not camera 1's picture at " << paused;
        }
        if (c.camera < 0) {
            EXPECT_NEAR(double(snapshot), double(paused), 2.0) << "the snapshot is not the picture paused on";
            EXPECT_EQ(run.md5s.size(), atPause) << run.output;
        } else {
            ASSERT_GT(run.md5s.size(), atRecord) << run.output;
            const size_t next = frame + size_t(c.framesOn);
            EXPECT_NEAR(double(run.times[atRecord]), double(next) * kFrame, 2.0) << run.output;
            const size_t cameraFrame = next - (c.camera == 1 ? 30 : 0);
            ASSERT_LT(cameraFrame, cams[c.camera].size());
            if (!composed) {
                EXPECT_EQ(run.md5s[atRecord], cams[c.camera][cameraFrame]) << run.output;
            }
        }
    }
}

// The frame code of a binary PPM's picture (its green as the luma of the
// black and white code blocks); -1 when the file is not such a picture.
int PpmFrameCode(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    if (!(in >> magic >> width >> height >> maximum) || magic != "P6" || width <= 0 || height <= 0) return -1;
    in.get();
    std::vector<char> rgb(size_t(width) * size_t(height) * 3);
    if (!in.read(rgb.data(), std::streamsize(rgb.size()))) return -1;
    std::vector<uint8_t> luma(size_t(width) * size_t(height));
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = uint8_t(rgb[i * 3 + 1]);
    return framecode::ReadFrameCode(luma.data(), width, height, width);
}

// Two cameras at two pictures a second, so that a snapshot while playing
// falls well inside the time one picture is on the screen.
fs::path SlowTwoCameraRecording() {
    return bptest::KvzFixture("playprobe-two-slow-cameras",
                              "--duration 4 --rate 2 --gop 2 --size 640x480 --two-cameras \"$OUT/rec.kvz\" -- "
                              "--idx --xml");
}

// While playing, the picture the transform filter made last waits in the
// renderer for its time, and the screen still shows the one before it. A
// snapshot then is the picture on the screen, with its time: camera 1 shown
// alone (its picture read from the output sample) and composed with camera
// 2's inset. Before, it was the picture still waiting, up to a picture's
// time before it reached the screen.
TEST(TwoCameraPlayback, ASnapshotWhilePlayingIsThePictureOnTheScreen) {
    const fs::path dir = SlowTwoCameraRecording();
    bptest::TempDir work;
    for (const char* before : {"", "pip=8"}) {
        SCOPED_TRACE(*before ? before : "camera 1 alone");
        const fs::path ppm = work / "snapshot.ppm";
        // 1.25 s in: the picture of 1 s is on the screen, the one of 1.5 s waits.
        const ProbeRun run = Probe(dir / "rec.kvz", std::string("pause seek=0 ") + before + " play=1250 snapshot=" +
                                                        bptest::ShellQuote(ppm.string()) + " pause");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // The pictures put on the screen before the snapshot was told. The
        // last one, or the one before it when the next reached the screen
        // while the snapshot was being written out (a loaded machine).
        long long shown[2] = {-1, -1}, snapshot = -1;
        std::istringstream out(run.output);
        for (std::string line; std::getline(out, line) && snapshot < 0;) {
            long long time = -1;
            if (std::sscanf(line.c_str(), "picture %lld", &time) == 1) shown[0] = std::exchange(shown[1], time);
            std::sscanf(line.c_str(), "snapshot %*d %*d %lld", &snapshot);
        }
        ASSERT_GE(snapshot, 0) << run.output;
        EXPECT_TRUE(snapshot == shown[1] || snapshot == shown[0])
            << "not the picture on the screen: " << snapshot << "\n" << run.output;
        EXPECT_EQ(PpmFrameCode(ppm), int(snapshot / (kSecond / 2))) << "the picture is not the one its time names";
    }
}

// Camera 1 with key frames 8 s apart (at 0 and 8 s) and camera 2 with one
// every half second from 1 s, 10 s long: with camera 2 shown, its pictures
// lie seconds from camera 1's key frame before them.
fs::path TwoCameraRecordingWithFarCamera1KeyFrames() {
    return bptest::KvzFixture("playprobe-two-cameras-far-key1",
                              "--duration 10 --gop 240 --gop2 15 --size 320x240 --two-cameras --video2-start 1 "
                              "\"$OUT/rec.kvz\" -- --idx --xml");
}

// Once the graph has paused on a picture the player has been told that
// picture's record, whichever way the picture came: a seek onto a key frame
// or into a group, a step back into the group before (decoded again) and one
// within a group (from the decoders' cache), a step forward, and on camera 2,
// whose key frames lie after the record of their time in the file, a camera
// switch and seeks. A record not told shows as none. The splitter takes only
// records near the last camera-1 frame it handed on, and a camera-1 frame
// only from a key frame on after a seek: with camera 2 shown, seeks more
// than that apart and far from camera 1's key frames lose no record.
TEST(TwoCameraPlayback, RecordOfEachPausedPictureIsToldWithIt) {
    struct Case {
        const char* label;
        fs::path (*recording)();
        size_t records;  // one per Video 1 frame
        const char* commands;
        std::vector<int> frames;  // the Video 1 frame of the picture shown at each "metadata"
    };
    // TwoCameraRecording: key frames every 15 frames (half a second) on both
    // cameras; camera 2 from frame 30.
    const Case cases[] = {
        {"camera 1", TwoCameraRecording, 90,
         "pause seek=1.5 metadata seek=2.0 metadata back=1 metadata back=1 metadata step=1 metadata",
         {45, 60, 59, 58, 59}},
        {"camera 2", TwoCameraRecording, 90,
         "pause seek=1.5 metadata camera=1 metadata seek=2.0 metadata seek=2.1 metadata back=4 metadata back=1 "
         "metadata step=1 metadata camera=0 metadata",
         {45, 45, 60, 63, 59, 58, 59, 59}},
        {"camera 2, camera 1's key frames 8 s apart", TwoCameraRecordingWithFarCamera1KeyFrames, 300,
         "pause seek=7.1 metadata camera=1 metadata seek=9.0 metadata seek=2.1 metadata back=1 metadata step=1 "
         "metadata camera=0 metadata",
         {213, 213, 270, 63, 62, 63, 63}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const bool failedBefore = HasFailure();
        const fs::path dir = c.recording();
        const std::vector<std::string> records = MetadataRecords(dir / "rec.kvz");
        ASSERT_EQ(records.size(), c.records);
        const ProbeRun run = Probe(dir / "rec.kvz", c.commands);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::vector<long long> shown = ShownAtEachMetadataLine(run);
        ASSERT_EQ(shown.size(), c.frames.size()) << run.output;
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_NEAR(double(shown[i]), c.frames[i] * kFrame, 2.0) << "metadata line " << i;
        ExpectRecordsOfTheShownPictures(run, records, true);
        if (HasFailure() && !failedBefore) ADD_FAILURE() << run.output;
    }
}

}  // namespace

namespace {

// A recording whose records are missing from 1.2 s to 2 s: a picture there
// holds no record, whether reached by steps from before it, a seek or a step
// back (also from a key frame before the stretch, whose decoding passes the
// last records before it); the pictures around it hold their own.
TEST(KvzMetadataPlayback, APictureInAStretchWithoutRecordsHoldsNone) {
    const fs::path dir = bptest::KvzFixture("playprobe-metadata-gap-from-1.2",
                                            "--duration 3 --gop 15 \"$OUT/rec.kvz\" -- --idx --xml --metadata-gap 1.2:2");
    const ProbeRun run = Probe(dir / "rec.kvz", "pause seek=1.1 metadata step=5 metadata seek=1.4 metadata seek=2.1 "
                                                "metadata back=5 metadata step=5 metadata seek=1.7 back=10 metadata");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    struct Line {
        int frame;  // the Video 1 frame shown
        bool record;
    };
    const Line lines[] = {{33, true},  {38, false}, {42, false}, {63, true},
                          {58, false}, {63, true},  {41, false}};
    const std::vector<long long> shown = ShownAtEachMetadataLine(run);
    ASSERT_EQ(shown.size(), std::size(lines)) << run.output;
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(run.metadata[i]);
        EXPECT_NEAR(double(shown[i]), lines[i].frame * kFrame, 2.0) << "metadata line " << i;
        long long time = -1;
        const bool held = std::sscanf(run.metadata[i].c_str(), "metadata %lld", &time) == 1;
        EXPECT_EQ(held, lines[i].record) << run.output;
        if (held && lines[i].record) {
            EXPECT_NEAR(double(time), double(shown[i]), 2.0) << "the record is the picture's";
        }
    }
}

TEST(TwoCameraPlayback, TheSeekToTheStartTurnsPictureInPictureOffWithTheNotThereReport) {
    const fs::path dir = TwoCameraRecording();
    const ProbeRun run = Probe(dir / "rec.kvz", "pause seek=1.5 pip=7 pipmode seek=0 pipmode");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const size_t on = run.output.find("pipmode 7"), off = run.output.rfind("pipmode 0");
    ASSERT_NE(on, std::string::npos) << run.output;
    ASSERT_NE(off, std::string::npos) << run.output;
    EXPECT_GT(off, on) << run.output;
    // The start lies before camera 2: reported as not there (-1) after the
    // picture-in-picture picture and with the start's picture.
    ASSERT_GE(run.times.size(), 4u) << run.output;
    EXPECT_EQ(run.times.back(), 0) << run.output;
    const size_t shown = run.times.size();
    EXPECT_GE(Count(Between(run.Events("stream-detected"), shown - 1, shown + 1), 1, false), 1) << run.output;
}

// The recording's clock passes 0xFFFFFFFF 1 s in and camera 2 is switched on
// at 2 s, after the wrap: its times read below camera 1's first. It could not
// be shown (the switch was refused as outside its range, its pictures were
// dropped as before the recording). Its pictures are those of the same
// recording without the wrap, at the same times less the wrap's one tick.
TEST(TwoCameraPlayback, CameraTwoSwitchedOnAfterTheClockWrapsIsShown) {
    const auto recording = [](const char* name, const char* options) {
        return bptest::KvzFixture(name, std::string("--duration 3 --gop 15 --size 640x480 --two-cameras --video2-start 2 "
                                                    "\"$OUT/rec.kvz\" -- --idx ") +
                                            options);
    };
    const char* commands = "pause seek=2.2 camera=1 seek=2.6 step=1";
    const ProbeRun plain = Probe(recording("playprobe-late-cam2", "") / "rec.kvz", commands);
    const ProbeRun wrapped = Probe(recording("playprobe-late-cam2-wrap", "--wrap-at 1") / "rec.kvz", commands);
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    ASSERT_EQ(wrapped.exitCode, 0) << wrapped.output;
    EXPECT_EQ(wrapped.output.find("refused"), std::string::npos) << wrapped.output;
    ASSERT_EQ(plain.md5s.size(), 5u) << plain.output;
    EXPECT_EQ(wrapped.md5s, plain.md5s) << wrapped.output;
    ASSERT_EQ(wrapped.times.size(), plain.times.size());
    for (size_t i = 1; i < plain.times.size(); ++i) EXPECT_NEAR(wrapped.times[i], plain.times[i], 111) << i;
}

}  // namespace
