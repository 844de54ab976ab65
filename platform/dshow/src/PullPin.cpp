#include "dshow/PullPin.h"

#include "dshow/VfwErrors.h"

namespace {

constexpr LONG kDefaultBuffers = 5;
constexpr LONG kDefaultBufferSize = 131072;

}  // namespace

CPullPin::CPullPin() = default;

CPullPin::~CPullPin() { Disconnect(); }

HRESULT CPullPin::Connect(IUnknown* pUnk, IMemAllocator* pAlloc, BOOL bSync, ALLOCATOR_PROPERTIES* pProps) {
    if (pUnk == nullptr) return E_POINTER;
    CAutoLock lock(&m_AccessLock);
    if (m_pReader != nullptr) return VFW_E_ALREADY_CONNECTED;
    HRESULT hr = pUnk->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&m_pReader));
    if (FAILED(hr)) return hr;

    hr = DecideAllocator(pAlloc, pProps);
    if (FAILED(hr)) {
        Disconnect();
        return hr;
    }
    LONGLONG total = 0;
    LONGLONG available = 0;
    hr = m_pReader->Length(&total, &available);
    if (FAILED(hr)) {
        Disconnect();
        return hr;
    }
    m_tDuration = total * UNITS;
    m_tStop = m_tDuration;
    m_tStart = 0;
    m_bSync = bSync;
    return S_OK;
}

HRESULT CPullPin::Disconnect() {
    CAutoLock lock(&m_AccessLock);
    StopThread();
    if (m_pReader != nullptr) {
        m_pReader->Release();
        m_pReader = nullptr;
    }
    if (m_pAlloc != nullptr) {
        m_pAlloc->Release();
        m_pAlloc = nullptr;
    }
    return S_OK;
}

HRESULT CPullPin::DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    ALLOCATOR_PROPERTIES request{kDefaultBuffers, kDefaultBufferSize, 0, 0};
    if (pProps != nullptr) request = *pProps;
    IMemAllocator* actual = nullptr;
    const HRESULT hr = m_pReader->RequestAllocator(pAlloc, &request, &actual);
    if (FAILED(hr)) return hr;
    if (m_pAlloc != nullptr) m_pAlloc->Release();
    m_pAlloc = actual;
    return S_OK;
}

HRESULT CPullPin::Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop) {
    // The flush calls run without the access lock: a consumer's BeginFlush
    // takes its filter lock, and the filter lock is held around Connect and
    // Disconnect, which take the access lock.
    if (IsWorkerThread()) {
        // From the reading loop itself: the loop keeps its range; the new one
        // applies from the next start. No lock: a caller of PauseThread may
        // hold it while waiting for this very thread; only this thread reads
        // the range while it runs.
        m_tStart = tStart;
        m_tStop = tStop;
        return S_OK;
    }
    CAutoLock seekLock(&m_SeekLock);
    ThreadMsg atStart;
    {
        CAutoLock lock(&m_AccessLock);
        atStart = m_State;
    }
    if (atStart == TM_Start) {
        BeginFlush();
        PauseThread();
        EndFlush();
    }
    {
        CAutoLock lock(&m_AccessLock);
        m_tStart = tStart;
        m_tStop = tStop;
        OnNewRange();
    }
    return atStart == TM_Start ? StartThread() : S_OK;
}

BOOL CPullPin::PauseForSeek() {
    if (m_State != TM_Start) return FALSE;
    CAutoLock seekLock(&m_SeekLock);
    BeginFlush();
    const bool onWorker = IsWorkerThread() != FALSE;
    if (!onWorker) PauseThread();
    EndFlush();
    return onWorker ? FALSE : TRUE;
}

HRESULT CPullPin::Duration(REFERENCE_TIME* ptDuration) {
    if (ptDuration == nullptr) return E_POINTER;
    *ptDuration = m_tDuration;
    return S_OK;
}

HRESULT CPullPin::StartThread() {
    CAutoLock lock(&m_AccessLock);
    if (m_pAlloc == nullptr || m_pReader == nullptr) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    if (!ThreadExists()) {
        hr = m_pAlloc->Commit();
        if (FAILED(hr)) return hr;
        if (!Create()) return E_FAIL;
    }
    m_State = TM_Start;
    hr = static_cast<HRESULT>(CallWorker(m_State));
    return hr;
}

HRESULT CPullPin::PauseThread() {
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExists()) return E_UNEXPECTED;
    // Unblocks a reader waiting on a slow source while the worker is told to pause.
    HRESULT hr = m_pReader->BeginFlush();
    if (FAILED(hr)) return hr;
    m_State = TM_Pause;
    hr = static_cast<HRESULT>(CallWorker(TM_Pause));
    m_pReader->EndFlush();
    return hr;
}

HRESULT CPullPin::StopThread() {
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExists()) return S_FALSE;
    m_State = TM_Exit;
    // The allocator is decommitted first so a worker waiting for a buffer wakes up.
    if (m_pAlloc != nullptr) m_pAlloc->Decommit();
    if (m_pReader != nullptr) m_pReader->BeginFlush();
    CallWorker(TM_Exit);
    if (m_pReader != nullptr) m_pReader->EndFlush();
    Close();
    return S_OK;
}

DWORD CPullPin::ThreadProc() {
    for (;;) {
        const DWORD cmd = GetRequest();
        switch (cmd) {
            case TM_Exit:
                Reply(S_OK);
                return 0;
            case TM_Pause:
                Reply(S_OK);  // already paused
                break;
            case TM_Start:
                Reply(S_OK);
                Process();
                break;
            default:
                Reply(static_cast<DWORD>(E_UNEXPECTED));
                break;
        }
        // A stop or pause that interrupted Process arrives here as the next request.
    }
}

void CPullPin::Process() {
    if (m_tStop <= m_tStart) {
        EndOfStream();
        return;
    }
    if (m_bSync) {
        ProcessSync();
    } else {
        ProcessAsync();
    }
}

void CPullPin::ProcessSync() {
    ALLOCATOR_PROPERTIES props{};
    m_pAlloc->GetProperties(&props);
    const LONG align = props.cbAlign > 0 ? props.cbAlign : 1;
    const REFERENCE_TIME tStart = AlignDown(m_tStart / UNITS, align) * UNITS;
    const REFERENCE_TIME tStop = m_tStop < m_tDuration ? m_tStop : m_tDuration;
    const REFERENCE_TIME tAlignStop = AlignUp(tStop / UNITS, align) * UNITS;
    m_tSegmentStart = tStart;
    REFERENCE_TIME tCurrent = tStart;
    bool discontinuity = true;
    // Entries of a subclass's list come in the list's order, not the file's:
    // the one that ends the file may come before others, so where an entry
    // ends tells nothing of what is left. Only a stop set inside the file
    // ends a list read by position; otherwise the list's own end does.
    const bool stopInsideFile = m_tStop < m_tDuration;
    const auto after = [&](const Piece& piece, REFERENCE_TIME end) {
        return piece.entry >= 0 && !stopInsideFile ? tCurrent : end;
    };

    while (tCurrent < tAlignStop) {
        if (CheckRequest(nullptr)) return;  // a command is waiting: no end of stream
        IMediaSample* sample = nullptr;
        HRESULT hr = m_pAlloc->GetBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            OnError(hr);
            return;
        }
        Piece piece;
        const PieceStep step = NextPiece(tCurrent / UNITS, sample->GetSize(), tAlignStop / UNITS, &piece);
        if (step != PieceStep::Read) sample->Release();
        if (step == PieceStep::Stop) return;
        if (step == PieceStep::End) break;
        if (step == PieceStep::Skip) {
            tCurrent = after(piece, piece.end * UNITS);
            continue;
        }
        REFERENCE_TIME sampleStart = piece.begin * UNITS;
        REFERENCE_TIME sampleEnd = piece.end * UNITS;
        sample->SetTime(&sampleStart, &sampleEnd);
        tCurrent = after(piece, sampleEnd);
        if (discontinuity) {
            sample->SetDiscontinuity(TRUE);
            discontinuity = false;
        }
        hr = m_pReader->SyncReadAligned(sample);
        if (FAILED(hr)) {
            sample->Release();
            OnError(hr);
            return;
        }
        const LONGLONG actual = sample->GetActualDataLength();
        if (actual < piece.end - piece.begin) {
            LONGLONG next = piece.end;
            if (!ShortPiece(piece, actual, &next)) {
                sample->Release();
                OnError(E_FAIL);
                return;
            }
            tCurrent = after(piece, next * UNITS);
        }
        hr = DeliverSample(sample, tStart, tStop, &piece);
        if (hr != S_OK) {
            if (FAILED(hr)) OnError(hr);
            return;
        }
    }
    EndOfStream();
}

CPullPin::PieceStep CPullPin::NextPiece(LONGLONG current, LONG bufferSize, LONGLONG alignedStop, Piece* piece) {
    piece->begin = current;
    piece->end = current + bufferSize;
    if (piece->end > alignedStop) piece->end = alignedStop;
    piece->entry = -1;
    return PieceStep::Read;
}

bool CPullPin::ShortPiece(const Piece& piece, LONGLONG actual, LONGLONG* pNext) {
    (void)actual;
    *pNext = piece.end;
    return true;
}

void CPullPin::ProcessAsync() {
    ALLOCATOR_PROPERTIES props{};
    m_pAlloc->GetProperties(&props);
    const LONG align = props.cbAlign > 0 ? props.cbAlign : 1;
    const REFERENCE_TIME tStart = AlignDown(m_tStart / UNITS, align) * UNITS;
    const REFERENCE_TIME tStop = m_tStop < m_tDuration ? m_tStop : m_tDuration;
    const REFERENCE_TIME tAlignStop = AlignUp(tStop / UNITS, align) * UNITS;
    m_tSegmentStart = tStart;
    REFERENCE_TIME tCurrent = tStart;
    bool discontinuity = true;
    LONG queued = 0;

    for (;;) {
        // Keeps every buffer queued at the reader while there is range left.
        while (tCurrent < tAlignStop && !CheckRequest(nullptr)) {
            IMediaSample* sample = nullptr;
            HRESULT hr = m_pAlloc->GetBuffer(&sample, nullptr, nullptr, queued > 0 ? AM_GBF_NOWAIT : 0);
            if (hr == VFW_E_TIMEOUT) break;
            if (FAILED(hr)) {
                OnError(hr);
                CleanupCancelled(queued);
                return;
            }
            REFERENCE_TIME tEnd = tCurrent + static_cast<LONGLONG>(sample->GetSize()) * UNITS;
            if (tEnd > tAlignStop) tEnd = tAlignStop;
            sample->SetTime(&tCurrent, &tEnd);
            tCurrent = tEnd;
            if (discontinuity) {
                sample->SetDiscontinuity(TRUE);
                discontinuity = false;
            }
            hr = m_pReader->Request(sample, 0);
            if (FAILED(hr)) {
                sample->Release();
                OnError(hr);
                CleanupCancelled(queued);
                return;
            }
            ++queued;
        }
        if (queued == 0) break;
        if (CheckRequest(nullptr)) {
            CleanupCancelled(queued);
            return;
        }
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        HRESULT hr = m_pReader->WaitForNext(INFINITE, &done, &user);
        if (done != nullptr) --queued;
        if (FAILED(hr) || done == nullptr) {
            if (done != nullptr) done->Release();
            if (hr != VFW_E_WRONG_STATE) OnError(hr);
            CleanupCancelled(queued);
            return;
        }
        hr = DeliverSample(done, tStart, tStop);
        if (hr != S_OK) {
            if (FAILED(hr)) OnError(hr);
            CleanupCancelled(queued);
            return;
        }
    }
    EndOfStream();
}

void CPullPin::CleanupCancelled(LONG outstanding) {
    // Collects every request still at the reader, including one being read
    // now, so that none turns up in the next run with its old position.
    while (outstanding > 0) {
        IMediaSample* sample = nullptr;
        DWORD_PTR user = 0;
        m_pReader->WaitForNext(INFINITE, &sample, &user);
        if (sample == nullptr) return;  // the reader has nothing left
        sample->Release();
        --outstanding;
    }
}

HRESULT CPullPin::DeliverSample(IMediaSample* pSample, REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                const Piece* pPiece) {
    REFERENCE_TIME sampleStart = 0;
    REFERENCE_TIME sampleStop = 0;
    pSample->GetTime(&sampleStart, &sampleStop);
    if (sampleStop > tStop) sampleStop = tStop;
    // Times go out relative to the start of the range being read.
    sampleStart -= tStart;
    sampleStop -= tStart;
    pSample->SetTime(&sampleStart, &sampleStop);
    if (pPiece != nullptr) OnDeliver(*pPiece);
    const HRESULT hr = Receive(pSample);
    pSample->Release();
    return hr;
}
