// Reads the H.264 video or AAC audio of an MP4 or Matroska file with
// libavformat: every packet with its time in 90 kHz ticks from the stream's
// first packet, and the stream's codec configuration.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "kvz/NalFraming.h"

namespace kvzgen {

struct MediaPacket {
    int64_t time = 0;  // 90 kHz ticks after the stream's first packet
    bool key = false;
    kvz::Bytes data;   // video: 4-byte length-prefixed NAL units; audio: one raw AAC frame
};

struct VideoTrack {
    kvz::Bytes config;  // payload of the configuration box
    int width = 0;
    int height = 0;
    double frameRate = 0;
    std::vector<MediaPacket> packets;
};

struct AudioTrack {
    kvz::Bytes config;  // AudioSpecificConfig
    std::vector<MediaPacket> packets;
};

// Both throw std::runtime_error with a readable reason: no such stream, not
// H.264/AAC, B-frames, a packet or configuration too large for a box.
VideoTrack LoadVideoTrack(const std::filesystem::path& path);
AudioTrack LoadAudioTrack(const std::filesystem::path& path);

}  // namespace kvzgen
