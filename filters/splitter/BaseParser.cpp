/*
 * Holds what the container parsers share: the computed read start, the table of output pins and
 * the end-of-stream flag. The pins are plain pointers with no reference taken, so the table must
 * be cleared before a pin goes away. Of these, only the flag is guarded by a lock.
 */
#include "BaseParser.h"

#include "KVZSplitterFilter.h"

void CBaseParser::ComputeStartOffset() {
    const SPLITTER_STREAM& video1 = m_pFilter->Stream(VIDEO_STREAM1);
    LONGLONG offset = video1.llStartOffset;
    for (int stream = VIDEO_STREAM2; stream < kSplitterStreamCount; ++stream) {
        const SPLITTER_STREAM& record = m_pFilter->Stream(stream);
        if (!IsStreamPresent(record, stream)) continue;
        // With Video 1 at time 100 and offset 5000, a stream at time 100 and offset 4000 lowers
        // the start to 4000; one at time 90 is passed over.
        if (record.rtStreamStart >= video1.rtStreamStart && record.llStartOffset < offset) offset = record.llStartOffset;
    }
    m_pFilter->SetFirstMediaOffset(offset);
}

void CBaseParser::ClearOutputPins() {
    for (CSplitterOutputPin*& pin : m_pOutputPins) pin = nullptr;
}

void CBaseParser::SetOutputPin(int stream, CSplitterOutputPin* pPin) {
    if (stream >= 0 && stream < 4) m_pOutputPins[stream] = pPin;
}

CSplitterOutputPin* CBaseParser::OutputPin(int stream) const {
    return (stream >= 0 && stream < 4) ? m_pOutputPins[stream] : nullptr;
}

void CBaseParser::SetEndOfStream(BOOL bEndOfStream) {
    std::lock_guard<std::mutex> lock(m_csEndOfStream);
    m_bEndOfStream = bEndOfStream;
}

BOOL CBaseParser::IsEndOfStream() {
    std::lock_guard<std::mutex> lock(m_csEndOfStream);
    return m_bEndOfStream;
}
