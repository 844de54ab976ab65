// The playback state: the segment, rate, seek time and media position that
// "Video Out 1"'s seeking sets on the caller's thread and every pin's
// delivery follows on the pull thread, with the facts a seek starts from
// (duration, origin stream, the byte of time zero). The filter takes its own
// lock for each value.
#pragma once

#include "DamagedFrames.h"
#include "win32/Types.h"

class IPinPlaybackHost : public IDamagedFrames {
public:
    virtual HRESULT Seek(LONGLONG llStartPos, LONGLONG llStopPos, REFERENCE_TIME rtStart, REFERENCE_TIME rtStop,
                         double dRate, REFERENCE_TIME rtRequestedSeekTime) = 0;
    virtual void GetSegment(REFERENCE_TIME* prtStart, REFERENCE_TIME* prtStop, double* pdRate) = 0;
    virtual REFERENCE_TIME GetSeekTime() = 0;
    virtual REFERENCE_TIME GetMediaPosition() = 0;
    virtual void SetMediaPosition(REFERENCE_TIME rt) = 0;
    virtual void SetRate(double dRate) = 0;
    virtual REFERENCE_TIME GetDuration() = 0;
    // The stream whose start is media time zero.
    virtual int OriginStream() const = 0;
    virtual bool TimeZeroByte(LONGLONG* pByte) const = 0;

protected:
    ~IPinPlaybackHost() = default;
};
