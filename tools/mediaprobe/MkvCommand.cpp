// mediaprobe mkv: runs the Matroska parser over a file in one parsing mode
// and prints what it found as key=value lines.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "matroska/CMkvParser.h"

namespace {

// The mode decides which of the other fields matter; RunMkv ignores those that its mode does not
// read.
struct Options {
    std::string file;
    std::string mode = "startup";
    std::string annexB;
    bool report = false;
    double target = -1.0;         // frame-times: target time in seconds after the first frame
    std::uint32_t pushBuffer = 0;  // playback: push the bytes through ParseData in buffers of this size
};

// Fails on an unknown option, an option without its value, a second file name or no file name at
// all. The mode name is not checked here but in RunMkv.
bool ParseOptions(const std::vector<std::string>& args, Options& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves the loop index onto the value, so the loop does not see it again as an argument of
        // its own. It fails when the option is the last word.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string text;
        if (a == "--mode") {
            if (!value(options.mode)) return false;
        } else if (a == "--annexb") {
            if (!value(options.annexB)) return false;
        } else if (a == "--report") {
            options.report = true;
        } else if (a == "--target") {
            if (!value(text)) return false;
            // Text that is not a number gives 0, the time of the first frame.
            options.target = std::atof(text.c_str());
        } else if (a == "--push") {
            if (!value(text)) return false;
            // A value of 0, also the result of text that is not a number, means no pushing: RunMkv
            // then parses through the file object.
            options.pushBuffer = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
        } else if (options.file.empty() && !a.empty() && a[0] != '-') {
            options.file = a;
        } else {
            return false;
        }
    }
    return !options.file.empty();
}

const char* TypeName(std::uint64_t type) {
    switch (type) {
        case MKV_TRACK_VIDEO: return "video";
        case MKV_TRACK_AUDIO: return "audio";
        case MKV_TRACK_SUBTITLE: return "subtitle";
        default: return "other";
    }
}

// Each track's line is printed in pieces, with size or sample rate only for the type that has
// them; the last piece ends the line.
void PrintTracks(const MkvFileInfo& info) {
    for (const auto& [number, t] : info.m_mapTracks) {
        std::printf("track number=%u type=%s codec=%s media=%s", number, TypeName(t->m_ullTrackType),
                    t->m_strCodecID.c_str(), t->m_strMediaType.c_str());
        if (t->m_ullTrackType == MKV_TRACK_VIDEO)
            std::printf(" width=%u height=%u nal_format=%d", t->m_uiPixelWidth, t->m_uiPixelHeight, t->m_iNalFormat);
        if (t->m_ullTrackType == MKV_TRACK_AUDIO)
            std::printf(" rate=%u channels=%u", t->m_uiSamplingFrequency, t->m_uiChannels);
        std::printf(" default_duration=%u first_time=%.6f\n", t->m_uiDefaultDuration, t->m_dFirstFrameTime);
    }
}

void PrintCues(MkvParser& parser) {
    MkvIndexData data;
    parser.GetIndexData(data);
    for (const auto& [time, cue] : data.m_mapCuePoints)
        std::printf("cue time=%.6f pos=%" PRId64 " track=%d\n", time, cue->clusterPosition, cue->track);
    for (const auto& trace : data.m_vecTracePoints) std::printf("trace time=%.6f index=%d\n", trace->time, trace->index);
    // Two trace counts are printed because the parser keeps two lists; only the first is listed
    // line by line above.
    std::printf("cues=%zu traces=%zu all_traces=%zu\n", data.m_mapCuePoints.size(), data.m_vecTracePoints.size(),
                data.m_vecAllTracePoints.size());
}

// What the frame callbacks need besides their arguments. They hold it by reference, so it must
// stay alive for as long as the parser can call them.
struct Sink {
    FILE* annexB = nullptr;
    std::uint32_t videoTrack = 0;
    std::uint32_t audioTrack = 0;
};

void BindFrameCallbacks(MkvParser& parser, Sink& sink) {
    // Shared by both callbacks, which are not told the track number and so pass it in from the
    // sink.
    auto print = [](std::uint32_t track, const std::uint8_t*, std::uint32_t size, std::uint64_t pos, double time,
                    FRAME_TYPE type, KEY_FRAME_IDENT_METHOD method, std::uint32_t number) {
        std::printf("frame track=%u time=%.6f pos=%" PRIu64 " size=%u key=%d method=%d number=%u\n", track, time,
                    pos, size, type == KEY_FRAME ? 1 : 0, static_cast<int>(method), number);
    };
    // The printing lambda is a local and is captured by copy; the sink is captured by reference,
    // so an output file set there is seen by later calls.
    parser.SetVideoFrameCallback([&sink, print](const std::uint8_t* data, std::uint32_t size, std::uint64_t pos,
                                                double time, FRAME_TYPE type, KEY_FRAME_IDENT_METHOD method,
                                                std::uint32_t number) {
        print(sink.videoTrack, data, size, pos, time, type, method, number);
        // The bytes are written as they arrive. That they form an Annex-B stream depends on start
        // codes being requested for the parse, which RunMkv does whenever an output file is named.
        if (sink.annexB) std::fwrite(data, 1, size, sink.annexB);
    });
    parser.SetAudioFrameCallback([&sink, print](const std::uint8_t* data, std::uint32_t size, std::uint64_t pos,
                                                double time, FRAME_TYPE type, KEY_FRAME_IDENT_METHOD method,
                                                std::uint32_t number) {
        print(sink.audioTrack, data, size, pos, time, type, method, number);
    });
}

// Feeds the file through ParseData as the splitter does: the bytes a call
// did not consume go again at the front of the next buffer, followed by the
// next `chunk` bytes of the file.
bool PushFile(MkvParser& parser, FILE* stream, std::uint64_t start, std::uint64_t total, std::uint32_t chunk,
              bool startCodes, bool analyze) {
    // The file position and the parser's own idea of it must agree, so both are set to `start`.
    // `chunk` must not be 0: the end of the file is recognised by a read shorter than `chunk`,
    // which could then never happen.
    if (fseeko(stream, static_cast<off_t>(start), SEEK_SET) != 0) return false;
    parser.Seek(start);
    std::vector<std::uint8_t> pending;
    std::vector<std::uint8_t> next(chunk);
    // False for the first buffer only; each later call tells the parser that its data carries on
    // from the one before.
    bool continuation = false;
    bool atEnd = false;
    while (!atEnd || !pending.empty()) {
        if (!atEnd) {
            std::size_t got = std::fread(next.data(), 1, chunk, stream);
            // When the remaining length is an exact multiple of `chunk`, the end shows one round
            // later, as a read of 0 bytes.
            atEnd = got < chunk;
            pending.insert(pending.end(), next.begin(), next.begin() + static_cast<std::ptrdiff_t>(got));
        }
        if (pending.empty()) break;
        std::uint32_t consumed = 0;
        bool done = parser.ParseData(pending.data(), static_cast<std::uint32_t>(pending.size()), consumed, total,
                                     {.parseAudio = true,
                                      .parseVideo = true,
                                      .startCodes = startCodes,
                                      .continuation = continuation,
                                      .analyze = analyze});
        continuation = true;
        if (done) return true;
        // With chunks of 4096 and 4000 bytes consumed, 96 stay and the next buffer holds 4192. If
        // nothing was consumed before the end of the file, the buffer simply grows by another
        // chunk until a whole element fits.
        pending.erase(pending.begin(), pending.begin() + consumed);
        // At the end of the file, bytes that never make a whole element are left over.
        if (atEnd && consumed == 0) return true;
    }
    return true;
}

// Every mode begins with the start-up parse, whose track list and positions steer the second
// parse. The result is 2 for wrong arguments, which makes main print the usage line, 1 for a file
// that cannot be opened or a parse that failed or met damage, and 0 otherwise.
int RunMkv(const std::vector<std::string>& args) {
    Options options;
    if (!ParseOptions(args, options)) return 2;
    FILE* stream = std::fopen(options.file.c_str(), "rb");
    if (!stream) {
        std::fprintf(stderr, "cannot open %s\n", options.file.c_str());
        return 1;
    }
    CMkvFile file(stream);
    auto parser = std::make_unique<CMkvParser>(PARSING_FOR_STARTUP);
    parser->SetFilePath(options.file);
    bool ok = parser->ProcessFile(&file, {});
    // Held by value, so it is still at hand after the push path replaces the parser it came from.
    MkvFileInfo info = parser->GetFileInfo();
    std::printf("startup=%d doctype=%s info_duration=%.6f cues_position=%" PRIu64 " tags_position=%" PRIu64
                " first_cluster=%" PRIu64 " parameter_sets_ready=%d\n",
                ok ? 1 : 0, info.m_strDocType.c_str(), info.m_dDuration, info.m_ullCuesPosition,
                info.m_ullTagsPosition, info.m_ullFirstClusterPosition, info.m_bParameterSetsReady ? 1 : 0);
    PrintTracks(info);
    // This mode ends here, without the damage and result lines that close the others.
    if (options.mode == "startup") return ok ? 0 : 1;

    Sink sink;
    // With several tracks of one type, the last one visited gives the number printed for all
    // frames of that type.
    for (const auto& [number, t] : info.m_mapTracks) {
        if (t->m_ullTrackType == MKV_TRACK_VIDEO) sink.videoTrack = number;
        if (t->m_ullTrackType == MKV_TRACK_AUDIO) sink.audioTrack = number;
    }
    if (options.mode == "indexing") {
        // The same parser goes on in a new mode and starts at the Cues position found by the
        // start-up parse.
        parser->SetParsingMode(PARSING_FOR_INDEXING);
        file.Seek(static_cast<LONGLONG>(info.m_ullCuesPosition));
        ok = parser->ProcessFile(&file, {.reportAudioFrames = true, .reportVideoFrames = true});
        PrintCues(*parser);
    } else if (options.mode == "index-generation") {
        parser->SetParsingMode(PARSING_FOR_INDEX_GENERATION);
        // Goes through the file from its first byte, without using the Cues position.
        file.Seek(0);
        ok = parser->ProcessFile(&file, {});
        PrintCues(*parser);
    } else if (options.mode == "duration") {
        parser->SetParsingMode(PARSING_FOR_DURATION);
        // Reads just the last two parser buffers of the file. A file no larger than that is read
        // from the start, which also keeps the unsigned subtraction from wrapping.
        std::uint64_t tail = 2 * CMkvParser::kBufferSize;
        file.Seek(static_cast<LONGLONG>(file.Size() > tail ? file.Size() - tail : 0));
        ok = parser->ProcessFile(&file, {.parseAudio = true, .parseVideo = true});
        std::printf("duration=%.6f\n", parser->GetFileInfo().m_dDuration);
    } else if (options.mode == "frame-times") {
        // The base becomes the earliest first-frame time of the tracks; -1 means none found yet,
        // and tracks with a negative time are passed over. Tracks starting at 0.080 and 0.033 give
        // 0.033; with no usable track the base is 0.
        double base = -1.0;
        for (const auto& [number, t] : info.m_mapTracks) {
            if (t->m_dFirstFrameTime >= 0 && (base < 0 || t->m_dFirstFrameTime < base)) base = t->m_dFirstFrameTime;
        }
        info.m_dFrameTimeBase = base < 0 ? 0.0 : base;
        // Seconds to 90 kHz ticks, where the added half rounds a positive target to the nearest
        // tick: 2.5 s gives 225000.
        info.m_llTargetTime = static_cast<std::int64_t>(options.target * 90000.0 + 0.5);
        // The base and target are set in the local copy, so it has to be handed back before the
        // parse that uses them.
        parser->SetFileInfo(info);
        parser->SetParsingMode(PARSING_FOR_FRAME_TIMES);
        file.Seek(0);
        ok = parser->ProcessFile(&file, {});
        for (double t : parser->GetNextFrameTimes()) std::printf("frametime time=%.6f\n", t);
    } else if (options.mode == "playback") {
        if (!options.annexB.empty()) {
            sink.annexB = std::fopen(options.annexB.c_str(), "wb");
            if (!sink.annexB) {
                std::fprintf(stderr, "cannot write %s\n", options.annexB.c_str());
                return 1;
            }
        }
        // Start codes are requested only when the video goes to a file, so the sizes printed for
        // frames can differ between runs with and without --annexb.
        bool startCodes = !options.annexB.empty();
        if (options.pushBuffer) {
            // A fresh parser, as the splitter makes one, given what the start-up parse learned.
            parser = std::make_unique<CMkvParser>(PARSING_FOR_PLAYBACK);
            parser->SetFileInfo(info);
        } else {
            // Needed only for the report. The result of this extra parse is not kept, so the
            // playback parse below alone decides `ok`.
            if (options.report && info.m_ullCuesPosition != 0) {
                // The cues and trace points that the report checks come from an
                // indexing parse, as they come to the player.
                parser->SetParsingMode(PARSING_FOR_INDEXING);
                file.Seek(static_cast<LONGLONG>(info.m_ullCuesPosition));
                parser->ProcessFile(&file, {.reportAudioFrames = true, .reportVideoFrames = true});
            } else if (options.report && info.m_ullTagsPosition != 0) {
                // Without Cues the trace points come from the Tags the
                // SeekHead names, read on their own as the indexer does.
                parser->ReadTags(&file, info.m_ullTagsPosition);
            }
            parser->SetParsingMode(PARSING_FOR_PLAYBACK);
        }
        // The path and callbacks are set only now, because the push path has just put a new parser
        // in place of the old one.
        parser->SetFilePath(options.file);
        BindFrameCallbacks(*parser, sink);
        parser->SetReportCallback([](std::string text) { std::printf("report %s\n", text.c_str()); });
        // Status messages are dropped, which keeps the output to the key=value lines.
        parser->SetStatusCallback([](std::string, std::uint64_t, std::int64_t) {});
        if (options.pushBuffer) {
            // A second handle gives the push loop a read position of its own, apart from the one
            // the file object uses.
            FILE* pushStream = std::fopen(options.file.c_str(), "rb");
            // Pushing starts at the first cluster, since the new parser already has the track
            // information from the start-up parse. A failed open makes `ok` false without calling
            // PushFile.
            ok = pushStream && PushFile(*parser, pushStream, info.m_ullFirstClusterPosition, file.Size(),
                                        options.pushBuffer, startCodes, options.report);
            if (pushStream) std::fclose(pushStream);
        } else {
            file.Seek(0);
            ok = parser->ProcessFile(&file, {.parseAudio = true,
                                             .parseVideo = true,
                                             .startCodes = startCodes,
                                             .analyze = options.report,
                                             .checkMp3Frames = options.report});
        }
        // Closed before the results are printed, so the exported video is flushed by then.
        if (sink.annexB) std::fclose(sink.annexB);
        MkvAnalysisResults results = parser->GetAnalysisResults();
        std::printf("video_frames=%u audio_frames=%u key_frames=%u\n", results.nVideoFrames, results.nAudioFrames,
                    results.nKeyFrames);
        if (options.report) {
            std::printf("valid all=%d video_codec=%d video=%d audio=%d cues=%d traces=%d segment=%d xml=%d "
                        "ebml=%d name=%d\n",
                        results.bAllValid, results.bVideoCodecValid, results.bVideoValid, results.bAudioValid,
                        results.bCuesValid, results.bTracePointsValid, results.bSegmentValid, results.bXmlValid,
                        results.bEbmlHeaderValid, results.bFileNameValid);
            // What the verdicts were judged on: counts, times in seconds and gaps.
            const MkvAnalysisResults& r = results;
            // The last value, cut_bytes, is how far the declared segment end lies beyond the real
            // end of the file: 10000 declared in a file of 9000 bytes gives 1000. It is 0 when the
            // file reaches the declared end.
            std::printf("measured p_frames=%u b_frames=%u video_bytes=%llu first_video=%.6f last_video=%.6f "
                        "video_tail_gap=%.6f video_out_of_range=%u video_min_duration=%.6f video_max_skew=%.6f "
                        "first_audio=%.6f last_audio=%.6f audio_tail_gap=%.6f measured_duration=%.6f cue_points=%u "
                        "cues_on_key_frames=%u duplicate_cues=%u trace_points=%u duplicate_trace_points=%u cut_bytes=%llu\n",
                        r.nPFrames, r.nBFrames, static_cast<unsigned long long>(r.llVideoBytes), r.dFirstVideoTime,
                        r.dLastVideoTime, r.dVideoTailGap, r.nVideoDurationsOutOfRange, r.dVideoMinDuration,
                        r.dVideoMaxSkew, r.dFirstAudioTime, r.dLastAudioTime, r.dAudioTailGap, r.dMeasuredDuration, r.nCuePoints,
                        r.nCuesOnKeyFrames, r.nDuplicateCues, r.nTracePoints, r.nDuplicateTracePoints,
                        static_cast<unsigned long long>(r.llDeclaredSegmentEnd > r.llFileSize
                                                            ? r.llDeclaredSegmentEnd - r.llFileSize
                                                            : 0));
        }
    } else {
        // An unknown mode is noticed only here, after the start-up parse has printed its lines.
        std::fprintf(stderr, "unknown mode %s\n", options.mode.c_str());
        return 2;
    }
    // Damage the parse passed over is no success, even when every readable frame came through.
    MkvAnalysisResults damage = parser->GetAnalysisResults();
    std::printf("damaged_regions=%u damaged_bytes=%llu\n", damage.nDamagedRegions,
                static_cast<unsigned long long>(damage.llDamagedBytes));
    // A parse that returned success still ends as a failure when a single damaged region was
    // counted.
    ok = ok && damage.nDamagedRegions == 0;
    std::printf("result=%d\n", ok ? 1 : 0);
    return ok ? 0 : 1;
}

}  // namespace

// Defines a static registrar, so the subcommand is in the table before main looks it up. The text
// after the name is what main prints when RunMkv returns 2.
MEDIAPROBE_COMMAND("mkv",
                   "FILE [--mode startup|indexing|playback|index-generation|frame-times|duration] "
                   "[--annexb OUT.h264] [--report] [--target SECONDS] [--push BYTES]",
                   RunMkv);
