// The splitter's pull reader: the platform's pull pin, reading synchronously
// and handing each buffer to the input pin. It moves bytes only: what to read
// next, front to back or one list entry per buffer, comes from the filter's
// container reader. A still-growing file is waited for at its edge: until it
// holds a whole list entry, or the next byte when reading front to back.
#pragma once

#include <atomic>

#include "DamagedFrames.h"
#include "ReadFailure.h"
#include "dshow/PullPin.h"

class CSplitterInputPin;

// What the pull reader needs of its filter: the container's read list, the
// events that end a wait, and where the end of the stream and a read failure go.
class IPullReaderHost : public IDamagedFrames {
public:
    // Whole list entries are read one per buffer; otherwise front to back.
    virtual bool ReadsListEntries() = 0;
    // The next entry of the read list; false at its end.
    virtual bool NextListEntry(LONGLONG* pBegin, LONGLONG* pEnd, int* pEntry) = 0;
    // A new range: the list starts again from the entry the last seek chose.
    virtual void RewindReadList() = 0;
    virtual HANDLE AbortEvent() const = 0;
    virtual HANDLE StopEvent() const = 0;
    virtual HRESULT EndOfStream() = 0;
    // Reading stopped: what failed, at which input bytes, with which code.
    virtual void ReadFailed(const ReadFailure& failure) = 0;

protected:
    ~IPullReaderHost() = default;
};

class CParserPullPin final : public CPullPin {
public:
    CParserPullPin(IPullReaderHost* pHost, CSplitterInputPin* pInputPin);
    ~CParserPullPin() override;

    // Takes the reader of pUnk and agrees the allocator; reads are always synchronous.
    HRESULT Connect(IUnknown* pUnk, IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps);

    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    void OnError(HRESULT hr) override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    // The first read after the next start waits, on the reader's own thread,
    // until the source holds `end` bytes; 0 reads at once.
    void WaitBeforeFirstRead(LONGLONG end) { m_llFirstReadEnd = end; }

private:
    PieceStep NextPiece(LONGLONG current, LONG bufferSize, LONGLONG alignedStop, Piece* piece) override;
    PieceStep ChoosePiece(LONGLONG current, LONG bufferSize, LONGLONG alignedStop, Piece* piece);
    bool ShortPiece(const Piece& piece, LONGLONG actual, LONGLONG* pNext) override;
    void OnNewRange() override;
    void OnDeliver(const Piece& piece) override;

    // Waits until the source holds `end` bytes: Ready, PastEnd when it never
    // will, Stopped when told to stop.
    enum class ByteWait { Ready, PastEnd, Stopped };
    ByteWait WaitForBytes(LONGLONG end);

    IPullReaderHost* m_pHost;
    CSplitterInputPin* m_pInputPin;
    std::atomic<LONGLONG> m_llFirstReadEnd{0};
    // What the reading thread is doing, and the piece it is doing it on,
    // for the reason a failure is told with. Only that thread touches it.
    ReadFailure m_doing;
};
