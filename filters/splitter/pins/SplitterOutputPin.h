// The common base of the splitter's output pins: a dynamic output pin that
// counts its own references, offers the media types its container reader
// described for its stream and, while active, owns a
// delivery queue whose thread takes samples, segments and end of stream
// downstream. Parsers hand frames to DeliverData on the pull thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "FrameRateList.h"
#include "StreamTypes.h"
#include "com/ComPtr.h"
#include "VideoMode.h"
#include "dshow/DynamicOutputPin.h"
#include "dshow/OutputQueue.h"

class CSplitterOutputPin : public CDynamicOutputPin {
public:
    // pFilter owns the pin; each kind of pin keeps the parts of the filter's
    // face towards its pins that it uses.
    CSplitterOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, const StreamInfo& info, CCritSec* pLock,
                       HRESULT* phr, LPCWSTR pName, int nStreamIndex);
    ~CSplitterOutputPin() override;

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    HRESULT Notify(IBaseFilter* pSelf, Quality q) override;

    // One frame from a parser. Flags: 4 key frame; 0x80 or 0x100 drop.
    virtual HRESULT DeliverData(const BYTE* pData, DWORD cbData, REFERENCE_TIME rtStart, DWORD dwFlags, int nStream,
                                REFERENCE_TIME rtDuration) = 0;

    void AddFrameRate(int nRateIndex, REFERENCE_TIME rtStart) { m_FrameRates.Add(nRateIndex, rtStart); }
    kvzparse::CFrameRateList& FrameRates() { return m_FrameRates; }
    void SetNewSegment(BOOL bNewSegment);
    BOOL IsNewSegment();

    int StreamIndex() const { return m_nStreamIndex; }
    REFERENCE_TIME MediaOffset() const { return m_rtMediaOffset; }
    REFERENCE_TIME LastMediaStart() const { return m_rtMediaStart; }
    LONGLONG SampleCount() const { return m_llSampleCount; }

protected:
    // Flags that mark a frame the pin must not deliver.
    static constexpr DWORD kDropFlags = 0x180;
    static constexpr DWORD kSyncFlag = 0x4;

    // The offered type at iPosition (VFW_S_NO_MORE_ITEMS past the last).
    HRESULT OfferType(int iPosition, CMediaType* pmt) const;
    // The offered type with mt's major type, subtype and format type; null when none.
    const CMediaType* OfferedTypeLike(const CMediaType& mt) const;

    // Hands one sample to the queue, counting it when taken.
    HRESULT QueueSample(bpcom::ComPtr<IMediaSample> pSample);
    // A buffer for a frame of cbData bytes: one of the agreed buffers when it
    // fits, else one of a few kept for larger frames, which grow to the
    // largest frame met (the agreed buffers are many, so they are not sized
    // for the rare large frame). S_FALSE, with no buffer: the frame is larger
    // than maxFrame, which no real frame is.
    HRESULT GetFrameBuffer(DWORD cbData, DWORD maxFrame, IMediaSample** ppSample);

    int m_nStreamIndex;
    std::atomic<LONGLONG> m_llSampleCount{0};
    // The types the container reader described, in the order offered.
    std::vector<CMediaType> m_types;
    REFERENCE_TIME m_rtSegmentBase = 0;
    REFERENCE_TIME m_rtSampleStart = 0, m_rtSampleStop = 0;
    std::atomic<REFERENCE_TIME> m_rtMediaStart{0};
    REFERENCE_TIME m_rtMediaStop = 0;
    REFERENCE_TIME m_rtMediaOffset = 0;
    std::unique_ptr<COutputQueue> m_pOutputQueue;
    kvzparse::CFrameRateList m_FrameRates;

private:
    // The large-frame buffers holding at least cbData bytes, with a reference
    // for the caller; null while the pin is inactive.
    bpcom::ComPtr<IMemAllocator> LargeFrameAllocator(DWORD cbData, DWORD maxFrame);

    std::atomic<LONG> m_cRef{0};
    // Guards the large-frame allocator, its buffer size and m_bActive: the
    // pull thread takes buffers while a stop decommits them.
    std::mutex m_csLargeFrames;
    bpcom::ComPtr<IMemAllocator> m_pLargeFrames;
    LONG m_cbLargeFrames = 0;
    bool m_bActive = false;
    std::atomic<bool> m_bEndOfStreamSent{false};  // this segment's end was delivered
    std::mutex m_csNewSegment;
    BOOL m_bNewSegment = FALSE;
};
