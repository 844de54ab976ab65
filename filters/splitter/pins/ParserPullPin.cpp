#include "ParserPullPin.h"

#include "SplitterInputPin.h"
#include "dshow/SampleInterfaces.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"

namespace {

constexpr DWORD kGrowingFilePollMs = 250;
// A list entry's stream is the container reader's business; the entry's
// byte position tells it apart.
constexpr int kAnyStream = -1;

}  // namespace

CParserPullPin::CParserPullPin(IPullReaderHost* pHost, CSplitterInputPin* pInputPin)
    : m_pHost(pHost), m_pInputPin(pInputPin) {}

CParserPullPin::~CParserPullPin() { Disconnect(); }

HRESULT CParserPullPin::Connect(IUnknown* pUnk, IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    return CPullPin::Connect(pUnk, pAlloc, TRUE, pProps);
}

CPullPin::PieceStep CParserPullPin::NextPiece(LONGLONG current, LONG bufferSize, LONGLONG alignedStop, Piece* piece) {
    const PieceStep step = ChoosePiece(current, bufferSize, alignedStop, piece);
    m_doing = ReadFailure{};
    if (step == PieceStep::Read) {
        m_doing.step = ReadFailure::Step::Read;
        m_doing.begin = piece->begin;
        m_doing.end = piece->end;
    }
    return step;
}

CPullPin::PieceStep CParserPullPin::ChoosePiece(LONGLONG current, LONG bufferSize, LONGLONG alignedStop,
                                                Piece* piece) {
    // A seek is flushing, and pauses this thread next: the input pin would
    // refuse the piece, and reading it (a whole block) only holds the seek up.
    if (m_pInputPin->IsFlushing()) return PieceStep::Stop;
    // A restart after a seek near the edge of a download waits here for the
    // bytes at the new position; a command or the filter's abort or stop
    // ends the wait, which the next start takes up again.
    if (const LONGLONG firstReadEnd = m_llFirstReadEnd.load(); firstReadEnd > 0) {
        if (WaitForBytes(firstReadEnd) == ByteWait::Stopped) return PieceStep::Stop;
        LONGLONG waited = firstReadEnd;
        m_llFirstReadEnd.compare_exchange_strong(waited, 0);
    }
    if (!m_pHost->ReadsListEntries()) {
        // Read front to back, a download gives what it has so far; a read
        // exactly at its edge would get no byte at all, which ends playback
        // as a failed read. Wait for the first byte there instead.
        LONGLONG total = 0, available = 0;
        if (SUCCEEDED(m_pReader->Length(&total, &available)) && total > 0 && available < total &&
            available <= current && WaitForBytes(current + 1) == ByteWait::Stopped)
            return PieceStep::Stop;
        return CPullPin::NextPiece(current, bufferSize, alignedStop, piece);
    }
    if (!m_pHost->NextListEntry(&piece->begin, &piece->end, &piece->entry)) return PieceStep::End;
    // An entry is parsed only whole, so one the download has not brought
    // whole yet is waited for: read short it would fail the read, and
    // playback would stop at the download's edge for good.
    const ByteWait wait = WaitForBytes(piece->end);
    if (wait == ByteWait::Stopped) return PieceStep::Stop;
    // The recording ends before this entry: what came before it was played.
    if (wait == ByteWait::PastEnd) return PieceStep::End;
    if (piece->end - piece->begin > bufferSize) {
        // A list entry larger than a read buffer cannot be read whole;
        // skipping it beats reading past the buffer.
        FILE_LOG(LOG_WARNING) << "CParserPullPin::NextPiece() - entry " << piece->entry << " of "
                              << (piece->end - piece->begin) << " bytes exceeds the read buffer, skipped as damaged";
        m_pHost->CountDamagedFrame(kAnyStream, piece->begin);
        return PieceStep::Skip;
    }
    return PieceStep::Read;
}

// A source may give fewer bytes than asked (a slow or still-growing file).
// Reading on after the range asked for would skip the rest: front-to-back
// reading goes on after the bytes that came; a list entry that did not come
// whole cannot be parsed.
bool CParserPullPin::ShortPiece(const Piece& piece, LONGLONG actual, LONGLONG* pNext) {
    if (piece.entry >= 0 || actual <= 0) {
        FILE_LOG(LOG_WARNING) << "CParserPullPin::ShortPiece() - short read at byte " << piece.begin << ": " << actual
                              << " of " << (piece.end - piece.begin) << " bytes";
        m_doing.step = ReadFailure::Step::ShortRead;
        m_doing.actual = actual;
        return false;
    }
    *pNext = piece.begin + actual;
    return true;
}

void CParserPullPin::OnNewRange() { m_pHost->RewindReadList(); }

// The sample's own times are relative to the start of the range being read,
// which a seek moves: the piece gives its bytes' place in the input.
void CParserPullPin::OnDeliver(const Piece& piece) { m_pInputPin->SetDeliveredPiece(piece.entry, piece.begin); }

// Only a source still growing (a download in progress: fewer bytes there
// than its full size) is waited for, polling its length; a local file or a
// finished download gets no more bytes, so an entry past its end ends the
// stream. A pause or stop command and the filter's abort and stop events
// always end the wait.
CParserPullPin::ByteWait CParserPullPin::WaitForBytes(LONGLONG end) {
    for (;;) {
        LONGLONG total = 0, available = 0;
        if (FAILED(m_pReader->Length(&total, &available)) || available >= end) return ByteWait::Ready;
        if (total > 0 && available >= total) {
            FILE_LOG(LOG_WARNING) << "CParserPullPin::WaitForBytes() - the recording ends at byte " << available
                                  << ", before the sample ending at byte " << end << "; end of stream";
            return ByteWait::PastEnd;
        }
        const HANDLE handles[3] = {GetRequestHandle(), m_pHost->AbortEvent(), m_pHost->StopEvent()};
        const DWORD woken = WaitForMultipleObjects(3, handles, FALSE, kGrowingFilePollMs);
        if (woken != WAIT_TIMEOUT) return ByteWait::Stopped;
    }
}

HRESULT CParserPullPin::Receive(IMediaSample* pSample) {
    m_doing.step = ReadFailure::Step::Deliver;
    const HRESULT hr = m_pInputPin->Receive(pSample);
    // Until the next piece, a failure can only be the next buffer's.
    if (SUCCEEDED(hr)) m_doing = ReadFailure{};
    return hr;
}

HRESULT CParserPullPin::EndOfStream() { return m_pHost->EndOfStream(); }

// A read failure would otherwise stall playback without a word.
void CParserPullPin::OnError(HRESULT hr) {
    // A failure while a pause or stop is on its way is that command's doing.
    if (CheckRequest(nullptr) || hr == VFW_E_NOT_COMMITTED || hr == VFW_E_WRONG_STATE) return;
    FILE_LOG(LOG_WARNING) << "CParserPullPin::OnError() - reading the recording FAILED with Error Code: 0x" << std::hex
                          << unsigned(hr);
    ReadFailure failure = m_doing;
    failure.code = hr;
    m_pHost->ReadFailed(failure);
}

HRESULT CParserPullPin::BeginFlush() { return m_pInputPin->BeginFlush(); }
HRESULT CParserPullPin::EndFlush() { return m_pInputPin->EndFlush(); }
