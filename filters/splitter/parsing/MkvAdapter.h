// Plays a Matroska recording through the media library's push parser. The
// filter's reader hands in the file block by block; the library calls back
// once per complete frame with its time in seconds. Block times are
// presentation times: a video frame lasts until the next picture shown,
// which with B-frames may come several frames later in the file. So video
// frames are held back until the picture after them has arrived (one frame
// while the times rise in file order; once they have gone back, a reorder
// window or the next key frame), except the recording's first frame and,
// without B-frames, its last (whose durations the index gives), and frames
// met while a frame step is pending (whose durations the step's list gives). No threads: the host
// calls it on its reader thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "matroska/MkvParser.h"
#include "records/MkvFileInfo.h"
#include "win32/Types.h"

namespace kvzparse {

// Frame start time to frame duration (100 ns), as a frame step hands them over.
using FrameDurationMap = std::map<std::int64_t, std::int64_t>;

// One direction of a frame step as its owner holds it: the armed flag and
// the list. Null pointers mean no step of that direction exists.
struct PendingFrameStep {
    std::int32_t* pending = nullptr;
    const FrameDurationMap* frames = nullptr;
};

// The duration a pending step gives the frame starting at `time`, looked up
// in the backward step first, then the forward one. A frame found in an
// armed list clears that step's flag; a frame missing from it gets -1
// (unknown) and leaves the step armed for the frame it waits for. False when
// no step is armed. The owner of the lists calls it under its own lock.
bool TakeStepFrameDuration(const PendingFrameStep& previous, const PendingFrameStep& next, std::int64_t time,
                           std::int64_t& duration);

// The filter's figures the held-back delivery needs, all 100 ns media times.
// A negative first or last start means the filter does not know it.
struct MkvStreamTimes {
    std::int64_t rtOrigin = 0;               // media-time origin: subtracted from every frame time
    std::int64_t rtFirstFrameStart = -1;     // first frame of the displayed stream
    std::int64_t rtLastFrameStart = -1;      // last frame of the displayed stream
    std::int64_t rtInitialFrameDuration = 0;  // Video 1's
    std::int64_t rtFinalFrameDuration = 0;    // Video 1's
};

// The filter side of the Matroska adapter.
class MkvParserHost {
public:
    virtual ~MkvParserHost() = default;
    // Whether stream (STREAM_TYPE 0 to 3) has an output pin; frames of a
    // stream without one are dropped.
    virtual bool HasConnectedPin(int stream) = 0;
    // Hands one frame to the pin of `stream`; the pin copies the bytes.
    // Duration 0: the pin uses the stream's last frame duration; -1: unknown.
    virtual std::int32_t DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time,
                                     std::uint32_t flags, int stream, std::int64_t duration) = 0;
    // Read once after construction and after every Reset, at the first frame.
    virtual MkvStreamTimes StreamTimes() = 0;
    // A frame step is pending: the duration it gives the video frame at
    // `time` (TakeStepFrameDuration above). The host arms steps on another
    // thread, so it answers under its own lock.
    virtual bool TakeStepFrameDuration(std::int64_t time, std::int64_t& duration) = 0;
    // A frame of `stream` larger than any real frame was skipped as damage;
    // `where` tells it apart from the stream's others.
    virtual void FrameSkipped(int stream, std::uint64_t where) { (void)stream, (void)where; }
    // A damaged stretch passed over the end of a joined file (at byte `end`
    // of the stream): the file was cut, and the stretch's skipped frames
    // count what the cut took.
    virtual void FileEndPassedOver(std::uint64_t end) { (void)end; }
    // Damage from byte `from` runs to the end of the stream (`to`): nothing
    // after it can be read. `readTo`: the media time what was read before it
    // ends at; `end`: the recording's end by its header, in 100 ns as its
    // duration is; -1 where unknown.
    virtual void DamagedToTheEnd(std::uint64_t from, std::uint64_t to, std::int64_t readTo, std::int64_t end) {
        (void)from, (void)to, (void)readTo, (void)end;
    }
    // A seek is flushing the pins: the frames parsed now belong to no
    // segment, and the parser is reset before the next block.
    virtual bool IsFlushing() { return false; }
};

class CMkvAdapter {
public:
    // `info` is the filter's record; it must outlive the adapter and is read
    // again by Initialize. A null `info` leaves the library parser without
    // file information.
    CMkvAdapter(MkvParserHost& host, const MkvFileInfo* info);
    CMkvAdapter(const CMkvAdapter&) = delete;
    CMkvAdapter& operator=(const CMkvAdapter&) = delete;

    // The recording's total length in bytes, passed on to the library parser.
    void SetInputLength(std::int64_t length) { m_llParseArg = length; }
    // Several files played as one byte stream, in stream order.
    void SetJoinedParts(std::vector<MkvJoinedPart> parts) {
        if (m_pMkvParser) m_pMkvParser->SetJoinedParts(std::move(parts));
    }
    void SetAudioEnabled(bool enabled) { m_bAudioEnabled = enabled; }
    // Set when the input has reached its end: the next ParseData hands out
    // the frame still held back. A seek clears it.
    void SetEndOfStream(bool endOfStream) { m_bEndOfStream = endOfStream; }

    // Gives the library parser the file information again and binds the
    // frame callbacks asked for. E_OUTOFMEMORY when the library parser could
    // not be made.
    HRESULT Initialize(bool bVideo, bool bAudio);
    // Pushes one block; *pcbConsumed receives the bytes used, the rest must
    // come again in front of the next block. Frames completed in the block
    // are delivered before it returns. Always S_OK, as the reader loop only
    // looks at the consumed count.
    HRESULT ParseData(const std::uint8_t* pData, long cbData, long* pcbConsumed, long nFrameIndex);
    // After a seek: the held-back frame is dropped and the library parser
    // restarts at byte `position` of the file.
    HRESULT Reset(std::int64_t position);
    // Delivers the held-back frames, if any; a frame no later picture
    // bounds lasts the final frame duration.
    void FlushHeldFrame();

    bool HasHeldFrame() const { return !m_held.empty(); }
    // After a block the parse left bytes of: how many the next block must
    // hold, from the first byte left, for the parse to go on; 0: any.
    std::uint64_t BytesWanted() const { return m_pMkvParser ? m_pMkvParser->BytesWanted() : 0; }
    // The end the Cluster being read declares (0: unknown or none).
    std::uint64_t ClusterEnd() const { return m_pMkvParser ? m_pMkvParser->ClusterEnd() : 0; }

private:
    // A video frame waiting for the picture shown after it.
    struct HeldFrame {
        std::vector<std::uint8_t> data;
        std::int64_t time = -1;
        std::uint32_t flags = 0;
        std::int64_t nextTime = -1;  // earliest later time met so far; -1 none
    };

    // True when a seek flushes: the block's parse is stopped, not finished.
    bool StopForSeek();
    void OnMkvAudioFrame(const std::uint8_t* data, std::uint32_t size, double seconds);
    void OnMkvVideoFrame(const std::uint8_t* data, std::uint32_t size, double seconds, FRAME_TYPE type);
    bool MediaTime(double seconds, std::int64_t& time);
    const MkvStreamTimes& Times();
    // Every held frame learns of a frame starting at `time`; the time is
    // kept for frames that come after it in the file but are shown before.
    void NoteFrameTime(std::int64_t time);
    void DeliverHeldFrames(std::size_t keep);
    void DeliverVideo(const std::uint8_t* data, std::uint32_t size, std::int64_t time, std::uint32_t flags,
                      std::int64_t duration);
    void HoldFrame(const std::uint8_t* data, std::uint32_t size, std::int64_t time, std::uint32_t flags);

    MkvParserHost& m_host;
    std::unique_ptr<MkvParser> m_pMkvParser;
    const MkvFileInfo* m_pMkvFileInfo;
    std::int64_t m_llParseArg = 0;
    bool m_bParsing = false;
    std::deque<HeldFrame> m_held;  // in file order
    std::deque<std::int64_t> m_recentTimes;  // the last video frames' times, in file order
    bool m_bReordered = false;  // the times have gone back in file order: B-frames
    bool m_bAudioEnabled = false;
    bool m_bEndOfStream = false;
    bool m_bTimesKnown = false;
    MkvStreamTimes m_times;
};

}  // namespace kvzparse
