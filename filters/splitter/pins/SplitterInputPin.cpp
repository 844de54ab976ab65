/*
 * Connects to a source that offers IAsyncReader, then lets a pull reader fetch its bytes and feed
 * them back through Receive. Blocks that pass the stop, flush and base-class checks go on to the
 * host's ProcessInputSample. A seek raises and clears the flushing flag, which the pull thread
 * reads both here and before it picks its next piece. SeekBytes must come before
 * WaitForDataAndRestart, which works out its wait from the start byte stored there.
 */
#include "SplitterInputPin.h"

#include <algorithm>
#include <cstdio>

#include "IKVZSourceFilter.h"
#include "dshow/Guids.h"
#include "dshow/MemAllocator.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"

namespace {

// The text is 11 characters plus the terminator, for example " 0x80004002", so 16 bytes are
// enough.
std::string HexCode(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), " 0x%08x", unsigned(hr));
    return text;
}

}  // namespace

CSplitterInputPin::CSplitterInputPin(CBaseFilter* pFilter, IInputPinHost* pHost, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"CSplitterInputPin", pFilter, pLock, phr, L"Input"), m_pSplitter(pHost) {}

// The pull reader goes first because it holds a plain pointer to this pin and disconnects in its
// own destructor.
CSplitterInputPin::~CSplitterInputPin() {
    m_pParserPullPin.reset();
    ReleaseReader();
}

void CSplitterInputPin::ReleaseReader() { m_pAsyncReader.Reset(); }

// A refusal is S_FALSE, which SUCCEEDED would let through, so callers must compare with S_OK.
HRESULT CSplitterInputPin::CheckMediaType(const CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    if (pmt->majortype != MEDIATYPE_Stream) return S_FALSE;
    if (pmt->subtype == MEDIASUBTYPE_KVZ || pmt->subtype == MEDIASUBTYPE_Avi ||
        pmt->subtype == MEDIASUBTYPE_Matroska || pmt->subtype == MEDIASUBTYPE_MP4) {
        return S_OK;
    }
    return S_FALSE;
}

HRESULT CSplitterInputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 1) return VFW_S_NO_MORE_ITEMS;
    if (pmt == nullptr) return E_POINTER;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Stream);
    pmt->SetSubtype(&GUID_NULL);
    pmt->bFixedSizeSamples = TRUE;
    pmt->lSampleSize = 1;
    return S_OK;
}

HRESULT CSplitterInputPin::CompleteConnect(IPin* pReceivePin) {
    bpcom::ComPtr<IAsyncReader> reader;
    if (FAILED(reader.QueryFrom(pReceivePin, IID_IAsyncReader))) {
        FILE_LOG(LOG_DEBUG) << "CSplitterInputPin::CompleteConnect() - No IAsyncReader, returning E_NOINTERFACE";
        return E_NOINTERFACE;
    }
    m_pAsyncReader = std::move(reader);

    HRESULT hr = m_pAsyncReader->Length(&m_llTotalLength, &m_llAvailableLength);
    // A source with nothing in it has nothing to play: the connection fails.
    if (SUCCEEDED(hr) && m_llTotalLength <= 0) hr = VFW_E_NOT_FOUND;
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CSplitterInputPin::CompleteConnect() - IAsyncReader::Length() FAILED with Error Code: "
                            << HexCode(hr);
        Disconnect();
        return hr;
    }
    // This has to precede ReadBlockSize below, since the container reader chooses the block size.
    hr = m_pSplitter->CompleteConnect(pReceivePin);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CSplitterInputPin::CompleteConnect() - m_pFilter->CompleteConnect() FAILED with Error Code: "
                            << HexCode(hr);
        Disconnect();
        return hr;
    }
    bpcom::ComPtr<IMemAllocator> allocator;
    hr = CreateMemoryAllocator(allocator.Put());
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CSplitterInputPin::CompleteConnect() - CreateMemoryAllocator() FAILED with Error Code: "
                            << HexCode(hr);
        return hr;
    }
    m_pParserPullPin = std::make_unique<CParserPullPin>(m_pSplitter, this);
    // Five buffers of one block each, with no special alignment and no prefix.
    ALLOCATOR_PROPERTIES props{5, m_pSplitter->ReadBlockSize(), 1, 0};
    hr = m_pParserPullPin->Connect(pReceivePin, allocator.Get(), &props);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CSplitterInputPin::CompleteConnect() - m_pParserPullPin->Connect() FAILED with Error Code: "
                            << HexCode(hr);
        return hr;
    }
    return S_OK;
}

// The host is reset and aborted even when the base class reports a failure, and that result is
// still what the caller gets.
HRESULT CSplitterInputPin::Disconnect() {
    const HRESULT hr = CBasePin::Disconnect();
    m_pSplitter->ResetConnection();
    FILE_LOG(LOG_INFO) << "CSplitterInputPin::Disconnect() - Calling Abort";
    m_pSplitter->Abort();
    return hr;
}

HRESULT CSplitterInputPin::Inactive() {
    if (m_pParserPullPin) m_pParserPullPin->Inactive();
    return S_OK;
}

// The flushing flags are atomic: flushing comes from a seek that may hold
// the pull reader's seek lock, so it must not wait for the filter lock the
// graph holds while pausing (which seeks too).
HRESULT CSplitterInputPin::BeginFlush() {
    // Raised before the output pins flush, so that Receive already turns new blocks away while
    // they do.
    m_bFlushing = TRUE;
    m_pSplitter->BeginFlushStreams();
    return S_OK;
}

// The flag drops only after the host has emptied its ring buffer; dropped earlier, a new block
// could get in and be thrown away with the old data.
HRESULT CSplitterInputPin::EndFlush() {
    m_pSplitter->EndFlushStreams();
    m_bFlushing = FALSE;
    m_bRunTimeError = FALSE;
    return S_OK;
}

HRESULT CSplitterInputPin::Receive(IMediaSample* pSample) {
    if (m_pSplitter->IsStopped()) return VFW_E_WRONG_STATE;
    if (m_bFlushing) {
        FILE_LOG(LOG_INFO) << "CSplitterInputPin::Receive() - returning S_FALSE";
        // S_FALSE is a success code, so the pull reader does not record the refused block as a
        // failed delivery.
        return S_FALSE;
    }
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    return m_pSplitter->ProcessInputSample(pSample);
}

// The pull reader counts in time units, 10,000,000 to the byte: byte 4096 becomes 40,960,000,000.
// Products fit in 64 bits up to about byte 922 billion. Without a stop, the largest value means
// reading to the end.
HRESULT CSplitterInputPin::SeekBytes(LONGLONG llStart, LONGLONG llStop, BOOL bUseStop) {
    if (!m_pParserPullPin) return S_FALSE;
    constexpr LONGLONG kByteTime = 10000000;
    const REFERENCE_TIME stop = bUseStop ? llStop * kByteTime : 0x7FFFFFFFFFFFFFFFLL;
    // Clears a wait left by an earlier seek, which would hold the reader for bytes at the old
    // position.
    m_pParserPullPin->WaitBeforeFirstRead(0);
    const HRESULT hr = m_pParserPullPin->Seek(llStart * kByteTime, stop);
    if (FAILED(hr)) return hr;
    m_llSeekStartByte = llStart;
    if (!m_pParserPullPin->ThreadExists()) return m_pParserPullPin->Active();
    return hr;
}

BOOL CSplitterInputPin::PauseForSeek() { return m_pParserPullPin ? m_pParserPullPin->PauseForSeek() : FALSE; }

// With 1000 bytes in total, a seek to 900 and blocks of 20, ten blocks would be 200 but only 100
// remain, so the reader waits for byte 1000. If the length is unknown or everything has arrived,
// no wait is set.
HRESULT CSplitterInputPin::WaitForDataAndRestart() {
    if (!m_pParserPullPin) return S_OK;
    if (m_pAsyncReader &&
        SUCCEEDED(m_pAsyncReader->Length(&m_llTotalLength, &m_llAvailableLength)) &&
        m_llAvailableLength != m_llTotalLength) {
        // The bytes from the seek's start on, up to ten blocks: never more
        // than the recording still holds there, or a seek into its last
        // blocks would wait for bytes that never come.
        const LONGLONG needed = std::min<LONGLONG>(10LL * m_pSplitter->ReadBlockSize(),
                                                   std::max<LONGLONG>(m_llTotalLength - m_llSeekStartByte, 0));
        // The reader's thread waits for them, never the seek's caller: that
        // may be the window's thread, and a stalled download may never send them.
        m_pParserPullPin->WaitBeforeFirstRead(m_llSeekStartByte + needed);
    }
    return m_pParserPullPin->Active();
}

// Asks the source afresh, so a growing download shows its current size, not the one stored at
// connection.
HRESULT CSplitterInputPin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
    if (!m_pAsyncReader) return E_UNEXPECTED;
    return m_pAsyncReader->Length(pTotal, pAvailable);
}
