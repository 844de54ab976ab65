// The parser's frame table, index and H.264 output on recordings made by
// ffmpeg, checked against ffprobe and ffmpeg's own decoding.
#include <gtest/gtest.h>

#include <set>

#include "Mp4Fixtures.h"
#include "Mp4Rewriter.h"
#include "TestSupport.h"

using namespace mp4test;
namespace fs = std::filesystem;

namespace {

// Makes small recordings with ffmpeg, or rewrites their boxes, runs mediaprobe on them and holds
// its output against ffprobe's samples or ffmpeg's decoded pictures. The fixture functions return
// paths and build a file when it is first needed, so the tests need no set order. Frame tables,
// the index, raw H.264 output and the refusals with their exit codes are each checked through the
// command line, not by calling the parser.
fs::path FaststartFixture() {
    return MakeFixture({"mp4_aac_faststart.mp4",
                        "-f lavfi -i testsrc2=size=64x64:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                        "-t 2 -c:v libx264 -preset ultrafast -bf 0 -g 15 -pix_fmt yuv420p -c:a aac -ac 2 -ar 48000 "
                        "-movflags +faststart"});
}
fs::path Mp3Fixture() {
    return MakeFixture({"mp4_mp3.mp4",
                        "-f lavfi -i testsrc2=size=64x64:rate=30 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                        "-t 2 -c:v libx264 -preset ultrafast -bf 0 -g 15 -pix_fmt yuv420p -c:a libmp3lame -b:a 128k "
                        "-ac 2"});
}
// 1080 is not a multiple of the 16-row macroblock, so the encoder codes 1088 rows and the
// parameter set crops 8. There is no sound track, so every frame in the table is a picture.
fs::path Fixture1080() {
    return MakeFixture({"mp4_1080.mp4",
                        "-f lavfi -i testsrc2=size=1920x1080:rate=30 -t 0.5 -c:v libx264 -preset ultrafast -bf 0 "
                        "-g 15 -pix_fmt yuv420p"});
}
fs::path Fixture480() {
    return MakeFixture({"mp4_480.mp4",
                        "-f lavfi -i testsrc2=size=720x480:rate=30 -f lavfi -i sine=sample_rate=48000 -t 0.5 "
                        "-c:v libx264 -preset ultrafast -bf 0 -g 15 -pix_fmt yuv420p -c:a aac -ac 2"});
}
fs::path SlicesFixture() {
    return MakeFixture({"mp4_slices.mp4",
                        "-f lavfi -i testsrc2=size=320x240:rate=30 -t 1 -c:v libx264 -preset ultrafast -bf 0 -g 15 "
                        "-pix_fmt yuv420p -x264-params slices=4"});
}
// B-frames in pyramids (composition offsets, an edit list for the decode
// delay) at a time scale whose times are off the 90 kHz grid.
fs::path BFramesFixture() {
    return MakeFixture({"mp4_bframes.mp4",
                        "-f lavfi -i testsrc2=size=64x64:rate=30000/1001 -f lavfi -i sine=sample_rate=48000 -t 1 "
                        "-c:v libx264 -preset ultrafast -bf 3 -b_strategy 2 -g 15 -pix_fmt yuv420p "
                        "-video_track_timescale 23040000 -c:a aac -ac 1"});
}

// A stream copy cut inside a group of pictures: its edit list starts the
// pictures (and the sound) after the group's key frame, which still has to
// be read.
fs::path CutStartFixture() {
    // Key frames fall every 15 pictures, at 0, 0.5 and 1.0 s, so a copy from 0.6 s has to begin
    // with the group at 0.5 s. The shell keeps ffmpeg's exit status in rc, because the status of
    // rm would otherwise hide a failed encode.
    return bptest::Fixture("mp4_cut_start.mp4",
                           "ffmpeg -v error -y -f lavfi -i testsrc2=size=64x64:rate=30 -f lavfi -i "
                           "sine=sample_rate=48000 -t 1.5 -c:v libx264 -preset ultrafast -bf 2 -g 15 -pix_fmt yuv420p "
                           "-c:a aac -ac 1 -f mp4 \"$OUT.src.mp4\" && ffmpeg -v error -y -ss 0.6 -i \"$OUT.src.mp4\" "
                           "-c copy -f mp4 \"$OUT\"; rc=$?; rm -f \"$OUT.src.mp4\"; exit $rc");
}

// An existing file is returned without looking at the options or the source, so each combination
// of the two needs a name of its own.
fs::path Rewritten(const std::string& name, const RewriteOptions& options, const fs::path& source = AacFixture()) {
    fs::path out = fs::path(BP_FIXTURE_DIR) / name;
    if (!fs::exists(out)) {
        std::string in = ReadBytes(source);
        Bytes bytes = RewriteMp4(Bytes(in.begin(), in.end()), options);
        fs::path tmp = out;
        // Written under a name with the process id and then renamed, so that another test process
        // running at the same time never finds a half-written file under the final name.
        tmp += ".tmp" + std::to_string(getpid());
        bptest::WriteFile(tmp, std::string(bytes.begin(), bytes.end()));
        fs::rename(tmp, out);
    }
    return out;
}

// Everything before the movie box cut off: what a network source keeps of
// a recording's tail.
fs::path MoovOnlyFixture() {
    fs::path full = AacFixture();
    std::string bytes = ReadBytes(full);
    std::size_t pos = 0;
    // Walks the top-level boxes: the type stands 4 bytes into each, and the big-endian 32-bit size
    // before it leads to the next. A first box of size 0x20 moves pos from 0 to 32. This relies on
    // every box before moov giving its size in that field, not in the 64-bit form.
    while (pos + 8 <= bytes.size() && bytes.compare(pos + 4, 4, "moov") != 0) {
        auto b = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[pos + i])); };
        pos += (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    }
    // skip_bytes makes dd count the skip in bytes; without it the number would mean blocks of 64K.
    // The movie box then starts at offset 0 of the new file, while the chunk offsets inside it
    // still count from the start of the full recording.
    return bptest::Fixture("mp4_moov_only.mp4", "dd if=" + bptest::ShellQuote(full.string()) +
                                                    " of=\"$OUT\" bs=64K iflag=skip_bytes skip=" + std::to_string(pos) +
                                                    " status=none");
}

// Checks both directions: each video key frame has its index entry, and an entry for track 1 is
// accepted only for a sound frame that leads the table.
void ExpectIndexIsKeyFrames(const ProbeResult& probe) {
    std::set<std::pair<std::int64_t, std::uint64_t>> keys;
    std::set<std::int64_t> indexTimes;
    for (const auto& e : probe.index) {
        indexTimes.insert(e.time);
        // Time and offset are kept as a pair, so an entry with the right time but pointing at
        // another sample does not count.
        if (e.track == 0) keys.insert({e.time, e.offset});
    }
    const Sample* first = probe.frames.empty() ? nullptr : &probe.frames.front();
    for (const auto& f : probe.frames) {
        if (!f.video || !f.sync) continue;
        // A key frame at the time of a leading audio frame shares its index entry.
        EXPECT_TRUE(keys.count({f.time, f.offset}) || (first && !first->video && first->time == f.time))
            << "key frame at " << f.time << " not indexed";
    }
    for (const auto& e : probe.index) {
        // Sound may be indexed only when the first frame of the table is sound, and the entry must
        // point at that very frame.
        if (e.track == 1) {
            ASSERT_TRUE(first && !first->video);
            EXPECT_EQ(e.offset, first->offset);
        }
    }
    // The set drops repeated times, so equal sizes mean that no two entries share one.
    EXPECT_EQ(indexTimes.size(), probe.index.size());
}

std::string FrameHashes(const std::string& command) {
    // Only the hash column: raw H.264 carries no container timestamps.
    std::string out = bptest::RunOrFail(command + " | grep -v '^#' | awk -F, '{print $NF}'");
    return out;
}

}  // namespace

TEST(Mp4Fixtures, FrameTableMatchesFfprobe) {
    struct Case {
        const char* name;
        fs::path file;
        bool allSync = false;  // without a sync-sample table every sample is one
    };
    const Case cases[] = {
        {"mdat first", AacFixture()},
        {"faststart", FaststartFixture()},
        {"mp3", Mp3Fixture()},
        {"1080", Fixture1080()},
        {"720x480", Fixture480()},
        {"slices", SlicesFixture()},
        {"B-frames", BFramesFixture()},
        {"cut inside a group of pictures", CutStartFixture()},
        {"co64", Rewritten("mp4_co64.mp4", {.co64 = true})},
        {"64-bit mdat", Rewritten("mp4_large_mdat.mp4", {.largeMdat = true})},
        {"stz2", Rewritten("mp4_stz2.mp4", {.stz2 = true})},
        {"no stss", Rewritten("mp4_no_stss.mp4", {.dropStss = true}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeResult probe = RunMediaprobe(c.file);
        std::vector<Sample> expected = RunFfprobe(c.file);
        ASSERT_FALSE(expected.empty());
        // Without the sync table every sample counts as a sync sample, so the expected flags are
        // set here and not taken from ffprobe.
        if (c.allSync)
            for (auto& s : expected) s.sync = true;
        // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
        // i.
        ASSERT_EQ(probe.frames.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(probe.frames[i], expected[i]) << "frame " << i << " at offset " << expected[i].offset;
        ExpectIndexIsKeyFrames(probe);
    }
}

TEST(Mp4Fixtures, MoovOnlyFileGivesTheFullFilesTable) {
    // The sample offsets must come out as in the full file although most of them lie beyond the
    // end of this short one, so they may not be checked against its size.
    ProbeResult probe = RunMediaprobe(MoovOnlyFixture());
    std::vector<Sample> expected = RunFfprobe(AacFixture());
    EXPECT_EQ(probe.frames, expected);
    ProbeResult full = RunMediaprobe(AacFixture());
    ASSERT_EQ(probe.index.size(), full.index.size());
}

TEST(Mp4Fixtures, AnnexBOutputDecodesToTheSamePictures) {
    for (const fs::path& file : {AacFixture(), SlicesFixture(), Rewritten("mp4_no_stss.mp4", {.dropStss = true})}) {
        SCOPED_TRACE(file.string());
        bptest::TempDir dir;
        fs::path out = dir / "out.h264";
        RunMediaprobe(file, "--annexb " + bptest::ShellQuote(out.string()));
        std::string ours = FrameHashes("ffmpeg -v error -f h264 -i " + bptest::ShellQuote(out.string()) + " -f framemd5 -");
        // Only the video stream is mapped, because the raw H.264 file has no sound and extra hash
        // lines would make the two lists differ.
        std::string theirs = FrameHashes("ffmpeg -v error -i " + bptest::ShellQuote(file.string()) + " -map 0:v -f framemd5 -");
        // Two empty lists would compare equal, so an ffmpeg run that decoded nothing must not
        // pass.
        EXPECT_FALSE(theirs.empty());
        EXPECT_EQ(ours, theirs);
    }
}

TEST(Mp4Fixtures, ShortNalLengthsGiveTheSamePicturesAndThreeByteOnesAreRefused) {
    bptest::TempDir dir;
    auto annexB = [&](const fs::path& file, const std::string& name) {
        fs::path out = dir / name;
        RunMediaprobe(file, "--annexb " + bptest::ShellQuote(out.string()));
        return bptest::ReadFile(out);
    };
    // Four slices a picture: several length fields in every sample.
    const std::string original = annexB(SlicesFixture(), "original.h264");
    ASSERT_FALSE(original.empty());
    // Start codes take the place of the length fields, so the width of those fields must leave no
    // trace and the outputs match byte for byte.
    EXPECT_EQ(annexB(Rewritten("mp4_nal2.mp4", {.nalLengthSize = 2}, SlicesFixture()), "short.h264"), original);
    const fs::path three = Rewritten("mp4_nal3.mp4", {.nalLengthSize = 3}, SlicesFixture());
    // Uses Run and not RunMediaprobe, which goes through RunOrFail and so expects success. The
    // error stream goes to a file, which keeps the log message apart from the "error open" line on
    // standard output.
    const bptest::CommandResult refused =
        bptest::Run((bptest::BinDir() / "mediaprobe").string() + " mp4 " + bptest::ShellQuote(three.string()) +
                    " 2>" + bptest::ShellQuote((dir / "log").string()));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("error open"), std::string::npos);
    EXPECT_NE(bptest::ReadFile(dir / "log").find("3-byte NAL unit lengths"), std::string::npos);
}

TEST(Mp4Fixtures, SamplesOutsideTheMediaDataAreMissing) {
    bptest::TempDir dir;
    // Byte flips in the sample-size table: sizes of gigabytes in a small file.
    std::string flipped = ReadBytes(AacFixture());
    const std::size_t stsz = flipped.find("stsz");
    ASSERT_NE(stsz, std::string::npos);
    // find gives the position of the box type. After it come 4 bytes of type, 4 of version and
    // flags, 4 of common size and 4 of count, so the entries start at +16: entry 2 lies at +24 and
    // entry 7 at +44. The new value 0xBBFF0000 is about 3.15 GB. The string needs its explicit
    // length because it holds zero bytes.
    for (std::size_t entry : {2u, 7u}) flipped.replace(stsz + 16 + 4 * entry, 4, std::string("\xBB\xFF\0\0", 4));
    const fs::path flippedFile = dir / "flipped.mp4";
    bptest::WriteFile(flippedFile, flipped);
    // A moov-first recording cut short: the samples past the cut.
    const std::string whole = ReadBytes(FaststartFixture());
    const fs::path cutFile = dir / "cut.mp4";
    bptest::WriteFile(cutFile, whole.substr(0, whole.size() / 2));

    // Serves for both files: the faststart recording is made with the same inputs and codecs and
    // differs only in where its movie box stands.
    const std::vector<Sample> all = RunFfprobe(AacFixture());
    for (const fs::path& file : {flippedFile, cutFile}) {
        SCOPED_TRACE(file.filename());
        const std::uint64_t fileSize = fs::file_size(file);
        ProbeResult probe = RunMediaprobe(file, "--annexb " + bptest::ShellQuote((dir / "out.h264").string()));
        ASSERT_FALSE(probe.frames.empty());
        EXPECT_LT(probe.frames.size(), all.size());
        // The end of the sample is what counts: one that starts inside the file but runs past the
        // cut must be missing too.
        for (const auto& f : probe.frames) EXPECT_LE(f.offset + f.size, fileSize) << f.offset;
        EXPECT_NE(probe.output.find("frame kind=video"), std::string::npos);
    }
}

TEST(Mp4Fixtures, RecordingWithoutAnH264TrackIsRefusedWithAMessage) {
    const fs::path hevc = MakeFixture({"mp4_hevc.mp4", "-f lavfi -i testsrc2=size=64x64:rate=30 -t 0.5 -c:v libx265 "
                                                       "-x265-params log-level=error -pix_fmt yuv420p"});
    bptest::TempDir dir;
    const bptest::CommandResult r =
        bptest::Run((bptest::BinDir() / "mediaprobe").string() + " mp4 " + bptest::ShellQuote(hevc.string()) +
                    " 2>" + bptest::ShellQuote((dir / "log").string()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("error open"), std::string::npos);
    // The refusal has to come before any frame is printed, so a reader of the output never gets a
    // partial table.
    EXPECT_EQ(r.output.find("frame "), std::string::npos);
    EXPECT_NE(bptest::ReadFile(dir / "log").find("no playable H.264 video track"), std::string::npos);
}

TEST(Mp4Fixtures, MediaprobePrintsItsUsageForEverySubcommand) {
    bptest::TempDir dir;
    for (const std::string command : {"mkv", "mp4", "sps", "vtt"}) {
        SCOPED_TRACE(command);
        // No file is given, which is what brings up the usage text.
        const bptest::CommandResult r = bptest::Run((bptest::BinDir() / "mediaprobe").string() + " " + command +
                                                    " 2>" + bptest::ShellQuote((dir / "err").string()));
        // A wrong call exits with 2, whereas a file that is refused exits with 1, so scripts can
        // tell them apart.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(bptest::ReadFile(dir / "err").find("usage: mediaprobe " + command + " FILE"), std::string::npos);
    }
}
