// The source's bytes as the output pins see them: whether a source is
// connected, a read at a position, and how much of a download has arrived.
// Threads: the graph's thread (pin creation, media-type offers) and the
// seeking caller's thread.
#pragma once

#include "win32/Types.h"

class IPinSourceHost {
public:
    virtual bool IsInputConnected() = 0;
    virtual bool HasInputReader() = 0;
    // E_UNEXPECTED with no source connected.
    virtual HRESULT SyncReadInput(LONGLONG position, LONG length, BYTE* pBuffer) = 0;
    virtual HRESULT GetInputLength(LONGLONG* pTotal, LONGLONG* pAvailable) = 0;
    virtual LONGLONG FileLength() const = 0;

protected:
    ~IPinSourceHost() = default;
};
