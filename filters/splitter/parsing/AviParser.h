// Demultiplexes a RurOv AVI recording. Initialize opens the file with
// CAviFile and derives the media types of its video and audio stream; while
// playing, the pull reader hands over one chunk per block, positioned by the
// AVI chunk list the indexer supplied, and ParseData passes it straight to
// the pin of its stream with a duration taken from that list. Nothing is
// queued. No threads: the host calls it from its reader thread and answers
// the filter state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AviChunkList.h"
#include "AviFile.h"
#include "IKVZIndexer.h"
#include "win32/Types.h"

namespace kvzparse {

// A media type as the output pins offer it, field for field the media
// type record of the streaming layer; `format` is its format block.
struct AviMediaType {
    GUID majortype = GUID_NULL;
    GUID subtype = GUID_NULL;
    bool bFixedSizeSamples = true;
    bool bTemporalCompression = false;
    std::uint32_t lSampleSize = 1;
    GUID formattype = GUID_NULL;
    std::vector<std::uint8_t> format;
};

// The filter side of the AVI parser.
class AviParserHost {
public:
    virtual ~AviParserHost() = default;

    // What Initialize opens the file with: the input pin's reader and the
    // recording's index side file (for a recording cut off before its idx1).
    virtual AviByteSource& Source() = 0;
    virtual AviIndexSideFile IndexSideFile() = 0;

    // The AVI chunk list taken from the indexer (sorted by media time) and
    // the entry of it that the last seek started at.
    virtual const std::vector<AVI_CHUNK_INFO>& AviChunks() = 0;
    virtual std::size_t AviChunkStartEntry() = 0;
    // The largest frame of Video 1 and of the sound: a chunk claiming more
    // is damaged.
    virtual std::uint32_t MaxPacketSize() = 0;
    // The current position (media time, read under the filter's lock), the
    // recording's duration and whether audio is switched on.
    virtual std::int64_t CurrentPosition() = 0;
    virtual std::int64_t Duration() = 0;
    virtual bool AudioEnabled() = 0;
    // Adds bytes read to the filter's byte position counter.
    virtual void AddBytePosition(std::int64_t bytes) = 0;

    // Hands a frame to the output pin of `stream` (STREAM_TYPE 0 to 3); 0
    // when it was taken, or dropped because the stream has no pin.
    virtual std::int32_t DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time,
                                     std::uint32_t flags, int stream, std::int64_t duration) = 0;
    // Video 1's frame duration moved to rate `rateIndex` at media time `start`.
    virtual void AddFrameRateSegment(int stream, std::int32_t rateIndex, std::int64_t start) = 0;
};

// One media chunk read from a block.
struct AviFrame {
    const std::uint8_t* payload = nullptr;
    std::uint32_t length = 0;
    int streamId = 0;  // 1 Video 1 ("dc"), 3 Audio 1 ("wb")
    std::int64_t time = 0;
    std::uint32_t flags = 0;  // 6 key frame, 2 other
};

// Identifies the chunk of a block: its stream, its index within the stream
// and its media time.
class CAviReader {
public:
    CAviReader(AviParserHost& host, const CAviFile& file, std::int32_t videoStream, std::int32_t audioStream);

    // True when a chunk was read; *consumed is what the block gave up
    // either way.
    bool ReadFrame(const std::uint8_t* block, std::size_t length, std::size_t* consumed, AviFrame* frame);
    // After a seek: the chunk indexes restart from the chunk list's start
    // entry and the streams have no previous frame.
    void ResetStreams();

    std::int64_t PrevFrameTime(int streamId) const { return streamId == 1 ? m_rtPrevVideoTime : m_rtPrevAudioTime; }

    std::int32_t m_nAudioStream;  // AVI stream number of the audio, -1 when none
    std::int32_t m_nVideoStream;  // AVI stream number of the video, -1 when none
    bool m_bDamaged = false;

private:
    // The chunk table entry of a stream's n-th chunk that holds data.
    const AVI_CHUNK* TableEntry(std::size_t stream, std::uint32_t n) const;

    AviParserHost& m_host;
    const CAviFile& m_file;
    // Per stream, the table positions of its chunks with data: the chunk
    // list counts only those, so chunk indexes skip empty chunks too.
    std::vector<std::vector<std::uint32_t>> m_dataChunks;
    CAviChunkCounter m_counter;
    CAviFrameDurationTracker m_durations;
    bool m_bRestartPending = true;
    bool m_bCountFromFirst = false;
    std::int64_t m_rtPrevVideoTime = -1;
    std::int64_t m_rtPrevAudioTime = -1;
};

class CAviParser {
public:
    explicit CAviParser(AviParserHost& host) : m_host(host) {}

    // Opens the file and derives the media types. The arguments are not
    // used. S_OK, E_OUTOFMEMORY or what opening the file answered.
    HRESULT Initialize(BOOL bVideo = TRUE, BOOL bAudio = TRUE);
    // Why the last Initialize failed, for the user, where the file said:
    // empty otherwise.
    const std::wstring& OpenRefusal() const { return m_openRefusal; }
    // One block, normally one whole chunk. *consumed = the bytes used.
    // Returns 0, E_FAIL when the chunk's time is missing from a non-empty
    // chunk list (nothing consumed), or what DeliverData answered.
    std::int32_t ParseData(const std::uint8_t* data, std::size_t length, std::size_t* consumed);
    // After a seek: the file goes to `position`, the streams restart.
    HRESULT Reset(std::int64_t position);
    // Nothing is ever queued.
    std::int32_t Deliver() { return 0; }

    const AviMediaType& VideoMediaType() const { return m_mtVideo; }
    const AviMediaType& AudioMediaType() const { return m_mtAudio; }
    const CAviFile* AviFile() const { return m_pAviFile.get(); }
    CAviReader* Reader() { return m_pReader.get(); }

private:
    AviParserHost& m_host;
    std::unique_ptr<CAviReader> m_pReader;
    AviMediaType m_mtVideo;
    AviMediaType m_mtAudio;
    std::unique_ptr<CAviFile> m_pAviFile;
    std::wstring m_openRefusal;
};

// The media types of an AVI stream record, as Initialize derives them.
AviMediaType AviVideoMediaType(const AVI_STREAM& stream);
AviMediaType AviAudioMediaType(const AVI_STREAM& stream);

}  // namespace kvzparse
