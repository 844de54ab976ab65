/*
 * Makes the recordings that the network playback tests serve, and reads results back from probe
 * runs. Each recording pairs the fixture files with the names they are served under, the playable
 * file first, since later steps take the front entry as the recording itself. The fixture's
 * methods copy these files into a server's root, work out the expected pictures from a local copy,
 * and look at the settings and cache directories. The free functions at the end pick pictures,
 * offsets and numbers out of a run.
 */
#include "NetPlaySupport.h"

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;
using namespace bptest;
using playprobetest::FfmpegMd5;
using playprobetest::ProbeRun;

namespace netplaytest {


ProbeRun Play(const std::string& name) { return playprobetest::Probe(name, ""); }

namespace {

// Every picture at the size of its container's video mode, so none is scaled.
std::string Clip(const std::string& size, const std::string& seconds, const std::string& audio,
                 const std::string& format) {
    // The command stops before its output name, so a caller can still add output options, as
    // OtherMp4 does with its flip. At 30 pictures a second, "0.5" gives 15 pictures, and -g 15
    // puts a key frame at least every half second.
    return "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=30:duration=" + seconds +
           " -f lavfi -i sine=frequency=440:duration=" + seconds +
           " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -bf 0 -g 15 " + audio + " -f " + format;
}

}  // namespace

Recording Kvz() {
    const fs::path dir = KvzFixture("netplay-kvz-xml", "--duration 1 --gop 15 --size 640x480 \"$OUT/rec.kvz\" -- --idx --xml");
    // The closing false sends LocalPictures to the player for the expected pictures instead of to
    // ffmpeg.
    return {"KVZ", {{dir / "rec.kvz", "rec.kvz"}, {dir / "rec.idx", "rec.idx"}, {dir / "rec.xml", "rec.xml"}}, false};
}
// Without an index file: the player builds the index itself. Long enough
// that the start the splitter reads while connecting (800 KB) lies within
// the three quarters a gated download sends first.
Recording UnindexedKvz() {
    const fs::path dir = KvzFixture("netplay-kvz-unindexed", "--duration 10 --gop 15 --size 640x480 \"$OUT/rec.kvz\"");
    return {"KVZ without index", {{dir / "rec.kvz", "rec.kvz"}}, false};
}
// Ten seconds long, so that a seek to 9 lands in the last quarter, which a gated download holds
// back.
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
// Four slices per picture, as many cameras write them: the head and tail
// parses and the playback over the download take a picture as one frame.
Recording Mp3Mkv() {
    return {"Matroska with MP3 audio and four slices per picture",
            {{Fixture("netplay-mp3-slices.mkv",
                      Clip("720x480", "1", "-x264-params slices=4 -ar 44100 -c:a libmp3lame -ac 2", "matroska") +
                          " \"$OUT\""),
              "mp3clip.mkv"}}};
}
// Fresh noise in each picture at a very low quantizer leaves the encoder little to compress, which
// makes the first picture large. The clip is only 6 pictures long and has no sound.
Recording LargeFirstPictureMkv() {
    return {"Matroska whose first picture is 700 KB",
            {{Fixture("netplay-large-first.mkv",
                      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=0.2 -vf "
                      "noise=alls=60:allf=t -c:v libx264 -preset ultrafast -qp 2 -pix_fmt yuv420p -bf 0 -f matroska "
                      "\"$OUT\""),
              "large.mkv"}}};
}
Recording Avi() {
    return {"AVI", {{Fixture("netplay.avi", Clip("848x480", "0.5", "-c:a pcm_s16le -ac 1", "avi") + " \"$OUT\""),
                     "share.avi"}}};
}
// The camera's layout: every header in a short head, the index at the end.
Recording CameraAvi() {
    const std::string compact = "python3 " + ShellQuote((SourceDir() / "tests/netsupport/camera_avi.py").string());
    // ffmpeg writes an intermediate file that the script rewrites into the fixture. The explicit
    // -f in Clip matters here, because ffmpeg could not tell the container from the ".src" ending.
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

SoughtPicture LastPicture(const ProbeRun& run) {
    // A run without pictures gives an empty md5, which ServeForSeek checks for.
    if (run.md5s.empty()) return {};
    return {run.times.back(), run.md5s.back()};
}
// The result is a character offset, not a line number: good for comparing the order of two texts,
// and npos when the text is absent.
size_t LineAt(const ProbeRun& run, const std::string& text) { return run.output.find(text); }

// Reads the number after the first match only: "available 9000000" gives 9000000. A missing word
// gives -1, and a word without digits after it gives 0.
long long NumberAfter(const ProbeRun& run, const std::string& word) {
    const size_t at = run.output.find(word + " ");
    return at == std::string::npos ? -1 : std::atoll(run.output.c_str() + at + word.size() + 1);
}

void NetPlay::Serve(const fs::path& root, const Recording& recording) {
    fs::create_directories(root);
    // Overwriting lets a second recording of the same name replace the first; without it copy_file
    // would throw. Files that only the first one had stay in the root.
    for (const auto& [file, name] : recording.files) fs::copy_file(file, root / name, fs::copy_options::overwrite_existing);
}

void NetPlay::ServeCameraAvi(const fs::path& root, const Recording& cameraAvi) {
    Serve(root, cameraAvi);
    const std::string avi = ReadFile(root / cameraAvi.Name());
    // Searches from the back because the index is at the end, and the same four bytes could also
    // turn up in the media data.
    const size_t index = avi.rfind("idx1");
    ASSERT_NE(index, std::string::npos);
    WriteFile(root / "cam.xml", AviSideXml(848, index, avi.size()));
}

std::vector<std::string> NetPlay::LocalPictures(const Recording& recording) {
    if (recording.ffmpegReadsIt) return FfmpegMd5(recording.files.front().first);
    // The label keeps apart recordings that share a file name, such as the several rec.kvz.
    const fs::path local = m_dir / "local" / recording.label;
    Serve(local, recording);
    const ProbeRun played = Play((local / recording.Name()).string());
    // EXPECT, since ASSERT cannot be used in a function that returns a value; callers must check
    // for an empty list themselves.
    EXPECT_EQ(played.exitCode, 0) << recording.label << "\n" << played.output;
    EXPECT_FALSE(played.md5s.empty()) << recording.label << "\n" << played.output;
    return played.md5s;
}

void NetPlay::Settings(const std::string& lines) {
    // XDG_CONFIG_HOME must be set, as a path cannot be built from null.
    const fs::path ini = fs::path(getenv("XDG_CONFIG_HOME")) / "Corvath" / "BrevantPlayer" / "BrevantPlayer.ini";
    fs::create_directories(ini.parent_path());
    WriteFile(ini, "[Network]\n" + lines);
}

void NetPlay::ServeForSeek(const fs::path& root, const Recording& kvz, SoughtPicture& expected) {
    Serve(root, kvz);
    // The expected picture comes from the local fixture, with no network involved. It is handed
    // back by reference because ASSERT needs a void function.
    expected = LastPicture(playprobetest::Probe(kvz.files.front().first, "seek=9"));
    ASSERT_FALSE(expected.md5.empty());
}

std::vector<std::string> NetPlay::CacheFiles() const {
    std::vector<std::string> names;
    const fs::path cache = fs::path(getenv("XDG_CACHE_HOME")) / "Corvath" / "BrevantPlayer";
    // A cache directory that was never made counts as empty; iterating over it would throw.
    if (!fs::exists(cache)) return names;
    for (const auto& e : fs::recursive_directory_iterator(cache))
        if (!e.is_directory()) names.push_back(e.path().lexically_relative(cache).string());
    // Directory order is unspecified, so sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace netplaytest
