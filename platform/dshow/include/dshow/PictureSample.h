// A picture sample that may carry its picture as the decoder's own planes
// rather than in its buffer. Copying a decoded picture into the buffer is a
// whole pass over it (3 MB at 1080p); a receiver that reads the planes itself
// is spared that pass. Only a receiver that says it reads them this way (its
// input pin answers IID_IPictureSampleReceiver) is given such samples: the
// buffer is written on the first GetPointer, and the pointer in the sample's
// properties does not hold the picture before that.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "com/Unknown.h"
#include "dshow/Guids.h"

BP_DEFINE_GUID(IID_IPictureSample, 0xD6969369, 0x9B02, 0x4E1A, 0xB3, 0x7E, 0x82, 0xD6, 0x30, 0x4F, 0xC1, 0x15);
// Answered by an input pin that reads a picture sample's planes itself; no
// methods of its own.
BP_DEFINE_GUID(IID_IPictureSampleReceiver, 0x0A8C34C6, 0xEF7A, 0x4C80, 0x8D, 0xB1, 0xAD, 0x83, 0x8F, 0xCA, 0x07, 0x05);

// The Y, U and V planes of a YUV 4:2:0 picture at their own pitches.
struct PicturePlanesView {
    const uint8_t* data[3] = {};
    int pitch[3] = {};
    int width = 0, height = 0;
};

struct IPictureSample : public IUnknown {
    // Gives the sample its picture without writing the buffer: `write` puts
    // it there (at most once, at the first GetPointer), `planes` show it
    // meanwhile, and `keep` holds what they point into until the picture is
    // written or the sample goes back to its allocator.
    virtual HRESULT SetPendingPicture(const PicturePlanesView& planes, std::function<void(BYTE*)> write,
                                      std::shared_ptr<void> keep) = 0;
    // S_OK with the planes while the picture is not yet in the buffer;
    // S_FALSE when the buffer holds it (or none was given).
    virtual HRESULT GetPendingPlanes(PicturePlanesView* planes) = 0;
};
