// Recordings served by the loopback servers and shares for the whole-graph
// network tests: the recordings, the pictures they show played from this
// machine, and the fixture with the player's settings and download cache.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ProbeSupport.h"
#include "TestSupport.h"

namespace netplaytest {

// The recording named as the player passes it, played to its end.
playprobetest::ProbeRun Play(const std::string& name);

// A recording as a test serves it: its files under one name each, and the
// pictures it shows played from this machine (ffmpeg's, where ffmpeg reads
// the container; otherwise playprobe's of the local file).
struct Recording {
    const char* label;
    std::vector<std::pair<std::filesystem::path, std::string>> files;  // the recording first, then its side files
    bool ffmpegReadsIt = true;
    const std::string& Name() const { return files.front().second; }
};

Recording Kvz();
// Without an index file: the player builds the index itself.
Recording UnindexedKvz();
Recording IndexedLongKvz();
// Another KVZ recording of the same name: other pictures, another length.
Recording OtherKvz();
Recording Mkv();
Recording Mp3Mkv();
// Its first picture is larger than the start of a Matroska recording fetched
// before its download (pictures with fine noise at a high quality).
Recording LargeFirstPictureMkv();
Recording Avi();
// The camera's layout: every header in a short head, the index at the end.
Recording CameraAvi();
Recording Mp4();
// Another MP4 recording of the same name: other pictures, half as long.
Recording OtherMp4();

// The picture a seek shows and when, after every earlier line of the run.
struct SoughtPicture {
    long long time = -1;
    std::string md5;
};
SoughtPicture LastPicture(const playprobetest::ProbeRun& run);

// Where `text` starts in the run's output (npos when it is not there).
size_t LineAt(const playprobetest::ProbeRun& run, const std::string& text);
// The number after `word` in the run's output, -1 when there is none.
long long NumberAfter(const playprobetest::ProbeRun& run, const std::string& word);
constexpr long long kOneSecond = 10000000;  // media time units

class NetPlay : public ::testing::Test {
protected:
    void Serve(const std::filesystem::path& root, const Recording& recording);
    // The camera AVI served with its side XML, which gives the index position
    // and names the officer.
    void ServeCameraAvi(const std::filesystem::path& root, const Recording& cameraAvi);
    // The pictures the recording shows when played from this machine.
    std::vector<std::string> LocalPictures(const Recording& recording);
    // The player's [Network] settings.
    void Settings(const std::string& lines);
    // The ten-second recording served from `root`, and in `expected` the
    // picture a seek to 9 s shows when it is played from this machine.
    void ServeForSeek(const std::filesystem::path& root, const Recording& kvz, SoughtPicture& expected);
    // Every file in the download cache, its subfolders included.
    std::vector<std::string> CacheFiles() const;

    bptest::ScopedXdgHome m_home;
    bptest::TempDir m_dir;
};

}  // namespace netplaytest
