// Recordings for the source filter's tests, made once per build tree.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sourcetest {

// A folder with rec.kvz, rec.idx and rec.xml (320 x 240, 2 s).
std::filesystem::path KvzRecording();
// A folder with rec-1.kvz to rec-3.kvz, each with its .idx and .xml.
std::filesystem::path KvzSet();
// An AVI file (H.264, PCM audio of `channels`, none for 0) in its own folder.
std::filesystem::path AviRecording(const std::string& size, int channels);
// Matroska files of 320 x 240 (H.264 and AAC): one, or a set of two.
std::filesystem::path MkvRecording();
std::vector<std::filesystem::path> MkvSet();
// MP4 files of 720 x 480 (H.264 and AAC): one, or a set of two.
std::filesystem::path Mp4Recording();
std::vector<std::filesystem::path> Mp4Set();

// Recordings of one to two megabytes for the network tests, in one folder:
// rec.kvz with rec.idx and rec.xml (720 x 480), cam.avi (640 x 480 H.264 and
// mono PCM, with the compact header body cameras write and an idx1 index),
// clip.mkv and clip.mp4 (720 x 480, H.264 and AAC).
std::filesystem::path NetworkRecordings();

// sha256sum of the files laid end to end.
std::string Sha256Of(const std::vector<std::filesystem::path>& files);

}  // namespace sourcetest
