/*
 * Joins the filter's parser interface to the library's Matroska parser. Calls from the filter pass
 * down to m_parser, which is given this object as its host and calls back through it for pins,
 * frame delivery, stream times and pending frame steps. The sound and end-of-stream flags are
 * pushed into the parser, not asked for by it, so they must be set before the call that relies on
 * them.
 */
#include "MkvParserAdapter.h"

#include "KVZSplitterFilter.h"
#include "KVZTime.h"
#include "pins/SplitterOutputPin.h"

CMkvParserAdapter::CMkvParserAdapter(CKVZSplitterFilter* pFilter, const MkvFileInfo* info)
    : CBaseParser(pFilter), m_parser(*this, info) {}

HRESULT CMkvParserAdapter::Initialize(BOOL bVideo, BOOL bAudio) {
    m_parser.SetAudioEnabled(bAudio != FALSE);
    return m_parser.Initialize(bVideo != FALSE, bAudio != FALSE);
}

HRESULT CMkvParserAdapter::Reset(REFERENCE_TIME position) {
    // Cleared first, so that an end flag left by an earlier block does not carry over into the new
    // position.
    m_parser.SetEndOfStream(false);
    return m_parser.Reset(position);
}

HRESULT CMkvParserAdapter::ParseData(const BYTE* pData, long cbData, long* pcbConsumed, long nFrameIndex) {
    // Both flags are read afresh for each block, so a change in the filter takes effect with the
    // next block.
    m_parser.SetAudioEnabled(m_pFilter->AudioEnabled() != FALSE);
    m_parser.SetEndOfStream(IsEndOfStream() != FALSE);
    return m_parser.ParseData(pData, cbData, pcbConsumed, nFrameIndex);
}

bool CMkvParserAdapter::HasConnectedPin(int stream) {
    CSplitterOutputPin* pin = OutputPin(stream);
    return pin != nullptr && pin->IsConnected();
}

std::int32_t CMkvParserAdapter::DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time,
                                            std::uint32_t flags, int stream, std::int64_t duration) {
    CSplitterOutputPin* pin = OutputPin(stream);
    // A stream without an output pin returns 0 and its frame goes nowhere.
    if (pin == nullptr) return 0;
    return pin->DeliverData(data, size, time, flags, stream, duration);
}

// The displayed stream's first and last frame, rebased on the media-time origin.
kvzparse::MkvStreamTimes CMkvParserAdapter::StreamTimes() {
    kvzparse::MkvStreamTimes times;
    times.rtOrigin = m_pFilter->Origin();
    const int shown = m_pFilter->GetCurrentStreamIndex() == 0 ? VIDEO_STREAM1 : VIDEO_STREAM2;
    const SPLITTER_STREAM& record = m_pFilter->Stream(shown);
    // Zero is a valid first time; a negative one leaves the field at its default. With an origin
    // of 5,000,000, a first CTS of 180,000 gives 20,000,000 - 5,000,000 = 15,000,000.
    if (record.llFirstCTS >= 0) {
        times.rtFirstFrameStart = kvzparse::Kvz90kHzTo100ns(double(record.llFirstCTS)) - times.rtOrigin;
    }
    // Here zero counts as unknown, and the last start is worked out from the duration: 100,000,000
    // less a first frame of 400,000 gives 99,600,000.
    times.rtLastFrameStart = record.llLastCTS > 0
                                 ? kvzparse::Kvz90kHzTo100ns(double(record.llLastCTS)) - times.rtOrigin
                                 : record.rtDuration - record.rtInitialFrameDuration;
    times.rtInitialFrameDuration = m_pFilter->Stream(VIDEO_STREAM1).rtInitialFrameDuration;
    times.rtFinalFrameDuration = m_pFilter->Stream(VIDEO_STREAM1).rtFinalFrameDuration;
    return times;
}

kvzparse::PendingFrameStep CMkvParserAdapter::PrevFrameStep() {
    // Hands out pointers to the members themselves, not copies, so a write through them changes
    // this object's state and they must not outlive it. The cast needs a 32-bit flag.
    return {reinterpret_cast<std::int32_t*>(&m_bPrevFramesPending), &m_prevFrames};
}

kvzparse::PendingFrameStep CMkvParserAdapter::NextFrameStep() {
    return {reinterpret_cast<std::int32_t*>(&m_bNextFramesPending), &m_nextFrames};
}
