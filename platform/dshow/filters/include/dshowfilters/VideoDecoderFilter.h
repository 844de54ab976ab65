// The video decoder filter on libavcodec. One class serves every decoder
// candidate the player tries; each candidate's class id creates it under
// its own name. Takes H.264 in every framing the splitter uses (AVC1 or
// H264, MPEG2VIDEOINFO or VIDEOINFOHEADER(2), parameter sets with lengths or
// start codes, samples with length prefixes or start codes) and the other
// codecs an AVI recording may name by FOURCC; gives out the uncompressed
// formats of VideoFormats.h.
#pragma once

#include <cstddef>
#include <set>
#include <utility>
#include <vector>

#include "dshowfilters/AvHandles.h"
#include "dshowfilters/DecodedPictureCache.h"
#include "dshowfilters/PictureBufferPool.h"
#include "dshowfilters/PictureWriter.h"
#include "dshowfilters/SimpleTransformFilter.h"
#include "dshowfilters/VideoCodecSetup.h"

class CVideoDecoderFilter : public CSimpleTransformFilter, public IDecodedPictureCache {
public:
    CVideoDecoderFilter(LPUNKNOWN pUnk, REFCLSID clsid, LPCWSTR pName);
    ~CVideoDecoderFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT SetCacheEnabled(BOOL enabled) override;
    HRESULT GetCacheCounters(DECODED_PICTURE_CACHE_COUNTERS* counters) override;

    // Creation functions of the class factory, one per candidate.
    static CUnknown* CreateQhiFfdshow(LPUNKNOWN pUnk, HRESULT* phr);
    static CUnknown* CreateQHVideoDecoder(LPUNKNOWN pUnk, HRESULT* phr);
    static CUnknown* CreateCMPEG2VidDecoder(LPUNKNOWN pUnk, HRESULT* phr);

    HRESULT CheckInputType(const CMediaType* pmt) override;
    HRESULT SetInputType(const CMediaType* pmt) override;
    HRESULT CheckOutputType(const CMediaType* pmt) override;
    HRESULT SetOutputType(const CMediaType* pmt) override;
    HRESULT GetOutputType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;

    HRESULT StartStreaming() override;
    void StopStreaming() override;
    HRESULT Process(IMediaSample* pSample) override;
    HRESULT Drain() override;
    void Discard() override;
    void OnNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // Decoder threads in use (0 until streaming).
    int ThreadCount() const;
    // Picture buffers mapped for the codec since the filter was made.
    size_t PictureBuffersMade() const { return m_buffers.BuffersMade(); }

private:
    HRESULT Decode(const AM_SAMPLE2_PROPERTIES& props);
    HRESULT ReplayCached();
    HRESULT RebuildFromCache();
    // Flushes the codec (before it is next fed or drained) and forgets what
    // it was fed: the next picture it takes is a key frame, with no parameter
    // sets or pending times carried over.
    void ResetCodec();
    void FlushIfPending();
    void ForgetPending();  // the pending times and what their order showed
    HRESULT DeliverPicture(const AVFrame& frame, REFERENCE_TIME start, REFERENCE_TIME stop);
    HRESULT DeliverSample(const AVFrame& frame, REFERENCE_TIME start, REFERENCE_TIME stop, bool preroll);
    // Hands `frame` to `sample` as its planes, unwritten (see IPictureSample);
    // false where the receiver or the sample cannot take it so.
    bool GivePlanes(const AVFrame& frame, IMediaSample* sample);
    HRESULT SendPacket(const uint8_t* data, size_t size, const AM_SAMPLE2_PROPERTIES& props);
    HRESULT ReceiveFrames();
    HRESULT DeliverFrame(const AVFrame& frame);
    REFERENCE_TIME FrameDuration() const;
    // A call into the codec that failed on what it was given.
    void NoteCodecResult(int ret);
    // Pictures sent in that came out as none (their start times): those the
    // codec's failures account for are lost to damage and told once each.
    void TellLostPictures(const std::vector<REFERENCE_TIME>& starts);
    // A picture the codec gave out, decoded or served from the cache, at its
    // media start: one it patched over damage is told once, as a lost one is.
    void TellConcealedPicture(const AVFrame& frame, REFERENCE_TIME mediaStart);
    // Each damaged picture is told once by its media time: true the first time.
    bool NewDamagedPicture(REFERENCE_TIME mediaStart);
    // A picture sent in since the last flush with none out yet: once more than
    // the codec can hold back have gone in (or the stream ends), it decodes
    // nothing of the stream, and that is told once.
    void NoteSentPicture();
    void TellUndecodable();

    VideoCodecSetup m_setup;
    PictureLayout m_layout;
    // Declared before the codec, whose threads call into it until the codec is freed.
    CPictureBufferPool m_buffers;
    AvCodecContextPtr m_codec;
    // Decoder threads, chosen when the codec is first opened and kept for
    // every later one, so a codec opened again after a stop decodes into the
    // picture buffers the last one left; 0 until then.
    int m_threads = 0;
    AvPacketPtr m_packet;
    AvFramePtr m_frame;
    CPictureWriter m_writer;
    // The connected input pin reads picture samples' planes itself; set as streaming starts.
    bool m_receiverTakesPlanes = false;
    // The connected input pin is a deinterlacer's; set as streaming starts.
    bool m_downstreamDeinterlaces = false;
    // For a deinterlacer: the last picture of this segment that ends before
    // its start, until the first picture after the start goes out.
    AvFramePtr m_beforeStart;
    std::pair<REFERENCE_TIME, REFERENCE_TIME> m_beforeStartTimes{0, 0};
    std::vector<uint8_t> m_annexB;
    std::vector<uint8_t> m_prefix;  // parameter sets waiting for their picture
    // Start and stop of each picture sent in and not yet out, in start order
    // (pictures come out in presentation order); stop 0 when the sample had none.
    std::multiset<std::pair<REFERENCE_TIME, REFERENCE_TIME>> m_pending;
    // A packet's time fell below the one sent before it since the pending
    // times were last forgotten: times are in presentation order.
    bool m_timesOutOfOrder = false;
    bool m_haveSentStart = false;
    REFERENCE_TIME m_lastSentStart = 0;
    REFERENCE_TIME m_lastStart = 0;
    bool m_haveLastStart = false;
    bool m_codecFed = false;  // packets went in since the codec was last flushed
    bool m_flushPending = false;  // the codec is to be flushed before its next use
    bool m_waitForKeyFrame = true;
    bool m_sawSyncPoint = false;
    bool m_discontinuity = true;
    // Failures the codec reported on packets that no lost picture has
    // accounted for yet, since it was last flushed.
    size_t m_codecFailures = 0;
    // A picture came out since the codec was last flushed: it decodes the
    // stream, so a packet that gives none after that was damaged, not one
    // before the first key frame it had.
    bool m_pictureSinceFlush = false;
    // Pictures sent in since the codec was last flushed while none came out.
    size_t m_picturesWithoutOutput = 0;
    // No picture could be decoded and that was told, since the input type was set.
    bool m_undecodableTold = false;
    // A picture without any decoding error came out (decoded or replayed)
    // since the codec was last flushed: after it, a picture the codec made
    // without a reference it needed lost that reference to damage, not to
    // where decoding began.
    bool m_wholePictureSinceFlush = false;
    // Sample time minus media time in this segment, from the samples that
    // carry both; the damaged pictures are told by media time, which a seek,
    // a step back decoding them again or the cache replaying them does not
    // change.
    REFERENCE_TIME m_mediaOffset = 0;
    // The media times of the pictures told lost or concealed.
    std::set<REFERENCE_TIME> m_damagedPictures;
    // Backward steps inside the last decoded group show its pictures from here.
    CDecodedPictureCache m_cache;
    size_t m_skipPictures = 0;  // a rebuild: pictures the cache gave out already
};
