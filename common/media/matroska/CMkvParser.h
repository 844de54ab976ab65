// The Matroska parser object: one large state machine that reads EBML
// elements from its byte FIFO. Pull mode (ProcessFile) fetches bytes from an
// attached file whenever the FIFO runs short; push mode (ParseData) throws
// ParserError instead and reports how much of the buffer it consumed.
//
// The work is split by parse state across several source files:
// MkvParserReading.cpp (the reading primitives), MkvParserLoop.cpp (the
// element loops, ProcessFile, ParseData), MkvParserHeader.cpp (EBML header,
// Segment, Tracks), MkvParserIndex.cpp (Cues, Tags, trace points),
// MkvParserClusters.cpp (clusters, blocks, lacing, frame use),
// MkvParserH264.cpp (parameter sets, frame types, output forms) and
// MkvParserReport.cpp (the validation report).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "h264/SpsRecord.h"
#include "matroska/ByteFifo.h"
#include "matroska/CuePoint.h"
#include "matroska/EbmlNumber.h"
#include "matroska/FrameBuffer.h"
#include "matroska/MkvParser.h"
#include "matroska/Mp3FrameCutter.h"
#include "matroska/TracePoint.h"
#include "util/FrameLimits.h"
#include "util/ParseStatus.h"

class CMkvParser final : public MkvParser {
public:
    // Size of the FIFO and of every frame and read buffer; also the largest
    // element or chunk taken at once, but for a frame in push mode.
    static constexpr std::uint32_t kBufferSize = 1536000;
    // Largest frame a push-mode parse holds: the frame is taken whole from
    // the FIFO, which grows for it; larger frames are skipped.
    static constexpr std::uint32_t kMaxPushedFrame = medialimits::kMaxVideoFrameBytes;
    // Largest string or binary element read; larger ones are skipped.
    static constexpr std::uint32_t kMaxValueSize = 65536;
    // Largest frame a whole-file parse holds (its buffers grow up to this);
    // larger frames are skipped.
    static constexpr std::uint32_t kMaxHeldFrame = 64u * 1024 * 1024;
    // The frame buffers start at this size and grow, once, to the largest
    // frame met (up to kMaxPushedFrame in push mode, kMaxHeldFrame in pull mode).
    static constexpr std::uint32_t kInitialFrameBuffer = 256 * 1024;
    // A pull parse's first read, and the first after each jump; each further
    // read doubles, up to kBufferSize. Most pull parses want a few header,
    // Cues or Tags elements or one group of pictures: reading the FIFO's worth
    // at once wrote megabytes of fresh memory for them.
    static constexpr std::uint32_t kFirstPullRead = 64 * 1024;

    explicit CMkvParser(PARSING_MODE mode);
    ~CMkvParser() override = default;
    CMkvParser(const CMkvParser&) = delete;
    CMkvParser& operator=(const CMkvParser&) = delete;

    bool ProcessFile(CMkvFile* file, const MkvParseOptions& options) override;
    bool ParseData(const std::uint8_t* data, std::uint32_t length, std::uint32_t& consumed, std::uint64_t totalLength,
                   const MkvParseOptions& options) override;
    void Seek(std::uint64_t position) override;
    void Abort() override { m_abort = true; }
    std::uint64_t BytesWanted() const override {
        return m_ullPushNeedEnd > m_ullPosition ? m_ullPushNeedEnd - m_ullPosition : 0;
    }
    bool ReadTags(CMkvFile* file, std::uint64_t position) override;
    bool TagsRead() const override { return m_bTagsRead; }
    std::uint64_t ClusterEnd() const override { return m_ullClusterEnd; }
    void SetJoinedParts(std::vector<MkvJoinedPart> parts) override { m_joinedParts = std::move(parts); }
    void SetFileInfo(const MkvFileInfo& info) override;
    MkvFileInfo GetFileInfo() override { return m_fileInfo; }
    void GetIndexData(MkvIndexData& data) override;
    std::vector<double> GetPreviousFrameTimes() override { return m_vecFrameTimes; }
    std::vector<double> GetNextFrameTimes() override { return m_vecFrameTimes; }
    MkvAnalysisResults GetAnalysisResults() override;
    void SetAudioFrameCallback(MkvFrameCallback callback) override { m_audioCallback = std::move(callback); }
    void SetVideoFrameCallback(MkvFrameCallback callback) override { m_videoCallback = std::move(callback); }
    void SetReportCallback(TextCallback callback) override { m_reportCallback = std::move(callback); }
    void SetStatusCallback(StatusCallback callback) override { m_statusCallback = std::move(callback); }
    void SetSkippedFrameCallback(std::function<void(bool video, std::uint64_t where)> callback) override {
        m_skippedFrameCallback = std::move(callback);
    }
    void SetFileEndPassedOverCallback(std::function<void(std::uint64_t end)> callback) override {
        m_fileEndPassedOverCallback = std::move(callback);
    }
    void SetDamagedToTheEndCallback(std::function<void(std::uint64_t from, std::uint64_t to, double readTo, double end)> callback) override {
        m_damagedToTheEndCallback = std::move(callback);
    }
    void SetParsingMode(PARSING_MODE mode) override;

    void Reset(PARSING_MODE mode);

    // Not part of the interface: the file-path text from which the
    // validation report takes the file name and finds the side file.
    void SetFilePath(const std::string& path) { m_strFilePath = path; }

    PARSING_MODE Mode() const { return m_mode; }
    // The bytes push parses have taken into the FIFO: the measure of their
    // work, which must grow with the stream, not with how it was cut.
    std::uint64_t BytesTakenIn() const { return m_ullBytesTakenIn; }
    std::uint32_t TimecodeScale() const { return m_uiTimecodeScale; }

    // Cue and trace-point collection (also used directly by tests).
    bool AddCuePoint(std::int32_t track, std::int64_t clusterPosition, double time);
    enum CueField { CUE_RELATIVE_POSITION, CUE_BLOCK_NUMBER };
    bool UpdateCuePoint(double time, CueField field, std::uint64_t value);
    bool AddTracePoint(double time);

private:
    enum State : int {
        STATE_NONE = -1,
        STATE_EBML_HEADER = 0,
        STATE_SEGMENT = 1,
        STATE_TRACKS = 2,
        STATE_CUES = 3,
        STATE_TAGS = 4,
        STATE_TO_FIRST_CLUSTER = 5,
        STATE_CLUSTER_LOOP = 6,
        STATE_BLOCK_HEADER = 7,
        STATE_FRAME_SETUP = 8,
        STATE_FRAME_EXTRACTION = 9,
        STATE_RESYNC = 10,  // damaged data: looking for the next Cluster
    };

    // --- reading primitives (MkvParserReading.cpp) ---
    bool EnsureAvailable(std::uint64_t n);
    bool ReadByte(std::uint8_t& value);
    bool ReadBytes(std::uint8_t* destination, std::uint32_t n);
    bool ReadEBMLNumber(EBMLNumber& number);
    bool ReadElementHeader(EBMLId& id, EBMLDataSize& size);
    bool ReadUInt(std::uint64_t size, std::uint64_t& value);
    bool ReadUInt32(std::uint64_t size, std::uint32_t& value);
    bool ReadFloat(std::uint64_t size, float& value);
    bool ReadString(std::uint64_t size, std::string& text);
    bool ReadBinary(std::uint64_t size, std::vector<std::uint8_t>& bytes);
    bool SkipElement(std::uint64_t size);
    bool SkipPending();
    void MarkElementStart() { m_ullElementStart = m_ullPosition; }
    bool AtMasterEnd() const { return m_ullMasterEnd != 0 && m_ullPosition >= m_ullMasterEnd; }
    bool FitsInMaster(std::uint64_t size);
    void EmptyFifo() { m_fifo.Clear(); }
    void MoveFileTo(std::uint64_t position);
    // The size of the next pull read (the read-ahead grows with each).
    std::uint32_t NextPullRead();

    // --- element loops (MkvParserLoop.cpp) ---
    bool SetOptions(bool bParseAudio, bool bParseVideo, bool bStartCodes, bool bLengthPrefixes,
                    bool bSpsOnKeyFrames, bool bPpsOnKeyFrames, bool bAnalyze);
    bool RefusedPlaybackOptions() const;
    bool RunStep();
    bool RunPullLoop();
    bool RunPushLoop(std::uint32_t& consumed);
    bool PrepareProcessFile(std::uint64_t basePosition, std::uint32_t chunkLength);
    void FinishDuration();
    void FindFirstFrameTimes();
    void NoteLastPictures(MatroskaTrack& track) const;
    bool FirstFramesFound() const;
    void FindTracksOfType();

    // --- header, segment, tracks (MkvParserHeader.cpp) ---
    bool StepEbmlHeader();
    bool StepSegment();
    void NoteSegment(const EBMLDataSize& size);
    bool StepTracks();
    void HandleTrackElement(const EBMLId& id, std::uint64_t size);
    void FinishCurrentTrack();
    void AddTrack(const std::shared_ptr<MatroskaTrack>& track);
    void SetInfoDuration();
    void HandleSeekPosition(std::uint64_t value, std::uint64_t size);
    bool FinishTracks();

    // --- cues, tags (MkvParserIndex.cpp) ---
    bool StepCues();
    bool EndCues();
    bool StepTags();
    bool EndTags();

    // --- clusters and frames (MkvParserClusters.cpp) ---
    bool StepClusterLoop();
    std::uint64_t EndOfClusters() const;
    // The start of the joined file after the one holding the parse position;
    // 0 when there is none.
    std::uint64_t NextPartStart() const;
    // The joined file holding `position`; null when none does.
    const MkvJoinedPart* PartHolding(std::uint64_t position) const;
    // The time shift of the joined file holding `position`.
    double PartTimeShift(std::uint64_t position) const;
    // Playback met what follows the Clusters: true ends the parse, false
    // goes on (past the rest of this file, into the next one's).
    bool EndClustersOrSkipToNextPart();
    bool PlausibleInCluster(std::uint64_t id, std::uint64_t size, bool unknownSize) const;
    // Playback of joined files: an element inside a Cluster whose body
    // reaches into the next file was cut with its file.
    bool RunsIntoTheNextPart(std::uint64_t id, std::uint64_t size, bool unknownSize) const;
    // Playback of joined files: the element starts the next file where the
    // file before it was cut between two Clusters.
    bool StartsAfterACutPart() const;
    bool StartResync(std::uint64_t damageStart);
    bool StepResync();
    void EndResync(bool atEnd);
    // A playback parse tells the skipped-frame callback of each stretch it
    // passed over: once when passed, the rest of its pictures once the next
    // picture's time says how many the stretch held.
    void TellDamagedStretch(std::uint64_t bytes);
    void TellPicturesLostToDamage(const MatroskaTrack& track);
    double ReadToBeforeDamage() const;
    double DeclaredEndOfRecording() const;
    bool StepBlockHeader();
    // A block of a video or audio track other than the one of that kind the
    // parser took (`PlayedMkvTrack`) is passed over.
    bool TheTrackOfItsKind(const MatroskaTrack& track) const;
    bool ReadLaceSizes(std::uint8_t lacing, std::uint32_t count, std::vector<std::uint32_t>& sizes);
    bool StepFrameSetup();
    bool StepFrameExtraction();
    void AbandonBlock();
    void PassOverDamagedBlock(bool video, const char* why);
    void AdvanceLace();
    bool UseAudioFrame(MatroskaTrack& track);
    bool UseVideoFrame(MatroskaTrack& track, const std::uint8_t* data, std::uint32_t size, bool isKey);
    bool StartupComplete() const;
    void NoteLatestFrameTime(std::uint32_t trackNumber);
    bool NoteFirstFrame(std::uint32_t trackNumber);
    void RecordReportTime(bool video, double time, std::uint32_t frameNumber);
    std::shared_ptr<MatroskaTrack> FindTrack(std::uint32_t number) const;

    // --- H.264 (MkvParserH264.cpp) ---
    struct NalEntry {
        std::uint8_t type;
        std::uint32_t offset;  // of the NAL header byte
        std::uint32_t size;
    };
    // NAL units of one frame: SPS, PPS, SEI and slices, in order.
    struct NalScan {
        std::vector<NalEntry> entries;
        int lastSps = -1;
        int lastPps = -1;
        int firstSei = -1;
        int firstIdr = -1;
        int firstNonIdr = -1;
        int slices = 0;
    };
    static void ScanNalUnits(const std::uint8_t* data, std::uint32_t size, unsigned prefixSize, NalScan& scan);
    // The SPS and PPS of an avcC record or Annex B CodecPrivate. Failed: the
    // record is cut or lacks either set (the stream's own are used);
    // Damaged: the SPS is kept, but reads only up to its damage.
    ParseStatus TakeParameterSetsFromCodecPrivate(MatroskaTrack& track);
    bool HandleH264Frame(MatroskaTrack& track);
    void CaptureStreamParameterSets(MatroskaTrack& track, const std::uint8_t* frame);
    void PrepareParameterSets(MatroskaTrack& track);
    void ChooseLengthPrefixedSps(MatroskaTrack& track, const std::uint8_t*& sps, std::uint32_t& spsLen);
    bool BuildParameterSetBlocks(MatroskaTrack& track, const std::uint8_t* sps, std::uint32_t spsLen,
                                 const std::uint8_t* pps, std::uint32_t ppsLen);
    void DecideFrameType(const std::uint8_t* frame);
    void CountKeyFrame(MatroskaTrack& track, bool startCodes);
    void FormOutput(MatroskaTrack& track, const std::uint8_t* frame);
    void Append(const std::uint8_t* bytes, std::uint32_t length, bool withPrefix);
    // Puts a parameter set in front of the picture and keeps it as `given`.
    void AppendParameterSet(std::span<const std::uint8_t> set, std::vector<std::uint8_t>& given);

    // --- report (MkvParserReport.cpp) ---
    void FillNameFields();
    void ValidateResults();
    void ClearReportCounters();
    void ValidateTracksAndIndex(std::uint32_t audioTrackNumber, const std::vector<double>& videoTimes);
    void ValidateNameAndHeader();
    void ValidateVideoCodec(const MatroskaTrack& video);
    void ValidateVideoFrames(const MatroskaTrack& video, const std::vector<double>& times);
    void ValidateAudioFrames();
    void ValidateMp3Frames();
    void ValidateSegmentCuesAndTraces();
    void ValidateSideFile();
    void ReportDamage();
    bool CutShort() const;
    void Report(const std::string& text) { m_reportCallback(text); }
    void Status(const std::string& text, std::uint64_t position) { m_statusCallback(text, position, 0); }

    // Configuration.
    PARSING_MODE m_mode;
    bool m_bPull = false;
    // Push mode: the buffer being parsed is the stream's last.
    bool m_bPushedEnd = false;
    bool m_bParseAudio = true;
    bool m_bParseVideo = true;
    bool m_bStartCodes = false;
    bool m_bLengthPrefixes = false;
    bool m_bSpsOnKeyFrames = false;
    bool m_bPpsOnKeyFrames = false;
    bool m_bAnalyze = false;
    bool m_bCheckMp3Frames = false;
    bool m_bReportAudioFrames = false;
    bool m_bReportVideoFrames = false;
    CMkvFile* m_pFile = nullptr;
    std::string m_strFilePath;

    // Reading state.
    CByteFifo m_fifo;
    std::uint64_t m_ullPosition = 0;      // absolute file position of the next byte in the FIFO
    std::uint64_t m_ullElementStart = 0;
    std::uint64_t m_ullMasterEnd = 0;     // 0 when no master element bounds the reading
    std::uint64_t m_ullSkipRemaining = 0;
    std::uint64_t m_ullStepStart = 0;     // push mode: where the step in progress began
    // Push mode: the step in progress stopped for want of bytes and cannot go
    // on before the buffer reaches this position; 0 when any byte helps.
    std::uint64_t m_ullPushNeedEnd = 0;
    std::uint64_t m_ullBytesTakenIn = 0;
    int m_iState = STATE_NONE;
    bool m_bEof = false;

    // Segment state.
    std::uint64_t m_ullSegmentDataPosition = 0;
    std::uint64_t m_ullSeekFirstCluster = 0;  // first Cluster position named by the SeekHead
    std::uint64_t m_ullTotalLength = 0;
    std::vector<MkvJoinedPart> m_joinedParts;
    EBMLId m_lastSeekId;
    std::uint32_t m_uiTimecodeScale = 1000000;
    bool m_bTagsAfterCues = false;
    float m_fInfoDuration = 0.0f;         // the Info Duration in TimestampScale ticks
    bool m_bInfoDurationRead = false;
    bool m_bDocTypeRead = false;
    bool m_bDocTypeReadVersionRead = false;
    bool m_bInCues = false;               // the Cues (or Tags) element header has been read
    std::uint64_t m_ullCuesStart = 0;     // where the Cues element began in the file being read
    bool m_bInTags = false;
    bool m_bTagsRead = false;  // a Tags element was entered; never cleared, as the trace points it gave stay
    std::uint64_t m_ullTagsEnd = 0;  // where the last Tags element entered ends
    bool m_bTracePointName = false;
    std::uint32_t m_uiCueTrack = 0;
    double m_dCueTime = 0.0;
    std::shared_ptr<MatroskaTrack> m_pCurrentTrack;
    std::uint32_t m_uiCurrentTrackNumber = 0;

    // Block state.
    std::uint32_t m_uiClusterTimecode = 0;
    std::uint64_t m_ullClusterPosition = 0;
    std::uint64_t m_ullClusterEnd = 0;     // 0 when the Cluster's size is unknown or none was entered
    // Damaged stretches listed by position in the report; the rest are only counted.
    static constexpr std::size_t kListedDamagedRegions = 32;
    std::uint64_t m_ullDamageStart = 0;    // where the damaged data being passed over began
    std::uint64_t m_ullBlockPosition = 0;
    std::uint64_t m_ullBlockEnd = 0;
    std::uint32_t m_uiBlockTrack = 0;
    std::int16_t m_sBlockTimecode = 0;
    std::vector<std::uint32_t> m_vecLaceSizes;
    std::uint32_t m_uiLaceIndex = 0;
    std::uint32_t m_uiLaceBytesRead = 0;
    std::uint32_t m_uiFramePrefix = 0;    // bytes in front of the frame data in the raw buffer
    std::uint32_t m_uiFrameRemaining = 0;
    std::uint32_t m_uiFrameSize = 0;
    std::uint32_t m_uiFrameLaceBytes = 0; // bytes of the lace this frame takes
    bool m_bFrameSkipped = false;         // too large to hold: read past, not used
    // The latest video time met since the parse began or last moved; -1 none.
    double m_dLatestVideoTime = -1.0;
    // Where the latest sound frame met since then ends; -1 none.
    double m_dLatestAudioEnd = -1.0;
    // A damaged stretch told once, whose lost pictures the next one counts.
    bool m_bLostPicturesPending = false;
    std::uint64_t m_ullToldDamageStart = 0;
    std::uint64_t m_ullToldDamageBytes = 0;
    double m_dFrameTime = 0.0;
    bool m_bClusterEntered = false;
    bool m_bSimpleBlock = false;

    // Frame state.
    std::uint32_t m_uiAudioFrames = 0;
    std::uint32_t m_uiVideoFrames = 0;
    FRAME_TYPE m_frameType = UNDEF_FRAME;
    KEY_FRAME_IDENT_METHOD m_identMethod = UNDEF_IDENT_METHOD;
    bool m_bParameterSetsPending = true;
    // The SPS and PPS last put in front of a picture with start codes.
    std::vector<std::uint8_t> m_givenSps;
    std::vector<std::uint8_t> m_givenPps;
    std::int32_t m_iLastKeyFrameNumber = -1;
    std::int32_t m_iLastKeyDistance = 0;
    std::int32_t m_iMinKeyDistance = 999;
    std::int32_t m_iMaxKeyDistance = 0;
    bool m_bCodecPrivateSps = false;
    bool m_bCodecPrivatePps = false;
    bool m_bCodecPrivateParameterSets = false;
    bool m_bStreamSps = false;
    bool m_bStreamPps = false;
    std::shared_ptr<MatroskaTrack> m_pAudioTrack;
    std::shared_ptr<MatroskaTrack> m_pVideoTrack;

    // Buffers.
    SpsRecord m_codecPrivateSps{};
    SpsRecord m_streamSps{};
    CFrameBuffer m_outputFrame;
    std::uint32_t m_uiOutputLength = 0;
    CFrameBuffer m_rawFrame;
    CFrameBuffer m_readBuffer;
    std::uint32_t m_uiPullRead = kFirstPullRead;  // the next pull read's size

    // Collections.
    std::map<double, std::shared_ptr<CuePoint>> m_mapCues;
    std::vector<std::shared_ptr<CuePoint>> m_vecCues;
    std::vector<std::shared_ptr<TracePoint>> m_vecAllTracePoints;
    std::vector<std::shared_ptr<TracePoint>> m_vecTracePoints;
    // The times of m_vecTracePoints but a NaN, ordered: a tag is checked
    // against its neighbours only, so Tags of a million points read in
    // moments, not hours.
    std::multiset<double> m_traceTimes;
    std::vector<double> m_vecFrameTimes;
    // Frames met after the first one past a frame-time query's target, and
    // whether the video's times go back in file order (B-frames): only then
    // may frames shown before the target follow one past it.
    std::uint32_t m_uiFramesPastTarget = 0;
    bool m_bFrameTimesReordered = false;
    CMp3FrameCutter m_mp3Cutter;
    std::vector<double> m_vecAudioTimes;
    std::vector<double> m_vecVideoTimes;
    std::unordered_set<double> m_setAudioTimes;
    std::unordered_set<double> m_setVideoTimes;
    std::vector<int> m_vecFirstKinds;
    std::deque<int> m_vecLastKinds;
    std::vector<std::pair<int, FRAME_TYPE>> m_vecNalSummary;
    std::map<double, KEY_FRAME_IDENT_METHOD> m_mapKeyFrames;
    // Duration scans: the latest frame time per track. With B-frames the
    // last frame in the file is not the last one shown.
    std::map<std::uint32_t, double> m_mapLatestFrameTime;
    // And the earliest: the first frame time of a track the start-up parse
    // met no frame of (Tracks stored after the Clusters).
    std::map<std::uint32_t, double> m_mapEarliestFrameTime;
    std::uint64_t m_ullDurationScanStart = 0;
    bool m_bFirstFramesPass = false;      // reading the first Cluster for those first frame times
    std::uint64_t m_ullFirstFramesLimit = 0;
    NalScan m_nalScan;

    // Records.
    MkvFileInfo m_fileInfo;
    MkvAnalysisResults m_analysis;

    // Callbacks.
    MkvFrameCallback m_audioCallback;
    MkvFrameCallback m_videoCallback;
    TextCallback m_reportCallback;
    StatusCallback m_statusCallback;
    std::function<void(bool video, std::uint64_t where)> m_skippedFrameCallback;
    std::function<void(std::uint64_t end)> m_fileEndPassedOverCallback;
    std::function<void(std::uint64_t from, std::uint64_t to, double readTo, double end)> m_damagedToTheEndCallback;

    // Set by Seek so that a ParseData running on another thread stops after its step.
    std::atomic<bool> m_abort{false};
};
