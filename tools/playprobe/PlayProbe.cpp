// playprobe: opens a recording the way the player does (the graph manager,
// its builders, the headless video surface, SDL's dummy audio device) and
// plays it without a window.
//
//   playprobe NAME [COMMAND...]        NAME: a file, a share name or a URL,
//                                      with or without "?key=value;..." as
//                                      the player passes it; then one line
//                                      per presented picture:
//                                      "picture MEDIATIME MD5" (100-ns units,
//                                      MD5 of the pixels as YUV 4:2:0), and
//                                      "event NAME WPARAM LPARAM" per dialog
//                                      message the graph's events turn into
//                                      (stream-detected: LPARAM is the time
//                                      it points to)
//   PLAYPROBE_LOG=FILE keeps the player's and the filters' log there;
//   PLAYPROBE_STREAM_TIMES=1 adds each picture's stream time to its line;
//   PLAYPROBE_SOUND=1 adds a line per stretch of sound an audio renderer
//   queued to be heard: "sound R START FRAMES RATE" (R: the renderer, 1 for
//   the first that queued any; START: the stream time it is heard at), or
//   "silence R START FRAMES RATE" for a gap in the sound the renderer filled;
//   PLAYPROBE_SYNC=1 (sound against pictures; implies PLAYPROBE_SOUND)
//   adds to each picture line "shown=T luma=L" (the clock's stream time the
//   renderer showed it at, -1 when paused or stepped; its mean luma), to
//   each sound line "at=P" (the device frames queued before it) and
//   "beep=I" per beep starting at its frame I, and prints "taken R T F"
//   whenever the device takes more: by clock stream time T it had taken F
//   frames (compare with "at=" to find when a beep began to play);
//   PLAYPROBE_END_SLACK_MS=N: "play" gives up N ms past the duration
//   (default 60 s);
//   PLAYPROBE_FRAME_CODES="X,Y,W,H;..." ("picture": all of it) adds
//   "codes=N,..." with the fixture frame number read in each rectangle.
//   playprobe --timing NAME [SECONDS]  open to first picture, exact seek to
//                                      SECONDS (default: mid-recording) to its
//                                      picture, forward step, five backward
//                                      steps in a row (step-backward-ms,
//                                      step-backward-2-ms ... -5-ms), in
//                                      milliseconds
//
// Commands run in order after the open; without any, the recording plays to
// its end. play (to the end), play=MS, pause, pauseshown (as pause, and
// prints "paused MEDIATIME SHOWN" the moment the pause returns: the
// player's time and the media time of the picture on screen), pausenext (as
// pauseshown, issued while playing the moment the next picture reaches the
// screen, when the one after it is still being decoded), seek=SECONDS,
// step=N, back=N (at the first picture: "back=N: at the start", and the run
// goes on; out of time over lost pictures: "back=N: step I showed the
// nearest picture found in time"),
// end (as the End button), camera=N (a refusal prints "refused camera=N: REASON"), pip=MODE (0 off,
// 1-8 the corners; as the player's panel sets it, then the shown time is
// sought again), pipmode (prints "pipmode N", the transform filter's mode),
// metadata (the record of the picture shown as the player holds it, or
// "metadata none"), adjust=STREAM:PROPERTY:LEVEL (as the quality dialog
// sets one value: stream 1 or 2, brightness, contrast, saturation or gamma,
// 0-100; paused or stopped the picture on the screen is made again; a
// refusal prints "adjust refused ...: REASON"), snapshot=PATH (the picture Save Snapshot takes, written
// to PATH as a binary PPM; prints "snapshot WIDTH HEIGHT MEDIATIME"),
// wait=MS, indexed (waits for an index-complete message that says
// the index can be used), tryseek=SECONDS (as seek, but a seek the graph cannot
// make yet prints "seek SECONDS pending", one it refuses "seek SECONDS
// refused: REASON", and the run goes on), index (waits
// for the index-complete message), signal=PATH (creates the file PATH, so a
// test's server knows the run got this far), available (prints "available
// MEDIATIME", how far the downloaded part reaches), graphseek=SECONDS[@PATH]
// (seeks through the graph's own seeking interface, without the player's
// stop short of the downloaded part, and waits for the picture; with @PATH
// the file PATH is created just before, so a test's server sends the data
// the seek waits for), starttimes (prints "starttimes T...", the start
// time of each file of a set as the splitter gives them), tracepoints
// (prints "tracepoints T...", the trace points' media times), trace (as the
// Trace button; prints "trace at TIME shown PICTURE", "trace: none" or
// "trace refused: REASON"), tracefrom=SECONDS (the same from SECONDS, no
// second added), volume=N (0-100,
// as the player's volume slider sets it; without it the sound is muted, as
// before the dialog sets its volume), stepcache=0|1 (switches the video
// decoders' cache of decoded pictures off or on; it is on), stepcache
// (prints "stepcache decoders=N hits=H rebuilds=R bytes=B peak=P limit=L
// pictures=C", summed over the video decoders; peak is the largest of any).
// NAME may be a set of files, "A;B;..."; it is opened as one recording.
// Sound the open leaves out is printed after it as "sound-left-out TEXT",
// the text the player's status bar shows.
// A read failure or a download that ends short during the run prints
// "playback failed at MEDIATIME: REASON" (MEDIATIME: how far the recording
// was read) and the run goes on with its commands, then exits with 1.
// Exit status 0 on success; otherwise a one-line reason on stderr, the
// open's as "cannot open NAME: REASON (CODE; log: FILE)".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "FakeHost.h"
#include "FilterGraphManager.h"
#include "FrameStep.h"
#include "GraphManagerTestAccess.h"
#include "PictureHasher.h"
#include "RecordingName.h"
#include "PlayerMessages.h"
#include "com/Init.h"
#include "com/TaskMem.h"
#include "GraphText.h"
#include "dshow/FilterGraph.h"
#include "dshow/GraphClasses.h"
#include "dshowfilters/AudioRenderer.h"
#include "dshowfilters/DecodedPictureCache.h"
#include "dshowfilters/PlaybackFilters.h"
#include "log/Output2FILE.h"
#include "util/RecordingNameParts.h"
#include "win32/Strings.h"
#include "win32/Thread.h"

namespace fs = std::filesystem;
using namespace playergraph;
using playergraphtest::FakeHost;
using playprobe::CodeRect;
using playprobe::CPictureHasher;
using playprobe::PresentedPicture;

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;
constexpr int kPictureWaitMs = 20000;   // a cued picture, a step or a seek
constexpr int kEndSlackMs = 60000;      // beyond the duration before giving up on the end
constexpr int kPumpMs = 10;
constexpr int kIndexWaitMs = 120000;    // a download to complete and its index to be built
constexpr int kTimedBackwardSteps = 5;  // --timing: backward steps in a row

std::mutex g_out;

void Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_out);
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// PLAYPROBE_SOUND=1: prints what each audio renderer queued to be heard.
// PLAYPROBE_SYNC=1 (which implies it) adds to each line "at=POSITION" (the
// device frames queued before it) and "beep=I" per beep that starts in it
// (frame I of the stretch: the first loud sample after at least 10 ms of
// quiet, a beep's rise between them), and prints "taken R STREAMTIME FRAMES" whenever the device takes
// more of the queue: by the graph clock's stream time STREAMTIME it has
// taken FRAMES frames of what was queued.
class CSoundLines final : public IQueuedSoundObserver {
public:
    explicit CSoundLines(bool sync) : m_sync(sync) {}
    ~CSoundLines() { StopPolling(); }

    void Queued(const QueuedSound& sound) override {
        size_t renderer = 0;
        std::string beeps;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto known = std::find_if(m_renderers.begin(), m_renderers.end(),
                                      [&](const Renderer& r) { return r.id == sound.renderer; });
            if (known == m_renderers.end()) known = m_renderers.insert(m_renderers.end(), Renderer{sound.renderer});
            renderer = size_t(known - m_renderers.begin()) + 1;
            if (m_sync) beeps = Beeps(*known, sound);
        }
        std::string line = sound.silence ? "silence " : "sound ";
        line += std::to_string(renderer);
        line += ' ';
        line += std::to_string(sound.start);
        line += ' ';
        line += std::to_string(sound.frames);
        line += ' ';
        line += std::to_string(sound.sampleRate);
        if (m_sync) {
            line += " at=";
            line += std::to_string(sound.position);
            line += beeps;
        }
        Line(line);
    }

    // Prints the "taken" lines until StopPolling; the renderers must outlive it.
    void StartPolling() {
        if (!m_sync) return;
        m_polling = true;
        m_poller = std::thread([this] { Poll(); });
    }
    void StopPolling() {
        m_polling = false;
        if (m_poller.joinable()) m_poller.join();
    }

private:
    static constexpr int kLoud = 3000;  // of 32767: a beep, not an encoder's ringing
    static constexpr int kQuiet = 300;

    struct Renderer {
        const void* id = nullptr;
        int64_t quietFrames = 0;
        bool armed = false;  // quiet long enough that the next loud sample begins a beep
        int64_t taken = -1;
    };

    std::string Beeps(Renderer& r, const QueuedSound& sound) {
        std::string beeps;
        const int64_t quietNeeded = sound.sampleRate / 100;
        for (int64_t i = 0; i < sound.frames; ++i) {
            int level = 0;
            for (int c = 0; sound.pcm != nullptr && c < sound.channels; ++c) {
                int16_t sample = 0;
                std::memcpy(&sample, sound.pcm + (i * sound.channels + c) * 2, 2);
                level = std::max(level, std::abs(int(sample)));
            }
            if (level >= kLoud && r.armed) {
                beeps += " beep=";
                beeps += std::to_string(i);
                r.armed = false;
            }
            r.quietFrames = level < kQuiet ? r.quietFrames + 1 : 0;
            if (r.quietFrames >= quietNeeded) r.armed = true;
        }
        return beeps;
    }

    void Poll() {
        while (m_polling) {
            std::vector<std::pair<size_t, CAudioRenderer*>> renderers;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                for (size_t i = 0; i < m_renderers.size(); ++i)
                    renderers.emplace_back(i, static_cast<CAudioRenderer*>(const_cast<void*>(m_renderers[i].id)));
            }
            for (const auto& [index, renderer] : renderers) {
                const TakenSound taken = renderer->Taken();
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    if (taken.frames == m_renderers[index].taken) continue;
                    m_renderers[index].taken = taken.frames;
                }
                std::string line = "taken ";
                line += std::to_string(index + 1);
                line += ' ';
                line += std::to_string(taken.streamTime);
                line += ' ';
                line += std::to_string(taken.frames);
                Line(line);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    const bool m_sync;
    std::mutex m_lock;
    std::vector<Renderer> m_renderers;
    std::atomic<bool> m_polling{false};
    std::thread m_poller;
};

[[noreturn]] void Fail(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(g_out);
        std::fflush(stdout);
        std::fprintf(stderr, "playprobe: %s\n", reason.c_str());
    }
    std::_Exit(1);  // the graph's threads may still run: no orderly teardown of a failed run
}

// Why a call failed as the player tells it: in words, with the code.
std::string Reason(HRESULT hr) { return WideToUtf8(FailureReason(hr)); }

// PLAYPROBE_END_SLACK_MS: how long past the duration "play" waits for the
// end (a test's bound on how late a damaged recording may end).
int EndSlackMs() {
    const char* setting = std::getenv("PLAYPROBE_END_SLACK_MS");
    const int ms = setting != nullptr ? std::atoi(setting) : 0;
    return ms > 0 ? ms : kEndSlackMs;
}

const char* MessageName(UINT msg) {
    switch (msg) {
        case WM_STREAM_DETECTED: return "stream-detected";
        case WM_STREAM_PLAYING: return "stream-playing";
        case WM_METADATA_UPDATE: return "metadata-update";
        case WM_INDEX_COMPLETE: return "index-complete";
        case WM_PLAYBACK_COMPLETE: return "playback-complete";
        case WM_GRAPH_STATE_CHANGED: return "graph-state-changed";
        case WM_URL_OPENED: return "url-opened";
        case WM_GPS_UPDATE: return "gps-update";
        case WM_GRAPH_DISPLAY_CHANGED: return "display-changed";
        case WM_FILE_CHANGED: return "file-changed";
        case WM_DAMAGED_FRAMES: return "damaged-frames";
        case WM_PICTURES_UNDECODABLE: return "pictures-undecodable";
        case WM_PLAYBACK_FAILED: return "playback-failed";
        default: return "message";
    }
}

// What the dialog reads from a message's second parameter: the stream-
// detected message points to a time inside the filter that raised it (alive
// while the graph is), which is printed instead of the address.
long long EventParameter2(const playergraphtest::DialogMessage& m) {
    if (m.msg == WM_STREAM_DETECTED && m.lParam != 0)
        return static_cast<long long>(std::atomic_ref<REFERENCE_TIME>(*reinterpret_cast<REFERENCE_TIME*>(m.lParam)).load());
    return static_cast<long long>(m.lParam);
}

// Stands in for the main dialog: its messages are printed as they arrive and
// graph events are handled on this (the "user-interface") thread.
class Probe {
public:
    Probe() : m_hasher([this](const PresentedPicture& p) { OnPicture(p); }) {}

    // `recording` as the player takes it: a file, a share name or a URL, with
    // or without its parameters.
    void Open(const std::string& recording) {
        const char* keep = std::getenv("PLAYPROBE_LOG");
        m_keepLog = keep != nullptr && *keep != '\0';
        m_log = m_keepLog ? fs::path(keep) : fs::temp_directory_path() / ("playprobe-" + std::to_string(getpid()) + ".log");
        m_host.app.logName = Utf8ToWide(m_log.string());
        // The player's own log lines go there too, away from the picture lines.
        m_logFile = std::fopen(m_log.string().c_str(), "a");
        Output2FILE::Stream() = m_logFile;
        RegisterVideoSurface(reinterpret_cast<LONG_PTR>(m_host.window), &m_hasher);
        m_manager = new CFilterGraphManager(&m_host);
        CFilterGraph* graph = nullptr;
        if (FAILED(CFilterGraph::Create(&graph))) Fail("cannot create the filter graph");
        m_manager->SetGraph(graph);
        graph->Release();

        const playprobe::RecordingName name = playprobe::ParseRecordingName(recording);
        const std::string files = WideToUtf8(SplitRecordingName(Utf8ToWide(name.openString)).address);
        // A set ("A;B;...") is one recording to the player; what it makes of
        // a member that is missing is its own answer.
        const bool set = files.find(';') != std::string::npos;
        m_host.app.multiFile = set ? TRUE : FALSE;
        const std::wstring url = Utf8ToWide(name.openString);
        // Never a password on the line: the name without parameters or credentials.
        const std::string shown = RedactOpenString(Utf8ToWide(recording));
        const std::string& ext = name.extension;
        // The mode the player would start with for the extension; the
        // source and splitter find the recording's own.
        const std::pair<const char*, VIDEO_MODE> startModes[] = {
            {".kvz", KVZ_VIDEO_MODE}, {".avi", RUROV3_SD_VIDEO_MODE}, {".mkv", ZRT3_SD_VIDEO_MODE}, {".mp4", MP4_SD_VIDEO_MODE}};
        const auto start = std::find_if(std::begin(startModes), std::end(startModes),
                                        [&](const auto& entry) { return ext == entry.first; });
        if (start == std::end(startModes)) Fail("cannot open " + shown + ": not a .kvz, .avi, .mkv or .mp4 recording");
        HRESULT hr = m_manager->Open(url, m_host.window, start->second);
        // As the player does once a set is open: the files' start times go
        // to the transform filter, which then reports each file change.
        if (SUCCEEDED(hr) && set) hr = m_manager->GetInterviewRoomFileStartTimes();
        if (FAILED(hr)) {
            // The reason the player shows (without one, what the code says
            // in its words), then the code the log keeps.
            const std::wstring reason = m_manager->OpenFailureReason();
            Fail("cannot open " + shown + ": " + WideToUtf8(reason.empty() ? FailureWords(hr) : reason) + " (0x" +
                 HexCode(hr) + "; log: " + m_log.string() + ")");
        }
        // As the player's status bar tells it.
        for (const std::wstring& text : m_manager->SideFileTrouble()) Line("side-file " + WideToUtf8(text));
        for (const std::wstring& text : m_manager->LeftOutSound()) Line("sound-left-out " + WideToUtf8(text));
    }

    ~Probe() {
        if (m_manager != nullptr) {
            m_manager->CloseGraph();
            delete m_manager;
        }
        UnregisterVideoSurface(reinterpret_cast<LONG_PTR>(m_host.window));
        Output2FILE::Stream() = nullptr;
        if (m_logFile != nullptr) std::fclose(m_logFile);
        std::error_code ignored;
        if (!m_keepLog) fs::remove(m_log, ignored);
    }

    CFilterGraphManager& Manager() { return *m_manager; }
    CPictureHasher& Pictures() { return m_hasher; }
    void SetQuiet(bool quiet) { m_quiet = quiet; }

    // Handles the graph's events and prints the dialog messages they became.
    void Pump() {
        m_manager->HandleGraphEvent();
        const std::vector<playergraphtest::DialogMessage> messages = m_host.Messages();
        for (; m_printed < messages.size(); ++m_printed) {
            const auto& m = messages[m_printed];
            if (m.msg == WM_PLAYBACK_COMPLETE) m_complete = true;
            if (m.msg == WM_INDEX_COMPLETE) m_indexEvent = true;
            if (m.msg == WM_INDEX_COMPLETE && m.wParam == 1) m_indexUsable = true;
            if (m.msg == WM_PLAYBACK_FAILED) {
                const CFilterGraphManager::PlaybackFailure failure = m_manager->LastPlaybackFailure();
                std::string line = "playback failed at ";
                line += std::to_string(failure.time);
                line += ": ";
                line += WideToUtf8(failure.reason);
                Line(line);
                m_failed = true;
            }
            if (!m_quiet) {
                std::string line = "event ";
                line += MessageName(m.msg);
                line += ' ';
                line += std::to_string(static_cast<long long>(m.wParam));
                line += ' ';
                line += std::to_string(EventParameter2(m));
                Line(line);
            }
        }
    }
    void PumpFor(int milliseconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < until) {
            Pump();
            Sleep(kPumpMs);
        }
        Pump();
    }
    // Pumps until a picture beyond `count` shows; false on time-out.
    bool WaitPicture(long count, int milliseconds = kPictureWaitMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < until) {
            Pump();
            if (m_hasher.WaitBeyond(count, kPumpMs)) {
                Pump();
                return true;
            }
        }
        return false;
    }
    // Pumps until the index-complete message has come (`usable`: one that
    // says the index can be used); false on time-out.
    bool WaitIndexEvent(int milliseconds, bool usable = false) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (Pump(); usable ? !m_indexUsable : !m_indexEvent; Pump()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            Sleep(kPumpMs);
        }
        return true;
    }
    // Waits for the graph to reach its state (paused: its picture cued).
    bool Settle() {
        OAFilterState state = State_Stopped;
        IMediaControl* control = CGraphManagerTestAccess::MediaControl(*m_manager);
        const bool settled = control != nullptr && control->GetState(kPictureWaitMs, &state) == S_OK;
        Pump();
        return settled;
    }
    // True at the end of the recording, or once playback failed on the way
    // (its line printed) and the graph paused on its last good picture: only
    // a graph that does neither has hung.
    bool PlayToEnd() {
        m_complete = false;
        if (FAILED(m_manager->Play())) return false;
        const int limit = int(m_manager->RefreshDuration() / 10000) + EndSlackMs();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
        const auto ended = [&] { return m_complete || (m_failed && Paused()); };
        do {
            Pump();
            Sleep(kPumpMs);
        } while (!ended() && std::chrono::steady_clock::now() < until);
        return ended();
    }
    bool Failed() const { return m_failed; }

private:
    void OnPicture(const PresentedPicture& p) {
        if (m_quiet) return;
        // Built piece by piece: whole-expression concatenation trips GCC 12's
        // false overlap warnings at -O3.
        std::string line = "picture ";
        line += std::to_string(p.mediaTime);
        line += ' ';
        line += p.md5;
        if (std::getenv("PLAYPROBE_STREAM_TIMES") != nullptr) {
            line += ' ';
            line += std::to_string(p.start);
        }
        if (std::getenv("PLAYPROBE_SYNC") != nullptr) {
            line += " shown=";
            line += std::to_string(p.shownAt);
            line += " luma=";
            line += std::to_string(p.meanLuma);
        }
        for (size_t i = 0; i < p.frameCodes.size(); ++i) {
            line += i == 0 ? " codes=" : ",";
            line += std::to_string(p.frameCodes[i]);
        }
        Line(line);
    }

    FakeHost m_host;
    CPictureHasher m_hasher;
    CFilterGraphManager* m_manager = nullptr;
    fs::path m_log;
    bool m_keepLog = false;
    FILE* m_logFile = nullptr;
    size_t m_printed = 0;
    bool m_complete = false;
    bool m_indexEvent = false;
    bool m_quiet = false;
    bool m_failed = false;
    bool m_indexUsable = false;

    bool Paused() {
        OAFilterState state = State_Stopped;
        IMediaControl* control = CGraphManagerTestAccess::MediaControl(*m_manager);
        return control != nullptr && control->GetState(0, &state) == S_OK && state == State_Paused;
    }
};

bool ParseNumber(const std::string& text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0';
}

// As Save Snapshot takes it: the transform filter's current picture, written
// to `path` as a binary PPM (RGB, top row first) and told as "snapshot WIDTH
// HEIGHT MEDIATIME".
void SaveSnapshot(CFilterGraphManager& manager, const std::string& path) {
    if (path.empty()) Fail("snapshot: needs a file to write");
    IKVZTransformFilter* transform = CGraphManagerTestAccess::Transform(manager);
    if (transform == nullptr) Fail("snapshot: no transform filter");
    BITMAPINFOHEADER* block = nullptr;
    REFERENCE_TIME time = 0;
    const HRESULT hr = transform->GetCurrentImage(&block, &time, FALSE);
    if (FAILED(hr) || block == nullptr) Fail("snapshot: " + Reason(FAILED(hr) ? hr : E_FAIL));
    const BITMAPINFOHEADER header = *block;
    const size_t rowBytes = size_t(header.biWidth) * 3;
    if (header.biBitCount != 24 || header.biWidth <= 0 || header.biHeight <= 0 ||
        header.biSizeImage < rowBytes * size_t(header.biHeight)) {
        CoTaskMemFree(block);
        Fail("snapshot: not a 24-bit picture");
    }
    const BYTE* rows = reinterpret_cast<const BYTE*>(block) + header.biSize;
    std::vector<BYTE> rgb(rowBytes * size_t(header.biHeight));
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = rows[i + 2];
        rgb[i + 1] = rows[i + 1];
        rgb[i + 2] = rows[i];
    }
    CoTaskMemFree(block);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) Fail("snapshot: cannot write " + path);
    std::fprintf(out, "P6\n%ld %ld\n255\n", long(header.biWidth), long(header.biHeight));
    const bool written = std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
    if (std::fclose(out) != 0 || !written) Fail("snapshot: cannot write " + path);
    Line("snapshot " + std::to_string(header.biWidth) + " " + std::to_string(header.biHeight) + " " +
         std::to_string(time));
}

void PrintMetadata(CFilterGraphManager& manager) {
    CKVZMetaData data{};
    REFERENCE_TIME time = 0;
    int value = 0;
    if (!manager.GetCurrentMetadata(&data, &time, &value)) {
        Line("metadata none");
        return;
    }
    // Each coordinate as the player reads its two fields, so its sign shows
    // also where only the fraction carries it (south of the equator, west of
    // the prime meridian by less than a degree).
    const auto degrees = [](int32_t whole, int32_t fraction) { return whole + fraction / 1e8; };
    char text[320];
    std::snprintf(text, sizeof(text),
                  "metadata %lld pts=%d lon=%.8f lat=%.8f speed=%u heading=%u lights=%u siren=%u brakes=%u "
                  "aux1=%u aux2=%u mic1=%u mic2=%u incar=%u",
                  static_cast<long long>(time), value, degrees(data.lLongitudeDegrees, data.lLongitudeFraction),
                  degrees(data.lLatitudeDegrees, data.lLatitudeFraction), data.ulSpeed, data.ulHeading, data.ucLights,
                  data.ucSiren, data.ucBrakes, data.ucAux1, data.ucAux2, data.ucMicrophone1Status,
                  data.ucMicrophone2Status, data.ucInCarAudioStatus);
    Line(text);
}

// As the player's panel applies it: the splitter delivers both cameras (from
// its next seek on), the transform filter composes them, and a seek to the
// time shown takes the delivery up and shows the composed picture.
void SetPictureInPicture(Probe& probe, int mode) {
    CFilterGraphManager& manager = probe.Manager();
    IKVZSplitterFilter* splitter = CGraphManagerTestAccess::Splitter(manager);
    IKVZTransformFilter* transform = CGraphManagerTestAccess::Transform(manager);
    if (transform == nullptr || splitter == nullptr) Fail("pip: no transform filter or splitter");
    HRESULT hr = splitter->SetDualStreamDelivery(mode);
    if (SUCCEEDED(hr)) hr = transform->SetPictureInPictureMode(PIP_MODE(mode));
    if (FAILED(hr)) Fail("pip: " + Reason(hr));
    REFERENCE_TIME last = -1, lastDuration = -1;
    splitter->GetCurrentStreamLastFrameTimes(&last, &lastDuration);
    const REFERENCE_TIME now = manager.GetCurrentMediaTime();
    if (now == -1 || now >= last) return;
    const long before = probe.Pictures().Count();
    if (FAILED(hr = manager.SetCurrentMediaTime(now, manager.RefreshDuration()))) Fail("pip: " + Reason(hr));
    if (!probe.WaitPicture(before) || !probe.Settle()) Fail("pip: no picture shown");
}

// The video decoders of the graph that keep decoded pictures for backward steps.
std::vector<IDecodedPictureCache*> PictureCaches(CFilterGraphManager& manager) {
    std::vector<IDecodedPictureCache*> caches;
    IEnumFilters* filters = nullptr;
    IGraphBuilder* graph = CGraphManagerTestAccess::Graph(manager);
    if (graph == nullptr || FAILED(graph->EnumFilters(&filters)) || filters == nullptr)
        Fail("stepcache: the graph lists no filters");
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK && filter != nullptr) {
        IDecodedPictureCache* cache = nullptr;
        if (SUCCEEDED(filter->QueryInterface(IID_IDecodedPictureCache, reinterpret_cast<void**>(&cache))))
            caches.push_back(cache);
        filter->Release();
        filter = nullptr;
    }
    filters->Release();
    if (caches.empty()) Fail("stepcache: no video decoder with a picture cache in the graph");
    return caches;
}

void StepCacheCommand(CFilterGraphManager& manager, const std::string& arg) {
    const std::vector<IDecodedPictureCache*> caches = PictureCaches(manager);
    if (!arg.empty() && arg != "0" && arg != "1") Fail("stepcache: 0 (off) or 1 (on)");
    DECODED_PICTURE_CACHE_COUNTERS sum{};
    for (IDecodedPictureCache* cache : caches) {
        if (!arg.empty()) {
            cache->SetCacheEnabled(arg == "1" ? TRUE : FALSE);
        } else {
            DECODED_PICTURE_CACHE_COUNTERS c{};
            cache->GetCacheCounters(&c);
            sum.hits += c.hits;
            sum.rebuilds += c.rebuilds;
            sum.bytesHeld += c.bytesHeld;
            sum.peakBytes = std::max(sum.peakBytes, c.peakBytes);
            sum.limitBytes = c.limitBytes;
            sum.pictures += c.pictures;
        }
        cache->Release();
    }
    if (!arg.empty()) return;
    std::string line = "stepcache decoders=" + std::to_string(caches.size());
    const std::pair<const char*, LONGLONG> fields[] = {{" hits=", sum.hits},       {" rebuilds=", sum.rebuilds},
                                                       {" bytes=", sum.bytesHeld}, {" peak=", sum.peakBytes},
                                                       {" limit=", sum.limitBytes}, {" pictures=", sum.pictures}};
    for (const auto& [label, value] : fields) {
        line += label;
        line += std::to_string(value);
    }
    Line(line);
}

// PLAYPROBE_FRAME_CODES="X,Y,W,H;..." ("picture" for the whole of it): the
// rectangles whose fixture frame numbers each picture line ends with.
std::vector<CodeRect> FrameCodeRects() {
    std::vector<CodeRect> rects;
    const char* setting = std::getenv("PLAYPROBE_FRAME_CODES");
    if (setting == nullptr) return rects;
    std::string text = setting;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        CodeRect rect;
        if (item != "picture" &&
            std::sscanf(item.c_str(), "%d,%d,%d,%d", &rect.x, &rect.y, &rect.width, &rect.height) != 4)
            Fail("PLAYPROBE_FRAME_CODES: not X,Y,W,H or picture: " + item);
        rects.push_back(rect);
        start = end + 1;
    }
    return rects;
}

// Creates the file `path`: the sign a test's server waits for.
void Signal(const std::string& path) {
    if (path.empty()) Fail("signal: needs a path");
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) Fail("signal: cannot create " + path);
    std::fclose(file);
}

void RunCommand(Probe& probe, const std::string& command) {
    CFilterGraphManager& manager = probe.Manager();
    const size_t eq = command.find('=');
    const std::string name = command.substr(0, eq);
    const std::string arg = eq == std::string::npos ? "" : command.substr(eq + 1);
    double number = 0;
    const bool hasNumber = ParseNumber(arg, &number);
    const auto needNumber = [&] {
        if (!hasNumber || number < 0) Fail("command " + command + ": needs a number not below 0");
    };
    HRESULT hr = S_OK;
    if (name == "play" && arg.empty()) {
        if (!probe.PlayToEnd()) Fail("the recording did not play to its end");
    } else if (name == "play") {
        needNumber();
        if (FAILED(hr = manager.Play())) Fail("play: " + Reason(hr));
        probe.PumpFor(int(number));
    } else if (name == "pause" || name == "pauseshown" || name == "pausenext") {
        // The moment a picture reaches the screen while playing, the one
        // after it is still being decoded: the pause lands between the two.
        if (name == "pausenext" && !probe.Pictures().WaitBeyond(probe.Pictures().Count(), kPictureWaitMs))
            Fail("pausenext: no picture reached the screen (is it playing?)");
        if (FAILED(hr = manager.Pause())) Fail(name + ": " + Reason(hr));
        if (name != "pause") {
            // Read the moment the pause returns, as the window reads them: the
            // player's time, then the picture on the screen.
            const REFERENCE_TIME time = manager.GetCurrentMediaTime();
            const REFERENCE_TIME shown = probe.Pictures().Count() > 0 ? probe.Pictures().Last().mediaTime : -1;
            std::string line = "paused ";
            line += std::to_string(time);
            line += ' ';
            line += std::to_string(shown);
            Line(line);
        }
        if (!probe.Settle()) Fail(name + ": the graph did not settle");
    } else if (name == "seek") {
        needNumber();
        const long before = probe.Pictures().Count();
        if (FAILED(hr = manager.SetCurrentMediaTime(REFERENCE_TIME(number * kSecond + 0.5), -1)))
            Fail("seek: " + Reason(hr));
        if (!probe.WaitPicture(before) || !probe.Settle()) Fail("seek: no picture shown");
    } else if (name == "tryseek") {
        // The answer while the index is still being built is the player's
        // to show, not a failure of the run.
        needNumber();
        const long before = probe.Pictures().Count();
        hr = manager.SetCurrentMediaTime(REFERENCE_TIME(number * kSecond + 0.5), -1);
        if (hr == E_PENDING) {
            Line("seek " + arg + " pending");
        } else if (FAILED(hr)) {
            std::string line = "seek ";
            line += arg;
            line += " refused: ";
            line += Reason(hr);
            Line(line);
        } else if (!probe.WaitPicture(before) || !probe.Settle()) {
            Fail("tryseek: no picture shown");
        }
    } else if (name == "end") {
        // As the player's End button: the last picture, the graph stopped on it.
        const long before = probe.Pictures().Count();
        if (FAILED(hr = manager.SeekToEnd())) Fail("end: " + Reason(hr));
        if (!probe.WaitPicture(before)) Fail("end: no picture shown");
        probe.PumpFor(200);
    } else if (name == "duration") {
        Line("duration " + std::to_string(manager.RefreshDuration()));
    } else if (name == "available") {
        std::string line = "available ";
        line += std::to_string(manager.GetAvailable());
        Line(line);
    } else if (name == "graphseek") {
        const size_t at = arg.find('@');
        const std::string seconds = arg.substr(0, at);
        if (!ParseNumber(seconds, &number) || number < 0) Fail("graphseek: needs a number not below 0");
        IMediaSeeking* seeking = nullptr;
        IMediaControl* control = CGraphManagerTestAccess::MediaControl(manager);
        if (control == nullptr ||
            FAILED(control->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))))
            Fail("graphseek: the graph has no seeking interface");
        if (at != std::string::npos) Signal(arg.substr(at + 1));
        const long before = probe.Pictures().Count();
        LONGLONG position = LONGLONG(number * kSecond + 0.5);
        LONGLONG stop = manager.RefreshDuration();
        hr = seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning);
        seeking->Release();
        if (FAILED(hr)) Fail("graphseek: " + Reason(hr));
        // The graph's own pause: the cue may wait for the data, longer than
        // the player's pause retries.
        if (FAILED(hr = control->Pause())) Fail("graphseek: pause: " + Reason(hr));
        if (!probe.WaitPicture(before) || !probe.Settle()) Fail("graphseek: no picture shown");
    } else if (name == "volume") {
        needNumber();
        if (FAILED(hr = manager.SetVolume(int(number)))) Fail("volume: " + Reason(hr));
    } else if (name == "index") {
        if (!probe.WaitIndexEvent(kIndexWaitMs)) Fail("index: no index-complete message");
    } else if (name == "indexed") {
        if (!probe.WaitIndexEvent(kIndexWaitMs, true)) Fail("indexed: the index never became usable");
    } else if (name == "signal") {
        Signal(arg);
    } else if (name == "step" || name == "back") {
        needNumber();
        for (int i = 0; i < int(number); ++i) {
            const long before = probe.Pictures().Count();
            hr = name == "step" ? manager.AdvanceFrame() : manager.ReverseAdvanceFrame();
            // At the first picture a step back has nowhere to go: the player
            // stays on it, as its answer says.
            if (name == "back" && hr == S_FALSE) {
                Line(command + ": at the start");
                break;
            }
            // Out of time over lost pictures, the step moved to the latest
            // earlier picture it found.
            if (name == "back" && hr == playergraph::KVZ_S_STEP_NEAREST_FOUND) {
                Line(command + ": step " + std::to_string(i + 1) + " showed the nearest picture found in time");
                hr = S_OK;
            }
            if (hr != S_OK) Fail(command + ": step " + std::to_string(i + 1) + " refused: " + Reason(hr));
            if (!probe.WaitPicture(before)) Fail(command + ": no picture shown");
        }
    } else if (name == "camera") {
        needNumber();
        // A refused switch is an answer the player shows, not a failure of
        // the run: the line and the dialog message it posts are printed.
        const long before = probe.Pictures().Count();
        if (SUCCEEDED(hr = manager.SwitchCamera(int(number)))) {
            if (!probe.WaitPicture(before)) Fail("camera: no picture shown");
        } else {
            std::string line = "refused ";
            line += command;
            line += ": ";
            line += Reason(hr);
            Line(line);
        }
        probe.PumpFor(200);
    } else if (name == "pip") {
        needNumber();
        SetPictureInPicture(probe, int(number));
    } else if (name == "adjust") {
        // adjust=STREAM:PROPERTY:LEVEL, as the quality dialog sets one value.
        char property[16] = {};
        int stream = 0, level = 0;
        if (std::sscanf(arg.c_str(), "%d:%15[a-z]:%d", &stream, property, &level) != 3 || stream < 1 || stream > 2)
            Fail("adjust: needs STREAM:PROPERTY:LEVEL (stream 1 or 2; brightness, contrast, saturation or gamma)");
        const std::string which = property;
        if (which == "brightness") hr = manager.SetBrightness(stream - 1, level);
        else if (which == "contrast") hr = manager.SetContrast(stream - 1, level);
        else if (which == "saturation") hr = manager.SetSaturation(stream - 1, level);
        else if (which == "gamma") hr = manager.SetGamma(stream - 1, level);
        else Fail("adjust: no property " + which);
        if (FAILED(hr)) {
            Line("adjust refused " + arg + ": " + Reason(hr));
        } else {
            // Paused or stopped, the picture on the screen is made again.
            const long before = probe.Pictures().Count();
            hr = manager.ShowPictureAgain();
            if (FAILED(hr)) Fail("adjust: the picture was not shown again: " + Reason(hr));
            if (hr == S_OK && (!probe.WaitPicture(before) || !probe.Settle())) Fail("adjust: no picture shown");
        }
    } else if (name == "pipmode") {
        PIP_MODE mode = PIP_OFF;
        IKVZTransformFilter* transform = CGraphManagerTestAccess::Transform(manager);
        if (transform == nullptr || FAILED(transform->GetPictureInPictureMode(&mode)))
            Fail("pipmode: no transform filter");
        Line("pipmode " + std::to_string(int(mode)));
    } else if (name == "tracepoints") {
        // The times the slider marks and the Trace button jumps between.
        std::vector<REFERENCE_TIME> times;
        if (FAILED(hr = manager.GetTracePoints(times))) Fail("tracepoints: " + Reason(hr));
        std::string line = "tracepoints";
        for (REFERENCE_TIME t : times) line += ' ' + std::to_string(t);
        Line(line);
    } else if (name == "trace" || name == "tracefrom") {
        // trace: as the Trace button, from a picture past the player's time;
        // tracefrom=SECONDS: the first trace point at or after SECONDS.
        const long before = probe.Pictures().Count();
        if (name == "trace") {
            hr = manager.SeekToTracePointAfter(manager.GetCurrentMediaTime());
        } else {
            needNumber();
            hr = manager.SeekToNextTracePoint(REFERENCE_TIME(number * kSecond + 0.5));
        }
        if (hr == S_FALSE) {
            Line(command + ": none");
        } else if (FAILED(hr)) {
            Line(command + " refused: " + Reason(hr));
        } else {
            manager.KeepPositionOnPlay();
            if (!probe.WaitPicture(before) || !probe.Settle()) Fail(command + ": no picture shown");
            Line(command + " at " + std::to_string(manager.GetCurrentMediaTime()) + " shown " +
                 std::to_string(probe.Pictures().Last().mediaTime));
        }
    } else if (name == "starttimes") {
        SAFEARRAY* array = nullptr;
        IKVZSplitterFilter* splitter = CGraphManagerTestAccess::Splitter(manager);
        if (splitter == nullptr || FAILED(hr = splitter->GetInterviewRoomFileStartTimes(&array)) ||
            array == nullptr)
            Fail("starttimes: " + Reason(FAILED(hr) ? hr : E_FAIL));
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(array, 1, &lower);
        SafeArrayGetUBound(array, 1, &upper);
        std::string line = "starttimes";
        for (LONG i = lower; i <= upper; ++i) {
            LONGLONG value = 0;
            LONG index = i;
            if (FAILED(SafeArrayGetElement(array, &index, &value))) Fail("starttimes: unreadable element");
            line += ' ';
            line += std::to_string(value);
        }
        SafeArrayDestroy(array);
        Line(line);
    } else if (name == "stepcache") {
        StepCacheCommand(manager, arg);
    } else if (name == "snapshot") {
        probe.Pump();
        SaveSnapshot(manager, arg);
    } else if (name == "metadata") {
        probe.Pump();
        PrintMetadata(manager);
    } else if (name == "wait") {
        needNumber();
        probe.PumpFor(int(number));
    } else {
        Fail("unknown command " + command);
    }
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void PrintTiming(const char* what, double ms) {
    char text[96];
    std::snprintf(text, sizeof(text), "%s %.1f", what, ms);
    Line(text);
}

int Timing(const std::string& file, const std::string& seekArg) {
    Probe probe;
    probe.SetQuiet(true);
    probe.Pictures().CountOnly();
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    probe.Open(file);
    CFilterGraphManager& manager = probe.Manager();
    if (FAILED(manager.Pause())) Fail("pause after open refused");
    if (!probe.WaitPicture(0) || !probe.Settle()) Fail("no first picture");
    PrintTiming("open-to-first-picture-ms", MillisecondsSince(start));

    double seconds = double(manager.RefreshDuration()) / 2 / kSecond;
    if (!seekArg.empty() && !ParseNumber(seekArg, &seconds)) Fail("timing: seek time is not a number");
    long before = probe.Pictures().Count();
    start = Clock::now();
    if (FAILED(manager.SetCurrentMediaTime(REFERENCE_TIME(seconds * kSecond), -1))) Fail("seek refused");
    if (!probe.WaitPicture(before) || !probe.Settle()) Fail("seek: no picture");
    PrintTiming("seek-to-picture-ms", MillisecondsSince(start));

    before = probe.Pictures().Count();
    start = Clock::now();
    if (manager.AdvanceFrame() != S_OK || !probe.WaitPicture(before)) Fail("forward step failed");
    PrintTiming("step-forward-ms", MillisecondsSince(start));

    // Reviewers step back picture by picture around an event: the repeated
    // steps matter as much as the first.
    for (int n = 1; n <= kTimedBackwardSteps; ++n) {
        before = probe.Pictures().Count();
        start = Clock::now();
        if (manager.ReverseAdvanceFrame() != S_OK || !probe.WaitPicture(before)) Fail("backward step failed");
        PrintTiming(n == 1 ? "step-backward-ms" : ("step-backward-" + std::to_string(n) + "-ms").c_str(),
                    MillisecondsSince(start));
    }
    return 0;
}

}  // namespace

constexpr const char kUsage[] =
    "usage: playprobe NAME [COMMAND...]\n"
    "       playprobe --timing NAME [SECONDS]\n"
    "       playprobe --help\n"
    "Plays the recording NAME (a file, a share name, a URL, or a set \"A;B;...\", with or\n"
    "without \"?key=value;...\") the way the player does, without a window, printing\n"
    "\"picture MEDIATIME MD5\" per picture and \"event NAME WPARAM LPARAM\" per dialog message.\n"
    "Commands, run in order after the open (none: play):\n"
    "  play              play to the end\n"
    "  play=MS           play for MS milliseconds\n"
    "  pause             pause and wait for the graph to settle\n"
    "  pauseshown        as pause, printing \"paused MEDIATIME SHOWN\" as it returns: the player's time\n"
    "                    and the media time of the picture on the screen\n"
    "  pausenext         as pauseshown, issued while playing the moment the next picture reaches the\n"
    "                    screen (the one after it is then still being decoded)\n"
    "  seek=SECONDS      seek and wait for the picture\n"
    "  tryseek=SECONDS   seek; prints \"seek S pending\" or \"seek S refused: REASON\" instead of failing\n"
    "  graphseek=SECONDS[@PATH]  seek through the graph's own seeking (PATH created just before)\n"
    "  step=N            N frame steps forward\n"
    "  back=N            N frame steps backward\n"
    "  end               seek to the last picture, as the End button\n"
    "  camera=N          switch to camera N (a refusal prints \"refused camera=N: REASON\")\n"
    "  pip=MODE          picture-in-picture: 0 off, 1-8 the corners\n"
    "  pipmode           print \"pipmode N\"\n"
    "  adjust=STREAM:PROPERTY:LEVEL  as the quality dialog sets brightness, contrast, saturation or\n"
    "                    gamma (0-100) of stream 1 or 2\n"
    "  metadata          print the metadata record of the picture shown (\"metadata none\" without one)\n"
    "  snapshot=PATH     write the picture Save Snapshot takes to PATH (binary PPM), printing\n"
    "                    \"snapshot WIDTH HEIGHT MEDIATIME\"\n"
    "  wait=MS           handle events for MS milliseconds\n"
    "  index             wait for the index-complete message\n"
    "  indexed           wait for an index-complete message that says the index can be used\n"
    "  signal=PATH       create the file PATH\n"
    "  available         print \"available MEDIATIME\", how far the download reaches\n"
    "  duration          print \"duration MEDIATIME\", the recording's length as the player gives it\n"
    "  starttimes        print the start time of each file of a set\n"
    "  tracepoints       print \"tracepoints T...\", the trace points' media times\n"
    "  trace             as the Trace button: to the first trace point past the picture at the\n"
    "                    player's time; prints \"trace at MEDIATIME shown MEDIATIME\" (the player's time,\n"
    "                    the picture's), \"trace: none\" or \"trace refused: REASON\"\n"
    "  tracefrom=SECONDS as trace, to the first trace point at or after SECONDS\n"
    "  volume=N          set the volume 0-100 (muted without it)\n"
    "  stepcache=0|1     switch the video decoders' picture cache off or on (on)\n"
    "  stepcache         print the picture cache's counts\n"
    "--timing prints open, seek and step times in milliseconds.\n"
    "A read failure or a download that ends short prints \"playback failed at MEDIATIME: REASON\";\n"
    "the commands go on and the exit status is 1.\n"
    "Environment: PLAYPROBE_LOG=FILE, PLAYPROBE_STREAM_TIMES=1, PLAYPROBE_FRAME_CODES=\"X,Y,W,H;...\",\n"
    "PLAYPROBE_SOUND=1 (\"sound R START FRAMES RATE\" / \"silence R ...\" per stretch a renderer queued),\n"
    "PLAYPROBE_SYNC=1 (as PLAYPROBE_SOUND, with \"at=\" and \"beep=\" on sound lines, \"shown=\" and \"luma=\" on\n"
    "picture lines, and \"taken R STREAMTIME FRAMES\" as the device takes the sound),\n"
    "PLAYPROBE_END_SLACK_MS=MS (how long past the duration play waits for the end)\n";

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const bool timing = !args.empty() && args[0] == "--timing";
    if (timing) args.erase(args.begin());
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // No sound card is needed: SDL's dummy device plays at the real rate.
    if (std::getenv("SDL_AUDIODRIVER") == nullptr) setenv("SDL_AUDIODRIVER", "dummy", 1);
    CoInitialize(nullptr);
    RegisterGraphClasses();
    RegisterPlaybackFilters();
    const std::string file = args[0];
    if (timing) return Timing(file, args.size() > 1 ? args[1] : "");

    const char* syncSetting = std::getenv("PLAYPROBE_SYNC");
    const bool sync = syncSetting != nullptr && *syncSetting != '\0';
    static CSoundLines soundLines(sync);  // outlives every renderer: the process ends without clearing it
    if (const char* sound = std::getenv("PLAYPROBE_SOUND"); sync || (sound != nullptr && *sound != '\0'))
        SetQueuedSoundObserver(&soundLines);
    Probe probe;
    probe.Pictures().ReadFrameCodes(FrameCodeRects());
    probe.Open(file);
    if (args.size() == 1) args.push_back("play");
    soundLines.StartPolling();
    for (size_t i = 1; i < args.size(); ++i) RunCommand(probe, args[i]);
    soundLines.StopPolling();  // before the graph and its renderers go
    // A failure late in the last command still counts; the graph closes in
    // order either way, so a broken download leaves the cache as the player would.
    probe.Pump();
    return probe.Failed() ? 1 : 0;
}
