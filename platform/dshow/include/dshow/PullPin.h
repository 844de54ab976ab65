// The pull model: a worker thread that reads a source's bytes through
// IAsyncReader in allocator-sized pieces and hands them on. Positions are in
// byte time (bytes x UNITS), as the reader encodes byte ranges in sample times.
#pragma once

#include <atomic>

#include "dshow/AMThread.h"
#include "dshow/ReaderInterfaces.h"

class CPullPin : public CAMThread {
public:
    CPullPin();
    ~CPullPin() override;

    // Takes the reader of pUnk (an output pin), agrees an allocator and the
    // length. bSync chooses synchronous reads over queued requests; pProps
    // asks for other buffers than the default.
    HRESULT Connect(IUnknown* pUnk, IMemAllocator* pAlloc, BOOL bSync, ALLOCATOR_PROPERTIES* pProps = nullptr);
    HRESULT Disconnect();
    // Default: 5 buffers of 128 KiB unless pProps says otherwise.
    virtual HRESULT DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps);

    // From another thread: flushes, pauses, stores the range and restarts.
    // On the worker thread (from Receive) the range is only stored for the next start.
    HRESULT Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop);
    HRESULT Duration(REFERENCE_TIME* ptDuration);
    // Start of the range the running loop reads (aligned down); sample times are relative to it.
    REFERENCE_TIME CurrentSegmentStart() const { return m_tSegmentStart; }

    HRESULT Active() { return StartThread(); }
    HRESULT Inactive() { return StopThread(); }
    // For a consumer that repositions itself: flushes and pauses a pulling
    // worker (from the worker itself only flushes). TRUE when it paused, so
    // that the caller restarts it with Active once the new range is set.
    BOOL PauseForSeek();
    bool IsPulling() const { return m_State == TM_Start; }

    LONGLONG AlignDown(LONGLONG ll, LONG lAlign) { return ll & ~static_cast<LONGLONG>(lAlign - 1); }
    LONGLONG AlignUp(LONGLONG ll, LONG lAlign) { return (ll + (lAlign - 1)) & ~static_cast<LONGLONG>(lAlign - 1); }
    IAsyncReader* GetReader() {
        if (m_pReader != nullptr) m_pReader->AddRef();
        return m_pReader;
    }

    // Called on the worker thread.
    virtual HRESULT Receive(IMediaSample* pSample) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual void OnError(HRESULT hr) = 0;
    // Called from Seek on the calling thread.
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;

protected:
    enum ThreadMsg : DWORD { TM_Pause = 0, TM_Start = 1, TM_Exit = 2 };

    // What synchronous reading asks of a subclass (queued reads always go
    // front to back). A piece is a byte range [begin, end) read into one
    // buffer; entry numbers a piece of a subclass's own list, else -1.
    struct Piece {
        LONGLONG begin = 0;
        LONGLONG end = 0;
        int entry = -1;
    };
    enum class PieceStep { Read, Skip, End, Stop };
    // The next piece from byte `current`: by default the range front to back
    // in buffer-sized pieces. Skip goes on after piece->end without reading,
    // End ends the stream, Stop leaves the loop without an end of stream (a
    // pause or stop is on its way).
    virtual PieceStep NextPiece(LONGLONG current, LONG bufferSize, LONGLONG alignedStop, Piece* piece);
    // Called when fewer bytes than asked came; *pNext is where reading goes
    // on (by default after the range asked). False fails the read.
    virtual bool ShortPiece(const Piece& piece, LONGLONG actual, LONGLONG* pNext);
    // After a Seek from outside the worker has set the new range, with the
    // worker paused: a subclass rewinds its own position here.
    virtual void OnNewRange() {}
    // Just before a piece goes to Receive.
    virtual void OnDeliver(const Piece& piece) { (void)piece; }

    HRESULT StartThread();
    HRESULT PauseThread();
    HRESULT StopThread();
    DWORD ThreadProc() override;
    void Process();
    void ProcessSync();
    void ProcessAsync();
    void CleanupCancelled(LONG outstanding);
    HRESULT DeliverSample(IMediaSample* pSample, REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                          const Piece* pPiece = nullptr);

    IAsyncReader* m_pReader = nullptr;  // counted
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    REFERENCE_TIME m_tDuration = 0;
    std::atomic<REFERENCE_TIME> m_tSegmentStart{0};
    BOOL m_bSync = TRUE;
    std::atomic<ThreadMsg> m_State{TM_Exit};
    IMemAllocator* m_pAlloc = nullptr;  // counted
    CCritSec m_SeekLock;  // one seek at a time
};
