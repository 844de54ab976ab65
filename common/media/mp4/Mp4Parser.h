// The MP4 parser: opens a recording with the MP4 reader, describes its H.264
// video and its audio track, builds the frame table (every sample of both
// tracks in file-offset order), the key-frame index and the trace points of
// the companion ".vtt" file, delivers frames in playback parses, and formats
// H.264 samples for the decoders.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "matroska/ParserTypes.h"
#include "mp4/IndexPoint.h"
#include "mp4/Mp4AnalysisResults.h"
#include "mp4/Mp4Frame.h"
#include "mp4/VttTracePoint.h"
#include "records/Mp4FileInfo.h"
#include "records/Mp4IndexData.h"

// (sample bytes, size, file offset of the sample, time in 100-ns units, frame
// type, frame number of that kind from 1). The bytes belong to the parser and
// are valid only during the call.
using Mp4FrameCallback = std::function<void(const std::uint8_t* data, std::uint32_t size, std::uint64_t offset,
                                            std::int64_t time, MP4_FRAME_TYPE type, std::uint32_t frameNumber)>;

// NAL framing of FormatVideoFrame and BuildCodecPrivate.
enum NAL_FRAMING : std::int32_t {
    NAL_START_CODES = 0,
    NAL_LENGTH_PREFIXES = 1,
    NAL_NO_FRAMING = 2,  // refused
};

// What Open turns on. Every field starts false, so a call site names only
// what it wants: parser->Open(name, {.ppsOnKeyFrames = true}, size).
struct Mp4ParseOptions {
    bool parseAudio = false;
    bool parseVideo = false;
    bool startCodes = false;      // H.264 frames delivered with start codes
    bool lengthPrefixes = false;  // ... or with length prefixes
    bool spsOnKeyFrames = false;
    bool ppsOnKeyFrames = false;
    bool analyze = false;  // gather the facts of the validation report
    bool reportAudioFrames = false;
    bool reportVideoFrames = false;
};

class Mp4Parser {
public:
    virtual ~Mp4Parser() = default;

    // What the parse does depends on the parsing mode (start-up probe,
    // indexing, playback). `totalLength` is the size of the whole recording
    // when the file is only its downloaded head; 0 when unknown.
    virtual bool Open(const char* fileName, const Mp4ParseOptions& options, std::int64_t totalLength) {
        (void)fileName, (void)options, (void)totalLength;
        return true;
    }
    virtual bool Seek(std::int64_t position) {
        (void)position;
        return true;
    }
    // A raw AAC frame with a 7-byte ADTS header in front, in a new buffer
    // the caller frees with free().
    virtual bool MakeAdtsFrame(const std::uint8_t* payload, std::uint16_t payloadSize, std::uint8_t mpegVersion,
                               std::uint8_t aacProfile, std::uint32_t samplingRate, std::uint8_t channelConfig,
                               std::uint8_t** out, std::int32_t* outSize) {
        (void)payload, (void)payloadSize, (void)mpegVersion, (void)aacProfile, (void)samplingRate;
        (void)channelConfig, (void)out, (void)outSize;
        return true;
    }
    // An avcC record (format 1) or a start-code block (format 0) from an SPS
    // and a PPS (whole NAL units).
    virtual bool BuildCodecPrivate(std::int32_t format, std::vector<std::uint8_t> sps, std::vector<std::uint8_t> pps,
                                   std::vector<std::uint8_t>* out) {
        (void)format, (void)sps, (void)pps, (void)out;
        return true;
    }
    // One H.264 sample in the framing `format`, with the video track's
    // parameter sets put before a key frame when asked. *out is the caller's
    // buffer of at least size + kMaxParameterSetBlock bytes.
    virtual bool FormatVideoFrame(const std::uint8_t* data, std::uint32_t size, bool keyFrame, std::int32_t format,
                                  bool putSpsAndPps, bool putPps, std::uint8_t** out, std::uint32_t* outSize) {
        (void)data, (void)size, (void)keyFrame, (void)format, (void)putSpsAndPps, (void)putPps, (void)out;
        (void)outSize;
        return true;
    }
    // Why the last indexing Open refused a file whose movie box it read, for
    // want of H.264 video, in words for the user ("its video is ...", "it
    // has no playable H.264 video track (...)"); empty when it found an H.264
    // video track or failed for another reason. A whole file of another
    // coding must not be called damaged.
    virtual std::string NoVideoReason() const { return {}; }
    // Why the companion ".vtt" of the last opened file, though there, was not
    // read to its end, in words for the user ("Permission denied", "it is
    // damaged at line 4, ..."); the trace points before the damage are kept.
    // Empty when it was read whole or there is none.
    virtual std::string VttTrouble() const { return {}; }
    virtual void SetFileInfo(const Mp4FileInfo& info) { (void)info; }
    virtual void GetFileInfo(Mp4FileInfo* out) { (void)out; }
    // As GetFileInfo, but the tracks (each with its frame list) are handed
    // over rather than copied: the parser keeps its other fields and no
    // track, so a later GetFileInfo lays only those fields over *out. For a
    // caller done with the tracks of the parse, such as one that only asks
    // for the movie box's place next.
    virtual void TakeFileInfo(Mp4FileInfo* out) { GetFileInfo(out); }
    virtual void GetIndexPoints(Mp4IndexData* out) { (void)out; }
    virtual void GetFrames(std::vector<MP4_FRAME>* out) { (void)out; }
    virtual void GetAnalysisResults(Mp4AnalysisResults* out) { (void)out; }
    virtual void SetAudioFrameCallback(Mp4FrameCallback callback) { (void)callback; }
    virtual void SetVideoFrameCallback(Mp4FrameCallback callback) { (void)callback; }
    virtual void SetReportCallback(TextCallback callback) { (void)callback; }
    virtual void SetStatusCallback(StatusCallback callback) { (void)callback; }
    virtual void SetParsingMode(PARSING_MODE mode) { (void)mode; }
};

// Most bytes of the avcC's other parameter sets kept (Mp4Track's
// m_vecOtherParameterSets, lengths included); sets past it are left out.
constexpr std::uint32_t kMaxOtherParameterSets = 4096;

// Largest parameter-set block FormatVideoFrame puts before a key frame:
// 4 + 256 (SPS) + 4 + 64 (PPS), then the avcC's other sets.
constexpr std::uint32_t kMaxParameterSetBlock = 328 + kMaxOtherParameterSets;

// Room FormatVideoFrame needs for a sample of `sampleSize` bytes: the sample,
// one parameter-set block, and what rewriting 1- or 2-byte NAL lengths (or
// 3-byte start codes) as 4-byte ones adds: at most 3 bytes for every unit of
// 2 bytes or more.
constexpr std::uint64_t FormattedFrameCapacity(std::uint32_t sampleSize) {
    return std::uint64_t{sampleSize} + std::uint64_t{sampleSize} / 2 * 3 + 3 + kMaxParameterSetBlock;
}

// Makes a parser in `mode` and stores it in `holder`.
void CreateMp4Parser(std::unique_ptr<Mp4Parser>& holder, PARSING_MODE mode);
