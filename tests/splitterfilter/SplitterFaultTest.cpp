// The splitter in a playing graph when the recording misbehaves: a read that
// fails, a recording still growing while it plays or when the graph stops, a
// list entry larger than a read buffer, a seek before there is an index to
// seek with.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PlaybackGraph.h"
#include "TestSupport.h"
#include "IKVZFailureReport.h"
#include "dshow/EventCodes.h"
#include "dshow/SeekingInterfaces.h"
#include "kvz/KvzBox.h"
#include "win32/Strings.h"

using namespace splitterfiltertest;

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

struct Events {
    int errorAborts = 0;
    int completes = 0;
};

// Collects the graph's events until `until` says so or nothing arrives for msQuiet.
template <typename Until>
Events CollectEvents(CFilterGraph* graph, LONG msQuiet, Until until) {
    Events seen;
    for (;;) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (graph->GetEvent(&code, &p1, &p2, msQuiet) != S_OK) return seen;
        graph->FreeEventParams(code, p1, p2);
        if (code == EC_ERRORABORT) ++seen.errorAborts;
        if (code == EC_COMPLETE) ++seen.completes;
        if (until(seen)) return seen;
    }
}


// The reason the filter gives for the failure, "" without one.
std::string FailureReason(IBaseFilter* filter) {
    IKVZFailureReport* report = nullptr;
    if (FAILED(filter->QueryInterface(IID_IKVZFailureReport, reinterpret_cast<void**>(&report))) || report == nullptr)
        return {};
    BSTR text = nullptr;
    std::string reason;
    if (report->GetFailureReason(&text) == S_OK && text != nullptr) reason = WideToUtf8(text);
    SysFreeString(text);
    report->Release();
    return reason;
}

}  // namespace

// A read failing halfway through is told to the application once, with a
// log line, instead of playback stalling without a word; front-to-back
// reading (KVZ) and reading list entries (MP4) fail alike.
TEST(SplitterFaults, ReadFailureRaisesTheErrorAbortEventOnce) {
    struct Case {
        const char* name;
        std::filesystem::path file;
        VIDEO_MODE mode;
        // Pictures before the failure: the small KVZ recording is a single
        // read block, the MP4 one is read sample by sample. The reader may
        // buffer far ahead of the decoder, so the MP4 bytes past the failure
        // are held back until a picture is on screen, and only then fail.
        bool picturesFirst;
    };
    const Case cases[] = {
        {"kvz", Recording("splitterfilter-play", "--duration 3 --gop 15 \"$OUT/rec.kvz\" -- --idx --xml") / "rec.kvz",
         KVZ_VIDEO_MODE, false},
        {"mp4", SdMp4Recording(), MP4_SD_VIDEO_MODE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackGraph g;
        g.interpose = true;
        ASSERT_EQ(S_OK, g.Build(c.file, c.mode)) << bptest::ReadFile(g.log);
        g.surface.KeepAll(true);
        const LONGLONG failFrom = LONGLONG(std::filesystem::file_size(c.file) / 2);
        if (c.picturesFirst) g.reader->Stream().SetAvailable(failFrom);
        else g.reader->Stream().SetFailFrom(failFrom);
        ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
        ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
        if (c.picturesFirst) {
            ASSERT_TRUE(g.surface.WaitForFrames(1, 30000));
            g.reader->Stream().SetFailFrom(failFrom);
            g.reader->Stream().SetAvailable(-1);
        }
        // Until the first error abort, then a while longer for a second one.
        Events seen = CollectEvents(g.graph, 30000, [](const Events& e) { return e.errorAborts > 0; });
        ASSERT_EQ(1, seen.errorAborts) << bptest::ReadFile(g.log);
        const Events later = CollectEvents(g.graph, 1000, [](const Events&) { return false; });
        EXPECT_EQ(0, later.errorAborts);
        EXPECT_EQ(0, seen.completes + later.completes);
        EXPECT_NE(std::string::npos, bptest::ReadFile(g.log).find("reading the recording FAILED"));
        // The player tells why: the read, the file and the byte, the code in
        // words, never the bare "Unspecified error.".
        const std::string reason = FailureReason(g.splitter);
        EXPECT_EQ(0u, reason.find("reading " + c.file.string() + " at its byte ")) << reason;
        EXPECT_NE(std::string::npos, reason.find(" failed: a part of the player failed without giving a reason (error "
                                                 "0x80004005)"))
            << reason;
        // The pictures read before the failure may still be on their way
        // through the decoder when the event comes.
        if (c.picturesFirst) {
            EXPECT_TRUE(g.surface.WaitForFrames(1, 20000));
        }
        g.graph->Stop();
    }
}

// A download still in progress holds the reader waiting for the next
// sample's bytes; stopping the graph must not wait for them.
TEST(SplitterFaults, StopWhileAnMp4RecordingIsStillGrowingReturns) {
    const auto file = SdMp4Recording();
    PlaybackGraph g;
    g.interpose = true;
    ASSERT_EQ(S_OK, g.Build(file, MP4_SD_VIDEO_MODE)) << bptest::ReadFile(g.log);
    g.reader->Stream().SetAvailable(LONGLONG(std::filesystem::file_size(file) / 2));
    ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
    ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
    ASSERT_TRUE(g.surface.WaitForFrames(5, 20000));
    // Let the reader reach the bytes that have not come.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(S_OK, g.graph->Stop());
    // Generous: the wait polls four times a second; a hang would last forever.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_LT(g.surface.FrameCount(), 60);
}

// A download still in progress when the reader catches up with it: the
// reader waits at the edge for the entry that has not come whole (a short
// one cannot be parsed; read anyway, it failed the read and playback stopped
// there for good), and once the rest comes every picture plays to the end.
// Both containers read entry by entry: the AVI's chunks, the MP4's samples.
TEST(SplitterFaults, ReaderAtTheEdgeOfADownloadWaitsAndPlaysEveryPictureOnceTheRestComes) {
    const struct {
        const char* name;
        std::filesystem::path file;
        VIDEO_MODE mode;
    } cases[] = {
        {"avi", SdAviRecording(), RUROV3_SD_VIDEO_MODE},
        {"mp4", SdMp4Recording(), MP4_SD_VIDEO_MODE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> expected = FileFrameMd5(c.file);
        ASSERT_EQ(expected.size(), 60u);
        PlaybackGraph g;
        g.interpose = true;
        ASSERT_EQ(S_OK, g.Build(c.file, c.mode)) << bptest::ReadFile(g.log);
        g.surface.KeepAll(true);
        // The edge in the middle of an entry: no chunk or sample ends exactly there.
        g.reader->Stream().SetAvailable(LONGLONG(std::filesystem::file_size(c.file) / 2) + 3);
        ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
        ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
        ASSERT_TRUE(g.surface.WaitForFrames(1, 30000)) << bptest::ReadFile(g.log);
        // Let the reader reach the edge; nothing may end the stream there.
        const Events atEdge = CollectEvents(g.graph, 1000, [](const Events& e) { return e.errorAborts > 0; });
        ASSERT_EQ(0, atEdge.errorAborts) << bptest::ReadFile(g.log);
        EXPECT_EQ(0, atEdge.completes);
        EXPECT_LT(g.surface.FrameCount(), 60);
        g.reader->Stream().SetAvailable(-1);  // the download completed
        const Events rest = CollectEvents(g.graph, 30000, [](const Events& e) { return e.completes > 0; });
        EXPECT_EQ(0, rest.errorAborts);
        ASSERT_EQ(1, rest.completes) << bptest::ReadFile(g.log);
        std::vector<std::string> shown;
        for (const auto& picture : g.surface.AllPictures()) shown.push_back(PictureMd5(picture));
        EXPECT_EQ(expected, shown);
        g.graph->Stop();
    }
}

// An AVI chunk of a stream the recording's packet sizes do not cover (here a
// large uncompressed third stream, made a text stream with chunks "02tx" so
// that neither the video nor the audio sizes count it) cannot be read into a
// buffer sized for the others: it is skipped with a log line and every
// picture still plays.
TEST(SplitterFaults, OversizeEntryIsSkippedAndPlaybackGoesOn) {
    const auto plain = SdAviRecording();
    const std::vector<std::string> expected = FileFrameMd5(plain);
    ASSERT_EQ(expected.size(), 60u);
    const auto raw = bptest::Fixture(
        "splitterfilter-sd-raw-third.avi",
        "ffmpeg -v error -y -i " + bptest::ShellQuote(plain.string()) +
            " -f lavfi -i testsrc=size=640x480:rate=1:duration=2 -map 0 -map 1 -c copy -c:v:1 rawvideo "
            "-pix_fmt:v:1 rgb24 -f avi \"$OUT\"");
    std::string bytes = bptest::ReadFile(raw);
    size_t header = std::string::npos;
    for (int stream = 0; stream < 3; ++stream) header = bytes.find("strh", header + 1);
    ASSERT_NE(std::string::npos, header);
    ASSERT_EQ("vids", bytes.substr(header + 8, 4));
    bytes.replace(header + 8, 4, "txts");
    int chunks = 0;
    for (size_t at = bytes.find("02dc"); at != std::string::npos; at = bytes.find("02dc", at + 4), ++chunks)
        bytes.replace(at, 4, "02tx");
    ASSERT_GE(chunks, 4);  // two in the stream, two in the index, and the stream's own index
    bptest::TempDir dir;
    const auto file = dir / "third-stream-text.avi";
    bptest::WriteFile(file, bytes);

    PlaybackGraph g;
    ASSERT_EQ(S_OK, g.Build(file, RUROV3_SD_VIDEO_MODE)) << bptest::ReadFile(g.log);
    g.surface.KeepAll(true);
    ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
    ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
    const Events seen = CollectEvents(g.graph, 60000, [](const Events& e) { return e.completes > 0; });
    ASSERT_EQ(1, seen.completes) << bptest::ReadFile(g.log);
    EXPECT_EQ(0, seen.errorAborts);
    EXPECT_NE(std::string::npos, bptest::ReadFile(g.log).find("exceeds the read buffer, skipped"));
    std::vector<std::string> shown;
    for (const auto& picture : g.surface.AllPictures()) shown.push_back(PictureMd5(picture));
    EXPECT_EQ(expected, shown);
}

// The reader parses what it buffers and buffers what the parse leaves; a
// piece the parse can never finish within the buffer (a Matroska block that
// declares more bytes than the file holds, in a Cluster of unknown size, whose
// Xiph lace size runs on for 40 MB of 0xFF) left the buffer full, and the
// reader waited for ever for room only it could make: playback stopped
// without a word, and only an abort ended the wait. It is told instead, with
// the file and the byte where the piece starts.
TEST(SplitterFaults, APieceLargerThanTheReadBufferIsToldInsteadOfFreezingPlayback) {
#if defined(__SANITIZE_THREAD__)
    // One reader thread meets the piece; the parse restarting it with every
    // read block through 40 MB takes minutes under the race detector.
    GTEST_SKIP() << "too slow under ThreadSanitizer; the reader thread's failure path is that of a read failure";
#endif
    const auto mp4 = SdMp4Recording();
    const auto file = bptest::Fixture(
        "splitterfilter-sd-endless-laces-huge-block.mkv",
        "ffmpeg -v error -y -i " + bptest::ShellQuote(mp4.string()) + " -c copy -f matroska \"$OUT.plain\" && python3 " +
            bptest::ShellQuote((bptest::SourceDir() / "tests/splitterfilter/endless-laces.py").string()) +
            " \"$OUT.plain\" \"$OUT\" 40000000 huge-block && rm \"$OUT.plain\"");
    // Where the hostile block's lace sizes begin: after its cluster's and its own headers.
    const std::string bytes = bptest::ReadFile(file);
    const size_t laces = bytes.find(std::string(64, '\xff'));
    ASSERT_NE(std::string::npos, laces);

    PlaybackGraph g;
    ASSERT_EQ(S_OK, g.Build(file, ZRT3_SD_VIDEO_MODE)) << bptest::ReadFile(g.log);
    ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
    ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
    // The parse takes the block up again with every read block until the
    // buffer is full (tens of seconds under the address checker on a busy
    // machine), all without an event.
    const Events seen = CollectEvents(g.graph, 180000, [](const Events& e) { return e.errorAborts + e.completes > 0; });
    // As the player closes: the abort ends a reader still waiting.
    g.control->Abort();
    g.graph->Stop();
    ASSERT_EQ(1, seen.errorAborts) << bptest::ReadFile(g.log);
    EXPECT_EQ(0, seen.completes);
    const std::string reason = FailureReason(g.splitter);
    // The step that could not be finished starts at the block's track number, 5 bytes before its lace sizes.
    EXPECT_EQ(0u, reason.find(file.string() + " at its byte " + std::to_string(laces - 5) + " could not be read: "))
        << reason;
    EXPECT_NE(std::string::npos, reason.find("damaged")) << reason;
}

// A camera AVI has one video stream; a file with a second one (chunks
// "02dc") plays its first as Video 1 to the end, the other left alone, as a
// player of evidence must not stop a recording over a stream it does not show.
TEST(SplitterFaults, SecondVideoStreamOfAnAviIsLeftAlone) {
    const auto plain = bptest::Fixture(
        "splitterfilter-sd.avi",
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=848x480:rate=30:duration=2 -f lavfi -i "
        "sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -bf 0 -g 15 -c:a pcm_s16le -ac 1 -f avi \"$OUT\"");
    const std::vector<std::string> expected = FileFrameMd5(plain);
    ASSERT_EQ(expected.size(), 60u);
    const auto file = bptest::Fixture(
        "splitterfilter-sd-second-video2.avi",
        "ffmpeg -v error -y -i " + bptest::ShellQuote(plain.string()) +
            " -f lavfi -i testsrc=size=848x480:rate=30:duration=2 -map 0 -map 1 -c copy -c:v:1 libx264 "
            "-preset ultrafast -bf 0 -g 15 -f avi \"$OUT\"");
    ASSERT_NE(std::string::npos, bptest::ReadFile(file).find("02dc"));

    PlaybackGraph g;
    ASSERT_EQ(S_OK, g.Build(file, RUROV3_SD_VIDEO_MODE)) << bptest::ReadFile(g.log);
    g.surface.KeepAll(true);
    ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
    ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
    const Events seen = CollectEvents(g.graph, 60000, [](const Events& e) { return e.completes > 0 || e.errorAborts > 0; });
    EXPECT_EQ(0, seen.errorAborts) << bptest::ReadFile(g.log);
    ASSERT_EQ(1, seen.completes);
    std::vector<std::string> shown;
    for (const auto& picture : g.surface.AllPictures()) shown.push_back(PictureMd5(picture));
    EXPECT_EQ(expected, shown);
}

// Without an index (a play-local recording whose local copy is not complete
// yet) no byte can be found for a time: a seek there says so, while the
// start, which needs no index, can still be sought.
TEST(SplitterFaults, SeekBeforeTheIndexIsCompleteAnswersPending) {
    const auto dir = Recording("splitterfilter-noidx", "--duration 2 --gop 15 \"$OUT/rec.kvz\" -- --xml");
    PlaybackGraph g;
    g.playLocal = TRUE;
    ASSERT_EQ(S_OK, g.Build(dir / "rec.kvz")) << bptest::ReadFile(g.log);
    BOOL complete = TRUE;
    ASSERT_EQ(S_OK, g.control->GetIndexComplete(&complete));
    ASSERT_FALSE(complete);
    ASSERT_TRUE(SUCCEEDED(g.graph->Pause()));
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(S_OK, g.SplitterPin(L"Video Out 1")->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)));
    LONGLONG at = kSecond;
    EXPECT_EQ(E_PENDING, seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    LONGLONG start = 0;
    EXPECT_EQ(S_OK, seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    seeking->Release();
    g.graph->Stop();
}

// A KVZ recording whose header side file names recorder firmware the player
// does not know cannot have its frame times worked out, and is refused: the
// refusal names the firmware, not a container that reads well.
TEST(SplitterFaults, UnknownRecorderFirmwareIsToldAsTheReasonOfTheRefusal) {
    const auto dir = Recording("splitterfilter-firmware4",
                               "--duration 1 --gop 15 --no-audio \"$OUT/rec.kvz\" -- --idx --xml --firmware 4.0.1");
    PlaybackGraph g;
    ASSERT_TRUE(FAILED(g.ConnectSplitter(dir / "rec.kvz")));
    const std::string reason = FailureReason(g.splitter);
    EXPECT_NE(std::string::npos, reason.find("recorder firmware \"4.0.1\"")) << reason;
    EXPECT_EQ(std::string::npos, reason.find("could not be read")) << reason;
    EXPECT_NE(std::string::npos, bptest::ReadFile(g.log).find("firmware \"4.0.1\"")) << bptest::ReadFile(g.log);
}

// A camera whose recording holds no parameter sets of its own plays with the
// default ones of its picture size; a size the player holds none for is
// refused, and the refusal says so rather than calling the container unreadable.
TEST(SplitterFaults, CameraWithoutParameterSetsOfASizeWithoutDefaultsIsToldWhy) {
    const auto made = Recording("splitterfilter-nocfg-src", "--duration 1 --gop 15 --no-audio \"$OUT/rec.kvz\" -- --xml");
    bptest::TempDir dir;
    // Camera 1's configuration box left out; the side file says 848x480.
    const std::string bytes = bptest::ReadFile(made / "rec.kvz");
    std::string stripped;
    for (size_t at = 0; at + kvz::kHeaderSize <= bytes.size();) {
        const kvz::BoxHeader box = kvz::DecodeHeader(reinterpret_cast<const std::uint8_t*>(bytes.data() + at));
        ASSERT_TRUE(kvz::IsBoxSize(box.size));
        if (!(box.streamId == kvz::kVideo1 && (box.flags & kvz::kFlagConfig) != 0)) stripped += bytes.substr(at, box.size);
        at += box.size;
    }
    ASSERT_LT(stripped.size(), bytes.size());
    bptest::WriteFile(dir / "rec.kvz", stripped);
    std::string xml = bptest::ReadFile(made / "rec.xml");
    const size_t width = xml.find("<width>320</width>");
    ASSERT_NE(std::string::npos, width);
    xml.replace(width, 18, "<width>848</width>");
    const size_t height = xml.find("<height>240</height>");
    ASSERT_NE(std::string::npos, height);
    xml.replace(height, 20, "<height>480</height>");
    bptest::WriteFile(dir / "rec.xml", xml);

    PlaybackGraph g;
    ASSERT_TRUE(FAILED(g.ConnectSplitter(dir / "rec.kvz")));
    const std::string reason = FailureReason(g.splitter);
    EXPECT_NE(std::string::npos, reason.find("camera 1")) << reason;
    EXPECT_NE(std::string::npos, reason.find("848x480")) << reason;
    EXPECT_EQ(std::string::npos, reason.find("could not be read")) << reason;
}

// A recording whose H.264 sequence parameter set is damaged gives no
// picture the decoder could make: the refusal says so, in every container
// whose type is built from it, rather than that the container is unreadable.
TEST(SplitterFaults, DamagedSequenceParameterSetIsToldAsTheReasonOfTheRefusal) {
    const auto mp4 = SdMp4Recording();
    // The SPS as the MP4's avcC holds it: length-prefixed after six bytes.
    const std::string original = bptest::ReadFile(mp4);
    const size_t avcC = original.find("avcC");
    ASSERT_NE(std::string::npos, avcC);
    const size_t spsLength = (size_t(std::uint8_t(original[avcC + 10])) << 8) | std::uint8_t(original[avcC + 11]);
    const std::string sps = original.substr(avcC + 12, spsLength);
    ASSERT_EQ(0x67, std::uint8_t(sps[0]));
    struct Case {
        const char* name;
        std::filesystem::path file;
        VIDEO_MODE mode;
    };
    const Case cases[] = {
        {"mp4", mp4, MP4_SD_VIDEO_MODE},
        {"mkv", bptest::Fixture("splitterfilter-sd-mp4-copy.mkv",
                                "ffmpeg -v error -y -i " + bptest::ShellQuote(mp4.string()) + " -c copy -f matroska \"$OUT\""),
         ZRT3_SD_VIDEO_MODE},
        {"avi", SdAviRecording(), RUROV3_SD_VIDEO_MODE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bptest::TempDir dir;
        std::string bytes = bptest::ReadFile(c.file);
        // Its profile, constraints and level stay; every later field reads 0
        // and runs the SPS out of bits.
        const size_t at = c.mode == RUROV3_SD_VIDEO_MODE ? bytes.find(std::string("\0\0\0\x01\x67", 5)) + 4
                                                         : bytes.find(sps);
        ASSERT_LT(at, bytes.size());
        for (size_t i = at + 4; i < at + 12; ++i) bytes[i] = '\0';
        const auto file = dir / c.file.filename();
        bptest::WriteFile(file, bytes);
        PlaybackGraph g;
        ASSERT_TRUE(FAILED(g.ConnectSplitter(file, c.mode)));
        const std::string reason = FailureReason(g.splitter);
        EXPECT_NE(std::string::npos, reason.find("sequence parameter set (SPS)")) << reason;
        EXPECT_NE(std::string::npos, reason.find("damaged")) << reason;
        EXPECT_EQ(std::string::npos, reason.find("could not be read")) << reason;
    }
}
