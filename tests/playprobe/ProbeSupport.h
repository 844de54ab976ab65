// Runs playprobe and reads its lines back; ffmpeg's picture hashes to
// compare them with.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace playprobetest {

// One "event NAME W L" line, with the number of pictures shown before it.
struct ProbeEvent {
    std::string name;
    long long wParam = 0;
    long long lParam = 0;
    size_t picturesBefore = 0;
};

struct ProbeRun {
    int exitCode = -1;
    std::vector<std::string> md5s;  // of the presented pictures, in order
    std::vector<long long> times;   // their media times
    std::vector<ProbeEvent> events;
    std::vector<std::string> metadata;  // the "metadata ..." lines
    std::string output;

    std::vector<ProbeEvent> Events(const std::string& name) const;
};

// The damaged-frame count the player was last told; 0 when never.
long long DamagedFrames(const ProbeRun& run);

// The environment word that has a damaged recording end within its duration
// and this much more.
inline constexpr char kEndBound[] = "PLAYPROBE_END_SLACK_MS=10000";

// `environment`: "NAME=VALUE ..." words put before the command.
ProbeRun Probe(const std::filesystem::path& file, const std::string& commands, const std::string& environment = "");

// Each picture line's "codes=MAIN,INSET" (-1 when missing), as
// PLAYPROBE_FRAME_CODES has playprobe read them.
std::vector<std::pair<int, int>> PictureCodes(const ProbeRun& run);

// One camera of 640x480 at 30 frames a second for 3 s, a key frame every 15.
// The folder holds rec.kvz with its index and header files and the camera's
// source clip (rec-cam1.mp4).
std::filesystem::path OneCameraRecording();

// An interview-room set: camera 1's 3 s split at its key frame at 1.5 s into
// two files (rec-1.kvz, rec-2.kvz, each with its index and header files), the
// clock running on from one to the next; rec-cam1.mp4 is the whole camera.
std::filesystem::path KvzSet();

// Camera 1's 3 s of a Matroska recording (720x480 at 30 frames a second, a
// key frame every 15) split by mkvmerge at the key frame at 1.5 s, once with
// linked clocks ("linked-00N.mkv": the second file's clock runs on) and once
// without ("restarted-00N.mkv": the second file's clock starts at 0 again).
// The folder keeps the whole recording as "src.mkv".
std::filesystem::path MatroskaSets();

// Two cameras of 640x480 at 30 frames a second, a key frame every 15: camera 2
// starts one second after camera 1 and ends with it (3 s). The folder holds
// rec.kvz with its index and header files and each camera's source clip
// (rec-cam1.mp4, rec-cam2.mp4).
std::filesystem::path TwoCameraRecording();

// Camera 1 for 3 s with its sound, camera 2 from the start for longer, as a
// recorder writes a second camera stopped after the first: 3.6 s (less than a
// second apart, the index evens the ends out and camera 1's last picture
// lasts to camera 2's end) or 4.5 s (each camera keeps its own end). The
// folder holds rec.kvz with its index and header files and each camera's
// source clip (rec-cam1.mp4 the whole 3.6 s or 4.5 s, rec-cam2.mp4).
std::filesystem::path TwoCameraRecordingWithCameraTwoGoingOnLonger();
std::filesystem::path TwoCameraRecordingWithCameraTwoGoingOnFarLonger();

// ffmpeg's per-frame MD5s of the first video stream (its SPS's cropping
// window exactly) as YUV 4:2:0, through the transform filter's default
// picture adjustment; `scaleTo` ("WxH") scales each picture first, as the
// transform filter does to the video mode's size; `deinterlacedGroup`
// (pictures from one key frame to the next; 0: none) puts the deinterlacer of
// a KVZ graph's picture chain before that, which starts afresh at each key
// frame.
std::vector<std::string> FfmpegMd5(const std::filesystem::path& file, const std::string& scaleTo = "",
                                   int deinterlacedGroup = 0);

// The deinterlacer of a KVZ graph's picture chain as an ffmpeg filter.
inline constexpr char kDeinterlacer[] = "yadif=mode=send_frame:parity=auto:deint=all";

// The media time of each picture of the first video stream as ffprobe reads
// the presentation times, counted from the first picture, in 100-ns units.
std::vector<long long> FfprobeTimes(const std::filesystem::path& file);
// The same on the recording's own clock (not counted from the first picture),
// in the order the pictures are shown.
std::vector<long long> FfprobeClockTimes(const std::filesystem::path& file);

}  // namespace playprobetest
