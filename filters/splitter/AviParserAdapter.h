// The AVI parser of the parsing library as the filter runs it: one chunk per
// block, positioned by the chunk list the indexer gave, read through the
// input pin's reader.
#pragma once

#include "AviParser.h"
#include "BaseParser.h"

// Stands on both sides of the parser: the filter drives it through the CBaseParser methods, and
// m_parser calls back through the two interfaces inherited privately, which outside code cannot
// reach from an adapter pointer.
class CAviParserAdapter final : public CBaseParser, private kvzparse::AviParserHost, private kvzparse::AviByteSource {
public:
    explicit CAviParserAdapter(CKVZSplitterFilter* pFilter);

    HRESULT Reset(REFERENCE_TIME position) override;
    HRESULT Initialize(BOOL bVideo, BOOL bAudio) override;
    // The frame index is ignored here. A null pcbConsumed gives E_POINTER before anything is
    // parsed; otherwise the count is written even when the parse fails.
    HRESULT ParseData(const BYTE* pData, long cbData, long* pcbConsumed, long nFrameIndex) override;

    // Handed out by reference, so it must not be used after this adapter is gone.
    const kvzparse::AviMediaType& VideoMediaType() const { return m_parser.VideoMediaType(); }
    const kvzparse::AviMediaType& AudioMediaType() const { return m_parser.AudioMediaType(); }
    const kvzparse::CAviFile* AviFile() const { return m_parser.AviFile(); }

private:
    // AviByteSource
    HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* pBuffer) override;
    // AviParserHost
    kvzparse::AviByteSource& Source() override { return *this; }
    kvzparse::AviIndexSideFile IndexSideFile() override;
    const std::vector<AVI_CHUNK_INFO>& AviChunks() override;
    std::size_t AviChunkStartEntry() override;
    std::uint32_t MaxVideoPacketSize() override;
    std::int64_t CurrentPosition() override;
    std::int64_t Duration() override;
    bool AudioEnabled() override;
    // Does nothing on purpose of the interface: byte positions the parser reports are dropped.
    void AddBytePosition(std::int64_t) override {}
    std::int32_t DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time, std::uint32_t flags,
                             int stream, std::int64_t duration) override;
    void AddFrameRateSegment(int stream, std::int32_t rateIndex, std::int64_t start) override;

    // Built with this object as its host, so the adapter must stay at one address; the deleted
    // copy operations of CBaseParser see to that.
    kvzparse::CAviParser m_parser;
};
