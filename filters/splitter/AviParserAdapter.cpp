/*
 * Joins the parsing library's AVI parser to the filter. The filter's calls go down into m_parser,
 * which calls back through the byte source and host methods for file bytes, the chunk list,
 * playback state and delivery. A block enters at ParseData, and its frames leave through
 * DeliverData to the pin set for their stream. The callbacks keep no copy of the filter's state
 * but ask for it at each call.
 */
#include "AviParserAdapter.h"

#include "KVZSplitterFilter.h"
#include "pins/SplitterInputPin.h"
#include "pins/SplitterOutputPin.h"

// The base is built first, so m_pFilter is already set when the parser is given this object as its
// host.
CAviParserAdapter::CAviParserAdapter(CKVZSplitterFilter* pFilter) : CBaseParser(pFilter), m_parser(*this) {}

HRESULT CAviParserAdapter::Initialize(BOOL bVideo, BOOL bAudio) { return m_parser.Initialize(bVideo, bAudio); }

HRESULT CAviParserAdapter::Reset(REFERENCE_TIME position) { return m_parser.Reset(position); }

HRESULT CAviParserAdapter::ParseData(const BYTE* pData, long cbData, long* pcbConsumed, long) {
    if (pcbConsumed == nullptr) return E_POINTER;
    std::size_t consumed = 0;
    // A negative cbData goes in as 0 bytes, because the cast to size_t would turn it into a huge
    // length.
    const std::int32_t result = m_parser.ParseData(pData, std::size_t(cbData > 0 ? cbData : 0), &consumed);
    *pcbConsumed = long(consumed);
    return HRESULT(result);
}

HRESULT CAviParserAdapter::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
    return m_pFilter->InputPin()->Length(pTotal, pAvailable);
}

HRESULT CAviParserAdapter::SyncRead(LONGLONG position, LONG length, BYTE* pBuffer) {
    IAsyncReader* reader = m_pFilter->InputPin()->AsyncReader();
    if (reader == nullptr) return E_UNEXPECTED;
    return reader->SyncRead(position, length, pBuffer);
}

kvzparse::AviIndexSideFile CAviParserAdapter::IndexSideFile() {
    return {std::int64_t(m_pFilter->GetXmlRecord().nAviIdxSize), m_pFilter->SourceIndexFilename()};
}

const std::vector<AVI_CHUNK_INFO>& CAviParserAdapter::AviChunks() { return m_pFilter->AviChunks(); }
std::size_t CAviParserAdapter::AviChunkStartEntry() { return std::size_t(m_pFilter->AviStartChunk()); }

std::uint32_t CAviParserAdapter::MaxVideoPacketSize() {
    // The size is signed, and a negative one would become a huge unsigned number, so anything not
    // above 0 is reported as 0.
    const INT size = m_pFilter->Stream(VIDEO_STREAM1).nMaxPacketSize;
    return size > 0 ? std::uint32_t(size) : 0;
}

std::int64_t CAviParserAdapter::CurrentPosition() { return m_pFilter->GetMediaPosition(); }
std::int64_t CAviParserAdapter::Duration() { return m_pFilter->GetDuration(); }
bool CAviParserAdapter::AudioEnabled() { return m_pFilter->AudioEnabled() != FALSE; }

std::int32_t CAviParserAdapter::DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time,
                                            std::uint32_t flags, int stream, std::int64_t duration) {
    CSplitterOutputPin* pin = OutputPin(stream);
    // Frames of a stream without a connected pin are dropped, and the 0 returned equals S_OK, so
    // the parser sees no failure.
    if (pin == nullptr || !pin->IsConnected()) return 0;
    return pin->DeliverData(data, size, time, flags, stream, duration);
}

void CAviParserAdapter::AddFrameRateSegment(int stream, std::int32_t rateIndex, std::int64_t start) {
    // This pin comes from the filter, not from the table that SetOutputPin fills, and it need not
    // be connected to take the segment.
    CSplitterOutputPin* pin = m_pFilter->GetOutputPin(stream);
    if (pin != nullptr) pin->AddFrameRate(rateIndex, start);
}
