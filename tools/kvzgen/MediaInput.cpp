/*
 * Reads one H.264 or AAC stream of a media file through libavformat and keeps its configuration
 * and packets in memory. Both loaders open the file, pick the best stream of their type, check its
 * codec and configuration, then let ReadPackets pass them one packet at a time. Times come out in
 * 90 kHz ticks counted from each stream's own first packet, so an offset between audio and video
 * in the source is not kept. Problems end in a std::runtime_error that starts with the path.
 */
#include "MediaInput.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "kvz/BoxHeader.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace kvzgen {

namespace {

// Readers keep configuration payloads in buffers of this size.
constexpr size_t kMaxConfigSize = 328;
// The largest payload that still fits the box limit once the header is added.
constexpr size_t kMaxPayload = kvz::kMaxBoxSize - kvz::kHeaderSize;

struct InputCloser {
    // avformat_close_input wants the address of the pointer and sets it to null; here that is the
    // by-value parameter.
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct PacketFreer {
    void operator()(AVPacket* pkt) const { av_packet_free(&pkt); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& why) {
    throw std::runtime_error(path.string() + ": " + why);
}

InputPtr OpenInput(const std::filesystem::path& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) Fail(path, "cannot open");
    // Ownership is taken before the next call, so a failure there still closes the input.
    InputPtr ctx(raw);
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0) Fail(path, "cannot read stream information");
    return ctx;
}

// Calls `take(packet, time)` for every packet of stream `index` in file
// order, with its time relative to the stream's first packet.
template <typename Take>
void ReadPackets(const std::filesystem::path& path, AVFormatContext* ctx, int index, Take take) {
    const AVRational tb = ctx->streams[index]->time_base;
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) Fail(path, "out of memory");
    int64_t first = AV_NOPTS_VALUE;
    int64_t previous = AV_NOPTS_VALUE;
    while (av_read_frame(ctx, pkt.get()) >= 0) {
        if (pkt->stream_index == index) {
            int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            if (ts == AV_NOPTS_VALUE) Fail(path, "packet without a time");
            // Equal times are refused as well as falling ones. In a stream with B-frames, packets
            // are stored in decoding order and their presentation times jump back.
            if (previous != AV_NOPTS_VALUE && ts <= previous) {
                Fail(path, "packet times do not increase (B-frames?); encode with -bf 0");
            }
            if (first == AV_NOPTS_VALUE) first = ts;
            previous = ts;
            if (static_cast<size_t>(pkt->size) > kMaxPayload) Fail(path, "packet too large for one box");
            // With a time base of 1/15360, a packet 512 units after the first gets 512 * 90000 /
            // 15360 = 3000. The callback must copy what it needs, because the packet's data is
            // released right after.
            take(*pkt, av_rescale_q(ts - first, tb, AVRational{1, 90000}));
        }
        // Also runs for packets of other streams; the same AVPacket is reused, and its buffer has
        // to be released before the next read.
        av_packet_unref(pkt.get());
    }
    if (first == AV_NOPTS_VALUE) Fail(path, "stream has no packets");
}

}  // namespace

VideoTrack LoadVideoTrack(const std::filesystem::path& path) {
    InputPtr ctx = OpenInput(path);
    int index = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) Fail(path, "no video stream");
    const AVStream* stream = ctx->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_id != AV_CODEC_ID_H264) Fail(path, "video is not H.264");
    if (par->video_delay > 0) Fail(path, "video has B-frames; encode with -bf 0");
    // The length size found here is needed again below to split the packets into NAL units.
    auto avc = kvz::ParseAvcConfig(par->extradata, static_cast<size_t>(par->extradata_size));
    if (!avc) Fail(path, "video has no avcC configuration");

    VideoTrack track;
    track.config = kvz::MakeVideoConfigPayload(*avc);
    if (track.config.size() > kMaxConfigSize) Fail(path, "parameter sets too large");
    track.width = par->width;
    track.height = par->height;
    // An unknown rate has a zero in the fraction; the track's default then stays and no division
    // by zero happens.
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) track.frameRate = av_q2d(stream->avg_frame_rate);
    ReadPackets(path, ctx.get(), index, [&](const AVPacket& pkt, int64_t time) {
        auto data = kvz::ToFourByteLengths(pkt.data, static_cast<size_t>(pkt.size), avc->nalLengthSize);
        if (!data) Fail(path, "malformed NAL unit lengths");
        // Checked again because 1- and 2-byte prefixes grow to 4 bytes, so a packet that passed
        // the check in ReadPackets may now be too long.
        if (data->size() > kMaxPayload) Fail(path, "packet too large for one box");
        track.packets.push_back({time, (pkt.flags & AV_PKT_FLAG_KEY) != 0, std::move(*data)});
    });
    return track;
}

AudioTrack LoadAudioTrack(const std::filesystem::path& path) {
    InputPtr ctx = OpenInput(path);
    int index = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) Fail(path, "no audio stream");
    const AVCodecParameters* par = ctx->streams[index]->codecpar;
    if (par->codec_id != AV_CODEC_ID_AAC) Fail(path, "audio is not AAC");
    // The two bytes read below must exist.
    if (par->extradata_size < 2) Fail(path, "audio has no AudioSpecificConfig");

    AudioTrack track;
    // A recorder stores the plain two-byte form; the encoder's optional
    // extension (explicit "no SBR") is dropped. An explicit sampling
    // frequency (index 15) needs the whole config.
    const uint8_t* asc = par->extradata;
    // The 4-bit index straddles both bytes: the low three bits of the first and the top bit of the
    // second. 0x12 0x10 gives 4, so two bytes are kept; 0x17 0x80 gives 15, which keeps
    // everything.
    unsigned frequencyIndex = ((asc[0] & 7u) << 1) | (asc[1] >> 7);
    size_t keep = frequencyIndex == 15 ? static_cast<size_t>(par->extradata_size) : 2;
    if (keep > kMaxConfigSize) Fail(path, "audio configuration too large");
    track.config.assign(asc, asc + keep);
    ReadPackets(path, ctx.get(), index, [&](const AVPacket& pkt, int64_t time) {
        // Audio packets are all marked as key, whatever flags the input carries.
        track.packets.push_back({time, true, kvz::Bytes(pkt.data, pkt.data + pkt.size)});
    });
    return track;
}

}  // namespace kvzgen
