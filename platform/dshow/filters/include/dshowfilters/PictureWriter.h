// Writes decoded pictures into sample buffers of the negotiated output
// format: a plain copy when format and size agree, a conversion otherwise.
#pragma once

#include "dshowfilters/AvHandles.h"
#include "dshowfilters/VideoFormats.h"

class CPictureWriter {
public:
    // FALSE when the buffer is too small for the layout.
    bool Write(const AVFrame& frame, const PictureLayout& layout, uint8_t* buffer, size_t bufferSize);

private:
    SwsContext* m_sws = nullptr;  // cached; released with the writer
    SwsContextPtr m_owner;
};
