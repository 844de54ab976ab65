// The Matroska container as the filter reads it: the Matroska adapter of the
// parsing library, blocks of the file in, frames out to the output pins, with
// the filter's stream times and frame-step lists. Read front to back.
#pragma once

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "ContainerReader.h"
#include "MkvAdapter.h"

class CMkvContainerReader final : public CContainerReader, private kvzparse::MkvParserHost {
public:
    CMkvContainerReader(IContainerReaderHost& host, const ReaderSetup& setup);

    HRESULT Open(IFileSourceFilter* pSource, IKVZSourceFilter* pDescription) override;
    HRESULT Initialize(BOOL bVideo, BOOL bAudio) override;
    std::wstring LeftOutTracks() const override;
    InputBuffers InputBufferSizes(LONG maxPacket) const override;
    HRESULT Reset(REFERENCE_TIME position) override;
    bool TimeZeroByte(LONGLONG* pByte) const override;
    LONGLONG DeclaredEnd() override;
    // The set file's own Segment size; where that is unknown, the Cluster the
    // stream ends inside, for the set's last file only.
    FileEnd DeclaredEndOfSetFile(LONGLONG start, LONGLONG size) override;
    bool CutCountedByItsPictures(LONGLONG end) override;
    LONGLONG BytesWanted() const override;

private:
    HRESULT ParseBlock(const BYTE* pData, long cbData, long* pcbConsumed, long nEntry) override;
    // The video track: its parameter sets, start-code framed samples.
    HRESULT BuildVideoType(int stream, CMediaType& mt) override;
    // The audio track: stereo MPEG layer 3 at 44,100 or 32,000 Hz, or AAC
    // with its configuration in the codec data.
    HRESULT BuildAudioType(int stream, CMediaType& mt) override;
    std::vector<MkvJoinedPart> JoinedParts(IKVZSourceFilter* source);
    bool HasConnectedPin(int stream) override;
    std::int32_t DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time, std::uint32_t flags,
                             int stream, std::int64_t duration) override;
    kvzparse::MkvStreamTimes StreamTimes() override;
    bool TakeStepFrameDuration(std::int64_t time, std::int64_t& duration) override;
    void FrameSkipped(int stream, std::uint64_t where) override { m_host.CountDamagedFrame(stream, LONGLONG(where)); }
    void FileEndPassedOver(std::uint64_t end) override;
    // The recording's end by its header where it gives one; else the duration
    // the frames gave, which the damage may have cut short.
    void DamagedToTheEnd(std::uint64_t from, std::uint64_t to, std::int64_t readTo, std::int64_t end) override {
        m_host.DamagedToTheEnd(LONGLONG(std::min<std::uint64_t>(from, LLONG_MAX)),
                               LONGLONG(std::min<std::uint64_t>(to, LLONG_MAX)), readTo, end >= 0 ? end : Duration());
    }
    bool IsFlushing() override { return m_host.IsFlushing() != FALSE; }

    // The file record the player handed the filter, then as the index
    // set-up left it (which may complete it).
    MkvFileInfo m_info;
    // Made when the recording opens, reading m_info.
    std::unique_ptr<kvzparse::CMkvAdapter> m_parser;
    // The ends of the set's files a damaged stretch passed over, counting
    // their cut; written by the parse, read once the stream has ended.
    std::mutex m_cutsLock;
    std::set<LONGLONG> m_endsPassedOver;
};
