// The per-stream records as the container readers keep them. The reader
// owns them and fills them in while the recording opens, one setter per
// group of fields; the filter reads copies, and each output pin is made
// with copies (StreamInfo). No caller holds a reference into the records,
// so their owner decides when they change.
#pragma once

#include "SplitterStream.h"

// What a reader's records answer.
class IStreamRecordCopies {
public:
    // A copy of the record of `stream` (a STREAM_TYPE, 0 to 4).
    virtual SPLITTER_STREAM StreamRecord(int stream) const = 0;
    // The duration of the stream's latest frame, for a frame that comes without one.
    virtual REFERENCE_TIME LastFrameDuration(int stream) const = 0;

protected:
    ~IStreamRecordCopies() = default;
};

class IStreamRecords : public IStreamRecordCopies {
public:
    virtual void SetStreamFrameRate(int stream, ULONG num, ULONG den) = 0;
    // The decoder's parameter sets and the picture size.
    virtual void SetStreamVideoFormat(int stream, const kvzparse::SEQ_HEADER& seq, INT width, INT height) = 0;
    // The wave format and the decoder configuration that goes after it
    // (at most the record's room; the rest is dropped).
    virtual void SetStreamAudioFormat(int stream, const WAVEFORMATEX& format, const BYTE* config, INT configSize) = 0;
    // The configuration sent in-band (at most the record's room).
    virtual void SetStreamConfigData(int stream, const BYTE* data, INT size) = 0;
    // The stream's first and last media times (100 ns, from the origin).
    virtual void SetStreamTimes(int stream, REFERENCE_TIME start, REFERENCE_TIME stop) = 0;
    virtual void SetLastFrameDuration(int stream, REFERENCE_TIME duration) = 0;

protected:
    ~IStreamRecords() = default;
};
