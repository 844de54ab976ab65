// The Matroska (and WebM) parser. Driven either by pulling a whole file
// through ProcessFile or by pushing one buffer at a time through ParseData;
// the purpose of the parse (PARSING_MODE) decides what it reads and returns.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "matroska/MkvAnalysisResults.h"
#include "matroska/MkvFile.h"
#include "matroska/ParserTypes.h"
#include "records/MkvFileInfo.h"
#include "records/MkvIndexData.h"

// What a parse turns on. Every field starts false, so a call site names only
// what it wants: CreateMkvParser(...)->ProcessFile(file, {.parseAudio = true}).
struct MkvParseOptions {
    bool parseAudio = false;
    bool parseVideo = false;
    bool startCodes = false;      // H.264 frames delivered with start codes
    bool lengthPrefixes = false;  // ... or with length prefixes
    bool spsOnKeyFrames = false;
    bool ppsOnKeyFrames = false;
    bool continuation = false;       // ParseData only: the buffer follows the previous one
    bool endOfStream = false;        // ParseData only: no byte follows this buffer's
    bool analyze = false;            // gather the facts of the validation report
    bool checkMp3Frames = false;     // ProcessFile only
    bool reportAudioFrames = false;  // ProcessFile only
    bool reportVideoFrames = false;  // ProcessFile only
};

// One file of several played as one byte stream (an interview-room set):
// where its bytes begin in the joined stream and where its Clusters end
// (its Cues, or the start of the next file when it has none).
struct MkvJoinedPart {
    std::uint64_t start = 0;
    std::uint64_t clustersEnd = 0;
    double timeShift = 0.0;  // seconds added to the file's own frame times
    // The bytes its Segment declares past the file's end: a file cut short
    // (0: whole, or its Segment's size unknown).
    std::uint64_t bytesCut = 0;
    // The H.264 SPS and PPS (NAL units, header byte first) its own start-up
    // parse prepared: a later file of a set may be coded with others than
    // the first (another encoder profile). Empty: the track's.
    std::vector<std::uint8_t> sps{};
    std::vector<std::uint8_t> pps{};
};

// The SPS and PPS put in front of a track's key frames: those the parse
// prepared, else the first met in its frames, else its CodecPrivate's.
// Views into the track record.
struct MkvParameterSets {
    std::span<const std::uint8_t> sps;
    std::span<const std::uint8_t> pps;
};
MkvParameterSets MkvParameterSetsOf(const MatroskaTrack& track);

class MkvParser {
public:
    virtual ~MkvParser() = default;

    // Whole-file analysis in pull mode. The file stays attached after the call.
    virtual bool ProcessFile(CMkvFile* file, const MkvParseOptions& options) {
        (void)file, (void)options;
        return true;
    }
    // Push parsing of one buffer. False asks for more data: the caller keeps
    // the bytes after `consumed` and passes them again at the front of the
    // next buffer.
    virtual bool ParseData(const std::uint8_t* data, std::uint32_t length, std::uint32_t& consumed,
                           std::uint64_t totalLength, const MkvParseOptions& options) {
        (void)data, (void)length, (void)totalLength, (void)options;
        consumed = 0;
        return true;
    }
    virtual void Seek(std::uint64_t position) { (void)position; }
    // After a push parse that asked for more data: how many bytes the next
    // buffer must hold, from the first one not consumed, for the parse to go
    // on (a shorter buffer is not looked at); 0 when any more bytes help.
    virtual std::uint64_t BytesWanted() const { return 0; }
    // From a frame callback: the push parse under way stops after the
    // element it is in, its buffer taken as consumed. For a seek, whose
    // Seek follows before the next parse.
    virtual void Abort() {}
    // The trace points of the Tags element that starts at `position` of
    // `file`, read where the index parse could not reach them: ahead of the
    // Cues in a recording whose index comes from a downloaded tail or a side
    // file, or in a recording without Cues. False unless a Tags element
    // starts there and is read to its end; the points of a Tags element
    // read in part are kept.
    virtual bool ReadTags(CMkvFile* file, std::uint64_t position) {
        (void)file, (void)position;
        return false;
    }
    // Whether any parse of this parser has read a Tags element.
    virtual bool TagsRead() const { return false; }
    // Where the Cluster being read ends by its declared size, as a byte of
    // the stream; 0 when its size is unknown or no Cluster was entered.
    virtual std::uint64_t ClusterEnd() const { return 0; }
    // Playback of joined files: the parse passes over what follows one
    // file's Clusters and goes on with the next file's, and times each frame
    // on the set's clock. Parts in stream order.
    virtual void SetJoinedParts(std::vector<MkvJoinedPart> parts) { (void)parts; }
    virtual void SetFileInfo(const MkvFileInfo& info) = 0;
    virtual MkvFileInfo GetFileInfo() = 0;
    virtual void GetIndexData(MkvIndexData& data) = 0;
    virtual std::vector<double> GetPreviousFrameTimes() = 0;
    virtual std::vector<double> GetNextFrameTimes() = 0;
    virtual MkvAnalysisResults GetAnalysisResults() = 0;
    virtual void SetAudioFrameCallback(MkvFrameCallback callback) { (void)callback; }
    virtual void SetVideoFrameCallback(MkvFrameCallback callback) { (void)callback; }
    virtual void SetReportCallback(TextCallback callback) { (void)callback; }
    virtual void SetStatusCallback(StatusCallback callback) { (void)callback; }
    // A frame too large to hold was skipped: its track kind (true: video) and
    // where it was (its block's position plus its place in the lace). Playback
    // also tells each damaged stretch it passed over, as one frame at the
    // stretch's first byte, and the pictures the times around it say it held
    // beyond that one, at the bytes after it.
    virtual void SetSkippedFrameCallback(std::function<void(bool video, std::uint64_t where)> callback) {
        (void)callback;
    }
    // Playback of joined files: a damaged stretch the parse passed over held
    // the start of a joined file (`end`, a byte of the stream, where the
    // file before it ends): that file was cut, and the stretch, told as
    // above, counts what its cut took.
    virtual void SetFileEndPassedOverCallback(std::function<void(std::uint64_t end)> callback) { (void)callback; }
    // Playback: damage from byte `from` runs to the end of the stream (`to`)
    // with no readable Cluster after it, so the rest of the recording is
    // lost, not a frame or a stretch between pictures: told in place of the
    // skipped frame above. In seconds: `readTo`, where what was read before
    // it ends (the later of the latest picture's and sound frame's end; -1
    // when the parse met none since it (re)started); `end`, the recording's
    // end by its Info (-1 unknown).
    virtual void SetDamagedToTheEndCallback(std::function<void(std::uint64_t from, std::uint64_t to, double readTo, double end)> callback) {
        (void)callback;
    }
    virtual void SetParsingMode(PARSING_MODE mode) = 0;
};

// A new parser that starts in `mode`. Each component passes the mode it
// starts its parsers in: the splitter playback, the source filter start-up,
// the indexer the mode of its pass.
std::unique_ptr<MkvParser> CreateMkvParser(PARSING_MODE mode = PARSING_FOR_PLAYBACK);
