// A camera stream's output pin ("Video Out 1", "Video Out 2"). It offers the
// H.264 media type the container reader built for the stream, delivers
// frames from the first key frame after each new segment (KVZ recordings get
// the parameter sets in-band first), reports when its frames reach the other
// camera's time range, and on "Video Out 1" carries the filter's seeking in
// media time, turned into byte offsets through the recording's index.
#pragma once

#include <array>
#include <vector>

#include "PinCameraHost.h"
#include "PinIndexHost.h"
#include "PinMediaTypeHost.h"
#include "PinPlaybackHost.h"
#include "PinSourceHost.h"
#include "SplitterOutputPin.h"
#include "SplitterStream.h"
#include "dshow/SeekingInterfaces.h"

// The parts of the filter a video pin works through: its delivery follows
// the playback state and the cameras; its seeking uses them all, with the
// index and the source.
struct VideoPinHosts {
    IPinMediaTypeHost& mediaTypes;
    IPinIndexHost& index;
    IPinSourceHost& source;
    IPinPlaybackHost& playback;
    IPinCameraHost& cameras;
};

class CVideoOutputPin : public CSplitterOutputPin, public IMediaSeeking {
public:
    // Offers the types the container reader described (`info`) and keeps
    // its copies of the stream records.
    CVideoOutputPin(CBaseFilter* pFilter, const VideoPinHosts& hosts, const StreamInfo& info, CCritSec* pLock,
                    HRESULT* phr, LPCWSTR pName, int nStreamIndex);
    ~CVideoOutputPin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT Active() override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT DeliverData(const BYTE* pData, DWORD cbData, REFERENCE_TIME rtStart, DWORD dwFlags, int nStream,
                        REFERENCE_TIME rtDuration) override;

    // IMediaSeeking (served by "Video Out 1" only)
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

    // Media time <-> byte offset through the index of video stream k.
    HRESULT ConvertTimeToByteOffset(int k, LONGLONG* pByteOffset, REFERENCE_TIME t, REFERENCE_TIME* pDelta);
    // Camera k's pictures end before the other camera's last one begins, and
    // t lies at or after the end of k's last picture: k has none for it.
    bool PastCameraEnd(int k, REFERENCE_TIME t);
    HRESULT ConvertByteOffsetToTime(int k, REFERENCE_TIME* pTime, LONGLONG position);
    // `announcedIfShort`: the recording's announced size when the source's
    // bytes end before it does (a download that broke off: no more are
    // coming), else 0.
    HRESULT GetAvailableDuration(REFERENCE_TIME* pDuration, LONGLONG announcedIfShort = 0);
    // Average frame time of a frame-rate index for this stream and recorder:
    // S_OK with the time (0 where the mode gives none), E_UNEXPECTED while
    // the video mode is not known, so that a failure is never taken for a time.
    HRESULT GetAvgSampleTimeFromFrameRate(int nRateIndex, REFERENCE_TIME* prtTime);
    // The pictures of `nStream` delivered from now on are coded with the
    // parameter sets `config` holds (a set's file coded with others than the
    // first); empty: with the stream's own. The decoder gets them in-band
    // before the next of those pictures. Called on the streaming thread.
    void SetParameterSetsOfNextFrames(int nStream, std::vector<BYTE> config);

private:
    // The parameter sets the pictures of `nStream` are coded with, in-band
    // before the next picture, as the start of a segment (`segmentStart`) or
    // as a change within one.
    HRESULT SendConfigData(int nStream, bool segmentStart = true);
    // The configuration the next picture of `nStream` is coded with.
    std::vector<BYTE> ConfigInForce(int nStream) const;
    void ReportOtherStream();
    // The duration a frame starting at `rtStart` is delivered with: the last
    // picture of a camera alone lasts to the recording's end.
    REFERENCE_TIME UntilTheRecordingEnds(REFERENCE_TIME rtStart, REFERENCE_TIME rtDuration);
    HRESULT SeekToStart(REFERENCE_TIME current, REFERENCE_TIME stop, BOOL bStopGiven, LONGLONG* pStartByte);

    const StreamRecordSet m_records;
    IPinMediaTypeHost& m_mediaTypes;
    IPinIndexHost& m_index;
    IPinSourceHost& m_source;
    IPinPlaybackHost& m_playback;
    IPinCameraHost& m_cameras;
    DWORD m_dwSeekingCaps = 0;
    std::mutex m_csSeeking;
    BOOL m_bConvertingStop = FALSE;
    int m_nConvertStream = 0;
    // The streaming thread's own: per camera the parameter sets of the file
    // its pictures come from (empty: the stream's own), and the ones the
    // decoder was given last.
    std::array<std::vector<BYTE>, 2> m_fileConfig;
    std::vector<BYTE> m_configSent;
};
