// A kvzgen recording played through the source and splitter libraries into
// the platform's decoder and renderer: the pictures shown are ffmpeg's
// pictures of the same camera, every audio frame arrives once, and a seek
// shows the sought picture first.
#include <gtest/gtest.h>

#include <algorithm>

#include "Mp4Rewriter.h"
#include "PlaybackGraph.h"
#include "TestSupport.h"
#include "dshow/EventCodes.h"
#include "dshow/Formats.h"
#include "dshow/Guids.h"
#include "dshow/MediaType.h"
#include "dshow/SeekingInterfaces.h"
#include "dshowtest/MakeObject.h"

using namespace splitterfiltertest;

namespace {

// Runs recordings through a filter graph and compares what arrives with a separate reading of the
// same file: picture hashes, audio packets or the recording's manifest. For whole-file playback a
// test builds the graph, has the surface keep its pictures, removes the clock, runs, waits for
// completion and then compares. Where the samples themselves matter, capture sinks are connected
// straight to the splitter's pins in place of a decoder. Other tests only query a connected
// splitter, or list the symbols its library exports. The surface must be told to keep pictures
// before the run whose pictures are compared.
constexpr REFERENCE_TIME kSecond = 10000000;

// The flags are compared as whole values, not bit by bit, so a box counts only when they are
// exactly 0x2 or 0x6.
size_t CountBoxes(const std::vector<kvz::ManifestEntry>& manifest, int streamId) {
    return size_t(std::count_if(manifest.begin(), manifest.end(), [&](const kvz::ManifestEntry& e) {
        return e.kind == kvz::EntryKind::Box && e.streamId == streamId && (e.flags == 0x2 || e.flags == 0x6);
    }));
}

// Equal picture lists; on a difference, where it starts.
void ExpectSamePictures(const std::vector<std::string>& expected, const std::vector<std::string>& shown) {
    EXPECT_EQ(expected.size(), shown.size());
    // With both ends given, mismatch stops at the end of the shorter list, so lists of different
    // length can be compared. If 88 pictures of 90 are shown and all match, the difference is
    // reported at picture 88.
    const auto diff = std::mismatch(expected.begin(), expected.end(), shown.begin(), shown.end());
    EXPECT_TRUE(diff.first == expected.end() && diff.second == shown.end())
        << "first difference at picture " << (diff.first - expected.begin());
}

// Audio frames the recording plays: those starting before its end, which
// the first camera's last frame sets.
size_t PlayedAudioFrames(const std::vector<kvz::ManifestEntry>& manifest) {
    // One pass finds the first and last frame times of stream 1 and the gap between its last two
    // frames. With no frames, or just one, step stays 0, the range is empty and the count is 0.
    std::uint32_t first = 0, last = 0, step = 0;
    bool seen = false;
    for (const auto& e : manifest) {
        if (e.kind != kvz::EntryKind::Box || e.streamId != 1 || e.flags == 0x1) continue;
        if (!seen) first = e.time;
        // The gap has to be taken before last is overwritten on the next line.
        if (seen) step = e.time - last;
        last = e.time;
        seen = true;
    }
    // The last frame has no successor to show its length, so the gap before it stands in. For 90
    // frames 3000 ticks apart, last is first + 267000 and the end is first + 270000.
    const std::uint32_t end = last + step;
    return size_t(std::count_if(manifest.begin(), manifest.end(), [&](const kvz::ManifestEntry& e) {
        // The start is included and the end is not: an audio frame starting exactly where the last
        // picture ends is not counted.
        return e.kind == kvz::EntryKind::Box && e.streamId == 3 && e.flags != 0x1 && e.time >= first && e.time < end;
    }));
}

// The graph's completion as the application hears it: after every renderer ended.
bool AwaitComplete(CFilterGraph* graph, LONG msTimeout) {
    // The timeout applies to each wait for an event, not to the whole playback, so every other
    // event that arrives starts it afresh.
    for (;;) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (graph->GetEvent(&code, &p1, &p2, msTimeout) != S_OK) return false;
        // The parameters are freed before the code is looked at, so that those of the completion
        // event are freed too.
        graph->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE) return true;
    }
}

// Hashes the kept pictures in the order they were shown. AllPictures has them only if
// KeepAll(true) was set before they arrived.
std::vector<std::string> Shown(const CHeadlessSurface& surface) {
    std::vector<std::string> md5s;
    for (const auto& picture : surface.AllPictures()) md5s.push_back(PictureMd5(picture));
    return md5s;
}

}  // namespace

TEST(SplitterPlayback, PlaysEveryPictureAndAudioFrameOfTheRecording) {
    const auto dir = Recording("splitterfilter-play", "--duration 3 --gop 15 \"$OUT/rec.kvz\" -- --idx --xml");
    const auto recording = dir / "rec.kvz";
    const std::vector<std::string> expected = CameraFrameMd5(recording, 1);
    // 3 seconds at 30 frames a second. The check keeps the test from passing on a recording that
    // is empty or short.
    ASSERT_EQ(expected.size(), 90u);

    PlaybackGraph g;
    ASSERT_EQ(S_OK, g.Build(recording)) << bptest::ReadFile(g.log);
    g.surface.KeepAll(true);
    // Without a clock the renderers do not wait for each sample's time. Playback runs as fast as
    // it can be decoded, and no picture is late and dropped.
    ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
    ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
    ASSERT_TRUE(AwaitComplete(g.graph, 60000)) << bptest::ReadFile(g.log);

    ExpectSamePictures(expected, Shown(g.surface));
    const auto starts = g.surface.StartTimes();
    // Start times must strictly rise, so a picture shown twice with the same time fails here as
    // well.
    for (size_t i = 1; i < starts.size(); ++i) EXPECT_LT(starts[i - 1], starts[i]) << "picture " << i;
    const auto manifest = Manifest(recording);
    EXPECT_EQ(PlayedAudioFrames(manifest), g.audio->Count(CaptureEntry::Sample));
    EXPECT_LT(PlayedAudioFrames(manifest), CountBoxes(manifest, 3));  // the recording's audio runs on a little
    EXPECT_EQ(1u, g.audio->Count(CaptureEntry::EndOfStream));
}

TEST(SplitterPlayback, SeekShowsTheSoughtPictureFirst) {
    const auto dir = Recording("splitterfilter-play", "--duration 3 --gop 15 \"$OUT/rec.kvz\" -- --idx --xml");
    const auto recording = dir / "rec.kvz";
    const std::vector<std::string> expected = CameraFrameMd5(recording, 1);
    ASSERT_EQ(expected.size(), 90u);

    PlaybackGraph g;
    ASSERT_EQ(S_OK, g.Build(recording)) << bptest::ReadFile(g.log);
    g.surface.KeepAll(true);
    ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
    // Pausing is enough to bring the first picture to the renderer. GetState then waits for the
    // change of state to finish, so the checks do not race the streaming threads.
    g.graph->Pause();
    OAFilterState state = -1;
    ASSERT_EQ(S_OK, g.graph->GetState(10000, &state));
    ASSERT_TRUE(g.surface.WaitForFrames(1, 10000));
    EXPECT_EQ(expected[0], PictureMd5(g.surface.LastPicture()));

    // Frame 40 (1.333 s) lies after the key frame of frame 30: decoding
    // starts at the key frame, the pictures before the target are not shown.
    const long before = g.surface.FrameCount();
    // The product comes first: 400000000 / 30 gives 13333333, the start of frame 40 in units of
    // 100 ns, rounded down.
    LONGLONG target = 40 * kSecond / 30;
    ASSERT_TRUE(SUCCEEDED(g.graph->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                                AM_SEEKING_NoPositioning)))
        << bptest::ReadFile(g.log);
    ASSERT_TRUE(g.surface.WaitForFrames(before + 1, 10000));
    ASSERT_EQ(S_OK, g.graph->GetState(10000, &state));
    // Pictures have been kept since before the first one, so the count taken before the seek is
    // also the index of the first picture after it.
    EXPECT_EQ(expected[40], PictureMd5(g.surface.AllPictures()[size_t(before)]));

    // Playing on from there shows the rest in order.
    ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
    ASSERT_TRUE(AwaitComplete(g.graph, 60000)) << bptest::ReadFile(g.log);
    const std::vector<std::string> shown = Shown(g.surface);
    // Drops what was shown before the seek. The rest must be frames 40 to 89, 50 pictures.
    const std::vector<std::string> tail(shown.begin() + before, shown.end());
    ExpectSamePictures(std::vector<std::string>(expected.begin() + 40, expected.end()), tail);
}

TEST(SplitterPlayback, VideoPinDeliversEveryFrameOnceAfterTheParameterSets) {
    const auto dir = Recording("splitterfilter-play", "--duration 3 --gop 15 \"$OUT/rec.kvz\" -- --idx --xml");
    const auto recording = dir / "rec.kvz";
    const auto manifest = Manifest(recording);

    PlaybackGraph g;
    ASSERT_EQ(S_OK, g.ConnectSplitter(recording)) << bptest::ReadFile(g.log);
    // The sink takes the decoder's place, so the log holds the samples just as the pin delivered
    // them.
    auto* video = MakeObject<CCaptureSink>();
    g.graph->AddFilter(video, L"Video capture");
    ASSERT_EQ(S_OK, g.graph->ConnectDirect(g.SplitterPin(L"Video Out 1"), video->InputPin(), nullptr));
    ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
    ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
    // The end of the stream has to be the last entry, which means no sample can still be on its
    // way when the graph is stopped and the log read.
    ASSERT_TRUE(video->WaitUntil(
        [](const std::vector<CaptureEntry>& log) { return !log.empty() && log.back().kind == CaptureEntry::EndOfStream; },
        30000));
    g.graph->Stop();

    std::vector<kvz::ManifestEntry> frames;
    for (const auto& e : manifest) {
        if (e.kind == kvz::EntryKind::Box && e.streamId == 1 && e.flags != 0x1) frames.push_back(e);
    }
    std::vector<CaptureEntry> samples;
    std::string kinds;
    for (const auto& entry : video->Log()) {
        if (entry.kind == CaptureEntry::Sample) samples.push_back(entry);
        // Picks one letter by the numeric value of the entry's kind, so the string relies on the
        // order of the CaptureEntry kinds. The result is a short trace of the log, printed if the
        // count below is wrong.
        kinds += "SNBFE"[entry.kind];
    }
    video->Release();
    // One sample more than there are frames, for the parameter sets. This has to be an assertion,
    // because the checks below index samples by i + 1.
    ASSERT_EQ(frames.size() + 1, samples.size()) << kinds << "\n" << bptest::ReadFile(g.log);
    // The parameter sets first, with the first frame's times, then each frame.
    EXPECT_EQ(samples[0].start, samples[1].start);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const CaptureEntry& s = samples[i + 1];
        // 24 bytes of each box's size in the manifest are not part of the delivered sample.
        EXPECT_EQ(frames[i].size - 24, s.data.size());
        // Turns 90 kHz ticks since the first frame into units of 100 ns, rounded to the nearest.
        // 3000 ticks give 333333 and 6000 give 666667; the first frame is at 0.
        EXPECT_EQ(REFERENCE_TIME(double(frames[i].time - frames[0].time) / 9.0 * 1000.0 + 0.5), s.start);
        // Both directions are checked: frames with flags 0x6 must be marked as splice points, and
        // other frames must not be.
        EXPECT_EQ(frames[i].flags == 0x6, (s.flags & AM_SAMPLE_SPLICEPOINT) != 0);
    }
}

TEST(SplitterPlayback, PlaysAnMp4RecordingPictureForPictureWithEveryAudioFrame) {
    const auto file = bptest::Fixture("splitterfilter-sd.mp4",
                                      "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30 -f lavfi -i "
                                      "sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -preset veryfast "
                                      "-pix_fmt yuv420p -g 15 -bf 0 -c:a aac -b:a 64k -shortest -f mp4 \"$OUT\"");
    const std::vector<std::string> expected = FileFrameMd5(file);
    ASSERT_EQ(expected.size(), 60u);

    PlaybackGraph g;
    ASSERT_EQ(S_OK, g.Build(file, MP4_SD_VIDEO_MODE)) << bptest::ReadFile(g.log);
    g.surface.KeepAll(true);
    ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
    ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
    ASSERT_TRUE(AwaitComplete(g.graph, 60000)) << bptest::ReadFile(g.log);
    ExpectSamePictures(expected, Shown(g.surface));
    // Every packet of the file is expected here. The kvz test differs: it counts only audio
    // starting before the pictures end.
    EXPECT_EQ(AudioPacketCount(file), g.audio->Count(CaptureEntry::Sample));
}

TEST(SplitterPlayback, PlaysAnMp4RecordingWithTwoByteNalLengthsPictureForPicture) {
    // Two slices put more than one NAL unit in a picture, so a length field read with the wrong
    // width goes astray inside the picture and shows up in its hash.
    const auto original = bptest::Fixture("splitterfilter-sd-video.mp4",
                                          "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30 -t 1 -c:v "
                                          "libx264 -preset veryfast -pix_fmt yuv420p -g 15 -bf 0 -x264-params slices=2 "
                                          "-f mp4 \"$OUT\"");
    // The expected pictures come from the file before it is rewritten. Only the width of the NAL
    // length fields is meant to change, so the decoded pictures must stay the same.
    const std::vector<std::string> expected = FileFrameMd5(original);
    ASSERT_EQ(expected.size(), 30u);
    bptest::TempDir dir;
    const auto file = dir / "nal2.mp4";
    const std::string bytes = bptest::ReadFile(original);
    const mp4test::Bytes rewritten =
        mp4test::RewriteMp4(mp4test::Bytes(bytes.begin(), bytes.end()), {.nalLengthSize = 2});
    bptest::WriteFile(file, std::string(rewritten.begin(), rewritten.end()));

    PlaybackGraph g;
    ASSERT_EQ(S_OK, g.Build(file, MP4_SD_VIDEO_MODE)) << bptest::ReadFile(g.log);
    g.surface.KeepAll(true);
    ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
    ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
    ASSERT_TRUE(AwaitComplete(g.graph, 60000)) << bptest::ReadFile(g.log);
    ExpectSamePictures(expected, Shown(g.surface));
}

TEST(SplitterPlayback, MoovFirstMp4CutShortPlaysToTheCutAndEnds) {
    const auto whole = SdMp4Recording();
    const std::vector<std::string> all = FileFrameMd5(whole);
    ASSERT_EQ(all.size(), 60u);
    bptest::TempDir dir;
    const auto cut = dir / "cut.mp4";
    const std::string bytes = bptest::ReadFile(whole);
    // Multiplying before dividing matters, since 99 / 100 alone is 0 in integers. A file of 200000
    // bytes is cut to 198000. The file's index must lie in front of the media data, or the cut
    // would remove it and the graph could not be built.
    bptest::WriteFile(cut, bytes.substr(0, bytes.size() * 99 / 100));

    PlaybackGraph g;
    ASSERT_EQ(S_OK, g.Build(cut, MP4_SD_VIDEO_MODE)) << bptest::ReadFile(g.log);
    g.surface.KeepAll(true);
    ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
    ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
    // The end arrives: the pictures before the cut were shown, in order.
    ASSERT_TRUE(AwaitComplete(g.graph, 60000)) << bptest::ReadFile(g.log);
    const std::vector<std::string> shown = Shown(g.surface);
    // Together with the next line this allows 57, 58 or 59 pictures: the cut must cost at least
    // one and at most three. It also keeps the iterator built from shown.size() within the full
    // list.
    ASSERT_LT(shown.size(), all.size());
    ASSERT_GE(shown.size() + 3, all.size());
    ExpectSamePictures(std::vector<std::string>(all.begin(), all.begin() + std::ptrdiff_t(shown.size())), shown);
}

TEST(SplitterPlayback, StreamQueriesAnswerFromTheConnectedRecording) {
    const auto dir = Recording("splitterfilter-play", "--duration 3 --gop 15 \"$OUT/rec.kvz\" -- --idx --xml");
    PlaybackGraph g;
    ASSERT_EQ(S_OK, g.ConnectSplitter(dir / "rec.kvz")) << bptest::ReadFile(g.log);
    IKVZSplitterFilter* s = g.control;
    constexpr REFERENCE_TIME kFrame = 333333;  // 30 frames a second

    BOOL present = FALSE;
    EXPECT_EQ(S_OK, s->GetStreamValidation(VIDEO_STREAM1, &present));
    EXPECT_TRUE(present);
    // Asking about a camera the recording lacks is a valid question, answered S_OK with FALSE.
    // Asking for the metadata stream is an error.
    EXPECT_EQ(S_OK, s->GetStreamValidation(VIDEO_STREAM2, &present));
    EXPECT_FALSE(present);
    EXPECT_EQ(E_INVALIDARG, s->GetStreamValidation(METADATA_STREAM, &present));

    REFERENCE_TIME t = -1, d = -1;
    EXPECT_EQ(S_OK, s->GetStreamStartTime(VIDEO_STREAM1, &t));
    EXPECT_EQ(0, t);
    // For the absent camera the start time is S_FALSE, which SUCCEEDED would accept, so a caller
    // has to look at the exact code.
    EXPECT_EQ(S_FALSE, s->GetStreamStartTime(VIDEO_STREAM2, &t));
    EXPECT_EQ(S_OK, s->GetStreamFrameDuration(0, &d));
    EXPECT_EQ(kFrame, d);
    int progressive = -1;
    EXPECT_EQ(S_OK, s->GetStreamInterlacing(0, &progressive));
    EXPECT_EQ(1, progressive);
    EXPECT_EQ(S_OK, s->GetCurrentStreamLastFrameTimes(&t, &d));
    EXPECT_EQ(29666667, t);  // frame 89 of 90, 89 x 3000 ticks of 90 kHz, rounded
    EXPECT_EQ(kFrame, d);
    EXPECT_EQ(S_OK, s->IsFileComplete());

    BOOL complete = FALSE;
    EXPECT_EQ(S_OK, s->GetIndexComplete(&complete));
    EXPECT_TRUE(complete);
    int startCts = 0;
    EXPECT_EQ(S_OK, s->GetStartCTS(&startCts));
    // 90000 ticks are one second at 90 kHz. The stream start above is still 0, so the reported
    // times do not include this offset.
    EXPECT_EQ(90000, startCts);
    REFERENCE_TIME available = 0;
    EXPECT_EQ(S_OK, s->GetAvailableDuration(&available));
    // 90 x 333333 is 29999970, and the 30 makes up what rounding each frame down loses, giving
    // 30000000. The last frame's start and duration above add up to the same: 29666667 + 333333.
    EXPECT_EQ(90 * kFrame + 30, available);  // 3 s: the last frame's end
}

TEST(SplitterPlayback, PlaysAMatroskaRecordingPictureForPictureWithEveryAudioFrame) {
    const auto file = bptest::Fixture(
        "splitterfilter-sd.mkv",
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 -bf 0 "
        "-c:a libmp3lame -ac 2 -b:a 128k -shortest -f matroska \"$OUT.src.mkv\" && mkvmerge -q -o \"$OUT\" "
        "\"$OUT.src.mkv\" && rm -f \"$OUT.src.mkv\"");
    const std::vector<std::string> expected = FileFrameMd5(file);
    ASSERT_EQ(expected.size(), 60u);

    PlaybackGraph g;
    ASSERT_EQ(S_OK, g.Build(file, ZRT3_SD_VIDEO_MODE)) << bptest::ReadFile(g.log);
    g.surface.KeepAll(true);
    ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
    ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
    ASSERT_TRUE(AwaitComplete(g.graph, 60000)) << bptest::ReadFile(g.log);
    ExpectSamePictures(expected, Shown(g.surface));
    // The packets are counted in the finished file, after mkvmerge has rewritten it, so both sides
    // speak of the same packets.
    EXPECT_EQ(AudioPacketCount(file), g.audio->Count(CaptureEntry::Sample));
}

TEST(SplitterPlayback, MatroskaAacAudioIsTypedAndAnUntypableAudioTrackIsLeftOut) {
    struct Case {
        const char* fixture;
        const char* audio;
        bool audioPin;
    } cases[] = {
        {"splitterfilter-aac.mkv", "-c:a aac -ac 2 -b:a 64k", true},
        // Raw PCM has no type the splitter offers: the pictures still play.
        {"splitterfilter-pcm.mkv", "-c:a pcm_s16le -ac 2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto file = bptest::Fixture(
            c.fixture, std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30 -f lavfi -i "
                                   "sine=frequency=440:sample_rate=44100 -t 1 -c:v libx264 -preset veryfast "
                                   "-pix_fmt yuv420p -g 15 -bf 0 ") +
                           c.audio +
                           " -shortest -f matroska \"$OUT.src.mkv\" && mkvmerge -q -o \"$OUT\" \"$OUT.src.mkv\" && "
                           "rm -f \"$OUT.src.mkv\"");
        const std::vector<std::string> expected = FileFrameMd5(file);
        ASSERT_EQ(expected.size(), 30u);

        PlaybackGraph g;
        ASSERT_EQ(S_OK, g.Build(file, ZRT3_SD_VIDEO_MODE)) << bptest::ReadFile(g.log);
        IPin* sound = g.SplitterPin(L"Audio Out 1");
        // Checked in both directions: the AAC track must have a pin and the PCM track must not.
        // The recording connects either way.
        ASSERT_EQ(sound != nullptr, c.audioPin);
        if (sound != nullptr) {
            AM_MEDIA_TYPE mt{};
            ASSERT_EQ(S_OK, sound->ConnectionMediaType(&mt));
            EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RAW_AAC1);
            // The size is checked before the block is read as a WAVEFORMATEX, so the two fields
            // below are known to lie inside it.
            ASSERT_GE(mt.cbFormat, sizeof(WAVEFORMATEX) + 2) << "the AAC configuration follows the format";
            const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
            EXPECT_EQ(wfx->nChannels, 2);
            EXPECT_EQ(wfx->nSamplesPerSec, 44100u);
            // ConnectionMediaType gives the caller its own copy of the format block, which has to
            // be freed here.
            FreeMediaType(mt);
        }
        g.surface.KeepAll(true);
        ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
        ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
        ASSERT_TRUE(AwaitComplete(g.graph, 60000)) << bptest::ReadFile(g.log);
        ExpectSamePictures(expected, Shown(g.surface));
        // Without an audio pin the capture must have received nothing at all, and the completion
        // awaited above must have come from the pictures alone.
        EXPECT_EQ(c.audioPin ? AudioPacketCount(file) : 0, g.audio->Count(CaptureEntry::Sample));
    }
}

TEST(SplitterPlayback, PlaysAgainFromTheStartAfterAStop) {
    const auto dir = Recording("splitterfilter-play", "--duration 3 --gop 15 \"$OUT/rec.kvz\" -- --idx --xml");
    const auto recording = dir / "rec.kvz";
    const std::vector<std::string> expected = CameraFrameMd5(recording, 1);

    PlaybackGraph g;
    ASSERT_EQ(S_OK, g.Build(recording)) << bptest::ReadFile(g.log);
    ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
    // Stopped in the middle of the recording, then played to its end.
    ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
    // Ten pictures are enough to show that the stop falls in a running playback. They are not
    // kept, because KeepAll is switched on only after the stop.
    ASSERT_TRUE(g.surface.WaitForFrames(10, 20000));
    ASSERT_EQ(S_OK, g.graph->Stop());
    g.surface.KeepAll(true);
    const long before = g.surface.FrameCount();
    // There is no seek between the stop and this run, so the filters themselves have to go back to
    // the start. The full expected list, compared from its first picture, shows that they did.
    ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
    ASSERT_TRUE(AwaitComplete(g.graph, 60000)) << bptest::ReadFile(g.log);
    const std::vector<std::string> shown = Shown(g.surface);
    // The counter keeps running across the stop. Only its growth since then can match the kept
    // pictures.
    EXPECT_EQ(size_t(g.surface.FrameCount() - before), shown.size());
    ExpectSamePictures(expected, shown);
}

TEST(SplitterLibrary, ExportsOnlyItsEntryPoints) {
    // Lists the defined dynamic symbols by name. The C locale sorts by byte value, capitals first,
    // so the order does not depend on the machine's language. The whole text is compared, so one
    // export too many fails as surely as a missing one.
    const std::string names = bptest::RunOrFail(
        "nm -D --defined-only " + bptest::ShellQuote((bptest::BinDir() / "KVZSplitterFilter.so").string()) +
        " | awk '{print $3}' | LC_ALL=C sort");
    EXPECT_EQ(names, "DllCanUnloadNow\nDllGetClassObject\nDllRegisterServer\nDllUnregisterServer\nbp_com_process_classes\n"
                     "bp_com_process_git\n");
}

TEST(SplitterPlayback, PlaysARurOvRecordingPictureForPictureWithItsAudioChunksInOrder) {
    const auto file = SdAviRecording();
    const std::vector<std::string> expected = FileFrameMd5(file);
    ASSERT_EQ(expected.size(), 60u);

    PlaybackGraph g;
    ASSERT_EQ(S_OK, g.Build(file, RUROV3_SD_VIDEO_MODE)) << bptest::ReadFile(g.log);
    g.surface.KeepAll(true);
    ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
    ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
    ASSERT_TRUE(AwaitComplete(g.graph, 60000)) << bptest::ReadFile(g.log);
    ExpectSamePictures(expected, Shown(g.surface));
    // Every audio chunk in file order with its bytes, the last, short one
    // (after the last picture, right before the index) included.
    std::vector<size_t> delivered;
    for (const auto& e : g.audio->Log()) {
        if (e.kind == CaptureEntry::Sample) delivered.push_back(e.length);
    }
    // Comparing the lists of sizes checks number, order and length together; a chunk that was
    // split, merged or swapped with one of another size would fail.
    EXPECT_EQ(AudioPacketSizes(file), delivered);
}

TEST(SplitterPlayback, SecondCameraDeliversOnlyWhenDualDeliveryIsTakenUpByASeek) {
    const auto dir = Recording("splitterfilter-two-cameras",
                               "--duration 2 --gop 15 --two-cameras \"$OUT/rec.kvz\" -- --idx --xml");
    const auto manifest = Manifest(dir / "rec.kvz");
    const auto frames = [&](int id) {
        return size_t(std::count_if(manifest.begin(), manifest.end(), [&](const kvz::ManifestEntry& e) {
            return e.kind == kvz::EntryKind::Box && e.streamId == id && e.flags != 0x1;
        }));
    };
    PlaybackGraph g;
    ASSERT_EQ(S_OK, g.ConnectSplitter(dir / "rec.kvz")) << bptest::ReadFile(g.log);
    // Each sink has a reference held by the test until the end, so its log can still be read after
    // the graph has stopped.
    auto* first = MakeObject<CCaptureSink>();
    auto* second = MakeObject<CCaptureSink>();
    g.graph->AddFilter(first, L"Camera 1");
    g.graph->AddFilter(second, L"Camera 2");
    ASSERT_EQ(S_OK, g.graph->ConnectDirect(g.SplitterPin(L"Video Out 1"), first->InputPin(), nullptr));
    ASSERT_EQ(S_OK, g.graph->ConnectDirect(g.SplitterPin(L"Video Out 2"), second->InputPin(), nullptr));
    ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
    const auto ended = [](const std::vector<CaptureEntry>& log) {
        return !log.empty() && log.back().kind == CaptureEntry::EndOfStream;
    };

    // Only the displayed camera delivers.
    ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
    ASSERT_TRUE(first->WaitUntil(ended, 30000));
    // The second camera's pin must signal its end even though it delivers nothing; otherwise
    // whatever is connected to it would wait for good.
    ASSERT_TRUE(second->WaitUntil(ended, 30000));
    EXPECT_EQ(frames(1) + 1, first->Count(CaptureEntry::Sample));
    // Not even the parameter sets are sent to the camera that is not displayed.
    EXPECT_EQ(0u, second->Count(CaptureEntry::Sample));

    // Dual delivery asked for: it starts with the next seek, from which both deliver.
    ASSERT_EQ(S_OK, g.graph->Stop());
    // The choice is made while the graph is stopped, and the test makes no SetPositions call of
    // its own. Running again from the start is enough for it to take effect, as the counts below
    // show.
    ASSERT_EQ(S_OK, g.control->SetDualStreamDelivery(1));
    ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
    // The sinks keep their logs from the first run, so the earlier condition would be true at
    // once. Waiting for the second end of stream is what waits for the second run.
    ASSERT_TRUE(first->WaitUntil([&](const std::vector<CaptureEntry>& log) {
        return std::count_if(log.begin(), log.end(), [](const CaptureEntry& e) {
                   return e.kind == CaptureEntry::EndOfStream;
               }) == 2;
    }, 30000));
    ASSERT_TRUE(second->WaitUntil([&](const std::vector<CaptureEntry>& log) {
        return std::count_if(log.begin(), log.end(), [](const CaptureEntry& e) {
                   return e.kind == CaptureEntry::EndOfStream;
               }) == 2;
    }, 30000));
    g.graph->Stop();
    // The counts cover both runs. With 60 frames a camera, the first sink has 2 x 61 = 122 samples
    // and the second 61, all of them from the second run.
    EXPECT_EQ(2 * (frames(1) + 1), first->Count(CaptureEntry::Sample));
    EXPECT_EQ(frames(2) + 1, second->Count(CaptureEntry::Sample));
    first->Release();
    second->Release();
}
