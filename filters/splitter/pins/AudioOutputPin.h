// An audio track's output pin ("Audio Out 1", "Audio Out 2"): it offers the
// media type the container reader built for the track; every frame it is given goes
// downstream, timed as a 100 ns unit at its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PinMediaTypeHost.h"
#include "PinPlaybackHost.h"
#include "PinSourceHost.h"
#include "SplitterOutputPin.h"

// The parts of the filter an audio pin works through: the container's facts
// for its buffers, the source for its type offer, and the playback state its
// delivery follows.
struct AudioPinHosts {
    IPinMediaTypeHost& mediaTypes;
    IPinSourceHost& source;
    IPinPlaybackHost& playback;
};

class CAudioOutputPin : public CSplitterOutputPin {
public:
    // Offers the types the container reader described (`info`) and keeps
    // its copies of the stream records.
    CAudioOutputPin(CBaseFilter* pFilter, const AudioPinHosts& hosts, const StreamInfo& info, CCritSec* pLock,
                    HRESULT* phr, LPCWSTR pName, int nStreamIndex);

    HRESULT Active() override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT DeliverData(const BYTE* pData, DWORD cbData, REFERENCE_TIME rtStart, DWORD dwFlags, int nStream,
                        REFERENCE_TIME rtDuration) override;

    // A pause or seek before the sound begins (a microphone that started
    // late): the reader stops, paused, before it reaches the first sound
    // frame, yet a renderer completes a pause only on a sample or the end
    // of its stream. When a picture comes while the sound's segment has not
    // begun and the sound's first frame lies after the segment's start, the
    // segment begins with an empty frame at its start: no sound until the
    // first frame, which follows in the same segment.
    void BeginSegmentBeforeTheSound();

    // A seek past the end of the sound (a microphone that stopped early):
    // no sound sample follows, yet a renderer completes a pause only on a
    // sample or the end of its stream, and the sound frames between the key
    // frame a seek starts at and its target do not count. When a picture of
    // a segment starts at or after the sound's last frame has ended, the
    // sound's segment ends, once: at once when no sound sample has started
    // it, else once the last sound frame has gone out. Later sound frames of
    // that segment are not delivered.
    void EndSegmentPastTheSound(REFERENCE_TIME pictureStart);

    // A pause or seek into a gap in the sound (a microphone that dropped
    // out for a while): the reader stops, paused, a second or so of pictures
    // past the segment's start, often before the first sound frame after
    // the gap, and the renderer would wait for it for good. When a picture
    // well past the segment's start comes and no sound frame of the segment
    // has reached that start yet, an empty frame at the start cues the
    // sound; the frames after the gap follow in the same segment at their
    // own times.
    void CueSegmentAcrossAGap(REFERENCE_TIME pictureStart);

    // The frames handed over from now on are coded as the wave format block
    // `format` says (a WAVEFORMATEX and its configuration; empty: as the
    // connection's type): a set's next file whose sound was recorded at
    // another rate or channel count. The first frame that goes out in
    // another format than the last one carries its type downstream, where
    // the decoder changes over; a format the downstream pin refuses costs
    // its frames, each counted as damaged, never the pictures.
    void SetFormatOfNextFrames(std::vector<BYTE> format);

private:
    // Puts the type of the format in force on `sample` when it differs from
    // the one downstream was last given; S_FALSE: the downstream pin refuses
    // it, the frame is not delivered.
    HRESULT CarryFormatChange(IMediaSample* sample, REFERENCE_TIME start);

    const StreamRecordSet m_records;
    IPinMediaTypeHost& m_mediaTypes;
    IPinSourceHost& m_source;
    IPinPlaybackHost& m_playback;
    // This segment's end of stream went out (the pull thread's alone).
    bool m_bSegmentEnded = false;
    // A frame of this segment reached its start, so the renderer has sound
    // (or an empty frame) to cue on (the pull thread's alone).
    bool m_bSegmentCued = false;
    // The format of the frames handed over now, and the one downstream was
    // last given (empty: the connection's). The pull thread's, reset to the
    // connection's by Active while it does not run: the decoder starts each
    // run with that type too.
    std::vector<BYTE> m_formatInForce;
    std::vector<BYTE> m_formatSent;
    // A format refused downstream, told once.
    std::vector<BYTE> m_formatRefused;
};
