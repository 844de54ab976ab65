// The splitter's input pin "Input": connects to the source filter's output
// pin, takes its IAsyncReader and pulls the recording through a pull reader
// whose buffers come back through Receive to the filter's receive step.
#pragma once

#include <atomic>
#include <memory>

#include "InputPinHost.h"
#include "ParserPullPin.h"
#include "com/ComPtr.h"
#include "dshow/BaseInputPin.h"

class CSplitterInputPin : public CBaseInputPin {
public:
    // pFilter owns the pin; pHost is the same filter's face towards it.
    CSplitterInputPin(CBaseFilter* pFilter, IInputPinHost* pHost, CCritSec* pLock, HRESULT* phr);
    ~CSplitterInputPin() override;

    HRESULT Inactive() override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT Disconnect() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT Receive(IMediaSample* pSample) override;

    // Byte positions for the filter's seek; starts the reader when it has no thread yet.
    HRESULT SeekBytes(LONGLONG llStart, LONGLONG llStop, BOOL bUseStop);
    BOOL PauseForSeek();
    // After a seek: restarts the reader, which first waits until the source
    // holds enough bytes at the new position (or the filter aborts or stops).
    HRESULT WaitForDataAndRestart();

    HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable);
    IAsyncReader* AsyncReader() { return m_pAsyncReader.Get(); }
    // The piece the pull reader is handing over: its list entry (-1 reading
    // front to back) and the input byte it starts at.
    void SetDeliveredPiece(int entry, LONGLONG firstByte) {
        m_nDeliveredEntry = entry;
        m_llDeliveredByte = firstByte;
    }
    int DeliveredEntry() const { return m_nDeliveredEntry; }
    // -1 when the sample did not come from the pull reader.
    LONGLONG DeliveredByte() const { return m_llDeliveredByte; }

private:
    void ReleaseReader();

    bpcom::ComPtr<IAsyncReader> m_pAsyncReader;
    LONGLONG m_llTotalLength = 0;
    LONGLONG m_llAvailableLength = 0;
    LONGLONG m_llSeekStartByte = 0;
    std::atomic<int> m_nDeliveredEntry{-1};
    std::atomic<LONGLONG> m_llDeliveredByte{-1};
    IInputPinHost* m_pSplitter;
    std::unique_ptr<CParserPullPin> m_pParserPullPin;
};
