// What the splitter's input pin asks of the filter that owns it: the
// connection's set-up and undo, the receive step, flushing and the block
// size; its pull reader's host besides.
#pragma once

#include "ParserPullPin.h"
#include "win32/Types.h"

struct IMediaSample;
struct IPin;

class IInputPinHost : public IPullReaderHost {
public:
    virtual HRESULT CompleteConnect(IPin* pSourcePin) = 0;
    virtual HRESULT ResetConnection() = 0;
    virtual HRESULT Abort() = 0;
    virtual BOOL IsStopped() = 0;
    // One block the pull reader read, handed to the container reader.
    virtual HRESULT ProcessInputSample(IMediaSample* pSample) = 0;
    // The input begins flushing: so do the connected output pins.
    virtual void BeginFlushStreams() = 0;
    // The input's flush has ended: output pins end theirs and the ring buffer is emptied.
    virtual void EndFlushStreams() = 0;
    // The pull reader's block, chosen by the container reader.
    virtual int ReadBlockSize() const = 0;

protected:
    ~IInputPinHost() = default;
};
