// The MP4 container as the filter reads it: the MP4 adapter of the parsing
// library, one sample per block in the order of the source's frame list,
// each handed to the output pin of its stream.
#pragma once

#include <vector>

#include "ContainerReader.h"
#include "Mp4Adapter.h"
#include "mp4/Mp4Frame.h"

class CMp4ContainerReader final : public CContainerReader, private kvzparse::Mp4ParserHost {
public:
    CMp4ContainerReader(IContainerReaderHost& host, const ReaderSetup& setup);

    HRESULT Open(IFileSourceFilter* pSource, IKVZSourceFilter* pDescription) override;
    HRESULT Initialize(BOOL bVideo, BOOL bAudio) override;
    std::wstring LeftOutTracks() const override {
        return LeftOutTracksText(m_info.m_uiVideoTracks, m_info.m_uiSoundTracks);
    }
    InputBuffers InputBufferSizes(LONG maxPacket) const override;
    HRESULT FindSeekEntry(LONGLONG byte, REFERENCE_TIME time, int* pEntry) const override;
    HRESULT Reset(REFERENCE_TIME position) override;
    bool TimeZeroByte(LONGLONG* pByte) const override;

private:
    HRESULT ParseBlock(const BYTE* pData, long cbData, long* pcbConsumed, long nEntry) override;
    bool ListEntrySpan(std::size_t entry, LONGLONG* pBegin, LONGLONG* pEnd) const override;
    // The video track: its own parameter sets, length-prefixed samples.
    HRESULT BuildVideoType(int stream, CMediaType& mt) override;
    // The sound track: MP3 as layer-3 frames, anything else as raw AAC with
    // the track's decoder configuration.
    HRESULT BuildAudioType(int stream, CMediaType& mt) override;
    void LeaveOutDamagedFrames();
    bool HasConnectedPin(int stream) override;
    std::int32_t DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time, std::uint32_t flags,
                             int stream, std::int64_t duration) override;

    // The source's frame list, the read list.
    std::vector<MP4_FRAME> m_frames;
    // The file record the filter held, then the source's, as the index
    // set-up left it.
    Mp4FileInfo m_info;
    kvzparse::CMp4Adapter m_parser;  // reads m_frames and m_info: declared after them
};
