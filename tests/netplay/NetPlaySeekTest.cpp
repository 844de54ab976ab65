// Network recordings through the whole graph (playprobe) where the user seeks
// or listens: seeks beyond the downloaded bytes, a share recording indexed in
// place, and the camera AVI's sound reaching the device in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "NetPlaySupport.h"
#include "NetServers.h"

namespace fs = std::filesystem;
using namespace bptest;
using namespace netplaytest;
using playprobetest::ProbeRun;

namespace {

// 16-bit samples of raw bytes, every `stride`-th from the first, silent ones
// left out: the output device pads with silence wherever the queue runs dry
// and at both ends, so only the sounding samples are compared, in order.
std::vector<int16_t> SoundingSamples(const std::string& bytes, size_t stride) {
    std::vector<int16_t> samples;
    for (size_t at = 0; at + 2 <= bytes.size(); at += 2 * stride) {
        int16_t v = 0;
        std::memcpy(&v, bytes.data() + at, 2);
        if (v != 0) samples.push_back(v);
    }
    return samples;
}

// The camera's AVI interleaves its sound chunks with the pictures; the
// device must be handed them in the recording's order, from the local file
// and over HTTP alike. SDL's disk output writes what the device was given.
TEST_F(NetPlay, CameraAviSoundReachesTheDeviceInTheRecordingsOrder) {
    const Recording avi = CameraAvi();
    const fs::path root = m_dir / "served";
    Serve(root, avi);
    const std::string decoded =
        RunOrFail("ffmpeg -nostdin -v error -i " + ShellQuote(avi.files.front().first.string()) + " -map 0:a:0 -f s16le -");
    const std::vector<int16_t> expected = SoundingSamples(decoded, 1);  // mono
    ASSERT_GT(expected.size(), 20000u);
    CNginx http;
    ASSERT_TRUE(http.Start({root, m_dir / "http", "", "", "1m"}));

    const struct {
        const char* label;
        std::string name;
    } cases[] = {
        {"local file", (root / avi.Name()).string()},
        {"over HTTP", http.Url(avi.Name()) + "?clear_cache=1;play_local=0;"},
    };
    for (const auto& c : cases) {
        const fs::path heard = m_dir / (std::string(c.label) + ".pcm");
        const ProbeRun played = playprobetest::Probe(
            c.name, "volume=100 play", "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + ShellQuote(heard.string()));
        EXPECT_EQ(played.exitCode, 0) << c.label << "\n" << played.output;
        // The device is opened in stereo; a mono recording sounds on both sides.
        const std::vector<int16_t> samples = SoundingSamples(ReadFile(heard), 2);
        // Every chunk in order, the last, short one included.
        ASSERT_EQ(samples.size(), expected.size()) << c.label;
        const auto diff = std::mismatch(samples.begin(), samples.end(), expected.begin());
        EXPECT_TRUE(diff.first == samples.end())
            << c.label << ": the first difference at sample " << (diff.first - samples.begin());
    }
}
// A KVZ recording with its index over HTTP, asked for a picture the download
// has not brought yet: the splitter waits for the bytes and then shows it.
TEST_F(NetPlay, KvzOverHttpSeekBeyondTheDownloadedBytesShowsTheSoughtPictureOnceTheDataArrives) {
    const Recording kvz = IndexedLongKvz();
    const fs::path root = m_dir / "served";
    SoughtPicture expected;
    ASSERT_NO_FATAL_FAILURE(ServeForSeek(root, kvz, expected));
    CFaultServer server;
    ASSERT_TRUE(server.Start(root, m_dir / "fault"));

    // The last quarter of the download comes only once the seek is asked.
    const ProbeRun run = playprobetest::Probe(server.Url("gate/rec.kvz") + "?clear_cache=1;play_local=0;",
                                              "available graphseek=9@" + ShellQuote(server.GateFile().string()));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const long long available = NumberAfter(run, "available");
    EXPECT_GT(available, 0) << run.output;
    EXPECT_LT(available, expected.time) << "the sought picture was not downloaded yet";
    const SoughtPicture shown = LastPicture(run);
    EXPECT_EQ(shown.time, expected.time) << run.output;
    EXPECT_EQ(shown.md5, expected.md5);
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{});
}
// The player asked for a moment the download has not reached: it seeks a
// few frames before the end of the downloaded part instead, and shows the
// picture the local file shows at that moment (the seek waits for its read
// ahead, so the held back quarter is let go once the seek is asked).
TEST_F(NetPlay, KvzOverHttpPlayerSeekBeyondTheDownloadedPartShowsItsLastPictures) {
    const Recording kvz = IndexedLongKvz();
    const fs::path root = m_dir / "served";
    SoughtPicture beyond;
    ASSERT_NO_FATAL_FAILURE(ServeForSeek(root, kvz, beyond));
    CFaultServer server;
    ASSERT_TRUE(server.Start(root, m_dir / "fault"));

    const ProbeRun run = playprobetest::Probe(server.Url("gate/rec.kvz") + "?clear_cache=1;play_local=0;",
                                              "available signal=" + ShellQuote(server.GateFile().string()) +
                                                  " seek=9");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const long long available = NumberAfter(run, "available");
    ASSERT_GT(available, 0) << run.output;
    ASSERT_LT(available + kOneSecond, beyond.time) << "the sought picture was not downloaded yet";
    // The download goes on between the line and the seek: a little more may be there by then.
    const SoughtPicture shown = LastPicture(run);
    EXPECT_GT(shown.time, available - kOneSecond) << run.output;
    EXPECT_LT(shown.time, beyond.time - kOneSecond / 2) << run.output;

    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.7f", static_cast<double>(shown.time) / kOneSecond);
    const SoughtPicture local = LastPicture(playprobetest::Probe(kvz.files.front().first, std::string("seek=") + seconds));
    EXPECT_EQ(shown.time, local.time);
    EXPECT_EQ(shown.md5, local.md5);
}
// The same recording on a share, read in place: the index is built from the
// share file in the background. A seek answers "pending" until the
// index-complete message (a small recording may be indexed before the first
// seek), then shows the local file's picture. A continuation file beside the
// recording gives the stop times and stays on the share.
TEST_F(NetPlay, UnindexedKvzOnAShareIsIndexedInPlaceAndSeeksOnceIndexed) {
    const Recording kvz = UnindexedKvz();
    const fs::path root = m_dir / "share";
    SoughtPicture expected;
    ASSERT_NO_FATAL_FAILURE(ServeForSeek(root, kvz, expected));
    fs::copy_file(kvz.files.front().first, root / "rec-post.kvz");
    CSambaServer samba;
    if (!samba.Start(root, m_dir / "samba")) GTEST_SKIP() << "smbd could not start";
    Settings("SmbPort=" + std::to_string(samba.port()) + "\n");

    const ProbeRun run = playprobetest::Probe(samba.Unc(kvz.Name()) + "?clear_cache=1;play_local=0;", "tryseek=9 index seek=9");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<playprobetest::ProbeEvent> indexed = run.Events("index-complete");
    ASSERT_EQ(indexed.size(), 1u) << run.output;
    EXPECT_EQ(indexed[0].wParam, 1);
    const size_t pending = LineAt(run, "seek 9 pending");
    if (pending != std::string::npos) {
        EXPECT_LT(pending, LineAt(run, "event index-complete"));
    }
    const SoughtPicture shown = LastPicture(run);
    EXPECT_EQ(shown.time, expected.time) << run.output;
    EXPECT_EQ(shown.md5, expected.md5);
    EXPECT_TRUE(fs::exists(root / "rec-post.kvz"));
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{});
}

}  // namespace
