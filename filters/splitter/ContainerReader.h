// One container reader per recording: the filter chooses it once, from the
// video mode, when its input connects (CreateContainerReader), and from then
// on everything that differs between KVZ, RurOv AVI, Matroska and MP4 is
// asked of it: how the recording opens, how its bytes are read and parsed,
// where a seek starts, which media types each stream offers (StreamInfo), and the frame
// lists a frame step hands over. The reader keeps what it learns of the
// recording: the stream records, the media-time origin, the first media
// byte and the duration; the filter, its pins and the indexer code read
// them through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ContainerReaderHost.h"
#include "IndexerHost.h"
#include "ReaderTraits.h"
#include "StreamTypes.h"
#include "VideoMode.h"
#include "win32/Errors.h"
#include "win32/Types.h"

struct IFileSourceFilter;
struct IKVZSourceFilter;

// The playback state a block is parsed under, as the filter holds it when
// it hands the block over.
struct ReaderPlayback {
    // Where the last seek put the playback: earlier frames are not delivered.
    REFERENCE_TIME position = 0;
    bool audioEnabled = true;
    // The video stream being displayed (0 or 1).
    int shownCamera = 0;
    // The streams with a pin to take their frames: those connected when the
    // filter last paused, which stay while it runs.
    bool delivers[kSplitterMediaStreamCount] = {true, true, true, true};
    // The input byte a front-to-back block starts at; -1 when not known.
    LONGLONG blockStart = -1;
    bool Delivers(int stream) const { return stream >= 0 && stream < kSplitterMediaStreamCount && delivers[stream]; }
};

class CContainerReader : public IStreamRecords {
public:
    CContainerReader(IContainerReaderHost& host, const ReaderSetup& setup, const ReaderTraits& traits);
    virtual ~CContainerReader() = default;
    CContainerReader(const CContainerReader&) = delete;
    CContainerReader& operator=(const CContainerReader&) = delete;

    // --- Opening, while the input connects ---
    // Index, stream records and lists of the recording the source describes;
    // pDescription is the source's own account of it (whether it is an
    // interview-room set, its files, the local copy), valid during the call.
    virtual HRESULT Open(IFileSourceFilter* pSource, IKVZSourceFilter* pDescription) = 0;
    // Why Open failed, in words for the user, where the reader knows more
    // than its code says (a recording of a kind this player cannot show);
    // empty otherwise.
    const std::wstring& OpenFailure() const { return m_openFailure; }
    // Why the last sound track the reader typed gets no type a decoder could
    // take, or why the recording's sound is not read at all (it gives no
    // sound stream then), in words for the user; empty where it has one, or
    // the reader cannot say.
    const std::wstring& SoundRefusal() const { return m_soundRefusal; }
    // Video and sound tracks the recording holds beyond the one of each kind
    // that is played, or sound played otherwise than its damaged headers
    // say, in words for the user; empty where there are none.
    virtual std::wstring LeftOutTracks() const { return std::wstring(); }
    // The words of LeftOutTracks for a file of `videos` video tracks and
    // `sounds` sound tracks; empty for at most one of each.
    static std::wstring LeftOutTracksText(unsigned videos, unsigned sounds);
    virtual HRESULT Initialize(BOOL bVideo, BOOL bAudio) = 0;
    // The pull reader's block and the parse buffer, from the largest packet.
    struct InputBuffers {
        LONG readBlock;
        LONG parseBuffer;
    };
    virtual InputBuffers InputBufferSizes(LONG maxPacket) const = 0;
    // The recorder generation, where the container's frame times depend on
    // it (KVZ): told from the XML record and the stream records once the
    // recording is open; E_FAIL when they do not tell it.
    virtual HRESULT IdentifyRecorder() { return S_OK; }
    // What differs between the containers as plain facts.
    const ReaderTraits& Traits() const { return m_traits; }
    // A video stream's frame time (100 ns) at frame-rate entry rateIndex,
    // from its frame-rate fraction; 0 where none is known.
    virtual REFERENCE_TIME FrameTime(int stream, int rateIndex, VIDEO_MODE mode);

    // --- Streams ---
    // The media types stream `stream` offers, built from what the container
    // gave its record; the record takes what the type carries (frame rate,
    // picture size, codec configuration). A type that fails is described as
    // far as it was built: its pin offers it, and the connection refuses it.
    HRESULT DescribeStream(int stream, StreamInfo* pInfo);

    // --- What the reader knows of the recording ---
    // Who writes and when: the records, the origin and the first media byte
    // are filled while the input connects (the index set-up through the
    // filter, this reader, the pins' types) and read afterwards; a seek
    // resets the per-seek counters while the pull thread is paused. Only
    // the duration changes while the recording plays (the indexer's events,
    // on its own thread), so it alone is atomic.
    //
    // The stream records (StreamRecords.h); an index outside them is ignored
    // and reads as an empty record.
    SPLITTER_STREAM StreamRecord(int stream) const override;
    void SetStreamFrameRate(int stream, ULONG num, ULONG den) override;
    void SetStreamVideoFormat(int stream, const kvzparse::SEQ_HEADER& seq, INT width, INT height) override;
    void SetStreamAudioFormat(int stream, const WAVEFORMATEX& format, const BYTE* config, INT configSize) override;
    void SetStreamConfigData(int stream, const BYTE* data, INT size) override;
    void SetStreamTimes(int stream, REFERENCE_TIME start, REFERENCE_TIME stop) override;
    REFERENCE_TIME LastFrameDuration(int stream) const override;
    void SetLastFrameDuration(int stream, REFERENCE_TIME duration) override;
    // The indexer's part of records 0..3 (IndexerHost.h).
    IndexedStreamRecord IndexedStream(STREAM_TYPE stream) const;
    void SetIndexedStream(STREAM_TYPE stream, const IndexedStreamRecord& record);
    StreamBounds FrameStepBounds(STREAM_TYPE stream) const;
    // A video stream's resolution code, from its picture size (the mode's
    // default size where it has none).
    void SetStreamResolution(int stream, VIDEO_MODE mode);
    // The per-seek counters of every record start again.
    void ResetStreamsForSeek();
    // The media-time origin (100 ns) and the stream whose start defines it.
    REFERENCE_TIME Origin() const { return m_rtOrigin; }
    int OriginStream() const { return m_nOriginStream; }
    void SetOrigin(REFERENCE_TIME rtOrigin, int nStream);
    // The duration: E_FAIL below 0, S_FALSE for 0; without bForce it never
    // shrinks. The host hears the duration kept.
    HRESULT SetDuration(REFERENCE_TIME rt, BOOL bForce);
    REFERENCE_TIME Duration() const { return m_duration.load(); }
    // The connection is undone: no duration (the host's segment stays).
    void ForgetDuration() { m_duration.store(0); }

    // --- Reading ---
    // A reader of list entries (Traits().readsListEntries): the read list
    // from the entry the last seek chose; false at its end. A seek chooses
    // the start and the pull thread walks on from it, never both at once:
    // the seek pauses the thread.
    void RewindReadList() { m_nextEntry = std::size_t(m_startEntry); }
    bool NextListEntry(LONGLONG* pBegin, LONGLONG* pEnd, int* pEntry);
    // *pcbConsumed = bytes used; the rest is presented again in front of the
    // next block. nEntry is the list entry being delivered, else -1.
    // A front-to-back block notes the ends of a set's files the parse read
    // past (SetFileEndReached).
    HRESULT ParseData(const BYTE* pData, long cbData, long* pcbConsumed, long nEntry, const ReaderPlayback& playback);
    // After a front-to-back parse left bytes: how many the next block must
    // hold, counted from the first byte left, before the parse can go on (a
    // piece it takes whole); 0 when any more bytes help.
    virtual LONGLONG BytesWanted() const { return 0; }

    // --- Seeking ---
    // The list entry a seek to (byte, time) starts at; E_UNEXPECTED when the
    // list has none, so the seek changes nothing. -1 for front-to-back reading.
    virtual HRESULT FindSeekEntry(LONGLONG byte, REFERENCE_TIME time, int* pEntry) const {
        (void)byte, (void)time;
        *pEntry = -1;
        return S_OK;
    }
    void SetStartEntry(int entry) { m_startEntry = entry; }
    virtual HRESULT Reset(REFERENCE_TIME position) = 0;
    // The byte a seek to time zero starts at, where the container knows one.
    virtual bool TimeZeroByte(LONGLONG* pByte) const {
        (void)pByte;
        return false;
    }
    // Where the container's own headers say the recording's bytes end (a
    // Matroska Segment of known size, else the Cluster the file ends inside;
    // the KVZ box the file ends inside), to tell a file cut short; 0 where
    // they say nothing. Asked once the stream has ended.
    virtual LONGLONG DeclaredEnd() { return 0; }
    // How many of the file's last bytes, after the last box the parse read
    // whole, start no box and were passed over (junk written after the
    // recording): damage with no picture after it to count it by. 0 where
    // there are none or they are a cut the declared end tells. Asked once
    // the stream has ended.
    virtual LONGLONG NoBoxBytesAtTheEnd() { return 0; }
    // One file of a set, `size` bytes from `start` in the joined stream: where
    // its own bytes say it ends, as a byte of the file, when that lies past
    // its size (a Matroska Segment of known size; the KVZ box it ends
    // inside); `declared` 0 where they say nothing. `sizeRead` false when a
    // KVZ file ends inside a box header before its size: `declared` is that
    // header's end, and what followed it is unknown. Asked once the stream
    // has ended.
    // `noBoxBytes`: the file's last bytes, after its last whole box, start no
    // box (junk after the recording, not a cut); `declared` is 0 then.
    struct FileEnd {
        LONGLONG declared = 0;
        bool sizeRead = true;
        LONGLONG noBoxBytes = 0;
    };
    virtual FileEnd DeclaredEndOfSetFile(LONGLONG start, LONGLONG size) {
        (void)start;
        (void)size;
        return {};
    }
    // The file of a set that ends at byte `end` of the joined stream was cut,
    // and the parse passed over its cut and counted the pictures it lost by
    // the gap they left before the next picture: the file's own count of its
    // cut would count them again. Asked once the stream has ended.
    virtual bool CutCountedByItsPictures(LONGLONG end) {
        (void)end;
        return false;
    }
    // Whether a parse read past the end of the set's file that ends at byte
    // `end` of the joined stream, since the recording opened: playback went
    // over that file's end (a seek may pass it by, reading on from a later
    // file). Also true where a block's place in the stream was not known
    // (or the reader reads list entries), so no end could be told passed by.
    // Asked once the stream has ended.
    bool SetFileEndReached(LONGLONG end);
    // A time on the recording's own clock (KVZ: the 90 kHz time a box or an
    // index record gives) as media time; none where the container has no
    // such clock.
    virtual std::optional<REFERENCE_TIME> MediaTimeOfClock(std::uint32_t clock) const {
        (void)clock;
        return std::nullopt;
    }
    // A 90 kHz time of the stream records (their 64-bit fields, past any
    // wrap) as media time: here the time less the origin. A container whose
    // pictures are timed by the span from a first time rounds that span.
    virtual REFERENCE_TIME MediaTimeOfTicks(LONGLONG ticks) const;
    // The AVI 'movi' list offset the indexer needs.
    virtual HRESULT MoviOffset(LONGLONG* pOffset) const {
        (void)pOffset;
        return E_POINTER;
    }

    // The read start: Video 1's start offset, lowered only by a present
    // stream that does not start before Video 1.
    void ComputeStartOffset();

    void SetEndOfStream(BOOL bEndOfStream);
    BOOL IsEndOfStream();

    // Frame lists handed over for a frame step.
    void ArmFrameStep(bool bPrevious, const std::map<REFERENCE_TIME, REFERENCE_TIME>& frames);

protected:
    // A frame for the host; one that comes without its duration lasts as
    // long as the stream's latest.
    std::int32_t Deliver(const BYTE* data, DWORD size, REFERENCE_TIME start, DWORD flags, int stream,
                         REFERENCE_TIME duration) {
        if (duration <= 0) duration = LastFrameDuration(stream);
        return m_host.DeliverFrame(data, size, start, flags, stream, duration);
    }
    // ParseData's work; the block's playback state is m_playback.
    virtual HRESULT ParseBlock(const BYTE* pData, long cbData, long* pcbConsumed, long nEntry) = 0;
    // The bytes of list entry `entry` (a reader of list entries); false past the list's end.
    virtual bool ListEntrySpan(std::size_t entry, LONGLONG* pBegin, LONGLONG* pEnd) const {
        (void)entry, (void)pBegin, (void)pEnd;
        return false;
    }
    int StartEntry() const { return m_startEntry; }
    // The type of a camera or an audio track, over a type whose major type
    // and fixed one-byte samples are set.
    virtual HRESULT BuildVideoType(int stream, CMediaType& mt) = 0;
    virtual HRESULT BuildAudioType(int stream, CMediaType& mt) = 0;
    // The fraction a recorder writes when its stream records leave it out.
    virtual bool DefaultFrameRate(VIDEO_MODE mode, ULONG* pNum, ULONG* pDen) const {
        (void)mode, (void)pNum, (void)pDen;
        return false;
    }

    IContainerReaderHost& m_host;
    const ReaderTraits m_traits;
    // Set by Open where it fails for a reason it can put in words.
    std::wstring m_openFailure;
    // Set by BuildAudioType where it refuses a track for such a reason.
    std::wstring m_soundRefusal;
    // The video mode the recording opened in.
    const VIDEO_MODE m_mode;
    // Set by ParseData for the block being parsed, on the pull thread.
    ReaderPlayback m_playback;
    // The first media byte: where reading from the start begins.
    LONGLONG m_llFirstMediaOffset = 0;
    // Indexed by STREAM_TYPE.
    SPLITTER_STREAM m_streams[kSplitterStreamCount];
    REFERENCE_TIME m_rtOrigin = 0;
    int m_nOriginStream = VIDEO_STREAM1;
    std::atomic<REFERENCE_TIME> m_duration{0};
    // Where each file of a set but the last ends in the joined stream, in
    // play order; none for a single recording.
    const std::vector<LONGLONG> m_setFileEnds;
    std::mutex m_csEndOfStream;  // guards m_bEndOfStream
    BOOL m_bEndOfStream = FALSE;
    // Guards the armed frame-step lists and their flags: the player arms
    // them on its thread while the streaming thread reads and clears them.
    std::mutex m_csFrameStep;
    BOOL m_bPrevFramesPending = FALSE;
    std::map<REFERENCE_TIME, REFERENCE_TIME> m_prevFrames;
    BOOL m_bNextFramesPending = FALSE;
    std::map<REFERENCE_TIME, REFERENCE_TIME> m_nextFrames;

private:
    int m_startEntry = 0;
    std::size_t m_nextEntry = 0;
    // Of m_setFileEnds, those a parse read past, and whether a block came
    // whose place was not known; written by the parse, read once the stream
    // has ended.
    std::mutex m_endsReachedLock;
    std::set<LONGLONG> m_setFileEndsReached;
    bool m_blockPlaceUnknown = false;
};

// The one place the container is chosen: KVZ for KVZ modes (and an unknown
// mode, as the connection always did), RurOv AVI, Matroska or MP4.
std::unique_ptr<CContainerReader> CreateContainerReader(const ReaderSetup& setup, IContainerReaderHost& host);
