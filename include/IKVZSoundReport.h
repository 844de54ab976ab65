// Sound a recording holds that the splitter leaves out of playback, in words
// a reviewer can act on: the pictures play, that sound is not heard, and the
// reviewer must know it is there and why. The player asks once the graph is
// built and shows each reason beside the recording.
#pragma once

#include "com/Bstr.h"
#include "com/Unknown.h"

BP_DEFINE_GUID(IID_IKVZSoundReport, 0x6C2D94A7, 0x58E1, 0x4B0F, 0x8D, 0x3A, 0xC4, 0x17, 0x9E, 0x62, 0x05, 0xB8);

struct IKVZSoundReport : public IUnknown {
    // Why sound track `track` (0 the first, 1 the second) is left out since
    // the last connection, as a new BSTR the caller frees ("it ends ... s
    // before the pictures ..."); S_FALSE and null when the track plays or the
    // recording has none; E_INVALIDARG for another track.
    virtual HRESULT GetLeftOutSound(int track, BSTR* pbstrReason) = 0;
    // The tracks of a body camera's recording beyond the one camera and the
    // one sound it plays (a second video or sound track), or its sound played
    // otherwise than its damaged headers say, in words for the reviewer, as a
    // new BSTR the caller frees; S_FALSE and null when there is nothing to tell.
    virtual HRESULT GetLeftOutTracks(BSTR* pbstrText) = 0;

protected:
    ~IKVZSoundReport() = default;
};
