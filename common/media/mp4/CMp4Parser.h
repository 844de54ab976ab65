// The MP4 parser object. Its work is split by step across several files:
// CMp4Parser.cpp (life cycle, records, the WebVTT cue sink),
// Mp4ParserOpen.cpp (Open, the state loop, moov probe, movie and tracks),
// Mp4ParserFrames.cpp (frame tables, index, parameter sets, delivery),
// Mp4ParserFormat.cpp (codec private data and frame formatting),
// Mp4ParserStatistics.cpp (facts gathered for the report) and
// Mp4ParserReport.cpp (the validation report).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "h264/SpsRecord.h"
#include "mp4/LanguageTable.h"
#include "mp4/Mp4Parser.h"
#include "mp4/Mp4Reader.h"
#include "mp4/NalScan.h"
#include "util/Mp3Frame.h"
#include "util/ParseStatus.h"
#include "util/RingBuffer.h"

class CMp4Parser final : public Mp4Parser {
public:
    // Size of the MPEG audio scratch area and ring buffer of the frame cutter.
    static constexpr std::uint32_t kMp3ScratchSize = 4180;
    // Sample buffers are allocated with the track's largest sample, up to
    // this; larger samples cannot be read (a forged size cannot force a huge
    // allocation).
    static constexpr std::uint32_t kMaxSampleBuffer = 64u << 20;

    explicit CMp4Parser(PARSING_MODE mode);
    ~CMp4Parser() override;
    CMp4Parser(const CMp4Parser&) = delete;
    CMp4Parser& operator=(const CMp4Parser&) = delete;

    bool Open(const char* fileName, const Mp4ParseOptions& options, std::int64_t totalLength) override;
    bool MakeAdtsFrame(const std::uint8_t* payload, std::uint16_t payloadSize, std::uint8_t mpegVersion,
                       std::uint8_t aacProfile, std::uint32_t samplingRate, std::uint8_t channelConfig,
                       std::uint8_t** out, std::int32_t* outSize) override;
    bool BuildCodecPrivate(std::int32_t format, std::vector<std::uint8_t> sps, std::vector<std::uint8_t> pps,
                           std::vector<std::uint8_t>* out) override;
    bool FormatVideoFrame(const std::uint8_t* data, std::uint32_t size, bool keyFrame, std::int32_t format,
                          bool putSpsAndPps, bool putPps, std::uint8_t** out, std::uint32_t* outSize) override;
    std::string NoVideoReason() const override { return m_strNoVideoReason; }
    std::string VttTrouble() const override { return m_strVttTrouble; }
    void SetFileInfo(const Mp4FileInfo& info) override { m_fileInfo = info; }
    void GetFileInfo(Mp4FileInfo* out) override;
    void TakeFileInfo(Mp4FileInfo* out) override;
    void GetIndexPoints(Mp4IndexData* out) override;
    void GetFrames(std::vector<MP4_FRAME>* out) override;
    void GetAnalysisResults(Mp4AnalysisResults* out) override;
    void SetAudioFrameCallback(Mp4FrameCallback callback) override { m_audioCallback = std::move(callback); }
    void SetVideoFrameCallback(Mp4FrameCallback callback) override { m_videoCallback = std::move(callback); }
    void SetReportCallback(TextCallback callback) override { m_reportCallback = std::move(callback); }
    void SetStatusCallback(StatusCallback callback) override { m_statusCallback = std::move(callback); }
    void SetParsingMode(PARSING_MODE mode) override;

    // Reads the companion ".vtt" file of the last opened file into the trace
    // points (a name ending neither ".mp4" nor ".idx3" has none).
    void LoadVttFile();
    bool ReadVttFile(const std::string& name);
    // The cue sink: every cue of the companion file passes here.
    void OnVttCue(double start, double end);
    // The ".vtt" name of a recording; empty when it has none.
    static std::string CompanionVttName(const std::string& fileName);

    // For tests and the probe: every cue read, and the language names.
    const std::vector<std::pair<double, double>>& AllCues() const { return m_vecAllCues; }
    // How the last Open ended: Ok; Partial when samples the tables list lie
    // outside the file (cut or damaged), so the frame table and the index
    // hold only the rest; Failed when Open returned false.
    ParseStatus LastOpenStatus() const { return m_status; }

    std::string LanguageName(std::uint32_t packedCode) { return m_languages.NameOf(CLanguageTable::CodeOfPacked(packedCode)); }

private:
    // Open and the state loop (Mp4ParserOpen.cpp).
    bool Parse(const char* fileName, const Mp4ParseOptions& options, std::int64_t totalLength);
    bool RunStep();
    bool StepLocateMoov();
    bool ReadMovieInfo();
    void ReadTracks();
    bool PlayableVideoTrack(MP4TrackId id) const;
    void ReadVideoTrack(MP4TrackId id, const std::string& name);
    void ReadAudioTrack(MP4TrackId id, const std::string& name);
    void ReadVideoParameterSets(Mp4Track& track, MP4TrackId id);
    void ReadAudioConfiguration(Mp4Track& track, MP4TrackId id);
    void AllocateSampleBuffer(std::vector<std::uint8_t>& buffer, std::uint32_t size);
    // A track's duration in seconds; 0 when unknown or longer than a year.
    double TrackSeconds(MP4TrackId id, std::uint32_t timeScale) const;
    std::int64_t SampleTime(MP4TrackId id, std::uint32_t timeScale, MP4SampleId sample) const;
    // The first two and last two presentation times of a track's samples, in
    // 100-ns units: with B-frames they are not those of its first and last
    // samples.
    struct ShownTimes {
        std::int64_t first = 0, second = 0, penultimate = 0, last = 0;
    };
    ShownTimes TrackShownTimes(MP4TrackId id, std::uint32_t timeScale, std::uint32_t samples) const;

    // Frame tables, index and delivery (Mp4ParserFrames.cpp).
    bool BuildFrameTables();
    void BuildTrackFrames(Mp4Track& track, MP4_TRACK_TYPE kind);
    void IndexKeyFrames(Mp4Track& video);
    void ChooseReferenceParameterSets(Mp4Track& video);
    bool CaptureStreamParameterSets(std::uint32_t bytesRead);
    bool BuildParameterSetBlobs();
    void KeepOtherParameterSets(Mp4Track& video) const;
    bool DeliverFrames();
    bool ReadSample(const Mp4Track& track, std::uint32_t sampleId, std::vector<std::uint8_t>& buffer,
                    std::uint32_t* bytesRead);

    // Facts for the report (Mp4ParserStatistics.cpp).
    void CheckFileName(const std::string& path);
    void TakeVideoStatistics(const std::uint8_t* data, std::uint32_t size, bool key);
    void CheckMp3Frames(const std::uint8_t* data, std::uint32_t size, std::uint32_t frameNumber);

    // The validation report (Mp4ParserReport.cpp).
    void ValidateResults();
    void ReportOverview();
    void ReportVideo(Mp4Track& video);
    void ReportAudio(Mp4Track& audio);
    void ReportAudioCodec(Mp4Track& audio);
    void ReportMp3Frames();
    void ReportTracePoints();
    void ReportSideFile();
    void ReportVerdicts();
    void ReportLeftOutSamples();
    void Status(const char* text, std::uint64_t position);

    Mp4Track* VideoTrack() const;
    bool UsableVideoTrack() const;
    bool SampleInRecording(std::uint64_t offset, std::uint32_t size) const;
    void ReportMissingSamples(const Mp4Track& track, std::uint32_t missing) const;
    // Leaves out of the track's frames from `first` on the samples whose
    // size or time no real frame has, each with its reason in the log.
    std::size_t DropDamagedSamples(Mp4Track& track, std::size_t first) const;
    void DropUnusableVideoTrack();
    Mp4Track* AudioTrack() const;

    // Configuration.
    PARSING_MODE m_mode;
    int m_iState = -1;
    // What ReadTracks found besides H.264 video, for NoVideoReason: whether
    // any video track, and any avc1 track, was there (one dropped as
    // unusable, or one without a sample entry, is damage rather than another
    // coding), and the sample entry of the last video track of another coding.
    bool m_bVideoTrackSeen = false;
    bool m_bAvcTrackSeen = false;
    std::string m_strOtherVideoEntry;
    std::string m_strNoVideoReason;
    ParseStatus m_status = ParseStatus::Ok;
    bool m_bStartCodes = false, m_bLengthPrefixes = false, m_bSpsOnKeyFrames = false, m_bPpsOnKeyFrames = false;
    bool m_bAnalyze = true, m_bReportAudioFrames = false, m_bReportVideoFrames = false;
    const bool m_bCheckMp3Frames = true;
    std::string m_strFileName;
    std::int64_t m_llFileLength = 0;
    std::int64_t m_llTotalLength = 0;

    // Reader state.
    Mp4FileHolder m_file;
    MP4TrackId m_videoTrackId = MP4_INVALID_TRACK_ID;
    MP4TrackId m_audioTrackId = MP4_INVALID_TRACK_ID;

    // Buffers.
    std::vector<std::uint8_t> m_audioBuffer;
    std::vector<std::uint8_t> m_videoBuffer;
    SpsRecord m_sampleDescriptionSps{};  // the avcC SPS
    SpsRecord m_streamSps{};             // the first SPS found in a key frame
    // Every SPS and PPS of the avcC, in its order.
    std::vector<std::vector<std::uint8_t>> m_avcCSps, m_avcCPps;
    std::vector<std::uint8_t> m_mp3Scratch;
    std::unique_ptr<CRingBuffer> m_mp3Ring;

    // Flags.
    bool m_bSpsCaptured = false, m_bPpsCaptured = false;
    bool m_bInBandChecked = false;
    bool m_bReferenceChosen = false;
    bool m_bKeyFrameSeen = false, m_bSeiOnlyPending = false;
    // Framing of the samples given to FormatVideoFrame, decided for this
    // parser: -1 not yet, 0 start codes, 1 length prefixes.
    int m_iInputFraming = -1;

    // Collections.
    std::vector<std::shared_ptr<MP4_FRAME>> m_vecFrames;
    std::map<std::int64_t, std::shared_ptr<IndexPoint>> m_mapIndexPoints;
    std::vector<std::shared_ptr<VttTracePoint>> m_vecTracePoints;
    // The times of m_vecTracePoints, ordered: a cue is checked against its
    // neighbours only, so a file of a million cues reads in moments, not hours.
    std::multiset<double> m_traceTimes;
    std::vector<std::pair<double, double>> m_vecAllCues;
    std::string m_strVttLoaded;  // the companion file whose cues are in the lists
    std::string m_strVttTrouble;  // why that file was not read whole; see VttTrouble
    CLanguageTable m_languages;
    std::vector<MP3_FRAME> m_vecMp3Frames;

    // Records.
    Mp4FileInfo m_fileInfo;
    Mp4AnalysisResults m_results;

    // Callbacks.
    Mp4FrameCallback m_audioCallback, m_videoCallback;
    TextCallback m_reportCallback;
    StatusCallback m_statusCallback;
};

// 100-ns units of a time in a track's time scale: time / scale x 10^7 + 0.5,
// truncated; 0 for a zero scale. A time past the longest recording (a
// damaged table) is held there, so that every sum and difference of frame
// times stays within 64 bits.
std::int64_t Mp4TimeToHns(std::uint64_t time, std::uint32_t timeScale);
// A presentation time (which the edit list may put before the start) in
// 100-ns units, no earlier than the recording's start: the player counts
// every time from there.
std::int64_t Mp4ShownTimeToHns(std::int64_t time, std::uint32_t timeScale);
