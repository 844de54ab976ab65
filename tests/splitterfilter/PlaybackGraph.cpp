/*
 * Makes test recordings by running outside tools, asks ffmpeg, ffprobe and kvzls what a file
 * holds, and plays files through a filter graph, so that the pictures on the surface can be
 * compared with ffmpeg's hashes. Both sides of the comparison are lowercase MD5 text over planar
 * 4:2:0 bytes. A graph is built in one direction: the source loads the file, the splitter gets its
 * settings, their pins connect, and only then are the splitter's output pins looked up and joined
 * to the decoder, renderer and audio sink. A step that fails leaves its objects in the members,
 * and the destructor releases whatever was made.
 */
#include "PlaybackGraph.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
}

#include "TestSupport.h"
#include "com/GlobalInterfaceTable.h"
#include "com/Library.h"
#include "dshow/Guids.h"
#include "dshow/MediaType.h"
#include "dshow/ReaderInterfaces.h"
#include "dshowfilters/FilterIds.h"
#include "dshowtest/MakeObject.h"
#include "win32/Strings.h"

namespace fs = std::filesystem;

namespace splitterfiltertest {

// The result is a folder, since the command makes $OUT one; callers add the file name, such as
// rec.kvz. `options` goes in unquoted so that the shell expands the "$OUT/rec.kvz" inside it, so
// any quoting there is the caller's job.
fs::path Recording(const std::string& name, const std::string& options) {
    const std::string script = (bptest::SourceDir() / "tools/kvzgen/make-fixture.sh").string();
    return bptest::Fixture(name, "mkdir -p \"$OUT\" && KVZGEN=" +
                                     bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) + " " +
                                     bptest::ShellQuote(script) + " " + options);
}

// Two seconds at 30 fps give 60 pictures. With -bf 0 there are no B-frames, so pictures are stored
// in the order they are shown.
fs::path SdMp4Recording() {
    return bptest::Fixture("splitterfilter-sd-faststart.mp4",
                           "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30 -f lavfi -i "
                           "sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -preset veryfast "
                           "-pix_fmt yuv420p -g 15 -bf 0 -c:a aac -b:a 64k -shortest -movflags +faststart "
                           "-f mp4 \"$OUT\"");
}

fs::path SdAviRecording() {
    return bptest::Fixture(
        "splitterfilter-sd.avi",
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=848x480:rate=30:duration=2 -f lavfi -i "
        "sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -bf 0 -g 15 -c:a pcm_s16le -ac 1 -f avi \"$OUT\"");
}

// The side file's name is the whole recording name with a suffix: rec.kvz has rec.kvz.manifest,
// not rec.manifest.
std::vector<kvz::ManifestEntry> Manifest(const fs::path& recording) {
    return kvz::ParseManifest(bptest::ReadFile(recording.string() + ".manifest"));
}

namespace {

// Takes the last comma-separated field of each framemd5 line: "0, 5, 5, 1, 518400, ab12" gives
// "ab12". Header lines start with '#' and are passed over. The order of the output is kept, so the
// result can be compared with the shown pictures one by one.
std::vector<std::string> FrameMd5Lines(const std::string& out) {
    std::vector<std::string> md5s;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t comma = line.rfind(',');
        if (comma == std::string::npos) continue;
        std::string md5 = line.substr(comma + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        md5s.push_back(md5);
    }
    return md5s;
}

}  // namespace

std::vector<std::string> CameraFrameMd5(const fs::path& recording, int streamId) {
    const std::string kvzls = bptest::ShellQuote((bptest::BinDir() / "kvzls").string());
    return FrameMd5Lines(bptest::RunOrFail(kvzls + " --export " + std::to_string(streamId) + " " +
                                           bptest::ShellQuote(recording.string()) +
                                           " | ffmpeg -v error -f h264 -i - -f framemd5 -"));
}

// Every video stream is mapped, and the stream number in front of each hash is dropped. A file
// with two video streams would give one mixed list, so pass files with a single one.
std::vector<std::string> FileFrameMd5(const fs::path& file) {
    return FrameMd5Lines(
        bptest::RunOrFail("ffmpeg -v error -i " + bptest::ShellQuote(file.string()) + " -map 0:v -f framemd5 -"));
}

size_t AudioPacketCount(const fs::path& file) {
    const std::string out = bptest::RunOrFail("ffprobe -v error -select_streams a:0 -count_packets -show_entries "
                                              "stream=nb_read_packets -of csv=p=0 " +
                                              bptest::ShellQuote(file.string()));
    // std::stoul throws when there is no number to read, so a file without an audio stream ends in
    // an exception, not in a count of 0.
    return size_t(std::stoul(out));
}

// Expects rows without padding. For 720x480 the luma is 345600 bytes and each chroma plane 360 *
// 240 = 86400, 518400 in all; odd sizes round the chroma up. Bytes beyond that total are left out
// of the hash.
std::string PictureMd5(const CHeadlessSurface::Picture& picture) {
    const PictureLayout& l = picture.layout;
    const size_t luma = size_t(l.width) * size_t(l.height);
    const size_t chroma = size_t((l.width + 1) / 2) * size_t((l.height + 1) / 2);
    // This text can never equal an MD5, so a truncated picture fails the comparison instead of
    // being read past its end.
    if (picture.bytes.size() < luma + 2 * chroma) return "short picture";
    std::vector<uint8_t> planar(picture.bytes.begin(), picture.bytes.begin() + long(luma + 2 * chroma));
    // YV12 stores V before U, so the two planes change places: at 720x480 the bytes from 432000 go
    // to 345600 and the other way round. Both copies read from the picture, not from `planar`, so
    // the first cannot spoil the second. Any other subtype is hashed in the order it has.
    if (picture.subtype == MEDIASUBTYPE_YV12) {
        std::copy(picture.bytes.begin() + long(luma + chroma), picture.bytes.begin() + long(luma + 2 * chroma),
                  planar.begin() + long(luma));
        std::copy(picture.bytes.begin() + long(luma), picture.bytes.begin() + long(luma + chroma),
                  planar.begin() + long(luma + chroma));
    }
    uint8_t digest[16];
    av_md5_sum(digest, planar.data(), int(planar.size()));
    // Each snprintf writes two digits and a terminator that the next pair overwrites; 32 digits
    // and the last terminator fill the 33 bytes.
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

HRESULT CInterposedReader::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // The pointer handed out is the source's own, so its reference counts on the source and not on
    // this reader.
    if (riid == IID_IKVZSourceFilter) return m_source->QueryInterface(riid, ppv);
    return CFileAsyncSource::NonDelegatingQueryInterface(riid, ppv);
}

namespace {

// The MP4 and AVI cases are ranges, so they depend on the order of the VIDEO_MODE values; a mode
// that matches no case counts as KVZ.
const GUID& ContainerSubtype(VIDEO_MODE mode) {
    if (mode >= MP4_SD_VIDEO_MODE && mode <= MP4_FHD_VIDEO_MODE) return MEDIASUBTYPE_MP4;
    if (mode >= RUROV2_VIDEO_MODE && mode <= RUROV4_FHD_VIDEO_MODE) return MEDIASUBTYPE_Avi;
    if (mode == ZRT3_SD_VIDEO_MODE || mode == ZRT3_HD_VIDEO_MODE) return MEDIASUBTYPE_Matroska;
    return MEDIASUBTYPE_KVZ;
}

}  // namespace

PlaybackGraph::PlaybackGraph() {
    // The process id keeps test processes running side by side apart, and the object's address
    // keeps two graphs in one process apart.
    m_dir = fs::temp_directory_path() / ("splitterfilter-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(m_dir);
    log = m_dir / "log.txt";
    CFilterGraph::Create(&graph);
    decoder = MakeObject<CVideoDecoderFilter>(nullptr, CLSID_QHVideoDecoder, kQHVideoDecoderName);
    renderer = MakeObject<CVideoRenderer>(nullptr, CLSID_VideoRendererDefault);
    audio = MakeObject<CCaptureSink>();
    audio->keepData = false;
}

// The graph stops first, so that nothing is streaming while the parts are taken down. The reader
// is released before the source, which it points to without holding a reference.
PlaybackGraph::~PlaybackGraph() {
    if (graph != nullptr) graph->Stop();
    IGlobalInterfaceTable* git = nullptr;
    // A cookie of 0 means nothing was registered. Otherwise the entry is revoked, because the
    // table holds its own reference to the source.
    if (m_cookie != 0 && SUCCEEDED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git)))) {
        git->RevokeInterfaceFromGlobal(m_cookie);
        git->Release();
    }
    renderer->SetSurface(nullptr);
    if (control != nullptr) control->Release();
    if (graph != nullptr) graph->Release();
    if (splitter != nullptr) splitter->Release();
    if (reader != nullptr) reader->Release();
    if (source != nullptr) source->Release();
    decoder->Release();
    renderer->Release();
    audio->Release();
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // end the test program from within a destructor.
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

// The pointer is borrowed: callers must not release it. It is null when there is no splitter yet
// or it has no pin of that name.
IPin* PlaybackGraph::SplitterPin(const wchar_t* name) {
    IPin* pin = nullptr;
    if (splitter == nullptr || FAILED(splitter->FindPin(name, &pin))) return nullptr;
    pin->Release();  // the filter keeps it while it is connected
    return pin;
}

std::vector<size_t> AudioPacketSizes(const fs::path& file) {
    const std::string out = bptest::RunOrFail("ffprobe -v error -select_streams a:0 -show_entries packet=size -of "
                                              "csv=p=0 " + bptest::ShellQuote(file.string()));
    std::vector<size_t> sizes;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) sizes.push_back(size_t(std::stoul(line)));
    }
    return sizes;
}

// Call it once per object, directly or through Build, as it fills the members without releasing
// earlier values.
HRESULT PlaybackGraph::ConnectSplitter(const fs::path& recording, VIDEO_MODE mode) {
    const fs::path bin = bptest::BinDir();
    HRESULT hr = bpcom::CreateInstanceFromLibrary(bin / "KVZSourceFilter.so", CLSID_KVZSourceFilter, nullptr,
                                                  IID_IBaseFilter, reinterpret_cast<void**>(&source));
    if (FAILED(hr)) return hr;
    hr = bpcom::CreateInstanceFromLibrary(bin / "KVZSplitterFilter.so", CLSID_KVZSplitterFilter, nullptr,
                                          IID_IBaseFilter, reinterpret_cast<void**>(&splitter));
    if (FAILED(hr)) return hr;
    hr = splitter->QueryInterface(IID_IKVZSplitterFilter, reinterpret_cast<void**>(&control));
    if (FAILED(hr)) return hr;

    IKVZSourceFilter* kvzSource = nullptr;
    IFileSourceFilter* fileSource = nullptr;
    source->QueryInterface(IID_IKVZSourceFilter, reinterpret_cast<void**>(&kvzSource));
    source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fileSource));
    if (kvzSource == nullptr || fileSource == nullptr) return E_NOINTERFACE;
    kvzSource->Init(FALSE, FALSE, FALSE, mode, FALSE, 0);
    // The player hands the source to the indexer through the global table.
    IGlobalInterfaceTable* git = nullptr;
    // For modes below ZRT3_SD_VIDEO_MODE nothing is registered, so m_cookie stays 0, and that 0 is
    // what the splitter is given further down.
    if (mode >= ZRT3_SD_VIDEO_MODE && SUCCEEDED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git)))) {
        git->RegisterInterfaceInGlobal(kvzSource, IID_IKVZSourceFilter, &m_cookie);
        git->Release();
    }
    hr = fileSource->Load(Utf8ToWide(recording.string() + "?clear_cache=0;play_local=0;").c_str(), nullptr);
    fileSource->Release();
    // A Matroska recording's file information goes from the source to the splitter, as the player hands it on.
    MkvFileInfo* mkvInfo = nullptr;
    if (SUCCEEDED(hr) && (mode == ZRT3_SD_VIDEO_MODE || mode == ZRT3_HD_VIDEO_MODE)) kvzSource->GetMkvFileInfo(&mkvInfo);
    kvzSource->Release();
    if (FAILED(hr)) return hr;
    if (mkvInfo != nullptr) control->SetMkvFileInfo(mkvInfo);

    // The settings come before the pins connect, because connecting is where the splitter can
    // refuse a recording, and the reason has to reach the log.
    control->InitializeLogging(Utf8ToWide(log.string()).c_str());
    control->SetAudioEnabled(TRUE);
    control->SetPlayLocal(playLocal);
    control->SetLocalFile(TRUE);
    control->SetVideoMode(mode);
    control->SetSourceFilterInterfaceCookie(m_cookie);
    graph->AddFilter(source, L"Source");
    graph->AddFilter(splitter, L"Splitter");
    IPin* out = nullptr;
    IPin* in = nullptr;
    if (interpose) {
        // The reader opens the same file by its bare path, without the options the source gets,
        // and its type names the container that the mode stands for. The source stays in the graph
        // with its output unconnected.
        reader = MakeObject<CInterposedReader>(source);
        CMediaType mt;
        mt.SetType(&MEDIATYPE_Stream);
        mt.SetSubtype(&ContainerSubtype(mode));
        hr = reader->Load(Utf8ToWide(recording.string()).c_str(), &mt);
        if (FAILED(hr)) return hr;
        graph->AddFilter(reader, L"Interposed reader");
        out = reader->GetPin(0);
        // GetPin adds no reference while FindPin does; this one makes the Release at the end right
        // for both branches.
        out->AddRef();
    } else {
        source->FindPin(L"Output", &out);
    }
    splitter->FindPin(L"Input", &in);
    // Falls back to the source's first pin when none is found under the name "Output".
    if (out == nullptr) {
        IEnumPins* pins = nullptr;
        source->EnumPins(&pins);
        pins->Next(1, &out, nullptr);
        pins->Release();
    }
    hr = (out != nullptr && in != nullptr) ? graph->ConnectDirect(out, in, nullptr) : E_UNEXPECTED;
    if (out != nullptr) out->Release();
    if (in != nullptr) in->Release();
    return hr;
}

// A missing video pin is an error, but a missing audio pin is not: hr then keeps the success of
// the renderer's connection.
HRESULT PlaybackGraph::Build(const fs::path& recording, VIDEO_MODE mode) {
    HRESULT hr = ConnectSplitter(recording, mode);
    if (FAILED(hr)) return hr;
    graph->AddFilter(decoder, kQHVideoDecoderName);
    graph->AddFilter(renderer, kVideoRendererName);
    graph->AddFilter(audio, L"Audio capture");
    renderer->SetSurface(&surface);
    IPin* video = SplitterPin(L"Video Out 1");
    if (video == nullptr) return VFW_E_NOT_FOUND;
    hr = graph->ConnectDirect(video, decoder->GetPin(0), nullptr);
    if (FAILED(hr)) return hr;
    hr = graph->ConnectDirect(decoder->GetPin(1), renderer->GetPin(0), nullptr);
    if (FAILED(hr)) return hr;
    IPin* sound = SplitterPin(L"Audio Out 1");
    if (sound != nullptr) hr = graph->ConnectDirect(sound, audio->InputPin(), nullptr);
    return hr;
}

}  // namespace splitterfiltertest
