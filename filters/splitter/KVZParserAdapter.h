// The KVZ container parser as the filter runs it: the pure box parser of the
// parsing library, set up from the filter's stream records and handing its
// frames to the filter's output pins.
#pragma once

#include "BaseParser.h"
#include "KVZParser.h"

class CKVZParserAdapter final : public CBaseParser, private kvzparse::KVZParserHost {
public:
    explicit CKVZParserAdapter(CKVZSplitterFilter* pFilter);

    HRESULT Reset(REFERENCE_TIME position) override;
    HRESULT Initialize(BOOL bVideo, BOOL bAudio) override;
    HRESULT ParseData(const BYTE* pData, long cbData, long* pcbConsumed, long nFrameIndex) override;

private:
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
    void AddMetaData(const CKVZMetaData& record, std::int64_t time, std::uint32_t pts) override;
    bool IsFlushing() override;

    kvzparse::CKVZParser m_parser;
};
