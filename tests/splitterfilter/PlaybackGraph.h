// A playback graph as the player builds it: the source and splitter
// libraries loaded from the program folder, the platform's video decoder and
// renderer on a headless surface, and a capture sink on the first audio pin.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "IKVZSourceFilter.h"
#include "IKVZSplitterFilter.h"
#include "dshow/FilterGraph.h"
#include "dshowfilters/VideoDecoderFilter.h"
#include "dshowfilters/VideoRenderer.h"
#include "dshowfilters/VideoSurface.h"
#include "dshowtest/CaptureSink.h"
#include "dshowtest/FileAsyncSource.h"
#include "kvz/ManifestEntry.h"

namespace splitterfiltertest {

// A kvzgen recording with its index and side file; `options` go to make-fixture.sh.
std::filesystem::path Recording(const std::string& name, const std::string& options);
std::vector<kvz::ManifestEntry> Manifest(const std::filesystem::path& recording);
// Two-second camera files in the other containers: an MP4 with its list of
// samples first (30 fps, 720x480, AAC) and a RurOv AVI (30 fps, 848x480, PCM).
std::filesystem::path SdMp4Recording();
std::filesystem::path SdAviRecording();
// ffmpeg's per-frame MD5s of one camera, exported from the recording by kvzls.
std::vector<std::string> CameraFrameMd5(const std::filesystem::path& recording, int streamId);
// ffmpeg's per-frame MD5s of a file's video, and its number of audio packets.
std::vector<std::string> FileFrameMd5(const std::filesystem::path& file);
size_t AudioPacketCount(const std::filesystem::path& file);
std::vector<size_t> AudioPacketSizes(const std::filesystem::path& file);
// A presented picture hashed in ffmpeg's layout (planar 4:2:0, U before V).
std::string PictureMd5(const CHeadlessSurface::Picture& picture);

// A file reader between the recording source and the splitter: the splitter
// reads the recording's bytes through it, so a test can make reads fail or
// the file seem to grow, and asks the source behind it everything else.
class CInterposedReader : public CFileAsyncSource {
public:
    explicit CInterposedReader(IBaseFilter* source) : m_source(source) {}
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

private:
    IBaseFilter* m_source;  // outlives the reader: the graph fixture releases it last
};

class PlaybackGraph {
public:
    PlaybackGraph();
    ~PlaybackGraph();
    PlaybackGraph(const PlaybackGraph&) = delete;
    PlaybackGraph& operator=(const PlaybackGraph&) = delete;

    // Loads the recording and connects source -> splitter -> decoder ->
    // renderer, and "Audio Out 1" to the capture sink when there is one.
    HRESULT Build(const std::filesystem::path& recording, VIDEO_MODE mode = KVZ_VIDEO_MODE);
    // Connects source -> splitter only.
    HRESULT ConnectSplitter(const std::filesystem::path& recording, VIDEO_MODE mode = KVZ_VIDEO_MODE);
    IPin* SplitterPin(const wchar_t* name);

    CFilterGraph* graph = nullptr;
    IBaseFilter* source = nullptr;
    IBaseFilter* splitter = nullptr;
    IKVZSplitterFilter* control = nullptr;
    CVideoDecoderFilter* decoder = nullptr;
    CVideoRenderer* renderer = nullptr;
    CCaptureSink* audio = nullptr;
    CHeadlessSurface surface;
    std::filesystem::path log;
    // Set before building: the splitter reads through `reader` (made then)
    // instead of the source's own pin.
    bool interpose = false;
    CInterposedReader* reader = nullptr;
    // Set before building: the splitter's play-local option.
    BOOL playLocal = FALSE;

private:
    std::filesystem::path m_dir;
    DWORD m_cookie = 0;
};

}  // namespace splitterfiltertest
