// What an output pin builds its media type and buffers from: the video mode,
// the container reader's types and facts, and the recording's file records.
// Threads: the graph's thread while the input connects (the pin is made
// then) and while the pin's own connection is negotiated; the player's thread
// for frame times. The mode and the facts are also read on the pull thread
// (delivery) and on the seeking caller's thread; they are fixed while a
// recording is open.
#pragma once

#include <string>

#include "VideoMode.h"
#include "records/MkvFileInfo.h"
#include "records/Mp4FileInfo.h"
#include "win32/Types.h"

class CAudioOutputPin;
class CVideoOutputPin;

// What the output pins ask of the container, as plain values.
struct ContainerTraits {
    bool videoBuffersByPacket = false;
    bool audioBuffersByPacket = false;
    bool parameterSetsInBand = false;
    bool indexesFromOrigin = false;
    bool camerasStartApart = false;
};

class IPinMediaTypeHost {
public:
    virtual VIDEO_MODE GetCurrentVideoMode() = 0;
    // With no recording open a type cannot be made (E_UNEXPECTED) and every fact is false.
    virtual HRESULT InitializeVideoType(CVideoOutputPin& pin) = 0;
    virtual HRESULT InitializeAudioType(CAudioOutputPin& pin) = 0;
    virtual ContainerTraits ContainerFacts() const = 0;
    // A video stream's frame time at frame-rate entry rateIndex; 0 where none is known.
    virtual REFERENCE_TIME FrameTime(int stream, int rateIndex, VIDEO_MODE mode) = 0;
    virtual MkvFileInfo MkvFileRecord() const = 0;
    virtual Mp4FileInfo Mp4FileRecord() const = 0;
    // The local copy being played, for the log; empty when none.
    virtual std::wstring LocalFilePath() const = 0;

protected:
    ~IPinMediaTypeHost() = default;
};
