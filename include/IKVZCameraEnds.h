// Where each camera's own pictures end, as the recording holds them. The
// stream time ranges the transform filter is given stretch the earlier
// camera's last picture to the later camera's end when the two end less than
// a second apart; picture-in-picture needs to know which camera's pictures
// go on longest, so that the output follows them to the recording's end.
#pragma once

#include "com/Unknown.h"
#include "dshow/Formats.h"

BP_DEFINE_GUID(IID_IKVZCameraEnds, 0xC2FE07B4, 0x594F, 0x4D51, 0xBF, 0x7E, 0x17, 0x7F, 0x18, 0xED, 0xC0, 0xDC);

struct IKVZCameraEnds : public IUnknown {
    // The media time (100 ns) at which camera `nInput`'s last picture ends by
    // its own frame time; E_INVALIDARG for an input other than 0 or 1. Set
    // before streaming starts.
    virtual HRESULT SetCameraEnd(int nInput, REFERENCE_TIME rtEnd) = 0;

protected:
    ~IKVZCameraEnds() = default;
};
