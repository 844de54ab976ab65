// An audio track's output pin ("Audio Out 1", "Audio Out 2"): one media type
// built from the container's audio format; every frame it is given goes
// downstream, timed as a 100 ns unit at its start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AviParser.h"
#include "PinMediaTypeHost.h"
#include "PinPlaybackHost.h"
#include "PinSourceHost.h"
#include "SplitterOutputPin.h"
#include "StreamRecords.h"

// The parts of the filter an audio pin works through: the records and the
// container's types for its set-up, the source for its type offer, and the
// playback state its delivery follows.
struct AudioPinHosts {
    IStreamRecords& records;
    IPinMediaTypeHost& mediaTypes;
    IPinSourceHost& source;
    IPinPlaybackHost& playback;
};

class CAudioOutputPin : public CSplitterOutputPin {
public:
    CAudioOutputPin(CBaseFilter* pFilter, const AudioPinHosts& hosts, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                    int nStreamIndex);

    HRESULT Active() override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT DeliverData(const BYTE* pData, DWORD cbData, REFERENCE_TIME rtStart, DWORD dwFlags, int nStream,
                        REFERENCE_TIME rtDuration) override;

    // A seek past the end of the sound (a microphone that stopped early):
    // no sound sample follows, yet a renderer completes a pause only on a
    // sample or the end of its stream. When the first picture of a segment
    // starts at or after the sound's last frame has ended, and no sound
    // sample has started the segment, the sound's segment is begun and ended
    // at once.
    void EndSegmentPastTheSound(REFERENCE_TIME pictureStart);

    // The media type of each container, as the filter's container reader chooses.
    HRESULT InitializeKvzType();
    HRESULT InitializeMp4Type();
    HRESULT InitializeMkvType();
    HRESULT InitializeRurOvType(const kvzparse::AviMediaType& type);

private:
    HRESULT InitializePin();
    HRESULT SetMp3Type(DWORD sampleRate);
    HRESULT SetRawAacType(std::uint32_t channels, std::uint32_t sampleRate, const std::uint8_t* config,
                          size_t configSize);

    IStreamRecords& m_records;
    IPinMediaTypeHost& m_mediaTypes;
    IPinSourceHost& m_source;
    IPinPlaybackHost& m_playback;
};
