// The Matroska adapter of the parsing library as the filter runs it: blocks
// of the file in, frames out to the output pins, with the filter's stream
// times and frame-step lists.
#pragma once

#include "BaseParser.h"
#include "MkvAdapter.h"

class CMkvParserAdapter final : public CBaseParser, private kvzparse::MkvParserHost {
public:
    CMkvParserAdapter(CKVZSplitterFilter* pFilter, const MkvFileInfo* info);

    void SetInputLength(LONGLONG length) { m_parser.SetInputLength(length); }
    HRESULT Reset(REFERENCE_TIME position) override;
    HRESULT Initialize(BOOL bVideo, BOOL bAudio) override;
    HRESULT ParseData(const BYTE* pData, long cbData, long* pcbConsumed, long nFrameIndex) override;

private:
    bool HasConnectedPin(int stream) override;
    std::int32_t DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time, std::uint32_t flags,
                             int stream, std::int64_t duration) override;
    kvzparse::MkvStreamTimes StreamTimes() override;
    kvzparse::PendingFrameStep PrevFrameStep() override;
    kvzparse::PendingFrameStep NextFrameStep() override;

    kvzparse::CMkvAdapter m_parser;
};
