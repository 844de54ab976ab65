// Plays an MP4 recording one sample at a time. The filter's reader looks the
// next sample up in the recording's frame list, reads exactly its bytes and
// hands them in with the sample's index; the adapter delivers the sample at
// once with the list's time and duration. Video samples are rewritten into
// length-prefixed NAL units with the track's parameter sets before every
// sync sample, the form the decoder's media type announces. No threads: the
// host calls it on its reader thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mp4/Mp4Frame.h"
#include "mp4/Mp4Parser.h"
#include "records/Mp4FileInfo.h"
#include "win32/Types.h"

namespace kvzparse {

// The filter side of the MP4 adapter.
class Mp4ParserHost {
public:
    virtual ~Mp4ParserHost() = default;
    // Whether stream (STREAM_TYPE 0 to 3) has an output pin; samples of a
    // stream without one are dropped.
    virtual bool HasConnectedPin(int stream) = 0;
    // Hands one sample to the pin of `stream`; the pin copies the bytes.
    // 0 when the sample was taken (or deliberately dropped by the pin).
    virtual std::int32_t DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time,
                                     std::uint32_t flags, int stream, std::int64_t duration) = 0;
};

class CMp4Adapter {
public:
    // `info` and `frames` are the filter's file information and frame list;
    // both must outlive the adapter. Null pointers make every block a no-op.
    CMp4Adapter(Mp4ParserHost& host, const Mp4FileInfo* info, const std::vector<MP4_FRAME>* frames);
    CMp4Adapter(const CMp4Adapter&) = delete;
    CMp4Adapter& operator=(const CMp4Adapter&) = delete;

    void SetAudioEnabled(bool enabled) { m_bAudioEnabled = enabled; }

    // Gives the library parser the file information again. E_OUTOFMEMORY
    // when the library parser could not be made. The video samples always
    // go out; `bAudio` is the audio switch.
    HRESULT Initialize(bool bVideo, bool bAudio);
    // One sample: `nFrameIndex` is its place in the frame list, pData its
    // bytes. A block shorter than the sample consumes nothing and returns
    // S_FALSE: the caller must read the whole sample (or give up on it).
    // Otherwise *pcbConsumed = the sample's size and the result is the pin's
    // (0 also for samples that are dropped: an index outside the list, a
    // video sample the rewrite refuses, audio switched off, no pin).
    HRESULT ParseData(const std::uint8_t* pData, long cbData, long* pcbConsumed, long nFrameIndex);
    // After a seek; nothing is held between samples.
    HRESULT Reset(std::int64_t position);

private:
    HRESULT DeliverVideo(const std::uint8_t* pData, const MP4_FRAME& entry, std::uint32_t flags);
    void ReserveFrameBuffer(std::uint32_t sampleSize);

    Mp4ParserHost& m_host;
    std::unique_ptr<Mp4Parser> m_pMp4Parser;
    std::vector<std::uint8_t> m_pFrameBuffer;  // output of the video rewrite
    const Mp4FileInfo* m_pMp4FileInfo;
    const std::vector<MP4_FRAME>* m_pFrames;
    bool m_bAudioEnabled = false;
};

}  // namespace kvzparse
