// The Matroska (and WebM) parser. Driven either by pulling a whole file
// through ProcessFile or by pushing one buffer at a time through ParseData;
// the purpose of the parse (PARSING_MODE) decides what it reads and returns.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "matroska/MkvAnalysisResults.h"
#include "matroska/MkvFile.h"
#include "matroska/ParserTypes.h"
#include "records/MkvFileInfo.h"
#include "records/MkvIndexData.h"

class MkvParser {
public:
    virtual ~MkvParser() = default;

    // Whole-file analysis in pull mode. The file stays attached after the call.
    virtual bool ProcessFile(CMkvFile* file, bool bArg1, bool bArg2, bool bStartCodes, bool bLengthPrefixes,
                             bool bSpsOnKeyFrames, bool bPpsOnKeyFrames, bool bAnalyze, bool bCheckMp3Frames,
                             bool bReportAudioFrames, bool bReportVideoFrames) {
        (void)file, (void)bArg1, (void)bArg2, (void)bStartCodes, (void)bLengthPrefixes, (void)bSpsOnKeyFrames;
        (void)bPpsOnKeyFrames, (void)bAnalyze, (void)bCheckMp3Frames, (void)bReportAudioFrames;
        (void)bReportVideoFrames;
        return true;
    }
    // Push parsing of one buffer. False asks for more data: the caller keeps
    // the bytes after `consumed` and passes them again at the front of the
    // next buffer.
    virtual bool ParseData(const std::uint8_t* data, std::uint32_t length, std::uint32_t& consumed,
                           std::uint64_t totalLength, bool bParseAudio, bool bParseVideo, bool bStartCodes,
                           bool bLengthPrefixes, bool bSpsOnKeyFrames, bool bPpsOnKeyFrames, bool bContinuation,
                           bool bAnalyze) {
        (void)data, (void)length, (void)totalLength, (void)bParseAudio, (void)bParseVideo, (void)bStartCodes;
        (void)bLengthPrefixes, (void)bSpsOnKeyFrames, (void)bPpsOnKeyFrames, (void)bContinuation, (void)bAnalyze;
        consumed = 0;
        return true;
    }
    virtual void Seek(std::uint64_t position) { (void)position; }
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
    virtual void SetParsingMode(PARSING_MODE mode) = 0;
};

// A new parser that starts in `mode`. Each component passes the mode it
// starts its parsers in: the splitter playback, the source filter start-up,
// the indexer the mode of its pass.
std::unique_ptr<MkvParser> CreateMkvParser(PARSING_MODE mode = PARSING_FOR_PLAYBACK);
