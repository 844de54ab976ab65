// Recordings on loopback servers and shares played through the whole graph
// (playprobe, as the player opens them): every picture equal to the local
// file's, nothing of them left in the cache after a clear_cache open, and two
// recordings of one name on two servers each playing their own pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "NetServers.h"
#include "ProbeSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace bptest;

namespace {

using playprobetest::FfmpegMd5;
using playprobetest::ProbeRun;

// The recording named as the player passes it, played to its end.
ProbeRun Play(const std::string& name) { return playprobetest::Probe(name, ""); }

// A recording as a test serves it: its files under one name each, and the
// pictures it shows played from this machine (ffmpeg's, where ffmpeg reads
// the container; otherwise playprobe's of the local file).
struct Recording {
    const char* label;
    std::vector<std::pair<fs::path, std::string>> files;  // the recording first, then its side files
    bool ffmpegReadsIt = true;
    const std::string& Name() const { return files.front().second; }
};

// Every picture at the size of its container's video mode, so none is scaled.
std::string Clip(const std::string& size, const std::string& seconds, const std::string& audio,
                 const std::string& format) {
    return "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=30:duration=" + seconds +
           " -f lavfi -i sine=frequency=440:duration=" + seconds +
           " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -bf 0 -g 15 " + audio + " -f " + format;
}

Recording Kvz() {
    const fs::path dir = KvzFixture("netplay-kvz-xml", "--duration 1 --gop 15 --size 640x480 \"$OUT/rec.kvz\" -- --idx --xml");
    return {"KVZ", {{dir / "rec.kvz", "rec.kvz"}, {dir / "rec.idx", "rec.idx"}, {dir / "rec.xml", "rec.xml"}}, false};
}
// Without an index file: the player builds the index itself. Long enough
// that the start the splitter reads while connecting (800 KB) lies within
// the three quarters a gated download sends first.
Recording UnindexedKvz() {
    const fs::path dir = KvzFixture("netplay-kvz-unindexed", "--duration 10 --gop 15 --size 640x480 \"$OUT/rec.kvz\"");
    return {"KVZ without index", {{dir / "rec.kvz", "rec.kvz"}}, false};
}
Recording IndexedLongKvz() {
    const fs::path dir = KvzFixture("netplay-kvz-indexed", "--duration 10 --gop 15 --size 640x480 \"$OUT/rec.kvz\" -- --idx");
    return {"KVZ with index", {{dir / "rec.kvz", "rec.kvz"}, {dir / "rec.idx", "rec.idx"}}, false};
}
// Another KVZ recording of the same name: other pictures, another length.
Recording OtherKvz() {
    const fs::path dir = KvzFixture("netplay-kvz-other", "--duration 1 --gop 10 \"$OUT/rec.kvz\" -- --idx");
    return {"other KVZ", {{dir / "rec.kvz", "rec.kvz"}, {dir / "rec.idx", "rec.idx"}}, false};
}
Recording Mkv() {
    return {"Matroska with AAC audio",
            {{Fixture("netplay-aac.mkv", Clip("720x480", "1", "-c:a aac -ac 2", "matroska") + " \"$OUT\""), "clip.mkv"}}};
}
Recording Mp3Mkv() {
    return {"Matroska with MP3 audio",
            {{Fixture("netplay-mp3.mkv", Clip("720x480", "1", "-ar 44100 -c:a libmp3lame -ac 2", "matroska") +
                                             " \"$OUT\""),
              "mp3clip.mkv"}}};
}
Recording Avi() {
    return {"AVI", {{Fixture("netplay.avi", Clip("848x480", "0.5", "-c:a pcm_s16le -ac 1", "avi") + " \"$OUT\""),
                     "share.avi"}}};
}
// The camera's layout: every header in a short head, the index at the end.
Recording CameraAvi() {
    const std::string compact = "python3 " + ShellQuote((SourceDir() / "tests/netsupport/camera_avi.py").string());
    const fs::path file = Fixture("netplay-camera.avi", Clip("848x480", "1", "-c:a pcm_s16le -ac 1", "avi") +
                                                            " \"$OUT.src\" && " + compact +
                                                            " \"$OUT.src\" \"$OUT\" && rm \"$OUT.src\"");
    return {"camera AVI", {{file, "cam.avi"}}};
}
Recording Mp4() {
    return {"MP4", {{Fixture("netplay.mp4", Clip("720x480", "1", "-c:a aac -ac 2", "mp4") + " \"$OUT\""), "movie.mp4"}}};
}
// Another MP4 recording of the same name: other pictures, half as long, so
// its frame table differs too.
Recording OtherMp4() {
    return {"other MP4",
            {{Fixture("netplay-other.mp4", Clip("720x480", "0.5", "-c:a aac -ac 2", "mp4") +
                                               " -vf hflip \"$OUT\""),
              "movie.mp4"}}};
}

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

// The picture a seek shows and when, after every earlier line of the run.
struct SoughtPicture {
    long long time = -1;
    std::string md5;
};
SoughtPicture LastPicture(const ProbeRun& run) {
    if (run.md5s.empty()) return {};
    return {run.times.back(), run.md5s.back()};
}
class NetPlay : public ::testing::Test {
protected:
    void Serve(const fs::path& root, const Recording& recording) {
        fs::create_directories(root);
        for (const auto& [file, name] : recording.files)
            fs::copy_file(file, root / name, fs::copy_options::overwrite_existing);
    }
    // The pictures the recording shows when played from this machine.
    std::vector<std::string> LocalPictures(const Recording& recording) {
        if (recording.ffmpegReadsIt) return FfmpegMd5(recording.files.front().first);
        const fs::path local = m_dir / "local" / recording.label;
        Serve(local, recording);
        const ProbeRun played = Play((local / recording.Name()).string());
        EXPECT_EQ(played.exitCode, 0) << recording.label << "\n" << played.output;
        EXPECT_FALSE(played.md5s.empty()) << recording.label << "\n" << played.output;
        return played.md5s;
    }
    void Settings(const std::string& lines) {
        const fs::path ini = fs::path(getenv("XDG_CONFIG_HOME")) / "Corvath" / "BrevantPlayer" / "BrevantPlayer.ini";
        fs::create_directories(ini.parent_path());
        WriteFile(ini, "[Network]\n" + lines);
    }
    // The ten-second recording served from `root`, and in `expected` the
    // picture a seek to 9 s shows when it is played from this machine.
    void ServeForSeek(const fs::path& root, const Recording& kvz, SoughtPicture& expected) {
        Serve(root, kvz);
        expected = LastPicture(playprobetest::Probe(kvz.files.front().first, "seek=9"));
        ASSERT_FALSE(expected.md5.empty());
    }
    // Every file in the download cache, its subfolders included.
    std::vector<std::string> CacheFiles() const {
        std::vector<std::string> names;
        const fs::path cache = fs::path(getenv("XDG_CACHE_HOME")) / "Corvath" / "BrevantPlayer";
        if (!fs::exists(cache)) return names;
        for (const auto& e : fs::recursive_directory_iterator(cache))
            if (!e.is_directory()) names.push_back(e.path().lexically_relative(cache).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ScopedXdgHome m_home;
    TempDir m_dir;
};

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

TEST_F(NetPlay, OverHttpHttpsAndFtpEveryPictureAsTheLocalFileAndNothingLeftAfterClearCache) {
    const fs::path root = m_dir / "served";
    const Recording kvz = Kvz(), cameraAvi = CameraAvi(), mp4 = Mp4(), mkv = Mkv(), mp3Mkv = Mp3Mkv();
    for (const Recording* r : {&kvz, &cameraAvi, &mp4, &mkv, &mp3Mkv}) Serve(root, *r);
    // The camera's side XML gives the index position and names the officer:
    // with clear_cache it must not stay in the cache either.
    const std::string avi = ReadFile(root / cameraAvi.Name());
    const size_t index = avi.rfind("idx1");
    ASSERT_NE(index, std::string::npos);
    WriteFile(root / "cam.xml", "<?xml version=\"1.0\"?>\n<rurov><width>848</width><height>480</height><aviIdx>" +
                                    std::to_string(index) + "</aviIdx><aviIdxSize>" +
                                    std::to_string(avi.size() - index - 8) +
                                    "</aviIdxSize><officer>R. Officer</officer></rurov>\n");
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
        // Every chunk in order; the read from the local file leaves out the
        // last, short chunk (under one full chunk of 1024 samples).
        ASSERT_LE(samples.size(), expected.size()) << c.label;
        EXPECT_LT(expected.size() - samples.size(), 1024u) << c.label;
        const auto diff = std::mismatch(samples.begin(), samples.end(), expected.begin());
        EXPECT_TRUE(diff.first == samples.end())
            << c.label << ": the first difference at sample " << (diff.first - samples.begin());
    }
}

size_t LineAt(const ProbeRun& run, const std::string& text) { return run.output.find(text); }
constexpr long long kOneSecond = 10000000;  // media time units

// The number after `word` in the run's output, -1 when there is none.
long long NumberAfter(const ProbeRun& run, const std::string& word) {
    const size_t at = run.output.find(word + " ");
    return at == std::string::npos ? -1 : std::atoll(run.output.c_str() + at + word.size() + 1);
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

}  // namespace
