#include "ParserPullPin.h"

#include "KVZSplitterFilter.h"
#include "SplitterInputPin.h"
#include "dshow/EventCodes.h"
#include "dshow/SampleInterfaces.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"

namespace {

constexpr LONG kDefaultBuffers = 5;
constexpr LONG kDefaultBufferSize = 131072;
constexpr LONGLONG kByteTime = 10000000;
constexpr DWORD kGrowingFilePollMs = 250;

LONGLONG AlignDown(LONGLONG value, LONG align) { return value - value % align; }
LONGLONG AlignUp(LONGLONG value, LONG align) { return AlignDown(value + align - 1, align); }

}  // namespace

CPullPin2::CPullPin2(CKVZSplitterFilter* pFilter) : m_pFilter(pFilter) {}

CPullPin2::~CPullPin2() { Disconnect(); }

HRESULT CPullPin2::Connect(IUnknown* pUnk, IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    if (pUnk == nullptr) return E_POINTER;
    CAutoLock lock(&m_AccessLock);
    if (m_pReader != nullptr) return VFW_E_ALREADY_CONNECTED;
    HRESULT hr = pUnk->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&m_pReader));
    if (FAILED(hr)) return hr;
    hr = DecideAllocator(pAlloc, pProps);
    LONGLONG total = 0, available = 0;
    if (SUCCEEDED(hr)) hr = m_pReader->Length(&total, &available);
    if (FAILED(hr)) {
        Disconnect();
        return hr;
    }
    m_tDuration = total * kByteTime;
    m_tStop = m_tDuration;
    m_tStart = 0;
    m_bSync = TRUE;
    return S_OK;
}

HRESULT CPullPin2::Disconnect() {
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

HRESULT CPullPin2::DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    ALLOCATOR_PROPERTIES request{kDefaultBuffers, kDefaultBufferSize, 0, 0};
    if (pProps != nullptr) request = *pProps;
    IMemAllocator* actual = nullptr;
    const HRESULT hr = m_pReader->RequestAllocator(pAlloc, &request, &actual);
    if (FAILED(hr)) return hr;
    if (m_pAlloc != nullptr) m_pAlloc->Release();
    m_pAlloc = actual;
    return S_OK;
}

HRESULT CPullPin2::Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop) {
    if (std::this_thread::get_id() == m_dwWorkerThreadId.load()) {
        // The running loop keeps its range; the new one applies from the next start.
        m_tStart = tStart;
        m_tStop = tStop;
        return S_OK;
    }
    CContainerReader* reader = m_pFilter->Reader();
    if (reader != nullptr) reader->RewindReadList();
    // The flush calls run outside the access lock: the input pin's flush
    // takes the filter's pin-map lock, which a seeking caller may hold.
    CAutoLock seekLock(&m_SeekLock);
    const bool started = m_State == TM_Start;
    if (started) {
        BeginFlush();
        PauseThread();
        EndFlush();
    }
    {
        CAutoLock lock(&m_AccessLock);
        m_tStart = tStart;
        m_tStop = tStop;
    }
    return started ? StartThread() : S_OK;
}

BOOL CPullPin2::PauseForSeek() {
    if (m_State != TM_Start) return FALSE;
    CAutoLock seekLock(&m_SeekLock);
    BeginFlush();
    const bool onWorker = std::this_thread::get_id() == m_dwWorkerThreadId.load();
    if (!onWorker) PauseThread();
    EndFlush();
    return onWorker ? FALSE : TRUE;
}

bool CPullPin2::IsPulling() { return m_State == TM_Start; }

HRESULT CPullPin2::StartThread() {
    CAutoLock lock(&m_AccessLock);
    if (m_pAlloc == nullptr || m_pReader == nullptr) return E_UNEXPECTED;
    if (!ThreadExists()) {
        const HRESULT hr = m_pAlloc->Commit();
        if (FAILED(hr)) return hr;
        if (!Create()) return E_FAIL;
    }
    m_State = TM_Start;
    return HRESULT(CallWorker(TM_Start));
}

HRESULT CPullPin2::PauseThread() {
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExists()) return E_UNEXPECTED;
    // Unblocks a read waiting on a slow source while the worker is told to pause.
    HRESULT hr = m_pReader->BeginFlush();
    if (FAILED(hr)) return hr;
    m_State = TM_Pause;
    hr = HRESULT(CallWorker(TM_Pause));
    m_pReader->EndFlush();
    return hr;
}

HRESULT CPullPin2::StopThread() {
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExists()) return S_FALSE;
    m_State = TM_Exit;
    // Decommitting wakes a worker waiting for a buffer.
    if (m_pAlloc != nullptr) m_pAlloc->Decommit();
    if (m_pReader != nullptr) m_pReader->BeginFlush();
    CallWorker(TM_Exit);
    if (m_pReader != nullptr) m_pReader->EndFlush();
    Close();
    return S_OK;
}

DWORD CPullPin2::ThreadProc() {
    m_dwWorkerThreadId = std::this_thread::get_id();
    for (;;) {
        const DWORD cmd = GetRequest();
        switch (cmd) {
            case TM_Exit:
                Reply(S_OK);
                return 0;
            case TM_Pause:
                Reply(S_OK);
                break;
            case TM_Start:
                Reply(S_OK);
                Process();
                break;
            default:
                Reply(DWORD(E_UNEXPECTED));
                break;
        }
    }
}

void CPullPin2::Process() {
    if (m_tStop <= m_tStart) {
        EndOfStream();
        return;
    }
    ALLOCATOR_PROPERTIES props{};
    m_pAlloc->GetProperties(&props);
    const LONG align = props.cbAlign > 0 ? props.cbAlign : 1;
    const REFERENCE_TIME tStart = AlignDown(m_tStart / kByteTime, align) * kByteTime;
    const REFERENCE_TIME tStop = m_tStop < m_tDuration ? m_tStop : m_tDuration;
    const REFERENCE_TIME tAlignStop = AlignUp(tStop / kByteTime, align) * kByteTime;
    REFERENCE_TIME tCurrent = tStart;
    bool discontinuity = true;
    CContainerReader* reader = m_pFilter->Reader();
    const bool listEntries = reader != nullptr && reader->ReadsListEntries();

    while (tCurrent < tAlignStop) {
        if (CheckRequest(nullptr)) return;  // a command is waiting: no end of stream
        IMediaSample* sample = nullptr;
        HRESULT hr = m_pAlloc->GetBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            OnError(hr);
            return;
        }
        LONGLONG begin = tCurrent / kByteTime;
        LONGLONG end = 0;
        int entry = -1;
        bool more = true;
        if (listEntries) {
            more = reader->NextListEntry(&begin, &end, &entry);
            const ByteWait wait = more && reader->WaitsForGrowingSource() ? WaitForBytes(end) : ByteWait::Ready;
            if (wait == ByteWait::Stopped) {
                sample->Release();
                return;
            }
            // The recording ends before this entry: what came before it was played.
            if (wait == ByteWait::PastEnd) more = false;
        } else {
            end = begin + sample->GetSize();
            if (end * kByteTime > tAlignStop) end = tAlignStop / kByteTime;
        }
        if (!more) {
            sample->Release();
            break;
        }
        if (end - begin > sample->GetSize()) {
            // A list entry larger than a read buffer cannot be read whole;
            // skipping it beats reading past the buffer.
            FILE_LOG(LOG_WARNING) << "CPullPin2::Process() - entry " << entry << " of " << (end - begin)
                                  << " bytes exceeds the read buffer, skipped";
            sample->Release();
            tCurrent = end * kByteTime;
            continue;
        }
        REFERENCE_TIME sampleStart = begin * kByteTime;
        REFERENCE_TIME sampleEnd = end * kByteTime;
        sample->SetTime(&sampleStart, &sampleEnd);
        tCurrent = sampleEnd;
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
        // A source may give fewer bytes than asked (a slow or still-growing
        // file). Reading on after the range asked for would skip the rest:
        // front-to-back reading goes on after the bytes that came; a list
        // entry that did not come whole cannot be parsed.
        const LONGLONG actual = sample->GetActualDataLength();
        if (actual < end - begin) {
            if (entry >= 0 || actual <= 0) {
                sample->Release();
                FILE_LOG(LOG_WARNING) << "CPullPin2::Process() - short read at byte " << begin << ": " << actual
                                      << " of " << (end - begin) << " bytes";
                OnError(E_FAIL);
                return;
            }
            tCurrent = (begin + actual) * kByteTime;
        }
        hr = DeliverSample(sample, tStart, tStop, entry);
        if (hr != S_OK) {
            if (FAILED(hr)) OnError(hr);
            return;
        }
    }
    EndOfStream();
}

// Only a source still growing (a download in progress: fewer bytes there
// than its full size) is waited for, polling its length; a local file or a
// finished download gets no more bytes, so a sample past its end ends the
// stream. A pause or stop command and the filter's abort and stop events
// always end the wait.
CPullPin2::ByteWait CPullPin2::WaitForBytes(LONGLONG end) {
    for (;;) {
        LONGLONG total = 0, available = 0;
        if (FAILED(m_pReader->Length(&total, &available)) || available >= end) return ByteWait::Ready;
        if (total > 0 && available >= total) {
            FILE_LOG(LOG_WARNING) << "CPullPin2::Process() - the recording ends at byte " << available
                                  << ", before the sample ending at byte " << end << "; end of stream";
            return ByteWait::PastEnd;
        }
        const HANDLE handles[3] = {GetRequestHandle(), m_pFilter->AbortEvent(), m_pFilter->StopEvent()};
        const DWORD woken = WaitForMultipleObjects(3, handles, FALSE, kGrowingFilePollMs);
        if (woken != WAIT_TIMEOUT) return ByteWait::Stopped;
    }
}

HRESULT CPullPin2::DeliverSample(IMediaSample* pSample, REFERENCE_TIME tStart, REFERENCE_TIME tStop, int entry) {
    REFERENCE_TIME start = 0, end = 0;
    pSample->GetTime(&start, &end);
    if (end > tStop) end = tStop;
    start -= tStart;
    end -= tStart;
    pSample->SetTime(&start, &end);
    SetDeliveredEntry(entry);
    const HRESULT hr = Receive(pSample);
    pSample->Release();
    return hr;
}

CParserPullPin::CParserPullPin(CKVZSplitterFilter* pFilter, CSplitterInputPin* pInputPin)
    : CPullPin2(pFilter), m_pInputPin(pInputPin) {}

CParserPullPin::~CParserPullPin() { Disconnect(); }

HRESULT CParserPullPin::Receive(IMediaSample* pSample) { return m_pInputPin->Receive(pSample); }

HRESULT CParserPullPin::EndOfStream() { return m_pFilter->EndOfStream(); }

// A read failure would otherwise stall playback without a word.
void CParserPullPin::OnError(HRESULT hr) {
    // A failure while a pause or stop is on its way is that command's doing.
    if (CheckRequest(nullptr) || hr == VFW_E_NOT_COMMITTED || hr == VFW_E_WRONG_STATE) return;
    FILE_LOG(LOG_WARNING) << "CParserPullPin::OnError() - reading the recording FAILED with Error Code: 0x" << std::hex
                          << unsigned(hr);
    m_pFilter->Notify(EC_ERRORABORT, hr, 0);
}

HRESULT CParserPullPin::BeginFlush() { return m_pInputPin->BeginFlush(); }
HRESULT CParserPullPin::EndFlush() { return m_pInputPin->EndFlush(); }
void CParserPullPin::SetDeliveredEntry(int entry) { m_pInputPin->SetDeliveredEntry(entry); }
