// The decoded pictures of the group of pictures a video decoder last decoded,
// kept so that a backward step inside that group shows its picture without
// decoding the group again.
//
// A step back is a seek: the splitter sends the group again from its key
// frame, and the decoder would decode every picture up to the one asked for.
// The cache records, per segment (from a flush on), each input sample as it
// came (bytes, flags, times as media times) and each picture the codec gave
// out after it. When a later segment's input samples equal the recorded ones
// one by one, the recorded pictures are given out in the same order with the
// same times instead of being decoded: a decoder fed the same samples from
// the same state gives the same pictures, so what goes downstream is the
// same to the byte. On the first sample that differs (another camera's,
// another group's, a picture beyond the recorded ones), either nothing was
// served yet (the cache is dropped and this segment recorded anew), or the
// codec is brought to where the served pictures left it by feeding it the
// recorded samples again and not passing on the pictures already served.
//
// Bounded by kDecodedPictureCacheLimit over every decoder of the process, and
// by the group: recording ends at the first picture of the next group.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dshow/SampleInterfaces.h"
#include "dshowfilters/AvHandles.h"
#include "win32/Types.h"

// Bytes of pictures and samples all decoders together keep for backward steps
// (ten 1080p groups of a second would be far more than a step back needs).
inline constexpr size_t kDecodedPictureCacheLimit = size_t(256) << 20;
// Input samples of one recorded segment: far beyond a group of pictures.
inline constexpr size_t kDecodedPictureCacheMaxInputs = 1024;

struct DECODED_PICTURE_CACHE_COUNTERS {
    LONGLONG hits;         // pictures given out from the cache instead of decoded
    LONGLONG rebuilds;     // times the codec was fed the recorded samples again
    LONGLONG bytesHeld;    // now, this decoder
    LONGLONG peakBytes;    // the most this decoder held at once
    LONGLONG limitBytes;   // kDecodedPictureCacheLimit
    LONGLONG pictures;     // pictures held now
};

// On the video decoder: switch the cache on or off (it is on; off takes
// effect from the next segment and drops what is held) and read its counters.
BP_DEFINE_GUID(IID_IDecodedPictureCache, 0x5C1F6A2E, 0x7D43, 0x4B8E, 0x9A, 0x61, 0x0E, 0x3B, 0x52, 0xC7, 0x18, 0xD4);
struct IDecodedPictureCache : IUnknown {
    virtual HRESULT SetCacheEnabled(BOOL enabled) = 0;
    virtual HRESULT GetCacheCounters(DECODED_PICTURE_CACHE_COUNTERS* counters) = 0;

protected:
    ~IDecodedPictureCache() = default;
};

// One decoder's record. Used under the decoder's streaming lock only, except
// SetEnabled and Counters.
class CDecodedPictureCache {
public:
    enum class Action {
        Decode,   // decode the sample (it is recorded when the cache records)
        Replay,   // the sample equals the recorded one: give out DuePicture()s
        Rebuild,  // feed RebuildInput(0..) to a flushed codec, skipping
                  // PicturesServed() pictures, call RebuildDone(), then offer
                  // the sample again
    };
    struct Picture {
        AvFramePtr frame;
        REFERENCE_TIME start = 0, stop = 0;  // media times
        size_t afterInput = 0;               // given out while this input was decoded
        size_t bytes = 0;
    };

    CDecodedPictureCache() = default;
    ~CDecodedPictureCache();
    CDecodedPictureCache(const CDecodedPictureCache&) = delete;
    CDecodedPictureCache& operator=(const CDecodedPictureCache&) = delete;

    void SetEnabled(bool enabled) { m_enabled = enabled; }
    DECODED_PICTURE_CACHE_COUNTERS Counters() const;

    // A segment starts (after a flush or a start) with the decoder's key-frame
    // memory `sawSyncPoint`; `clean`: nothing of an earlier segment is held
    // back in the decoder (a recorded segment can then be fed again).
    void BeginSegment(bool sawSyncPoint, bool clean);
    // One input sample, with its media start when the sample has one.
    Action Offer(const AM_SAMPLE2_PROPERTIES& props, const REFERENCE_TIME* mediaStart);
    // Replay: the next recorded picture due, nullptr when none is.
    const Picture* DuePicture();
    // A media time of this segment as a sample time.
    REFERENCE_TIME SampleTime(REFERENCE_TIME media) const { return media + m_offset; }

    // Rebuild.
    size_t RebuildInputs() const { return m_matched; }
    AM_SAMPLE2_PROPERTIES RebuildInput(size_t i) const;
    size_t PicturesServed() const { return m_cursor; }
    bool SegmentSawSyncPoint() const { return m_segmentSawSync; }
    void RebuildDone();
    // The end of the input: true when the codec must be rebuilt first (the
    // pictures it would hold back were served from the cache).
    bool EndOfInput();

    // A picture the codec gave out, with its sample times.
    void Keep(const AVFrame& frame, REFERENCE_TIME start, REFERENCE_TIME stop);
    // Drops everything held (new input type, stop).
    void Invalidate();

private:
    struct Input {
        DWORD flags = 0;
        REFERENCE_TIME start = 0, stop = 0;  // media times
        std::vector<uint8_t> bytes;
    };
    enum class Mode { Passing, Recording, Replaying, Rebuilding };

    bool Matches(const Input& input, const AM_SAMPLE2_PROPERTIES& props, REFERENCE_TIME start,
                 REFERENCE_TIME stop) const;
    void Truncate(size_t inputs);
    void Close(bool dropLastInput);
    void Hold(LONGLONG bytes);

    std::atomic<bool> m_enabled{true};
    Mode m_mode = Mode::Passing;
    std::vector<Input> m_inputs;
    std::vector<Picture> m_pictures;
    bool m_closed = false;          // the record grows no more
    bool m_segmentSawSync = false;  // the decoder's key-frame memory when the record began
    bool m_recordSawKey = false;    // a key frame is among the recorded samples
    bool m_haveGroupEnd = false;
    REFERENCE_TIME m_groupEnd = 0;  // media start of the next group's key frame
    bool m_haveOffset = false;
    REFERENCE_TIME m_offset = 0;    // sample time minus media time in this segment
    bool m_ending = false;          // the segment's input has ended
    bool m_pendingSawSync = false;  // this segment's start, for a record begun anew
    size_t m_matched = 0;           // replay: inputs matched in this segment
    size_t m_cursor = 0;            // replay: pictures given out in this segment
    std::atomic<LONGLONG> m_hits{0};
    std::atomic<LONGLONG> m_rebuilds{0};
    std::atomic<LONGLONG> m_bytesHeld{0};
    std::atomic<LONGLONG> m_peakBytes{0};
    std::atomic<LONGLONG> m_pictureCount{0};
};
