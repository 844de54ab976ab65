// The MP4 adapter of the parsing library as the filter runs it: one sample
// per block, handed to the output pin of its stream.
#pragma once

#include "BaseParser.h"
#include "Mp4Adapter.h"

class CMp4ParserAdapter final : public CBaseParser, private kvzparse::Mp4ParserHost {
public:
    CMp4ParserAdapter(CKVZSplitterFilter* pFilter, const Mp4FileInfo* info, const std::vector<MP4_FRAME>* frames);

    HRESULT Reset(REFERENCE_TIME position) override;
    HRESULT Initialize(BOOL bVideo, BOOL bAudio) override;
    HRESULT ParseData(const BYTE* pData, long cbData, long* pcbConsumed, long nFrameIndex) override;

private:
    bool HasConnectedPin(int stream) override;
    std::int32_t DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time, std::uint32_t flags,
                             int stream, std::int64_t duration) override;

    kvzparse::CMp4Adapter m_parser;
};
