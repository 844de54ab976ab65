// Side files of a recording the source could not have, in words a reviewer
// can act on: a header, trace points or an index the server holds (or that
// the recording should have) but that did not come would otherwise leave
// the panels, the map or the trace points empty or partial as if the
// recording had none. The player asks once the recording is open and shows
// each beside it. A side file the recording simply does not have is not told.
#pragma once

#include "com/Bstr.h"
#include "com/Unknown.h"

BP_DEFINE_GUID(IID_IKVZSideFileReport, 0xDA693E4F, 0x3921, 0x4475, 0xA8, 0xAA, 0xEC, 0x15, 0x41, 0xF8, 0x07, 0x05);

struct IKVZSideFileReport : public IUnknown {
    // Text `index` (0 the first) of the side files that could not be had
    // since the last Load ("The side file NAME of the recording NAME could
    // not be fetched from HOST: WHY; WHAT IS NOT SHOWN"), as a new BSTR the
    // caller frees; S_FALSE and null past the last.
    virtual HRESULT GetSideFileTrouble(int index, BSTR* pbstrText) = 0;

protected:
    ~IKVZSideFileReport() = default;
};
