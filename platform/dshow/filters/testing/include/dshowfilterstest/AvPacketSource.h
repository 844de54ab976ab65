// A test source filter on libavformat: pushes the compressed packets of a
// file's first video and first audio stream, with the media types and
// sample framing the splitter uses for its recordings, and seeks like the
// splitter (flush, new segment at the requested time, delivery from the key
// frame before it with negative stream times).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dshow/BaseFilter.h"
#include "dshow/BaseOutputPin.h"
#include "dshow/OutputQueue.h"
#include "dshow/SeekingInterfaces.h"

struct AVFormatContext;

// How the video stream is framed.
enum class VideoFraming {
    Mp4,         // AVC1, MPEG2VIDEOINFO, 4-byte length prefixes, parameter sets with 16-bit lengths
    Kvz,         // as Mp4, and the parameter sets sent in-band before the first picture of each segment
    StartCodes,  // H264, MPEG2VIDEOINFO, start codes in the sequence header and the samples
    VideoInfo2,  // H264, VIDEOINFOHEADER2 with the parameter sets as extra data, start-code samples
};

class CAvPacketSource;

class CAvPacketPin : public CBaseOutputPin, public IMediaSeeking {
public:
    CAvPacketPin(CAvPacketSource* pSource, CCritSec* pLock, LPCWSTR pName, int streamIndex, const CMediaType& mt);
    ~CAvPacketPin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // IMediaSeeking (absolute media-time positions; the rest answers plainly)
    HRESULT GetCapabilities(DWORD* pCapabilities) override;
    HRESULT CheckCapabilities(DWORD* pCapabilities) override;
    HRESULT IsFormatSupported(const GUID* pFormat) override;
    HRESULT QueryPreferredFormat(GUID* pFormat) override;
    HRESULT GetTimeFormat(GUID* pFormat) override;
    HRESULT IsUsingTimeFormat(const GUID* pFormat) override;
    HRESULT SetTimeFormat(const GUID* pFormat) override;
    HRESULT GetDuration(LONGLONG* pDuration) override;
    HRESULT GetStopPosition(LONGLONG* pStop) override;
    HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
    HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                              const GUID* pSourceFormat) override;
    HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    HRESULT SetRate(double dRate) override;
    HRESULT GetRate(double* pdRate) override;
    HRESULT GetPreroll(LONGLONG* pllPreroll) override;

    int StreamIndex() const { return m_streamIndex; }
    COutputQueue* Queue() { return m_queue.get(); }
    using CBaseOutputPin::GetDeliveryBuffer;

private:
    CAvPacketSource* m_pSource;
    int m_streamIndex;
    CMediaType m_type;
    std::unique_ptr<COutputQueue> m_queue;
};

class CAvPacketSource : public CBaseFilter {
public:
    CAvPacketSource();
    ~CAvPacketSource() override;

    // The video type gives this size instead of the stream's (as a type
    // made from the coded size rather than the cropped picture would); set
    // before Load.
    void AnnounceVideoSize(int width, int height) {
        m_announcedWidth = width;
        m_announcedHeight = height;
    }
    // Opens the file and makes one pin per stream it carries (video first).
    HRESULT Load(const std::string& path, VideoFraming framing = VideoFraming::Mp4, bool withAudio = true);

    int GetPinCount() override { return int(m_pins.size()); }
    CBasePin* GetPin(int n) override;
    HRESULT Pause() override;
    HRESULT Stop() override;

    CAvPacketPin* VideoPin();
    CAvPacketPin* AudioPin();
    HRESULT Seek(REFERENCE_TIME position);
    REFERENCE_TIME Duration() const { return m_duration; }
    // Number of packets pushed since the last start (for checks).
    long PacketsSent() const { return m_sent.load(); }
    // Before the first video key frame at or after `at` (media time), a new
    // segment without a flush, as when a set's next file begins; set before
    // the graph runs. The video packets pushed before it are counted.
    void SplitSegmentAt(REFERENCE_TIME at) { m_splitAt = at; }
    long VideoPacketsBeforeSplit() const { return m_beforeSplit.load(); }

private:
    void StartThread();
    void StopThread();
    void Push();
    HRESULT SendPacket(CAvPacketPin* pin, const uint8_t* data, size_t size, REFERENCE_TIME start,
                       REFERENCE_TIME stop, bool sync, bool discontinuity);

    CCritSec m_csFilter;
    CCritSec m_csSeek;
    AVFormatContext* m_format = nullptr;
    VideoFraming m_framing = VideoFraming::Mp4;
    std::vector<std::unique_ptr<CAvPacketPin>> m_pins;
    int m_videoStream = -1;
    int m_audioStream = -1;
    std::vector<uint8_t> m_configData;  // in-band parameter sets (Kvz framing)
    int m_nalLengthSize = 4;
    int m_announcedWidth = 0;  // 0: the stream's own size
    int m_announcedHeight = 0;
    REFERENCE_TIME m_duration = 0;
    REFERENCE_TIME m_segmentStart = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_sent{0};
    REFERENCE_TIME m_splitAt = -1;
    std::atomic<long> m_beforeSplit{0};
};
