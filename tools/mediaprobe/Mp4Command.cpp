// mediaprobe mp4 FILE [--annexb OUT.h264] [--report]
// Runs the MP4 parser's indexing parse and prints the tracks, one line per
// sample of the frame table (its presentation time and duration in 100 ns,
// its composition offset in the track's time scale, and for sound how far
// before its time the sound begins, in 100 ns), the index and the
// trace points. --annexb writes
// every video sample through FormatVideoFrame as a start-code stream;
// --report adds a playback parse with the validation report.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "mp4/Mp4Parser.h"
#include "mp4/Mp4Reader.h"

namespace {

// The map key picks the layout: 0 prints the picture fields, any other key the sound fields. The
// pieces of a track's line come from separate printf calls, so the newline is printed only after
// the branch.
void PrintTracks(const Mp4FileInfo& info) {
    std::printf("file duration=%" PRId64 " moov_offset=%" PRIu64 " first_sample_offset=%" PRIu64 "\n",
                info.m_llDuration, info.m_uiMoovOffset, info.m_uiFirstSampleOffset);
    for (const auto& [kind, t] : info.m_mapTracks) {
        std::printf("track kind=%s id=%u codec=%s samples=%u timescale=%u max_sample=%u", kind == 0 ? "video" : "audio",
                    t->m_uiTrackId, t->m_strCodecName.c_str(), t->m_uiNumberOfSamples, t->m_uiTimeScale,
                    t->m_uiMaxSampleSize);
        if (kind == 0) {
            std::printf(" width=%u height=%u profile=%u level=%u sps_width=%d sps_height=%d frame_duration=%" PRId64,
                        t->m_uiVideoWidth, t->m_uiVideoHeight, t->m_uiAvcProfile, t->m_uiAvcLevel, t->m_iH264SPSWidth,
                        t->m_iH264SPSHeight, t->m_llFrameDuration);
        } else {
            std::printf(" channels=%u rate=%u language=%s frame_duration=%" PRId64, t->m_uiAudioChannels,
                        t->m_uiSampleRate, t->m_strLanguageName.c_str(), t->m_llFrameDuration);
        }
        std::printf("\n");
    }
}

// Copies the video samples out of the input file at the offsets the indexing parse gave them and
// has the parser turn each into start-code form. The first failure returns false and leaves what
// was written so far in the output file. A frame list without video gives an empty file and true.
bool WriteAnnexB(Mp4Parser& parser, const std::string& input, const std::vector<MP4_FRAME>& frames,
                 const std::string& output) {
    std::ifstream in(input, std::ios::binary);
    std::ofstream out(output, std::ios::binary);
    if (!in || !out) return false;
    // Declared outside the loop so that their storage is reused from sample to sample.
    std::vector<std::uint8_t> sample, formatted;
    for (const auto& frame : frames) {
        if (frame.track != MP4_VIDEO_TRACK) continue;
        sample.resize(frame.size);
        // Skipped sound samples leave gaps between the video samples, so each read needs its own
        // absolute seek.
        in.seekg(static_cast<std::streamoff>(frame.offset));
        if (!in.read(reinterpret_cast<char*>(sample.data()), frame.size)) return false;
        // The formatted sample can be longer than the stored one, so the buffer is sized by
        // capacity first; length then says how many of its bytes to write.
        formatted.resize(static_cast<std::size_t>(FormattedFrameCapacity(frame.size)));
        std::uint8_t* target = formatted.data();
        std::uint32_t length = 0;
        bool key = frame.frameType == MP4_KEY_FRAME;
        if (!parser.FormatVideoFrame(sample.data(), frame.size, key, NAL_START_CODES, key, key, &target, &length)) {
            std::printf("annexb_error sample=%u\n", frame.sampleId);
            return false;
        }
        out.write(reinterpret_cast<const char*>(formatted.data()), length);
    }
    // A failed write leaves the stream in a failed state, so this one test covers the writes of
    // the whole loop.
    return static_cast<bool>(out);
}

// Opens the file again on the same parser, now in playback mode. The mode and the callbacks are
// set before Open so that whatever it reports while running is printed.
void PrintReport(Mp4Parser& parser, const std::string& file) {
    parser.SetParsingMode(PARSING_FOR_PLAYBACK);
    // The sample data itself is not wanted here, so one empty handler with the shared signature
    // serves both sound and video.
    auto ignore = [](const std::uint8_t*, std::uint32_t, std::uint64_t, std::int64_t, MP4_FRAME_TYPE, std::uint32_t) {};
    parser.SetAudioFrameCallback(ignore);
    parser.SetVideoFrameCallback(ignore);
    // A line that is nothing but a newline is dropped; other lines get the "report" prefix.
    parser.SetReportCallback([](std::string line) {
        if (line != "\n") std::printf("report %s\n", line.c_str());
    });
    parser.SetStatusCallback([](std::string text, std::uint64_t, std::int64_t) { std::printf("status %s\n", text.c_str()); });
    bool ok =
        parser.Open(file.c_str(), {.parseAudio = true, .parseVideo = true, .ppsOnKeyFrames = true, .analyze = true}, 0);
    // The results are fetched and printed even when Open fails; ok=0 marks that case in the
    // output.
    Mp4AnalysisResults r;
    parser.GetAnalysisResults(&r);
    std::printf("analysis ok=%d all_valid=%d file_name_valid=%d video_codec_valid=%d video_valid=%d audio_valid=%d "
                "xml_valid=%d trace_point_code=%d video_frames=%u key_frames=%u audio_frames=%u mp3_frames=%u "
                "nal_format=%d nal_length_size=%d index_points=%d vtt_cues=%u missing_samples=%u damaged_samples=%u\n",
                ok, r.bAllValid, r.bFileNameValid, r.bVideoCodecValid, r.bVideoValid, r.bAudioValid, r.bXmlValid,
                r.nTracePointCode, r.nVideoFrames, r.nKeyFrames, r.nAudioFrames, r.nMp3Frames, r.nSampleNalFormat,
                r.nNalLengthSize, r.nIndexPoints, r.nVttCues, r.nMissingSamples, r.nDamagedSamples);
}

// Returns 2 when the file name is missing or an argument is left over, 1 when the file cannot be
// opened or the --annexb output fails, and 0 otherwise. What the validation report finds does not
// change the result.
int Mp4Command(const std::vector<std::string>& args) {
    std::string file, annexb;
    bool report = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The bound test keeps ++i inside the argument list when it takes the output name.
        if (args[i] == "--annexb" && i + 1 < args.size()) {
            annexb = args[++i];
        } else if (args[i] == "--report") {
            report = true;
        } else if (file.empty()) {
            file = args[i];
        } else {
            return 2;
        }
    }
    if (file.empty()) return 2;

    std::unique_ptr<Mp4Parser> parser;
    CreateMp4Parser(parser, PARSING_FOR_INDEXING);
    if (!parser->Open(file.c_str(), {.ppsOnKeyFrames = true}, 0)) {
        std::printf("error open\n");
        return 1;
    }
    Mp4FileInfo info;
    parser->GetFileInfo(&info);
    PrintTracks(info);
    std::vector<MP4_FRAME> frames;
    parser->GetFrames(&frames);
    // The composition offsets come from the sample tables themselves.
    const Mp4FileHolder tables(MP4Read(file.c_str()));
    // Looks up the file's track id through the frame's track kind, because the sample tables are
    // addressed by id. A frame whose track is not in the info gets offset 0.
    auto compositionOffset = [&](const MP4_FRAME& f) {
        const auto track = info.m_mapTracks.find(f.track);
        if (track == info.m_mapTracks.end() || !track->second) return 0;
        // The cast gives both return statements the type int, which the lambda's deduced return
        // type requires and the %d below expects.
        return static_cast<int>(MP4GetSampleRenderingOffset(tables.get(), track->second->m_uiTrackId, f.sampleId));
    };
    for (const auto& f : frames)
        std::printf("frame kind=%s time=%" PRId64 " dur=%" PRId64 " offset=%" PRIu64
                    " size=%u sync=%d sample=%u cts_offset=%d lead=%" PRId64 "\n",
                    f.track == MP4_VIDEO_TRACK ? "video" : "audio", f.time, f.duration, f.offset, f.size,
                    f.frameType == MP4_KEY_FRAME ? 1 : 0, f.sampleId, compositionOffset(f), f.lead);
    Mp4IndexData index;
    parser->GetIndexPoints(&index);
    for (const auto& [time, point] : index.m_mapIndexPoints)
        std::printf("index time=%" PRId64 " offset=%" PRIu64 " track=%d sample=%u\n", time, point->offset,
                    point->track, point->sampleId);
    for (const auto& point : index.m_vecTracePoints) std::printf("trace time=%.3f index=%d\n", point->time, point->index);

    int result = 0;
    // A failure here is remembered rather than returned at once, so a requested report is still
    // printed.
    if (!annexb.empty() && !WriteAnnexB(*parser, file, frames, annexb)) {
        std::printf("error annexb\n");
        result = 1;
    }
    // Comes last because it switches the parser to playback and reopens the file, while the
    // --annexb step relies on the parser as the indexing parse left it.
    if (report) PrintReport(*parser, file);
    return result;
}

}  // namespace

MEDIAPROBE_COMMAND("mp4", "FILE [--annexb OUT.h264] [--report]", Mp4Command);
