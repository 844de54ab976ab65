// The MP4 parser object: its records before and after the parses of each
// mode, track set-up, the moov probe, frame delivery, trace points and the
// facts it gathers for the report.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

#include "LogCapture.h"
#include "Mp4Fixtures.h"
#include "SyntheticMovie.h"
#include "TestSupport.h"
#include "mp4/LanguageTable.h"
#include "mp4/MoovLocator.h"
#include "mp4/CMp4Parser.h"
#include "mp4/VttTracePoint.h"
#include "records/Mp4IndexData.h"

using namespace mp4test;
namespace fs = std::filesystem;

namespace {

// Opens the file in indexing mode with the option set the indexing tests share. A failed open is
// reported by EXPECT, since gtest's ASSERT macros need a function returning void; the parser is
// still returned, so the caller goes on with whatever record that open left.
std::unique_ptr<CMp4Parser> Indexed(const fs::path& file, bool analyze = false) {
    auto parser = std::make_unique<CMp4Parser>(PARSING_FOR_INDEXING);
    EXPECT_TRUE(parser->Open(file.c_str(), {.ppsOnKeyFrames = true, .analyze = analyze}, 0));
    return parser;
}

// Builds the movie from the options and writes it out unchanged. Tests that need the expected
// sample counts or offsets build a second movie from equal options, so they rely on equal options
// giving equal movies.
fs::path WriteSynthetic(const bptest::TempDir& dir, const std::string& name, const SyntheticOptions& options) {
    SyntheticMovie m = MakeSyntheticMovie(options);
    fs::path path = dir / name;
    bptest::WriteFile(path, std::string(m.file.begin(), m.file.end()));
    return path;
}

// Gives a shared fixture another name without copying it. The target is made absolute because a
// relative symlink is resolved from the link's own folder, not from the working directory.
// create_symlink throws if the name is taken, so names within one folder must differ.
fs::path Link(const bptest::TempDir& dir, const fs::path& target, const std::string& name) {
    fs::path link = dir / name;
    fs::create_symlink(fs::absolute(target), link);
    return link;
}

}  // namespace

TEST(Mp4Parser, FreshParserHandsOutEmptyRecords) {
    std::unique_ptr<Mp4Parser> parser;
    CreateMp4Parser(parser, PARSING_FOR_PLAYBACK);
    // The receivers are filled beforehand, three frames here and a true flag below, so the checks
    // show that the getters overwrite old content and don't merely leave an empty record alone.
    std::vector<MP4_FRAME> frames(3);
    parser->GetFrames(&frames);
    EXPECT_TRUE(frames.empty());
    Mp4IndexData index;
    index.m_bFirstPointIsAudio = true;
    parser->GetIndexPoints(&index);
    EXPECT_TRUE(index.m_mapIndexPoints.empty());
    EXPECT_TRUE(index.m_vecTracePoints.empty());
    EXPECT_FALSE(index.m_bFirstPointIsAudio);
    Mp4FileInfo info;
    parser->GetFileInfo(&info);
    // The two minimum fields start at the largest value of their type, so zero can't be read as
    // "not set": zero is a valid start time and a valid offset.
    EXPECT_EQ(info.m_llEarliestStart, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(info.m_uiFirstSampleOffset, std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(info.m_mapTracks.empty());
    EXPECT_TRUE(parser->Seek(12345));
    // Contradictory playback options are refused before the file is looked at.
    struct Options {
        bool audio, video, startCodes, lengthPrefixes, sps, pps;
    };
    const Options refused[] = {
        {true, true, true, true, false, true},     // both framings
        {false, false, false, true, false, true},  // neither audio nor video
        {true, true, false, true, true, false},    // SPS without PPS
    };
    for (const auto& o : refused)
        EXPECT_FALSE(parser->Open("/nonexistent.mp4",
                                  {.parseAudio = o.audio,
                                   .parseVideo = o.video,
                                   .startCodes = o.startCodes,
                                   .lengthPrefixes = o.lengthPrefixes,
                                   .spsOnKeyFrames = o.sps,
                                   .ppsOnKeyFrames = o.pps},
                                  0));
}

TEST(Mp4Parser, LanguagesAndTimes) {
    CLanguageTable table;
    EXPECT_EQ(table.Size(), 504u);
    CMp4Parser parser(PARSING_FOR_INDEXING);
    // The code packs three letters into five bits each, counted from 'a' = 1. 0x15C7 splits into
    // 5, 14 and 7, which is "eng"; 0x55C4 below splits into 21, 14 and 4.
    EXPECT_EQ(parser.LanguageName(0x15C7), "English");
    EXPECT_EQ(parser.LanguageName(0), "");
    EXPECT_EQ(parser.LanguageName(0x55C4), "Undetermined");  // "und"
    EXPECT_EQ(table.NameOf("nqo"), "N");
    EXPECT_EQ(table.NameOf("fre"), "French");
    // The result is in units of 100 ns and rounded to nearest: 3003 * 10,000,000 / 90,000 is
    // 333,666.67, which truncation would turn into 333,666. A timescale of zero gives 0 instead of
    // a division by zero.
    EXPECT_EQ(Mp4TimeToHns(3003, 90000), 333667);
    EXPECT_EQ(Mp4TimeToHns(5, 0), 0);
}

// Feeds cues straight to the sink. 10.0 is accepted, 10.5 lies within a second of it and is a
// duplicate, and 11.0 is exactly a second away and accepted. The last cue ends later than it
// starts, so it is neither a point nor a duplicate, though it stays in the list of cues.
TEST(Mp4Parser, CueSinkKeepsOnePointPerSecond) {
    CMp4Parser parser(PARSING_FOR_INDEXING);
    parser.OnVttCue(10.0, 10.0);
    parser.OnVttCue(10.5, 10.5);
    parser.OnVttCue(11.0, 11.0);
    parser.OnVttCue(12.0, 13.0);
    Mp4IndexData index;
    parser.GetIndexPoints(&index);
    ASSERT_EQ(index.m_vecTracePoints.size(), 2u);
    EXPECT_EQ(index.m_vecTracePoints[0]->time, 10.0);
    EXPECT_EQ(index.m_vecTracePoints[0]->index, 0);
    EXPECT_EQ(index.m_vecTracePoints[1]->time, 11.0);
    // The index numbers the accepted points, not the cues: 11.0 was the third cue but gets index
    // 1, because the duplicate before it takes no number.
    EXPECT_EQ(index.m_vecTracePoints[1]->index, 1);
    Mp4AnalysisResults results;
    parser.GetAnalysisResults(&results);
    ASSERT_EQ(results.nDuplicateVttCues, 1u);
    EXPECT_EQ(results.vecDuplicateVttCues.at(0)->time, 10.5);
    EXPECT_EQ(parser.AllCues().size(), 4u);

    // The extension is matched without regard to case and replaced by ".vtt". Recordings and
    // ".idx3" files map to the same companion; another extension, or none, gives an empty name,
    // which means there is no companion to look for.
    EXPECT_EQ(CMp4Parser::CompanionVttName("/a/rec.MP4"), "/a/rec.vtt");
    EXPECT_EQ(CMp4Parser::CompanionVttName("/a/rec.idx3"), "/a/rec.vtt");
    EXPECT_EQ(CMp4Parser::CompanionVttName("/a/rec.bin"), "");
    EXPECT_EQ(CMp4Parser::CompanionVttName("/a/rec"), "");
}

TEST(Mp4Parser, CompanionVttFileGivesTracePoints) {
    bptest::TempDir dir;
    // The companion is looked up beside the name the parser was given, not beside the fixture the
    // link points to. That lets each test put its own cue file next to a shared recording.
    fs::path recording = Link(dir, AacFixture(), "rec.mp4");
    bptest::WriteFile(dir / "rec.vtt",
                      "WEBVTT\n\n00:00:00.500 --> 00:00:00.500\nA\n\n00:00:00.900 --> 00:00:00.900\nB\n\n"
                      "00:00:01.600 --> 00:00:01.600\nC\n\n00:00:01.700 --> 00:00:01.900\nD\n");
    ProbeResult probe = RunMediaprobe(recording);
    // 0.5 is accepted, 0.9 is only 0.4 s later and dropped, and 1.6 is 1.1 s later and accepted.
    // The cue from 1.7 to 1.9 has a length, so it is no trace point.
    ASSERT_EQ(probe.traces.size(), 2u);
    EXPECT_DOUBLE_EQ(probe.traces[0], 0.5);
    EXPECT_DOUBLE_EQ(probe.traces[1], 1.6);
    // Cues out of time order: a cue within a second of an accepted point on
    // either side of it is a duplicate (4.5 and 2.5 of the later point, 3.9
    // of the earlier); a second apart is not (4.0).
    fs::path unordered = Link(dir, AacFixture(), "unordered.mp4");
    std::string cues = "WEBVTT\n\n";
    for (const char* t : {"00:00:05.000", "00:00:03.000", "00:00:04.500", "00:00:02.500", "00:00:03.900",
                          "00:00:06.200", "00:00:04.000"})
        cues += std::string(t) + " --> " + t + "\n\n";
    bptest::WriteFile(dir / "unordered.vtt", cues);
    // Points keep the order of the file and are not sorted. Only accepted points count in the
    // distance test: 4.0 stands although the dropped 3.9 and 4.5 are closer than a second, because
    // the accepted 3.0 and 5.0 are each exactly one second away.
    EXPECT_EQ(RunMediaprobe(unordered).traces, (std::vector<double>{5.0, 3.0, 6.2, 4.0}));
    // Any other name has no companion: "rec.bin" never reads "rec.vtt", nor itself.
    fs::path other = Link(dir, AacFixture(), "rec.bin");
    EXPECT_TRUE(RunMediaprobe(other).traces.empty());
    auto parser = Indexed(other);
    Mp4AnalysisResults results;
    parser->GetAnalysisResults(&results);
    EXPECT_FALSE(results.bVttExists);
}

TEST(Mp4Parser, DamagedVttFileKeepsThePointsBeforeTheDamageAndTheLogSaysWhere) {
    // Hostile and damaged companions, as a copy or an editor leaves them: the
    // points before the first error stand, the file counts as not read, and
    // the log names the file, the place and what is missing.
    struct Case {
        const char* name;
        std::string text;
        // The start times expected in the index, in file order. In the first case the cue from 0.5
        // to 3.0 has a length, so it gives no point, yet it doesn't stop the reading and 2.0 after
        // it is still taken.
        std::vector<double> points;
        const char* logged;  // "" when the file is read whole
        bool folder = false;  // a folder of the companion's name, which opens but cannot be read
    } cases[] = {
        {"byte-order mark, CRLF, overlapping cues", "\xEF\xBB\xBFWEBVTT\r\n\r\n00:00:01.000 --> 00:00:01.000\r\n\r\n"
         "00:00:00.500 --> 00:00:03.000\r\nlong\r\n\r\n00:00:02.000 --> 00:00:02.000\r\n\r\n", {1.0, 2.0}, ""},
        {"a letter in a timestamp", "WEBVTT\n\n00:00:01.000 --> 00:00:01.000\n\n00:00:0x.000 --> 00:00:02.000\n\n"
         "00:00:03.000 --> 00:00:03.000\n\n", {1.0}, "is damaged at line 5, column 8 (expected webvtt-timestamp)"},
        {"an end before its start", "WEBVTT\n\n00:00:01.000 --> 00:00:01.000\n\n00:00:03.000 --> 00:00:02.000\n\n"
         "00:00:04.000 --> 00:00:04.000\n\n", {1.0}, "is damaged at line 5"},
        {"no signature", "00:00:01.000 --> 00:00:01.000\n\n", {},
         "is damaged at line 1, column 12 (malformed 'WEBVTT' tag)"},
        {"a folder", "", {}, "could not be read to its end", true},
    };
    bptest::TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own stem, so a recording can't pick up the companion file written for
        // an earlier case.
        const std::string stem = "damaged" + std::to_string(n++);
        fs::path recording = Link(dir, AacFixture(), stem + ".mp4");
        if (c.folder) fs::create_directory(dir / (stem + ".vtt"));
        else bptest::WriteFile(dir / (stem + ".vtt"), c.text);
        // The capture has to start before the parser is opened, because the companion file is read
        // and its damage logged during that open.
        bptest::LogCapture log;
        auto parser = Indexed(recording);
        Mp4IndexData data;
        parser->GetIndexPoints(&data);
        std::vector<double> points;
        for (const auto& p : data.m_vecTracePoints) points.push_back(p->time);
        EXPECT_EQ(points, c.points);
        const std::string text = log.Text();
        // A file read whole must leave no message about a trace point file in the log. For the
        // others, the path and the place must stand together in one message, so that the reader
        // knows which file to mend.
        if (*c.logged == '\0') {
            EXPECT_EQ(text.find("trace point file"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find((dir / (stem + ".vtt")).string() + " " + c.logged), std::string::npos) << text;
            // The closing words depend on the kind of failure: a read that breaks off says the
            // points after the part read are missing, while a syntax error says no point after
            // that place was read.
            EXPECT_NE(text.find(c.folder ? "trace points after the part read are missing"
                                         : "no trace point after it was read"),
                      std::string::npos)
                << text;
        }
    }
}

TEST(Mp4Parser, TrackSetUp) {
    struct Case {
        const char* name;
        fs::path file;
        std::uint32_t width, height;
        // The height as coded, before cropping. H.264 codes whole macroblocks of 16 rows, so 1080
        // rows need 68 of them, or 1088, while the track's video height stays 1080. With 64 rows
        // the two are equal.
        std::int32_t spsHeight;
        const char* audioCodec;
        std::uint32_t rate;
        std::int64_t audioFrameDuration;
    };
    // Audio frame durations are the samples in a frame over the rate, in 100 ns units with the
    // fraction gone: 1024 / 48,000 s gives 213,333 for AAC and 1152 / 44,100 s gives 261,224 for
    // MP3. The last row has no audio, marked by the null codec.
    const Case cases[] = {
        {"aac", AacFixture(), 64, 64, 64, "AAC", 48000, 213333},
        {"mp3", MakeFixture({"mp4_mp3.mp4",
                             "-f lavfi -i testsrc2=size=64x64:rate=30 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                             "-t 2 -c:v libx264 -preset ultrafast -bf 0 -g 15 -pix_fmt yuv420p -c:a libmp3lame "
                             "-b:a 128k -ac 2"}),
         64, 64, 64, "MP3", 44100, 261224},
        {"1080", MakeFixture({"mp4_1080.mp4",
                              "-f lavfi -i testsrc2=size=1920x1080:rate=30 -t 0.5 -c:v libx264 -preset ultrafast "
                              "-bf 0 -g 15 -pix_fmt yuv420p"}),
         1920, 1080, 1088, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parser = Indexed(c.file);
        Mp4FileInfo info;
        parser->GetFileInfo(&info);
        EXPECT_FALSE(info.m_strDurationText.empty());
        EXPECT_NE(info.m_strInfo.find("Track\tType\tInfo"), std::string::npos);
        // The reference points into the track that `info` holds, so it is good only while `info`
        // lives and isn't filled again. at() throws if the video track is missing, which ends the
        // test there.
        const Mp4Track& video = *info.m_mapTracks.at(0);
        EXPECT_EQ(video.m_strCodecName, "H.264");
        EXPECT_EQ(video.m_uiVideoWidth, c.width);
        EXPECT_EQ(video.m_uiVideoHeight, c.height);
        EXPECT_EQ(video.m_iH264SPSHeight, c.spsHeight);
        EXPECT_EQ(video.m_llFrameDuration, 333333);
        EXPECT_EQ(video.m_uiNumberOfSamples, video.m_vecFrames.size());
        EXPECT_GT(video.m_uiFixedH264SPSLen, 0u);
        EXPECT_FALSE(video.m_vecLengthPrefixedSPS.empty());
        EXPECT_EQ(video.m_iNalFormat, 1);
        // A recording made without sound must have no entry at all under the audio key, not an
        // empty track. The audio checks below would throw on the missing key, hence the continue.
        if (!c.audioCodec) {
            EXPECT_EQ(info.m_mapTracks.count(1), 0u);
            continue;
        }
        const Mp4Track& audio = *info.m_mapTracks.at(1);
        EXPECT_EQ(audio.m_strCodecName, c.audioCodec);
        EXPECT_EQ(audio.m_uiSampleRate, c.rate);
        EXPECT_EQ(audio.m_llFrameDuration, c.audioFrameDuration);
        EXPECT_EQ(audio.m_strLanguageName, "Undetermined");
        if (audio.m_iAudioCodec == 1) {
            // These values agree with the codec set-up in MPEG-4 audio: sampling index 3 stands
            // for 48,000 Hz and channel configuration 2 for stereo. The frame length of 1024
            // samples is what the expected frame duration is worked out from.
            EXPECT_EQ(audio.m_uiAacProfile, 1u);
            EXPECT_EQ(audio.m_uiAacSamplingIndex, 3u);
            EXPECT_EQ(audio.m_uiAacChannelConfig, 2u);
            EXPECT_EQ(audio.m_uiAacFrameLength, 1024u);
        } else {
            // MP3 has no set-up record like that of AAC. What is kept has the length of an MPEG
            // audio frame header, four bytes, and starts with the 0xFF of its sync pattern.
            EXPECT_EQ(audio.m_uiEsConfigLen, 4u);
            EXPECT_EQ(audio.m_ucEsConfig[0], 0xFF);
        }
    }
}

TEST(Mp4Parser, OddTracksDoNotBreakTheParse) {
    bptest::TempDir dir;
    // An MP3 header with the reserved sampling-rate index: no rate, no duration.
    auto reserved = Indexed(WriteSynthetic(dir, "reserved.mp4", {.mp3Header = {0xFF, 0xFB, 0x9C, 0x64}}));
    Mp4FileInfo info;
    reserved->GetFileInfo(&info);
    // The rate index is in bits 3 and 2 of the header's third byte. 0x9C is 10011100 in binary, so
    // the index is 3, which is reserved. The frame duration would be a division by that rate, so
    // it is 0 as well.
    EXPECT_EQ(info.m_mapTracks.at(1)->m_uiMp3SamplingRate, 0u);
    EXPECT_EQ(info.m_mapTracks.at(1)->m_llFrameDuration, 0);
    // MPEG-2 Layer III at 24 kHz: 576 samples a frame, not 1152.
    auto mpeg2 = Indexed(WriteSynthetic(dir, "mpeg2.mp4", {.mp3Header = {0xFF, 0xF3, 0x84, 0xC4}}));
    mpeg2->GetFileInfo(&info);
    // Here the third byte is 0x84, or 10000100, so the index is 1, which means 24,000 Hz in
    // MPEG-2. 576 samples at that rate last 24 ms, or 240,000 units of 100 ns; 1152 would give
    // twice that.
    EXPECT_EQ(info.m_mapTracks.at(1)->m_uiMp3SamplingRate, 24000u);
    EXPECT_EQ(info.m_mapTracks.at(1)->m_llFrameDuration, 240000);

    // The first video track with samples is the recording's video, wherever
    // an empty one stands; with none that has samples there is nothing to play.
    for (int where : {-1, 1}) {
        SCOPED_TRACE(where);
        // Built from the same option as the file on disk, only to know how many samples the real
        // video track has. The track number and this count together show that the empty track was
        // not chosen.
        SyntheticMovie m = MakeSyntheticMovie({.extraEmptyVideo = where});
        auto parser = Indexed(WriteSynthetic(dir, "two_video.mp4", {.extraEmptyVideo = where}));
        Mp4FileInfo twoInfo;
        parser->GetFileInfo(&twoInfo);
        ASSERT_TRUE(twoInfo.m_mapTracks.count(0));
        EXPECT_EQ(twoInfo.m_mapTracks.at(0)->m_uiTrackId, 1u);
        EXPECT_EQ(twoInfo.m_mapTracks.at(0)->m_vecFrames.size(), m.video.size());
    }
    // Opened directly and not through the helper, which expects the open to succeed.
    CMp4Parser empty(PARSING_FOR_INDEXING);
    EXPECT_FALSE(
        empty.Open(WriteSynthetic(dir, "empty.mp4", {.emptyVideo = true}).c_str(), {.ppsOnKeyFrames = true}, 0));

    // One video frame: its duration runs to the end, the average is 0.
    auto one = Indexed(MakeFixture({"mp4_one_frame.mp4", "-f lavfi -i testsrc2=size=64x64:rate=30 -frames:v 1 "
                                                         "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"}));
    Mp4FileInfo oneInfo;
    one->GetFileInfo(&oneInfo);
    const Mp4Track& video = *oneInfo.m_mapTracks.at(0);
    ASSERT_EQ(video.m_vecFrames.size(), 1u);
    EXPECT_EQ(video.m_llAverageFrameDuration, 0);
    // With one frame there is no following one to measure a step to, so the duration is what
    // remains of the recording after the frame's time.
    EXPECT_EQ(video.m_vecFrames[0]->duration, oneInfo.m_llDuration - video.m_vecFrames[0]->time);
}

// Of two H.264 tracks that can both be played, the recording's video is the
// last one (its pictures and size are what the player shows).
TEST(Mp4Parser, TheLastPlayableVideoTrackIsTheRecordingsVideo) {
    const fs::path file = MakeFixture({"mp4_two_video_tracks.mp4",
                                       "-f lavfi -i testsrc2=size=64x64:rate=30:duration=0.2 "
                                       "-f lavfi -i testsrc2=size=96x80:rate=30:duration=0.2 "
                                       "-map 0:v -map 1:v -c:v libx264 -preset ultrafast -pix_fmt yuv420p"});
    auto parser = Indexed(file);
    Mp4FileInfo info;
    parser->GetFileInfo(&info);
    ASSERT_TRUE(info.m_mapTracks.count(MP4_VIDEO_TRACK));
    const Mp4Track& video = *info.m_mapTracks.at(MP4_VIDEO_TRACK);
    // Both tracks have six pictures, 0.2 s at 30 a second, so the count can't tell them apart; the
    // track number and the size do. The count still matters: 12 would mean the frames of both
    // tracks had been put into one table.
    EXPECT_EQ(video.m_uiTrackId, 2u);
    EXPECT_EQ(video.m_uiVideoWidth, 96u);
    EXPECT_EQ(video.m_uiVideoHeight, 80u);
    EXPECT_EQ(video.m_vecFrames.size(), 6u);
}

// An index of part of a recording must never pass for the whole: a file cut
// inside its media data indexes the frames it holds and says it is partial,
// while the head of a download (its whole length known) is no cut file.
TEST(Mp4Parser, OpenTellsAWholeIndexFromAPartialOneAndAFailure) {
    bptest::TempDir dir;
    const SyntheticMovie m = MakeSyntheticMovie({.moovFirst = true});
    // The cut falls one byte into the middle sample, so the samples before it are whole and that
    // one is not: of 10 samples, 5 would remain. The movie box has to come first in this file, or
    // the cut would remove the table along with the media data.
    const std::size_t cutAt = m.video[m.video.size() / 2].offset + 1;
    const fs::path whole = WriteSynthetic(dir, "whole.mp4", {.moovFirst = true});
    const fs::path cut = dir / "cut.mp4";
    bptest::WriteFile(cut, std::string(m.file.begin(), m.file.begin() + static_cast<std::ptrdiff_t>(cutAt)));
    const fs::path empty = WriteSynthetic(dir, "empty.mp4", {.emptyVideo = true});
    struct Case {
        const char* name;
        fs::path file;
        // The length of the complete recording when the file is only the head of a download, or 0
        // to judge the file by its own size. The same cut file is partial with 0 and whole with
        // the full length.
        std::int64_t totalLength;
        bool opened;
        ParseStatus status;
        std::size_t videoFrames;
    };
    const Case cases[] = {
        {"whole file", whole, 0, true, ParseStatus::Ok, m.video.size()},
        {"cut file", cut, 0, true, ParseStatus::Partial, m.video.size() / 2},
        {"head of a download", cut, static_cast<std::int64_t>(m.file.size()), true, ParseStatus::Ok, m.video.size()},
        {"no playable video", empty, 0, false, ParseStatus::Failed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMp4Parser parser(PARSING_FOR_INDEXING);
        // A partial index still opens with true, so the return value alone can't tell it from a
        // whole one. A caller that needs the difference has to ask LastOpenStatus after the open.
        EXPECT_EQ(parser.Open(c.file.c_str(), {.ppsOnKeyFrames = true}, c.totalLength), c.opened);
        EXPECT_EQ(parser.LastOpenStatus(), c.status);
        Mp4FileInfo info;
        parser.GetFileInfo(&info);
        const auto video = info.m_mapTracks.find(MP4_VIDEO_TRACK);
        // After a failed open there may be no video entry at all; that counts as zero frames, and
        // the lookup by find avoids the exception that at() would throw.
        EXPECT_EQ(video == info.m_mapTracks.end() ? 0 : video->second->m_vecFrames.size(), c.videoFrames);
    }
}

TEST(Mp4Parser, LocateMoovWalksTheTopLevelBoxes) {
    // A plain box is an 8-byte header and its content, so these are 24, 108 and 48 bytes long. The
    // expected offsets below are sums of these: with the mdat first, the moov starts at 24 + 108 =
    // 132 and the media data at 24 + 8 = 32.
    const Bytes ftyp = Box("ftyp", Bytes(16, 0));
    const Bytes mdat = Box("mdat", Bytes(100, 0));
    const Bytes moov = Box("moov", Bytes(40, 0));
    struct Case {
        const char* name;
        Bytes file;
        std::int64_t total;
        bool found;
        MoovLocation expected;
    };
    // The expected values are moov offset, moov size, whether the mdat comes first, and where the
    // media data starts. A 64-bit size makes the mdat header 16 bytes long, so its data starts at
    // 40 instead of 32 and the moov follows at 140.
    const Case cases[] = {
        {"mdat first", Concat({ftyp, mdat, moov}), 0, true, {24 + 108, 48, true, 24 + 8}},
        {"moov first", Concat({ftyp, moov, mdat}), 0, true, {24, 48, false, 24 + 48 + 8}},
        {"64-bit mdat", Concat({ftyp, LargeBox("mdat", Bytes(100, 0)), moov}), 0, true, {24 + 116, 48, true, 24 + 16}},
        // A long prefix puts the mdat past the first 128 bytes.
        {"long free box", Concat({ftyp, Box("free", Bytes(300, 0)), mdat, moov}), 0, true,
         {332 + 108, 48, true, 332 + 8}},
        {"empty", Bytes(), 0, false, {}},
        // The media data runs to the end of the file: no movie box follows.
        {"mdat to the end", Concat({ftyp, mdat}), 0, false, {}},
        {"nothing", Bytes(64, 0), 0, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mp4::CMp4MemorySource source(c.file);
        MoovLocation found;
        ASSERT_EQ(LocateMoov(source, c.total, &found), c.found);
        // When no movie box is found the location means nothing, so its fields are not compared.
        if (!c.found) continue;
        EXPECT_EQ(found.moovOffset, c.expected.moovOffset);
        EXPECT_EQ(found.moovSize, c.expected.moovSize);
        EXPECT_EQ(found.mdatFirst, c.expected.mdatFirst);
        EXPECT_EQ(found.dataOffset, c.expected.dataOffset);
    }
    // The head of a recording whose mdat is still downloading: the moov size
    // comes from the total length.
    Bytes bigMdat;
    // Only the header of this mdat is real: it declares 9,999,000 bytes, while the whole head is
    // 1000 bytes long. The walk must work from the declared size and may not expect the box's end
    // to be in the source.
    Put32(bigMdat, 9999000);
    PutText(bigMdat, "mdat");
    Bytes head = Concat({ftyp, bigMdat, Bytes(1000 - ftyp.size() - 8, 0)});
    mp4::CMp4MemorySource source(head);
    MoovLocation found;
    ASSERT_TRUE(LocateMoov(source, 10000000, &found));
    EXPECT_EQ(found.moovOffset, 24u + 9999000u);
    // The moov header is not in the head either, so the rest of the recording after the mdat is
    // taken as its size: 10,000,000 - 9,999,024 = 976 bytes.
    EXPECT_EQ(found.moovSize, 10000000u - found.moovOffset);
    // A head that ends before the header after its boxes (the mdat at 332),
    // or inside it, says how long a head must be; a whole file never asks.
    const Bytes padded = Concat({ftyp, Box("free", Bytes(300, 0)), mdat, moov});
    for (std::size_t headLength : {std::size_t{128}, std::size_t{336}}) {
        mp4::CMp4MemorySource paddedHead(std::span<const std::uint8_t>(padded).first(headLength));
        // Starts at 1, a value that neither outcome gives, so that a call which leaves it
        // untouched is noticed.
        std::uint64_t needed = 1;
        EXPECT_FALSE(LocateMoov(paddedHead, static_cast<std::int64_t>(padded.size()), &found, &needed));
        // The header after the free box starts at 24 + 308 = 332, and 16 more bytes are asked for,
        // enough for a header with a 64-bit size. The answer is 348 for both heads, whether that
        // header is cut off or absent.
        EXPECT_EQ(needed, 332u + 16u) << headLength;
    }
    mp4::CMp4MemorySource nothing(Bytes(64, 0));
    std::uint64_t needed = 1;
    EXPECT_FALSE(LocateMoov(nothing, 1000, &found, &needed));
    // Zero sets this refusal apart from the one above: these bytes hold no box to go on from, so
    // no longer head is asked for.
    EXPECT_EQ(needed, 0u);
}

TEST(Mp4Parser, StartupProbeAfterIndexingChangesOnlyTheMoovFields) {
    for (const fs::path& file : {AacFixture(), MakeFixture({"mp4_aac_faststart.mp4",
                                    "-f lavfi -i testsrc2=size=64x64:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                                    "-t 2 -c:v libx264 -preset ultrafast -bf 0 -g 15 -pix_fmt yuv420p -c:a aac -ac 2 "
                                    "-ar 48000 -movflags +faststart"})}) {
        SCOPED_TRACE(file.string());
        auto parser = Indexed(file);
        Mp4FileInfo before;
        parser->GetFileInfo(&before);
        // The same parser is used again on purpose: the probe has to add to the record that
        // indexing left behind. The mode must be set before the open that is to follow it.
        parser->SetParsingMode(PARSING_FOR_STARTUP);
        ASSERT_TRUE(parser->Open(file.c_str(), {.ppsOnKeyFrames = true}, 0));
        Mp4FileInfo after;
        parser->GetFileInfo(&after);
        EXPECT_EQ(after.m_llDuration, before.m_llDuration);
        EXPECT_EQ(after.m_strDurationText, before.m_strDurationText);
        EXPECT_EQ(after.m_mapTracks.size(), before.m_mapTracks.size());
        std::string bytes = ReadBytes(file);
        // The moov offset points at the box's size field, and the four letters of its type come
        // after those four bytes. compare gives 0 on a match. The next check makes sure the box
        // ends within the file.
        EXPECT_EQ(bytes.compare(after.m_uiMoovOffset + 4, 4, "moov"), 0);
        EXPECT_EQ(after.m_uiMoovOffset + after.m_ullMoovSize <= bytes.size(), true);
        const bool moovFirst = file.filename() == "mp4_aac_faststart.mp4";
        EXPECT_EQ(after.m_bMoovFirst, moovFirst);
        // The media data starts where the first sample is.
        EXPECT_EQ(after.m_uiFirstSampleOffset, before.m_uiFirstSampleOffset);
    }
}

// The source takes the tracks before the start-up probe instead of copying
// them: it must end with the record a copy before and after would give.
TEST(Mp4Parser, TakenTracksAreTheCopiedOnesAndTheStartupProbeAddsOnlyTheMoovFields) {
    const fs::path file = AacFixture();
    auto parser = Indexed(file);
    Mp4FileInfo copied;
    parser->GetFileInfo(&copied);
    Mp4FileInfo taken;
    parser->TakeFileInfo(&taken);
    Mp4FileInfo left;
    parser->GetFileInfo(&left);
    // Taking moves only the tracks out; the other facts, such as the duration text, stay with the
    // parser, and the copy made earlier keeps its own tracks.
    EXPECT_TRUE(left.m_mapTracks.empty()) << "no track stays behind in two records";
    EXPECT_EQ(left.m_strDurationText, copied.m_strDurationText);
    parser->SetParsingMode(PARSING_FOR_STARTUP);
    ASSERT_TRUE(parser->Open(file.c_str(), {.ppsOnKeyFrames = true}, 0));
    // Both records already hold tracks when they are filled a second time. The parser gave its
    // tracks away, so this call must not replace the receiver's tracks with its own empty map.
    parser->GetFileInfo(&taken);
    parser->GetFileInfo(&copied);
    EXPECT_EQ(taken.m_uiMoovOffset, copied.m_uiMoovOffset);
    // Two offsets of zero would be equal too, so this check is what shows that the probe really
    // found the box.
    EXPECT_NE(taken.m_uiMoovOffset, 0u);
    EXPECT_EQ(taken.m_llDuration, copied.m_llDuration);
    ASSERT_EQ(taken.m_mapTracks.size(), copied.m_mapTracks.size());
    for (const auto& [kind, track] : copied.m_mapTracks) {
        SCOPED_TRACE(kind);
        const Mp4Track& mine = *taken.m_mapTracks.at(kind);
        EXPECT_EQ(mine.m_uiTrackId, track->m_uiTrackId);
        EXPECT_EQ(mine.m_uiFixedH264SPSLen, track->m_uiFixedH264SPSLen);
        ASSERT_EQ(mine.m_vecFrames.size(), track->m_vecFrames.size());
        ASSERT_FALSE(mine.m_vecFrames.empty());
        EXPECT_EQ(mine.m_vecFrames.back()->offset, track->m_vecFrames.back()->offset);
    }
}

TEST(Mp4Parser, PlaybackDeliversEveryFrameOfTheTable) {
    fs::path file = AacFixture();
    auto parser = Indexed(file);
    std::vector<MP4_FRAME> table;
    parser->GetFrames(&table);
    const std::string bytes = ReadBytes(file);
    std::size_t delivered[2] = {0, 0};
    // One position shared by the audio and the video callback, so frames must arrive in exactly
    // the table's order across both tracks. The counters above are kept for each track, and their
    // numbers start at 1.
    std::size_t next = 0;
    bool sameBytes = true;
    // Makes the callback for one track. The locals are captured by reference and outlive the
    // parse, but the kind is captured by value, because the parameter is gone once this lambda has
    // returned.
    auto check = [&](MP4_TRACK_TYPE kind) {
        return [&, kind](const std::uint8_t* data, std::uint32_t size, std::uint64_t offset, std::int64_t time,
                         MP4_FRAME_TYPE type, std::uint32_t number) {
            const MP4_FRAME& f = table.at(next++);
            EXPECT_EQ(f.track, kind);
            EXPECT_EQ(f.offset, offset);
            EXPECT_EQ(f.time, time);
            EXPECT_EQ(f.frameType, type);
            EXPECT_EQ(number, ++delivered[kind]);
            // The size is compared first, so memcmp runs only when it matches the table. The
            // result is gathered in one flag and checked once after the parse, instead of being
            // reported for each frame.
            sameBytes = sameBytes && size == f.size && std::memcmp(data, bytes.data() + offset, size) == 0;
        };
    };
    // The callbacks have to be in place before the open, because the playback parse delivers the
    // frames during that call and the totals are checked as soon as it returns.
    parser->SetVideoFrameCallback(check(MP4_VIDEO_TRACK));
    parser->SetAudioFrameCallback(check(MP4_AUDIO_TRACK));
    parser->SetParsingMode(PARSING_FOR_PLAYBACK);
    ASSERT_TRUE(parser->Open(file.c_str(),
                             {.parseAudio = true,
                              .parseVideo = true,
                              .lengthPrefixes = true,
                              .spsOnKeyFrames = true,
                              .ppsOnKeyFrames = true},
                             0));
    // The checks inside the callbacks see only frames that arrive, so a parse that stopped early
    // would pass them; this comparison catches it.
    EXPECT_EQ(next, table.size());
    EXPECT_TRUE(sameBytes);

    // Without frame callbacks the playback parse fails instead of delivering.
    auto silent = Indexed(file);
    silent->SetParsingMode(PARSING_FOR_PLAYBACK);
    EXPECT_FALSE(silent->Open(
        file.c_str(), {.parseAudio = true, .parseVideo = true, .lengthPrefixes = true, .ppsOnKeyFrames = true}, 0));
    EXPECT_EQ(silent->LastOpenStatus(), ParseStatus::Failed);
}

TEST(Mp4Parser, FileNameFacts) {
    bptest::TempDir dir;
    struct Case {
        const char* name;
        const char* time;
        bool valid;
        const char* prefix;
    };
    // The names read as prefix, yymmdd and hhmmss, joined by underscores: 190422 and 093014 give
    // 04/22/2019 09:30:14. A further part such as "_2" does no harm. With the prefix 1234 the time
    // does not count as valid, but the prefix itself is still reported.
    const Case cases[] = {
        {"0123456789_190422_093014.mp4", "04/22/2019 09:30:14", true, "0123456789"},
        {"0123456789_190422_093014_2.mp4", "04/22/2019 09:30:14", true, "0123456789"},
        {"1234_190422_093014.mp4", nullptr, false, "1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Analysis is switched on here, since these facts are gathered for the report. The name
        // comes from the link, while the size checked below is that of the recording it points to.
        auto parser = Indexed(Link(dir, AacFixture(), c.name), true);
        Mp4AnalysisResults r;
        parser->GetAnalysisResults(&r);
        EXPECT_EQ(r.strFileName, c.name);
        if (c.time) {
            EXPECT_EQ(r.strNameTime, c.time);
        }
        EXPECT_EQ(r.bNameTimeValid, c.valid);
        EXPECT_EQ(r.strNamePrefix, c.prefix);
        EXPECT_TRUE(r.bNamePrefixNumeric);
        EXPECT_EQ(r.llFileSize, static_cast<std::int64_t>(fs::file_size(AacFixture())));
        EXPECT_EQ(r.nNalLengthSize, 4);
        EXPECT_EQ(r.nSampleNalFormat, 1);
        EXPECT_TRUE(r.bAvcCHasSpsPps);
        EXPECT_TRUE(r.bAudioAac);
        EXPECT_TRUE(r.bAudioConfigRead);
    }
}
