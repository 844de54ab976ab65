/*
 * Passes the filter's set-up, reset and block calls to the library's MP4 parser, which reaches the
 * output pins through the two host callbacks, HasConnectedPin and DeliverData.
 */
#include "Mp4ParserAdapter.h"

#include "KVZSplitterFilter.h"
#include "pins/SplitterOutputPin.h"

CMp4ParserAdapter::CMp4ParserAdapter(CKVZSplitterFilter* pFilter, const Mp4FileInfo* info,
                                     const std::vector<MP4_FRAME>* frames)
    : CBaseParser(pFilter), m_parser(*this, info, frames) {}

HRESULT CMp4ParserAdapter::Initialize(BOOL bVideo, BOOL bAudio) {
    m_parser.SetAudioEnabled(bAudio != FALSE);
    return m_parser.Initialize(bVideo != FALSE, bAudio != FALSE);
}

HRESULT CMp4ParserAdapter::Reset(REFERENCE_TIME position) { return m_parser.Reset(position); }

HRESULT CMp4ParserAdapter::ParseData(const BYTE* pData, long cbData, long* pcbConsumed, long nFrameIndex) {
    // Read from the filter again for each block, so a change of its audio setting after Initialize
    // reaches the parser before this block is parsed.
    m_parser.SetAudioEnabled(m_pFilter->AudioEnabled() != FALSE);
    return m_parser.ParseData(pData, cbData, pcbConsumed, nFrameIndex);
}

bool CMp4ParserAdapter::HasConnectedPin(int stream) {
    CSplitterOutputPin* pin = OutputPin(stream);
    return pin != nullptr && pin->IsConnected();
}

std::int32_t CMp4ParserAdapter::DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time,
                                            std::uint32_t flags, int stream, std::int64_t duration) {
    CSplitterOutputPin* pin = OutputPin(stream);
    // A stream without a pin has its sample dropped with 0, the value of S_OK, rather than a
    // failure code.
    if (pin == nullptr) return 0;
    return pin->DeliverData(data, size, time, flags, stream, duration);
}
