// The two cameras as the video pins see them: which one is displayed, the
// dual-stream delivery, each camera's time range and pin, the switch between
// them, and the events the player hears. Threads: the pull thread (delivery
// and its reports) and the seeking caller's thread (switches after a seek).
#pragma once

#include "win32/Types.h"

class IPinCameraHost {
public:
    // The video stream being displayed (0 or 1) and the dual-stream delivery.
    virtual int GetCurrentStreamIndex() = 0;
    virtual int GetDualStreamDelivery() = 0;
    // The dual-stream delivery a seek would apply: the pending value, else the current one.
    virtual int GetPendingDualStream() = 0;
    virtual bool HasOutputPin(int stream) = 0;
    // Whether the stream's pin was connected when the filter last paused.
    virtual BOOL PinConnected(int stream) const = 0;
    virtual REFERENCE_TIME VideoStreamStart(int stream) const = 0;
    virtual REFERENCE_TIME VideoStreamStop(int stream) const = 0;
    // The start and end of the camera's last picture, as the frame steps
    // read them; false while they are not known.
    virtual bool LastPicture(int stream, REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    // A video pin's frame inside the other camera's range is reported once
    // per arming, while running or while Video 2 is displayed, with the time
    // of that camera's first picture.
    virtual void ReportOtherStreamOnce(int other, REFERENCE_TIME rtOtherStart, bool displayedVideo2) = 0;
    // A camera with no picture at the time asked: reported with no time.
    virtual void ReportStreamNotThere(int stream) = 0;
    // Makes `stream` the displayed one in the transform filter.
    virtual HRESULT SwitchActiveStream(int stream, REFERENCE_TIME rtStart, REFERENCE_TIME rtStop) = 0;
    virtual void TurnPictureInPictureOff() = 0;
    // Raises a graph event.
    virtual HRESULT Notify(LONG code, LONG_PTR p1, LONG_PTR p2) = 0;

protected:
    ~IPinCameraHost() = default;
};
