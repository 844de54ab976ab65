// The RurOv AVI container as the filter reads it: the AVI parser of the
// parsing library, one chunk per block in the order of the chunk list the
// indexer gave, read through the input pin's reader.
#pragma once

#include <string>
#include <vector>

#include "AviParser.h"
#include "ContainerReader.h"

class CAviContainerReader final : public CContainerReader, private kvzparse::AviParserHost, private kvzparse::AviByteSource {
public:
    CAviContainerReader(IContainerReaderHost& host, const ReaderSetup& setup);

    HRESULT Open(IFileSourceFilter* pSource, IKVZSourceFilter* pDescription) override;
    // A sound stream header whose rate its PCM format contradicts: the sound
    // plays at the format's rate, and the user must know the header was damaged.
    std::wstring LeftOutTracks() const override;
    HRESULT Initialize(BOOL bVideo, BOOL bAudio) override;
    InputBuffers InputBufferSizes(LONG maxPacket) const override;
    HRESULT FindSeekEntry(LONGLONG byte, REFERENCE_TIME time, int* pEntry) const override;
    HRESULT Reset(REFERENCE_TIME position) override;
    HRESULT MoviOffset(LONGLONG* pOffset) const override;
    // A recording whose idx1 the end of the file cuts plays whole, by the
    // entries left and the movi list after them, and one cut inside its movi
    // list before its idx1 by the chunks of the list the cut leaves whole;
    // the end its headers give tells the cut once the stream has ended, as
    // for a file cut short.
    LONGLONG DeclaredEnd() override;

private:
    HRESULT ParseBlock(const BYTE* pData, long cbData, long* pcbConsumed, long nEntry) override;
    bool ListEntrySpan(std::size_t entry, LONGLONG* pBegin, LONGLONG* pEnd) const override;
    // The file's own types, none before it is open: RurOv 2's video as the
    // AVI gives it; H.264 of the later recorders with the parameter sets of
    // the codec extra data or, when there is none, of the first video chunk.
    HRESULT BuildVideoType(int stream, CMediaType& mt) override;
    HRESULT BuildRurOv2Type(int stream, const kvzparse::AviMediaType& type, CMediaType& mt);
    HRESULT BuildRurOvH264Type(int stream, const kvzparse::AviMediaType& type, VIDEO_MODE mode, CMediaType& mt);
    HRESULT ReadFirstVideoBytes(std::vector<std::uint8_t>& bytes);
    // The AVI's audio type, with the sample size and the declared format
    // size the recorder generations use; a block shorter than declared is
    // padded, never read beyond.
    HRESULT BuildAudioType(int stream, CMediaType& mt) override;
    bool DefaultFrameRate(VIDEO_MODE mode, ULONG* pNum, ULONG* pDen) const override;
    BOOL VerifyVideoMode(const kvzparse::AviMediaType& type);
    // Why the mode cannot show the video's coding; empty when it can.
    std::wstring VideoCodingRefusal() const;
    // Why sound the AVI holds got no times from the index; empty otherwise.
    std::wstring UntimedSoundRefusal() const;

    // AviByteSource
    HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* pBuffer) override;
    // AviParserHost
    kvzparse::AviByteSource& Source() override { return *this; }
    kvzparse::AviIndexSideFile IndexSideFile() override;
    const std::vector<AVI_CHUNK_INFO>& AviChunks() override { return m_chunks; }
    std::size_t AviChunkStartEntry() override { return std::size_t(StartEntry()); }
    std::uint32_t MaxPacketSize() override;
    std::int64_t CurrentPosition() override;
    std::int64_t Duration() override;
    bool AudioEnabled() override;
    void AddBytePosition(std::int64_t) override {}
    std::int32_t DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time, std::uint32_t flags,
                             int stream, std::int64_t duration) override;
    void AddFrameRateSegment(int stream, std::int32_t rateIndex, std::int64_t start) override;

    // The size of the AVI index side file, as the recorder's XML record gives it.
    const std::int64_t m_indexSideFileSize;
    std::wstring m_sourceIndexFilename;  // the idx1 side file the source named
    std::wstring m_localFilePath;        // the local copy being played, for the log
    // The indexer's chunk list, the read list.
    std::vector<AVI_CHUNK_INFO> m_chunks;
    kvzparse::CAviParser m_parser;
};
