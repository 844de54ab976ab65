// Demultiplexes KVZ boxes into timed samples. ParseData reads every whole box
// of a block, converts its 90 kHz time to media time, keeps the video
// frame-duration statistics, queues the accepted payloads and at the end of
// the block delivers the queue in time order through the host. No threads:
// the host calls it from its reader thread and answers the filter state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "KVZMetaData.h"
#include "KVZSample.h"

namespace kvzparse {

constexpr int kKVZStreamCount = 5;  // Video 1, Video 2, Audio 1, Audio 2, metadata
constexpr int kKVZMetadataStream = 4;
constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::max();

// What the parser keeps of one stream. The host fills presence, first time
// and the end figures from the index before parsing.
struct KVZStreamState {
    bool present = false;
    std::uint32_t ulFirstCTS = 0;             // 90 kHz
    std::int64_t rtStreamStart = 0;           // media time
    std::int64_t rtPrevFrameTime = -1;        // media time of the last box read
    std::int64_t rtLastFrameDuration = 0;
    bool started = false;                     // a sync box was queued
    std::int64_t rtLastFrameTime = kNoTime;   // the stream's final frame
    std::int64_t rtFinalFrameDuration = 0;
};

// The filter side of the parser.
class KVZParserHost {
public:
    virtual ~KVZParserHost() = default;
    // Output pin of stream 0 to 3, connected; false drops the stream's samples.
    virtual bool HasConnectedPin(int stream) = 0;
    // 0 when the frame was taken (or deliberately dropped by the pin).
    virtual std::int32_t DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time,
                                     std::uint32_t flags, int stream, std::int64_t duration) = 0;
    // A new video frame duration `ticks90` (90 kHz) from media time `start` on.
    virtual void AddFrameRateSegment(int stream, std::int64_t ticks90, std::int64_t start) = 0;
    virtual void SecondStreamStarted(std::int64_t start) = 0;
    // Start time of the last sample the Video 1 pin delivered; false when it
    // has no pin.
    virtual bool LastVideo1Time(std::int64_t& time) = 0;
    virtual void AddMetaData(const CKVZMetaData& record, std::int64_t time, std::uint32_t pts) = 0;
    virtual bool IsFlushing() = 0;
    // A picture of video `stream` was lost in damaged data the parse passed
    // over; `time` is where it would have been shown.
    virtual void PictureLost(int stream, std::int64_t time) { (void)stream, (void)time; }
    // The last picture of video `stream` was handed over while the other
    // camera's pictures go on after it.
    virtual void CameraPicturesEnded(int stream) { (void)stream; }
    // The box the file of a set that ends `fileEnd` bytes into the block
    // ends inside was passed over: the file was cut.
    virtual void FileCutPassedOver(std::size_t fileEnd) { (void)fileEnd; }
    // The file of a set that ends `fileEnd` bytes into the block ends on a
    // whole box: whether it was cut there all the same (its bytes cannot
    // tell, its side index can). Such a cut is passed over as one inside a
    // box is.
    virtual bool FileCutBetweenBoxes(std::size_t fileEnd) {
        (void)fileEnd;
        return false;
    }
    // The picture of video `stream` whose box starts `boxInBlock` bytes into
    // the block carries the 90 kHz time `time90`, far past the recording's
    // end: its time is damaged. It goes out at `placedAt`, or is left out
    // when that is -1.
    virtual void PictureTimeDamaged(int stream, std::uint32_t time90, std::size_t boxInBlock, std::int64_t placedAt) {
        (void)stream, (void)time90, (void)boxInBlock, (void)placedAt;
    }
    // Pictures were told lost in the gap the last cut passed over left before
    // a camera's next picture: the cut's loss is counted by them.
    virtual void PicturesLostToTheCut() {}
    // The sound frames of `stream` (2 or 3) delivered from now on are coded
    // as the configuration `config` says (a set's next file may record its
    // sound at another rate or channel count); empty: as the stream's own.
    virtual void SoundConfigInForce(int stream, std::span<const std::uint8_t> config) {
        (void)stream, (void)config;
    }
    // The pictures of `stream` (0 or 1) delivered from now on are coded with
    // the parameter sets the configuration `config` holds (a set's next file
    // may have been coded with others); empty: with the stream's own.
    virtual void VideoConfigInForce(int stream, std::span<const std::uint8_t> config) {
        (void)stream, (void)config;
    }
};

class CKVZParser {
public:
    explicit CKVZParser(KVZParserHost& host) : m_host(host) {}

    // Video 1's first 90 kHz time: the origin of media time.
    void SetStartCts(std::uint64_t llStartCTS);
    std::int64_t StartTime() const { return m_rtStart; }
    KVZStreamState& Stream(int stream) { return m_streams.at(std::size_t(stream)); }

    void SetCurrentPosition(std::int64_t position) { m_rtCurrentPosition = position; }
    void SetDuration(std::int64_t duration) { m_rtDuration = duration; }
    void SetAudioEnabled(bool enabled) { m_bAudioEnabled = enabled; }
    void SetEndOfStream(bool endOfStream) { m_bEndOfStream = endOfStream; }

    // Reads the block; *consumed = bytes used, the rest must be presented
    // again in front of the next block. Returns Deliver's result.
    // `fileEnds` are where files of a set end and the next ones start, in
    // bytes from the block's start, in order (those in the block; a block
    // may hold several small files): no box reaches across one, and the
    // bytes before it that hold no whole box are passed over as damage, so
    // the next file is read from its first byte.
    static constexpr std::size_t kNoFileEnd = std::numeric_limits<std::size_t>::max();
    std::int32_t ParseData(const std::uint8_t* data, std::size_t length, std::size_t* consumed,
                           std::span<const std::size_t> fileEnds = {});
    // Hands the queue out in time order; the first non-zero result of the
    // host ends it (the failing sample is gone, the rest stay queued). A
    // camera's latest picture, and what comes after it, stay queued until
    // its next picture is read (its duration is the time to it), or the
    // stream ends.
    std::int32_t Deliver();
    // After a seek: the queue is dropped and video restarts at a sync box.
    void Reset();
    // The configuration of sound `stream` (2 or 3) in force where the parse
    // goes on (after a seek, the one the head of the file it lands in gives;
    // empty: the stream's own), until a configuration box of the stream
    // comes.
    void SetSoundConfig(int stream, std::span<const std::uint8_t> config);
    // The same for the parameter sets of video `stream` (0 or 1).
    void SetVideoConfig(int stream, std::span<const std::uint8_t> config);

    std::size_t QueuedSamples() const { return m_samples.size(); }
    // The bytes passed over as no box, or as a box too damaged to use, since
    // the last box read whole (or the start of a set's file): at the end of
    // the stream, what the file ends on that holds no box.
    std::uint64_t BytesPassedOverSinceLastBox() const { return m_passedOverSinceLastBox; }

private:
    struct BoxTiming {
        std::int64_t time = 0;
        std::uint32_t flags = 0;
    };
    BoxTiming TimeBox(int streamId, std::uint32_t flags, std::uint32_t time90, std::size_t boxInBlock);
    // Whether a picture's media time can only be damaged.
    bool HasDamagedTime(int stream, std::int64_t time) const;
    // Gives a picture with a damaged time its place, or leaves it out.
    void PlaceDamagedPicture(int stream, std::uint32_t time90, std::size_t boxInBlock, BoxTiming& timing);
    void TrackFrameDuration(int stream, std::int64_t time);
    // Bytes that held no box, or a box too damaged to use, were passed over.
    void NoteDamage();
    // The pictures the gap before `time` leaves out, after damage; how many.
    std::int64_t TellLostPictures(int stream, std::int64_t time);
    bool Accepts(int streamId, std::uint32_t flags, std::int64_t time) const;
    std::int64_t VideoDuration(const CKVZSample& sample) const;
    // Whether a video picture stays queued until its camera's next picture
    // is read, to go out with the time to it; `newest` is the latest time
    // queued.
    bool WaitsForNextPicture(const CKVZSample& sample, std::int64_t newest) const;
    std::int32_t DeliverSample(const CKVZSample& sample);
    void DeliverMetaData(const CKVZSample& sample);

    bool EndsBeforeTheOtherCamera(int stream, std::int64_t time) const;
    KVZParserHost& m_host;
    std::array<KVZStreamState, kKVZStreamCount> m_streams{};
    std::vector<std::shared_ptr<CKVZSample>> m_samples;
    bool m_bSecondStreamStarted = false;
    std::uint32_t m_ulStartCts = 0;
    std::uint64_t m_startTicks = 0;  // as given, wrap included: what picture times count from
    std::int64_t m_rtStart = kNoTime;
    std::int64_t m_rtCurrentPosition = 0;
    std::int64_t m_rtDuration = kNoTime;
    bool m_bAudioEnabled = true;
    bool m_bEndOfStream = false;
    // Per camera: damage was passed over since its last picture, and of it
    // the box a file of a set ends inside.
    std::array<bool, 2> m_damageBeforeNextPicture{};
    std::array<bool, 2> m_cutBeforeNextPicture{};
    std::uint64_t m_passedOverSinceLastBox = 0;
    // Per video and sound stream: the configuration in force where the parse
    // is (null: the stream's own), and the one last told to the host with a
    // frame.
    using StreamConfig = std::shared_ptr<const std::vector<std::uint8_t>>;
    void SetConfig(int stream, std::span<const std::uint8_t> config, std::size_t most);
    // Tells the host of `sample`'s configuration when it is not the one told last.
    void TellConfigOf(const CKVZSample& sample);
    std::array<StreamConfig, 4> m_config{};
    std::array<StreamConfig, 4> m_toldConfig{};
};

// The most bytes of a sound stream's configuration box the parser keeps: an
// AudioSpecificConfig with an explicit rate and extensions fits.
constexpr std::size_t kMaxSoundConfigBytes = 64;
// The most bytes of a video stream's configuration box (its SPS and PPS) the
// parser keeps: as many as the stream record holds of the first file's.
constexpr std::size_t kMaxVideoConfigBytes = 328;

// The first-segment rate index of a frame duration in 90 kHz ticks (each
// class is its nominal duration plus or minus 10 percent); -1 for none.
int GetFrameRateIndex(std::int64_t ticks90);

}  // namespace kvzparse
