// The KVZ container as the filter reads it: the pure box parser of the
// parsing library, set up from the filter's stream records and handing its
// frames to the filter's output pins. Read front to back; each camera has
// its own index.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ContainerReader.h"
#include "KVZParser.h"
#include "SplitterRules.h"

class CKvzContainerReader final : public CContainerReader, private kvzparse::KVZParserHost {
public:
    CKvzContainerReader(IContainerReaderHost& host, const ReaderSetup& setup);

    HRESULT Open(IFileSourceFilter* pSource, IKVZSourceFilter* pDescription) override;
    HRESULT Initialize(BOOL bVideo, BOOL bAudio) override;
    InputBuffers InputBufferSizes(LONG maxPacket) const override;
    HRESULT IdentifyRecorder() override;
    // From the recorders' frame-time table, by recorder, firmware and picture width.
    REFERENCE_TIME FrameTime(int stream, int rateIndex, VIDEO_MODE mode) override;
    HRESULT Reset(REFERENCE_TIME position) override;
    bool TimeZeroByte(LONGLONG* pByte) const override;
    // Where the last box's header says the file goes on to, when the file
    // ends inside that box; when it ends inside the header before the size,
    // the header's end.
    LONGLONG DeclaredEnd() override;
    LONGLONG NoBoxBytesAtTheEnd() override;
    // The set file's last boxes, read from its last bytes.
    FileEnd DeclaredEndOfSetFile(LONGLONG start, LONGLONG size) override;
    bool CutCountedByItsPictures(LONGLONG end) override;
    // As the parse times a box.
    std::optional<REFERENCE_TIME> MediaTimeOfClock(std::uint32_t clock) const override;
    REFERENCE_TIME MediaTimeOfTicks(LONGLONG ticks) const override;

private:
    HRESULT ParseBlock(const BYTE* pData, long cbData, long* pcbConsumed, long nEntry) override;
    // The file's last bytes, which the parse left unread at the end of the
    // stream: what the box they start lacks is kept for DeclaredEnd.
    void NoteCutAtTheEnd(const BYTE* pTail, size_t cbTail);
    // H.264 with the stream's parameter sets, sent in-band as well.
    HRESULT BuildVideoType(int stream, CMediaType& mt) override;
    // Raw AAC with the stream's two configuration bytes.
    HRESULT BuildAudioType(int stream, CMediaType& mt) override;
    HRESULT InitializeVideoStream(int stream);
    HRESULT InitializeAudioStream(int stream);
    // The parser keeps its own copy of what it needs of each stream record.
    void LoadStreamStates();

    bool HasConnectedPin(int stream) override;
    std::int32_t DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time, std::uint32_t flags,
                             int stream, std::int64_t duration) override;
    void AddFrameRateSegment(int stream, std::int64_t ticks90, std::int64_t start) override;
    void SecondStreamStarted(std::int64_t start) override;
    bool LastVideo1Time(std::int64_t& time) override;
    void CameraPicturesEnded(int stream) override;
    void AddMetaData(const CKVZMetaData& record, std::int64_t time, std::uint32_t pts) override;
    bool IsFlushing() override;
    void PictureLost(int stream, std::int64_t time) override { m_host.CountDamagedFrame(stream, time); }
    void FileCutPassedOver(std::size_t fileEnd) override;
    bool FileCutBetweenBoxes(std::size_t fileEnd) override;
    void PicturesLostToTheCut() override;
    // Logged, and counted as damage when the picture is left out.
    void PictureTimeDamaged(int stream, std::uint32_t time90, std::size_t boxInBlock, std::int64_t placedAt) override;
    // Tells the sound's pin the format of the frames that follow.
    void SoundConfigInForce(int stream, std::span<const std::uint8_t> config) override;
    // Tells the camera's pin the parameter sets of the pictures that follow.
    void VideoConfigInForce(int stream, std::span<const std::uint8_t> config) override;
    // After a seek: the parse goes on with the video and sound configurations
    // the head of the set's file the block starts in gives (the recording's
    // own in its first file or a single file).
    void TakeConfigsOfTheFileEntered();
    // The configuration box of each video and sound stream the first bytes
    // of the set's file `index` hold before that stream's first frame
    // (empty: none); nothing when they cannot be read.
    using StreamConfigs = std::array<std::vector<std::uint8_t>, 4>;
    std::optional<StreamConfigs> ConfigsOfFile(std::size_t index);

    kvzparse::CKVZParser m_parser;
    // What the recorder's XML record says, taken when the reader is made,
    // and the generation told from it; fixed while the recording is open,
    // so the pins read them without a lock.
    std::string m_firmware;
    int m_recordedWidth = 0, m_recordedHeight = 0;
    int m_recorderType = splitrules::kRecorderUndetermined;
    int m_firmwareNumber = 0;
    // What the index set-up found of the streams' ends.
    IndexedRecording m_indexed;
    // The bytes the box the file ends inside lacks (at least the rest of its
    // header when the file ends inside that); 0 when the file ends on a
    // whole box or its end was not met yet. Written by the parse at the end
    // of the stream, read when the stream has ended.
    std::atomic<std::uint32_t> m_missingAtTheEnd{0};
    // The bytes the parse left unread at the end of the stream after bytes it
    // passed over as no box: the rest of them, not a cut header.
    std::atomic<std::uint32_t> m_noBoxLeftAtTheEnd{0};
    // Of the ends of a set's files (m_setFileEnds), the ends of the files their side index tells were cut.
    std::vector<LONGLONG> m_setFileEndsCutByIndex;
    // The input byte the block being parsed starts at (file ends are handed
    // to the parse from it), and the last end of a set's file whose cut the
    // parse passed over. The parse's own.
    LONGLONG m_blockStart = -1;
    LONGLONG m_lastCutPassedOver = -1;
    // The ends of the set's files whose cut the parse counted by the pictures
    // it lost; written by the parse, read once the stream has ended.
    std::mutex m_cutsLock;
    std::set<LONGLONG> m_cutsCountedByTheirPictures;
    // A seek reset the parse: its next block takes the configurations of the
    // file it starts in. The parse's own, as is the cache of each set file's,
    // read once.
    bool m_configsDue = true;
    // Pictures with a damaged time logged one by one so far (the parse's own):
    // a file full of them must not fill the log.
    int m_damagedTimesLogged = 0;
    std::map<std::size_t, StreamConfigs> m_fileConfigs;
};
