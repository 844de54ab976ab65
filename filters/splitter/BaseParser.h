// The container parsers' common face towards the filter: the pull reader
// hands them the file block by block, a seek resets them, and they give each
// finished frame to the output pin of its stream.
#pragma once

#include <map>
#include <mutex>

#include "win32/Errors.h"
#include "win32/Types.h"

class CKVZSplitterFilter;
class CSplitterOutputPin;

class CBaseParser {
public:
    explicit CBaseParser(CKVZSplitterFilter* pFilter) : m_pFilter(pFilter) {}
    virtual ~CBaseParser() = default;
    CBaseParser(const CBaseParser&) = delete;
    CBaseParser& operator=(const CBaseParser&) = delete;

    virtual HRESULT Reset(REFERENCE_TIME position) = 0;
    virtual HRESULT Initialize(BOOL bVideo, BOOL bAudio) = 0;
    // *pcbConsumed = bytes used; for the KVZ container the rest must be
    // presented again in front of the next block. nFrameIndex is the MP4
    // frame being delivered, else -1.
    virtual HRESULT ParseData(const BYTE* pData, long cbData, long* pcbConsumed, long nFrameIndex) = 0;
    virtual HRESULT Deliver(BOOL) { return S_OK; }

    // The read start: Video 1's start offset, lowered only by a present
    // stream that does not start before Video 1.
    void ComputeStartOffset();

    // The output pins of streams 0 to 3; null drops that stream's frames.
    void ClearOutputPins();
    void SetOutputPin(int stream, CSplitterOutputPin* pPin);
    CSplitterOutputPin* OutputPin(int stream) const;

    void SetEndOfStream(BOOL bEndOfStream);
    BOOL IsEndOfStream();

    // Frame lists handed over for a frame step.
    BOOL m_bPrevFramesPending = FALSE;
    std::map<REFERENCE_TIME, REFERENCE_TIME> m_prevFrames;
    BOOL m_bNextFramesPending = FALSE;
    std::map<REFERENCE_TIME, REFERENCE_TIME> m_nextFrames;

protected:
    CKVZSplitterFilter* m_pFilter;
    CSplitterOutputPin* m_pOutputPins[4] = {nullptr, nullptr, nullptr, nullptr};
    std::mutex m_csEndOfStream;
    BOOL m_bEndOfStream = FALSE;
};

// Per-frame readers of the parsers that need one.
class CBaseReader {
public:
    explicit CBaseReader(CKVZSplitterFilter* pFilter) : m_pFilter(pFilter) {}
    virtual ~CBaseReader() = default;

protected:
    CKVZSplitterFilter* m_pFilter;
};
