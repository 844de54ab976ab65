// The player's owner of the playback graph of the open recording: creates the
// system's filters and the outside decoders, builds the graph of each
// container family, drives playback, seeking and frame stepping, applies the
// audio and picture settings, owns the playback state and tells the window
// of playback only through events (PlaybackEvents.h).
//
// One object lives as long as the main dialog; every open builds a new graph
// into it (the dialog creates the empty graph and sets it with SetGraph) and
// CloseGraph tears it down again.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioRendererAhead.h"
#include "log/Redact.h"
#include "ComPtr.h"
#include "dshow/VfwErrors.h"
#include "GraphHostParts.h"
#include "GraphRecipe.h"
#include "PlaybackEvents.h"
#include "PlaybackState.h"
#include "PlaybackStateStore.h"
#include "IKVZSourceFilter.h"
#include "IKVZSplitterFilter.h"
#include "IKVZTransformFilter.h"
#include "KVZMetaData.h"
#include "XMLData3.h"
#include "VideoDecoderCandidate.h"
#include "com/ComBase.h"
#include "win32/Sync.h"
#include "com/GlobalInterfaceTable.h"
#include "dshow/ControlInterfaces.h"
#include "dshow/GraphInterfaces.h"
#include "dshowfilters/Fieldmix.h"
#include "records/MkvFileInfo.h"

namespace playergraph {

// What GetVideoRendererType recognised behind the transform filter.
enum VIDEO_RENDERER_TYPE {
    VIDEO_RENDERER_UNDETECTED = -1,
    VIDEO_RENDERER_EVR = 0,
    VIDEO_RENDERER_VMR9 = 1,
    VIDEO_RENDERER_VMR7 = 2,
    VIDEO_RENDERER_OLD = 3,
};

// Limits of the waits on the user-interface thread: a graph that never
// settles (a stalled download) must not hold the player.
constexpr DWORD kStateWaitLimitMs = 10000;
constexpr int kPauseRetryLimit = 100;   // 100 ms apart
constexpr int kFrameStepAttempts = 10;  // steps that may show no newer picture
constexpr int kTracePointsPassedLimit = 64;  // trace points on one picture a Trace press passes by
// How long a pause waits for the renderer to hold the picture it lands on
// (on its way through the renderer's input, or still being decoded; a
// stalled download brings none), and how often the filters' position is
// read again meanwhile.
constexpr DWORD kReachedPictureWaitLimitMs = 2000;
constexpr DWORD kReachedPictureSliceMs = 50;
// One user command's waits (state waits, pause retries, the step loop) share
// this budget, so the window never stalls longer, whatever the graph does.
constexpr DWORD kCommandBudgetMs = 3000;

class CFilterGraphManager : public CUnknown, public IAMGraphBuilderCallback {
public:
    // The window's message queue (where the events go), the settings a
    // build reads and the video window; all outlive the manager. A manager
    // that replaces one left to an open that would not stop goes on from
    // the playback state of `replaced` (read once, here).
    CFilterGraphManager(IPlayerMessageQueue* queue, IGraphSettings* settings, IVideoDisplay* display,
                        const CFilterGraphManager* replaced = nullptr);
    // One object that is all three (the window's relay, a test's fake).
    template <typename Host> explicit CFilterGraphManager(Host* host) : CFilterGraphManager(host, host, host) {}
    ~CFilterGraphManager() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IAMGraphBuilderCallback: only the allowed video renderers may be picked.
    HRESULT SelectedFilter(IMoniker* pMoniker) override;
    HRESULT CreatedFilter(IBaseFilter* pFilter) override;

    // The empty graph of the next open (the dialog creates it). A graph
    // still held (what a failed build left) is torn down first.
    void SetGraph(IGraphBuilder* graph);

    // Loads `libraryName` (file-name part only) from the program's folder and
    // creates `clsid` from it.
    HRESULT LoadFilterFromLibrary(const char* libraryName, IBaseFilter** ppFilter, const CLSID& clsid);

    // Builds the graph of the recording `url` by the recipe of the
    // container of `expected`, the mode its name says (GraphRecipe.h), and
    // attaches the window; a mode of no container fails with
    // VFW_E_UNKNOWN_FILE_TYPE. The playback state holds `expected` until
    // the build reads the recording's own mode.
    HRESULT Open(const std::wstring& url, HWND hwnd, VIDEO_MODE expected);
    HRESULT HandleSurfaceLoss();

    // Transport and seeking. Play, Pause and StopKvz are the user's
    // commands: the play state shows each while it runs and where it left
    // playback (or, when it failed, the state before it).
    // Closing the graph ends what its recording reported: the index is
    // not complete and there is no second sound until the next one's
    // splitter says.
    HRESULT CloseGraph();
    HRESULT Play();
    HRESULT Pause();
    // The pause the window makes near the end of what has been downloaded:
    // recorded as paused for want of data until the graph runs or stops.
    HRESULT PauseForData();
    HRESULT StopKvz();
    HRESULT SeekToStart();
    REFERENCE_TIME GetAvailable();
    REFERENCE_TIME GetCurrentMediaTime();
    REFERENCE_TIME RefreshDuration();
    HRESULT SetCurrentMediaTime(REFERENCE_TIME current, REFERENCE_TIME stop);
    HRESULT SeekToEnd();
    // S_FALSE: no trace point at or after `from` (nothing moved).
    HRESULT SeekToNextTracePoint(REFERENCE_TIME from, REFERENCE_TIME* point = nullptr);
    // The Trace button: the first trace point on a picture after the one
    // shown at `now` (S_FALSE: none, nothing moved).
    HRESULT SeekToTracePointAfter(REFERENCE_TIME now);
    // Where the Trace button looks from: one picture past `now`, so that a
    // point on the picture shown is passed by and one on the next is not (a
    // button that looked a second ahead passed by a point half a second
    // ahead). A second without a known picture duration.
    REFERENCE_TIME NextTraceFrom(REFERENCE_TIME now);
    HRESULT SwitchCamera(int camera);
    HRESULT GetTracePoints(std::vector<REFERENCE_TIME>& times);
    HRESULT GetInterviewRoomFileStartTimes();

    // Frame stepping.
    HRESULT AdvanceFrame();
    HRESULT ReverseAdvanceFrame();

    // The playback state of the open recording, as a copy (any thread).
    PlaybackState State() const { return m_state.State(); }
    // Every user action that continues playback (play, pause, stop, seek,
    // step) signals it: an end-of-stream thread waiting out its grace time
    // then leaves the graph as the user has it.
    void SignalResume() { SetEvent(m_hResumeEvent); }

    // Graph events.
    HRESULT HandleGraphEvent();
    // Why the last open failed, in words for the user ("" when no filter or
    // build step said); read once WM_URL_OPENED reports the failure.
    std::wstring OpenFailureReason() const;
    // What stopped playback (WM_PLAYBACK_FAILED): the media time up to which
    // the recording was read and the reason in words for the user.
    struct PlaybackFailure {
        REFERENCE_TIME time = 0;
        std::wstring reason;
    };
    PlaybackFailure LastPlaybackFailure() const;
    // Why each sound track the open recording has was left out of its graph
    // (one text per track, "" never): the pictures play, the sound does not,
    // and the reviewer must know it is there; and the video and sound tracks
    // of a body camera's file beyond the ones played. Cleared by each open;
    // read once WM_URL_OPENED reports it succeeded.
    std::vector<std::wstring> LeftOutSound() const;
    // Side files of the open recording the source could not have (a header,
    // trace points, an index that did not come from the server), one text
    // each, as the source words them. Cleared by each open; read once
    // WM_URL_OPENED reports it succeeded.
    std::vector<std::wstring> SideFileTrouble() const;
    // The metadata record of the picture shown (its time, its 90 kHz tag):
    // false, with a zeroed record and time -1, when there is none, from an
    // open, a seek, a step back or a camera switch until the record of the
    // picture then shown is told (a record of the picture before is never
    // answered). Any output may be null.
    bool GetCurrentMetadata(CKVZMetaData* data, REFERENCE_TIME* time, int* value) const;
    void SetCurrentMetadata(const CKVZMetaData& data, REFERENCE_TIME time, int value);

    // Audio and picture controls.
    HRESULT SetVolume(int volume);
    void SetMicrophone1Enabled(BOOL enabled);
    void SetMicrophone2Enabled(BOOL enabled);
    void SetInCarAudioEnabled(BOOL enabled);
    HRESULT SetBrightness(int stream, long value);
    HRESULT SetContrast(int stream, long value);
    HRESULT SetSaturation(int stream, long value);
    HRESULT SetGamma(int stream, long value);
    // After a picture setting changed: a paused or stopped graph makes no new
    // picture, so the one on the screen (and the snapshot) would keep the
    // settings it was made with. Its own time is sought again, which sends it
    // through the filters once more (from the decoders' picture cache, as a
    // step back does). While playing the next picture shows the change: S_FALSE,
    // as when nothing is shown or open.
    HRESULT ShowPictureAgain();
    HRESULT ResizeVideoWindow();

    // What the window shows and switches beyond transport (ViewControls.cpp);
    // each answers as a graph without the filter would when it has none.
    // The camera shown: 0 or 1, -1 when the splitter cannot say.
    int ShownCamera();
    // Picture in picture: the mode goes to the splitter (delivery of both
    // cameras) and the transform filter (the inset). The splitter only takes
    // the new delivery at a seek: while playing, the current time is sought
    // again, or the end when the picture already is at the displayed
    // camera's last frame; paused or stopped, a changed mode shows the
    // picture again (ShowPictureAgain). S_FALSE when nothing was applied.
    HRESULT SetPictureInPicture(int mode, bool playing);
    // The mode the transform filter shows; 0 without one.
    int PictureInPictureMode();
    bool CanShowPictureInPicture() const { return m_pIKVZTransformFilter.Get() != nullptr; }
    // Handed to the transform filter before each Play of a KVZ recording.
    void SetDualStreamFlag(bool slow);
    // Both cameras present and one of them reporting frames more than a
    // second apart; failed queries count as absent or short.
    bool SlowDualStream();
    // Video inputs of the transform filter: 1 without a transform filter,
    // 0 when it cannot tell.
    int PictureStreamCount();
    // The picture on screen for a snapshot, fetched later on a worker: the
    // fetch holds its own reference to the filter, so a graph closed
    // meanwhile cannot free it under the worker.
    using PictureFetch = std::function<HRESULT(BITMAPINFOHEADER** image, REFERENCE_TIME* time, BOOL reverseRows)>;
    PictureFetch SnapshotSource();
    // The recording's header: for a set of files the first file's (where the
    // set starts, whose officer and unit recorded it) with the last file's
    // stop. False, with an empty record, when it has none: nothing of an
    // earlier recording may stand in for it.
    bool ReadRecordingHeader(CXMLData3* header);
    // False without a source; with one, `mode` becomes the FTP mode it
    // settled on when it can say.
    bool FtpPassiveMode(int* mode);
    // The displayed camera's last frame (start and duration); false when
    // the splitter cannot say.
    bool LastFrameTimes(REFERENCE_TIME* start, REFERENCE_TIME* duration);
    // Whether the graph deinterlaces a camera's interlaced pictures, and
    // turning that on or off for every such camera (every one is asked; the
    // first failure is the answer). A switch while paused or stopped shows
    // the picture on the screen again (ShowPictureAgain).
    bool HasDeinterlacer() const;
    HRESULT EnableDeinterlacing(bool enable);

    // Any thread: stops the pending reads and downloads of the source and
    // the splitter of the graph being built or played, so that an open in
    // progress ends soon. A filter the build creates after the call is
    // stopped as soon as the build holds it.
    void AbortFilters();
    // The next open runs unhindered (called before it starts).
    void ClearFilterAbort();
    // Set by the closing dialog before it aborts the source and the
    // splitter; every wait gives up once it is set.
    void SetClosing(BOOL closing) { m_bClosing = closing; }
    // Starts or ends the shared wait budget of one user command; without
    // one, the waits keep their own limits.
    void BeginCommandBudget(DWORD milliseconds);
    void EndCommandBudget() { m_budgetDeadline = 0; }
    // True once the running command's budget is spent.
    bool BudgetExpired() const;
    BOOL IsOpen() const { return m_bOpen; }
    // The closing dialog sets it so that a waiting end-of-stream thread
    // stops the graph at once; the open resets it.
    HANDLE ShutdownEvent() const { return m_hShutdownEvent; }
    // Revokes the source filter's table entry made by an MP4 or multi-file
    // Matroska build (the open step calls it once the open returns).
    void RevokeSourceFilterCookie();

    // Read by the dialog and by tests.
    int DecoderId1() const { return m_nDecoderId1; }
    int DecoderId2() const { return m_nDecoderId2; }
    int Volume() const { return m_nVolume; }
    REFERENCE_TIME Duration() const { return m_rtDuration; }
    BOOL RewindOnPlay() const { return m_bRewindOnPlay; }
    // The user chose a position (slider, trace point, chapter, frame step):
    // Play goes on from there, even after Stop. A seek through
    // SetCurrentMediaTime keeps its position by itself; a forward step needs this.
    void KeepPositionOnPlay() { m_bRewindOnPlay = FALSE; }
    // Where each file of a set starts, as a copy: the open worker writes
    // them while the window may read them.
    std::vector<REFERENCE_TIME> FileStartTimes() const { return m_state.FileStartTimes(); }

    // Audio renderer volume in hundredths of a decibel for 0 to 100.
    static LONG RendererVolume(int volume);
    // Whether the in-car microphone's switch has a channel to play.
    BOOL InCarChannelEnabled() const;

    // State of one build, shared by the build steps.
    struct BuildContext;

private:
    // Lets a harness put stand-in renderers and event sources in place.
    friend struct GraphManagerProbe;
    // The test harnesses' way to the graph, its filters and the state store
    // (tests/support): the window asks through the verbs above.
    friend class CGraphManagerTestAccess;

    BOOL InitVideoDecoders();
    HRESULT AttachVideoWindow(HWND hwnd, IGraphBuilder* graph);
    HRESULT DetachVideoWindow(IGraphBuilder* graph);
    HRESULT DestroyGraph();
    // A wait of up to `wanted` ms cut to what is left of the command's budget.
    DWORD BudgetSlice(DWORD wanted) const;

    // Diagnostics.
    int GetVideoRendererType(ICaptureGraphBuilder2* builder, IBaseFilter* transform, ComPtr<IPin>* rendererInput);
    void LogPinMediaTypes(IPin* pin, const std::string& filterName);

    HRESULT CreateSystemFilter(const CLSID& clsid, const char* library, IBaseFilter** ppFilter, bool* fromLibrary);
    HRESULT CreateCandidate(const VideoDecoderCandidate& candidate, IBaseFilter** ppFilter, bool* fromLibrary);
    // Why the part of the player in `library` gave no filter (`fromLibrary`:
    // loaded from the program's folder, else made through its registration),
    // with the system loader's own words when it refused the file.
    std::wstring MissingPartText(const std::string& library, bool fromLibrary, HRESULT hr) const;
    // After `clsid` could not be made through its registration: what the
    // loader says of the library listed for it, into m_strLibraryFailure.
    void NoteRegisteredLibraryFailure(const CLSID& clsid);

    // The build of a graph by its recipe, in named steps: each returns an
    // HRESULT and logs its own failure (GraphBuildSteps.cpp and the chain files).
    HRESULT BuildGraph(const GraphRecipe& recipe, const std::wstring& url, HWND hwnd);
    HRESULT RunBuildSteps(BuildContext& ctx, const std::wstring& url, HWND hwnd);
    HRESULT CreateShippedFilter(BuildContext& ctx, const ShippedFilter& shipped, ComPtr<IBaseFilter>* filter);
    template <typename Filter>
    HRESULT AddAbortableFilter(BuildContext& ctx, const ShippedFilter& shipped, const wchar_t* name, const char* addFailed,
                               const char* queryFailed, REFIID iid, ComPtr<IBaseFilter>* filter, ComPtr<Filter>* own);
    HRESULT AddSource(BuildContext& ctx);
    HRESULT LoadRecording(BuildContext& ctx, const std::wstring& url);
    HRESULT ReadBackMode(BuildContext& ctx);
    HRESULT AddSplitter(BuildContext& ctx);
    HRESULT HandOverSource(BuildContext& ctx);
    HRESULT ConnectSplitter(BuildContext& ctx);
    HRESULT CheckPlayerMode(BuildContext& ctx, BREVANT_MODE playerMode, const std::string& failure);
    void ReadAudioPresence(BuildContext& ctx);
    void AddDeinterlacer(BuildContext& ctx, size_t chain);
    HRESULT AddTransform(BuildContext& ctx);
    HRESULT ConnectVideoChain(BuildContext& ctx, size_t chain);
    HRESULT ConnectDecoders(BuildContext& ctx, size_t chain, IPin* deinterlaceIn, IPin* deinterlaceOut,
                            std::wstring* refused);
    // Leaves the chain's camera without deinterlacing and tells the reviewer `why`.
    void DropDeinterlacer(BuildContext& ctx, size_t chain, const std::wstring& why);
    HRESULT RenderPictures(BuildContext& ctx);
    HRESULT ConnectAudioChain(BuildContext& ctx);
    void NoteSoundTheSplitterLeftOut(const BuildContext& ctx);
    void NoteSideFilesTheSourceLacks(const BuildContext& ctx);
    HRESULT ConnectMicrophoneChain(BuildContext& ctx, int chain, ComPtr<IReferenceClock>* clock);
    HRESULT ConnectBodyCameraAudio(BuildContext& ctx);
    // An audio renderer for a sound chain: the one made ahead for this
    // build while there is one, else made now; the code is CoCreateInstance's.
    HRESULT CreateAudioRenderer(ComPtr<IBaseFilter>* renderer);
    // Lets go of the renderer made ahead for a build that did not take it:
    // at once when it is made (the sound output is let go with it), else at
    // the next build or close, so no build waits for a renderer it has no use for.
    void ReleaseUnusedAudioRenderer(bool wait);
    HRESULT FinishGraph(BuildContext& ctx, HWND hwnd);
    void SplashProgress(int percent);

    // Transport helpers.
    // The graph's own moves, which record no play state: the graph's
    // reports and the user's commands do.
    HRESULT RunGraph();
    HRESULT PauseGraph();
    // After a pause: waits (bounded) until the renderer holds, paused, the
    // picture whose time the transform filter reports, so the screen, the
    // time and the record the window reads name the same picture, and no
    // picture still on its way changes the screen after the pause returned.
    void AwaitReachedPicture();
    HRESULT StopGraph();
    // Runs one of the user's commands between the play states it shows.
    template <typename Command> HRESULT TransportCommand(int during, int after, Command&& command);
    HRESULT WaitForSettledState(OAFilterState* state);
    // Pauses a stopped graph and waits until the picture at its position is shown.
    HRESULT PauseAndCue();
    // Moves a stopped graph to the start without cueing a picture there.
    HRESULT RewindWhileStopped();
    HRESULT PauseFirst();
    bool WaitForStepPicture(REFERENCE_TIME before);
    // A backward step's seek, with the transform filter holding back the
    // picture it leads to: arms the splitter with the frame list it was last
    // asked for, seeks to `target` and waits for that picture; `shown` is its
    // time (-1 when none came in time).
    HRESULT ShowStepTarget(REFERENCE_TIME target, REFERENCE_TIME duration, REFERENCE_TIME* shown);
    // The seek to the frame before the one shown led to that one again: the
    // frames from `lost` on are lost. Finds the last picture before them;
    // `shown` is the time of the picture held at the end.
    HRESULT StepBackOverLostPictures(int stream, REFERENCE_TIME now, REFERENCE_TIME first, REFERENCE_TIME lost,
                                     REFERENCE_TIME duration, REFERENCE_TIME* shown);
    // The camera shown has no picture after the one on the screen (it ends
    // before the other camera) or, `forward` false, before it (it starts
    // later): the step shows the other camera's next or previous picture
    // through the seek that switches to it, as a seek to a time the camera
    // shown has no picture for does. S_FALSE when the other camera has none
    // either.
    HRESULT StepOntoOtherCamera(REFERENCE_TIME from, bool forward);
    // The camera shown ends before the other camera's last picture begins
    // (camera 2 ending early): when its last picture ends, and when the
    // other's last begins. False when it lasts to the end of the recording.
    bool ShownCameraEndsFirst(REFERENCE_TIME* shownEnd, REFERENCE_TIME* otherLast);
    // When the recording's last picture begins: the camera shown's, or the
    // other camera's where that one ends later. False when it is not known.
    bool RecordingsLastPicture(REFERENCE_TIME* lastStart);
    // The camera shown was told as not there while playing: its last picture
    // went out and the other camera's go on. Playback goes on with the other
    // camera's pictures from the shown one's end, through the seek that
    // switches to it, as a seek past that end does.
    void PlayOnOtherCamera();
    BOOL AudioDevice() { return m_settings->AppSettings().audioDevice; }
    HRESULT SetVideoProcAmp(const char* name, const char* failure, LONG property, int stream, long value);

    // Hands the filters just created to AbortFilters.
    void PublishAbortable();

    // Events.
    static void EndOfStreamThreadProc(CFilterGraphManager* manager);
    // Tells the window once what failed; with `pause`, the graph pauses on
    // the picture shown (reading has stopped there).
    // `readTo`: the media time the filter read the recording to, where it
    // says (damage to the end); -1 otherwise.
    void OnPlaybackFailed(HRESULT hr, bool pause, REFERENCE_TIME readTo = -1);
    // True once the source's download ended before the recording's end.
    bool DownloadEndedShort(LONGLONG* pllReceived = nullptr) const;
    // The reason the source, then the splitter, recorded ("" without one).
    std::wstring FilterFailureReason() const;
    // Notes a build step's own reason (the filters' reasons come first).
    void NoteBuildFailure(const std::wstring& reason);
    // Notes that the sound `track` names ("" for a recording's one sound,
    // else e.g. " (microphone 2)") is not played, and `why`.
    void NoteSoundLeftOut(const std::wstring& track, const std::wstring& why);
    // A note of tracks that are not played, as the splitter words it.
    void NoteTracksLeftOut(const std::wstring& text);
    void JoinEndOfStreamThread();

    IGraphSettings* const m_settings;
    IVideoDisplay* const m_display;
    CPlaybackEvents m_events;
    CPlaybackStateStore m_state{&m_events};
    // Manual reset: set by SignalResume, reset at the end of a recording.
    HANDLE m_hResumeEvent = nullptr;

    int m_nDecoderId1 = kNoDecoder;
    int m_nDecoderId2 = kNoDecoder;
    std::vector<std::string> m_vecAllowedRenderers;
    std::vector<VideoDecoderCandidate> m_vecVideoDecoders;
    std::atomic<BOOL> m_bOpen{FALSE};
    std::atomic<BOOL> m_bClosing{FALSE};
    std::atomic<long long> m_budgetDeadline{0};  // steady-clock ms, 0 without a budget
    BOOL m_bMicrophone1Enabled = TRUE;
    BOOL m_bInCarAudioEnabled = TRUE;
    BOOL m_bMicrophone2Enabled = TRUE;
    // The first KVZ sound stream has one channel: the first microphone's,
    // with no in-car channel beside it. Set by the build, used by the
    // controls on the user-interface thread after it.
    bool m_bFirstSoundMono = false;
    std::atomic<BOOL> m_bRewindOnPlay{FALSE};
    int m_nVolume = 0;
    std::atomic<REFERENCE_TIME> m_rtDuration{0};
    const REFERENCE_TIME m_rtNoTime = -1;
    MkvFileInfo m_mkvFileInfo;
    std::thread m_endOfStreamThread;
    HANDLE m_hShutdownEvent = nullptr;
    HWND m_hNotifyWnd = nullptr;
    // The first audio renderer of the build under way (or of the last one,
    // when it had no use for it and it was not made yet). Used by the build's
    // thread and by CloseGraph, which never run at once.
    std::unique_ptr<CAudioRendererAhead> m_audioRendererAhead;
    std::recursive_mutex m_csGraph;
    ComPtr<IPin> m_pTransformOutputPin;
    ComPtr<IBasicVideo> m_pIBasicVideo;
    ComPtr<IPin> m_pRendererInputPin;
    ComPtr<IBasicAudio> m_pIBasicAudio1;
    ComPtr<IBasicAudio> m_pIBasicAudio2;
    ComPtr<IGraphBuilder> m_pIGraphBuilder;
    ComPtr<IMediaControl> m_pIMediaControl;
    ComPtr<IMediaEventEx> m_pIMediaEventEx;
    ComPtr<IMediaSeeking> m_pIMediaSeeking;
    ComPtr<IReferenceClock> m_pIReferenceClock;
    ComPtr<IAMVideoProcAmp> m_pIAMVideoProcAmp;
    ComPtr<IKVZSplitterFilter> m_pIKVZSplitterFilter;
    ComPtr<IKVZTransformFilter> m_pIKVZTransformFilter;
    ComPtr<IFieldmix> m_pIFieldmix1;
    ComPtr<IFieldmix> m_pIFieldmix2;
    ComPtr<IKVZSourceFilter> m_pIKVZSourceFilter;
    DWORD m_dwSourceFilterCookie = 0;
    ComPtr<IGlobalInterfaceTable> m_pIGlobalInterfaceTable;
    // What another thread may abort while a build fills the members above.
    std::mutex m_csAbortable;
    bool m_bFiltersAborted = false;
    ComPtr<IKVZSourceFilter> m_pAbortSource;
    ComPtr<IKVZSplitterFilter> m_pAbortSplitter;
    // Failure reasons: the open's (written by the open worker before it
    // posts its outcome) and playback's (user-interface thread).
    mutable std::mutex m_csFailure;
    std::wstring m_strOpenFailure;
    std::wstring m_strBuildFailure;
    // Why the system's loader refused the library of the last filter that
    // could not be made ("" when it was not the loader); the open worker's.
    std::string m_strLibraryFailure;
    // The library beside the program the deinterlacer is loaded from.
    std::string m_strDeinterlacerLibrary = "Fieldmix.dll";
    PlaybackFailure m_playbackFailure;
    bool m_bPlaybackFailed = false;
    // The sound the open left out (written by the open worker, too).
    std::vector<std::wstring> m_leftOutSound;
    // The side files the source could not have (the open worker's, too).
    std::vector<std::wstring> m_sideFileTrouble;
    // The damage told so far: the splitter's count of frames skipped, the
    // pictures the video decoders and the sound frames the audio decoders told
    // lost. Counted on the events' thread; all restart with each open, on the
    // open's thread.
    std::atomic<size_t> m_nSplitterDamagedFrames{0};
    std::atomic<size_t> m_nDecoderLostPictures{0};
    std::atomic<size_t> m_nDecoderLostSoundFrames{0};
};

// "Could not open NAME: REASON" for the failure message, the name without
// its parameters or credentials.
std::wstring OpenFailureLine(const std::wstring& url, const std::wstring& reason);
// "The recording could not be read past HH:MM:SS: REASON".
std::wstring PlaybackFailureLine(REFERENCE_TIME time, const std::wstring& reason);

// An open string without its parameters and without credentials in a URL,
// for log lines (shared with the filters, which log the names they open).
using ::RedactOpenString;

}  // namespace playergraph
