/*
 * Puts the recording's index behind one splitter filter: the host's video mode picks an index
 * format, the indexer is created or reused, and the format's set-up calls back into the shared
 * steps implemented here. InitializeIndexer has to come before StartIndexing, which needs both the
 * indexer and the file name stored during a set-up. The stream records belong to the host; the
 * steps copy all four, change the copy and store it back. Completion arrives as events on the
 * indexer's thread, which update the flag behind IsIndexComplete and then notify the player.
 */
#include "SplitterIndexer.h"

#include <algorithm>

#include "KVZEvents.h"
#include "SetupSupport.h"
#include "log/FILELog.h"
#include "win32/Strings.h"

using namespace splitterindexing;

CSplitterIndexer::CSplitterIndexer(IIndexerHost* host) : m_host(host) {}

CSplitterIndexer::CSplitterIndexer(IIndexerHost* host, std::filesystem::path moduleFile)
    : m_host(host), m_connection(std::move(moduleFile)) {}

// The event connection goes first, and an event already under way on the
// indexer's thread is waited for, so none reaches a half-destroyed object.
CSplitterIndexer::~CSplitterIndexer() { m_connection.DisconnectHandler(); }

// The mode is tested before anything is stored, but m_format is replaced before the source checks,
// so a call that returns E_INVALIDARG has already changed what Format() returns.
HRESULT CSplitterIndexer::InitializeIndexer(IFileSourceFilter* pIFileSourceFilter, IAsyncReader* pAsyncReader) {
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexer(ENTERING)";
    const VIDEO_MODE mode = m_host->GetCurrentVideoMode();
    if (mode == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG)
            << "CKVZSplitterFilter::InitializeIndexer(EXITING) - videoMode == UNDEF_VIDEO_MODE, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    const CIndexFormat* format = IndexFormatOf(mode);
    m_format = format;
    IKVZSourceFilter* source = m_host->GetSourceFilter();
    if (source == nullptr) {
        FILE_LOG(LOG_DEBUG)
            << "CKVZSplitterFilter::InitializeIndexer(EXITING) - m_pIKVZSourceFilter == NULL, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (pIFileSourceFilter == nullptr) {
        FILE_LOG(LOG_DEBUG)
            << "CKVZSplitterFilter::InitializeIndexer(EXITING) - pIFileSourceFilter == NULL, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    // Only S_OK counts as yes. S_FALSE is a success code too, so a SUCCEEDED test would take a
    // "no" for a network or streaming source.
    m_bSmbSource = source->IsSMB() == S_OK;
    m_bStreaming = source->IsStreaming() == S_OK;

    if (Indexer() == nullptr) {
        HRESULT hr = ObtainIndexer();
        if (FAILED(hr)) return hr;
    } else if (!m_connection.IsAdvised()) {
        // The input was disconnected and connected again: the indexer was
        // kept, its event connection was not.
        m_connection.AdviseEvents(this);
    }
    // A mode without an index format fails only here, after the indexer was obtained and its
    // events were connected; both stay in place for a later call.
    if (format == nullptr) return E_UNEXPECTED;
    return RunContainerSetup(*format, pIFileSourceFilter, pAsyncReader);
}

// An installed splitter creates the indexer through its COM registration; elsewhere the connection
// loads the library itself. A failure in either way is returned before logging or events are
// touched.
HRESULT CSplitterIndexer::ObtainIndexer() {
    if (m_host->IsInstalledLocation()) {
        HRESULT hr = m_connection.CreateRegisteredIndexer();
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexer(EXITING) - CoCreateInstance(KVZIndexer) FAILED";
            return hr;
        }
        FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexer() - CoCreateInstance(KVZIndexer) SUCCEEDED";
    } else {
        HRESULT hr = m_connection.LoadKVZIndexer();
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexer(EXITING) - LoadKVZIndexer() FAILED";
            return hr;
        }
    }
    CBstr logFile(m_host->GetLogFilename());
    // Used without a null test: whichever way succeeded above must have left an indexer in
    // m_connection. Logging is set up before the events are connected.
    Indexer()->InitializeLogging(logFile);
    m_connection.AdviseEvents(this);
    return S_OK;
}

HRESULT CSplitterIndexer::RunContainerSetup(const CIndexFormat& format, IFileSourceFilter* pIFileSourceFilter,
                                            IAsyncReader* pAsyncReader) {
    const bool set = m_host->InterviewRoomMode();
    // Cleared first because a format fills it, through SetListedPastTheEnd, only when it has such
    // a key frame; otherwise the value of the previous recording would still be read at the
    // stream's end.
    m_listedPastTheEnd.reset();
    // The object passes itself as IIndexSetup, so the format reaches the private overrides of this
    // class, and the members they fill are already changed when SetUp returns, even with a
    // failure.
    const HRESULT hr = format.SetUp(*this, set, pIFileSourceFilter, pAsyncReader);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexer(EXITING) - " << format.SetUpName(set) << "() FAILED";
        return hr;
    }
    if (format.TakesFirstMediaOffset()) {
        // The first media byte of the streams the recording has: an absent
        // stream's zeroed record would send the video pin to byte 0.
        const STREAM_INFO video = m_host->IndexedStream(VIDEO_STREAM1).info;
        const STREAM_INFO audio = m_host->IndexedStream(AUDIO_STREAM1).info;
        // A stream is present when its record carries its own type. With video at 5000 and audio
        // at 4200 the offset becomes 4200; with video alone it is 5000, and with neither it is 0.
        const bool haveVideo = video.streamType == VIDEO_STREAM1, haveAudio = audio.streamType == AUDIO_STREAM1;
        if (haveVideo && haveAudio)
            m_llFirstMediaOffset = std::min(video.llFirstOffset, audio.llFirstOffset);
        else if (haveVideo || haveAudio)
            m_llFirstMediaOffset = haveVideo ? video.llFirstOffset : audio.llFirstOffset;
        else
            m_llFirstMediaOffset = 0;
    }
    return hr;
}

HRESULT CSplitterIndexer::StartIndexing(BOOL bAsynchronous) {
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::StartIndexing(ENTERING) - bAsynchronous: " << bAsynchronous;
    // S_FALSE passes a SUCCEEDED test, so a caller that must know whether a generation was started
    // has to compare the result itself.
    if (IsIndexComplete()) {
        FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::StartIndexing() - Index already complete, returning S_FALSE";
        return S_FALSE;
    }
    const VIDEO_MODE mode = m_host->GetCurrentVideoMode();
    if (mode == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG)
            << "CKVZSplitterFilter::StartIndexing(EXITING) - Video Mode: UNDEF_VIDEO_MODE, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    if (Indexer() == nullptr) return E_POINTER;
    // One copy taken under the lock serves both the test and the call, so a connecting thread that
    // sets another name meanwhile cannot change it in between.
    const std::wstring name = AsyncIndexFilename();
    if (name.empty()) {
        FILE_LOG(LOG_DEBUG)
            << "CKVZSplitterFilter::StartIndexing(EXITING) - m_bstrAsyncIndexFilename is blank, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    CBstr file(name);
    // The sense is turned round, as the indexer asks whether to run synchronously: TRUE here
    // becomes VARIANT_FALSE. VARIANT_TRUE is -1, so a BOOL's 1 cannot simply be passed on.
    const VARIANT_BOOL bSync = bAsynchronous ? VARIANT_FALSE : VARIANT_TRUE;
    // The cast relies on VIDEO_MODE and IDX_VIDEO_MODE giving the same number to the same mode; a
    // mode added to one must be added to the other.
    HRESULT hr = Indexer()->GenerateIndex(file, bSync, static_cast<IDX_VIDEO_MODE>(mode));
    if (bAsynchronous) {
        FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::StartIndexing() - Asynchronous Index File Generation Started";
    } else if (SUCCEEDED(hr)) {
        FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::StartIndexing() - Synchronous Index File Generation SUCCEEDED";
    } else {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::StartIndexing() - Synchronous Index File Generation FAILED";
        // Nothing builds it later: the player hears that the index will not
        // come. A generation stopped because the recording closes is no failure.
        if (hr != E_ABORT) OnIndexFailed(hr);
    }
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::StartIndexing(EXITING)";
    return hr;
}

HRESULT CSplitterIndexer::SetSourceFilterInterfaceCookie(DWORD dwCookie) {
    // Only kept here: a format that asks through SourceFilterCookie gets the value of that moment,
    // which is 0 until this was called.
    m_dwSourceFilterCookie = dwCookie;
    return S_OK;
}

void CSplitterIndexer::ResetConnection() {
    {
        // The lock's scope ends before the unadvise, so a handler still running can take the lock
        // and finish.
        std::lock_guard lock(m_indexCompleteLock);
        m_bIndexComplete = false;
    }
    m_connection.UnadviseIndexerEvents();
}

bool CSplitterIndexer::IsIndexComplete() const {
    std::lock_guard lock(m_indexCompleteLock);
    return m_bIndexComplete;
}

// The two handlers take the duration lock (inside the host) and the
// index-complete lock one after the other, never both: they run on the
// indexer's generation thread while the filter's threads take those locks too.
HRESULT CSplitterIndexer::OnIndexCreated(LONGLONG llDuration) {
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::OnIndexCreated(ENTERING)";
    // Duration first, then the flag, then the event: a player that reacts to the event finds both
    // already in place. A duration of 0 or less leaves the host's value as it was.
    if (llDuration > 0) m_host->SetDuration(llDuration, TRUE);
    {
        // Released before Notify: the mutex is not recursive, so a receiver that asked
        // IsIndexComplete on this thread would otherwise block itself.
        std::lock_guard lock(m_indexCompleteLock);
        m_bIndexComplete = true;
    }
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::OnIndexCreated() - Calling NotifyEvent(EC_INDEX_COMPLETE)";
    m_host->Notify(EC_INDEX_COMPLETE, 1, 0);
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::OnIndexCreated(EXITING) - returning S_OK";
    return S_OK;
}

HRESULT CSplitterIndexer::OnIndexLoaded(LONGLONG llDuration, VARIANT_BOOL bResult) {
    if (llDuration > 0) m_host->SetDuration(llDuration, TRUE);
    // VARIANT_TRUE is -1, and any other value, 1 included, counts as not loaded. The player then
    // gets 0 in both event parameters, which sets this case apart from a failed generation.
    const bool loaded = bResult == VARIANT_TRUE;
    {
        std::lock_guard lock(m_indexCompleteLock);
        m_bIndexComplete = loaded;
    }
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::OnIndexLoaded() - Calling NotifyEvent(EC_INDEX_COMPLETE)";
    m_host->Notify(EC_INDEX_COMPLETE, loaded ? 1 : 0, 0);
    return S_OK;
}

// The index stays incomplete for good: the player hears it with the failure
// in the event's second parameter (0 there means "not usable yet"), so that it
// can tell the reviewer why seeking and stepping back stay unavailable.
HRESULT CSplitterIndexer::OnIndexFailed(HRESULT hr) {
    // A success code passed in by mistake becomes E_FAIL, so the event's second parameter is never
    // 0 here and cannot be read as "not usable yet".
    const HRESULT failure = FAILED(hr) ? hr : E_FAIL;
    {
        std::lock_guard lock(m_indexCompleteLock);
        m_bIndexComplete = false;
    }
    FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::OnIndexFailed() - index generation of "
                          << WideToUtf8(AsyncIndexFilename()) << " FAILED, hr: 0x" << Hex8(failure)
                          << ", Calling NotifyEvent(EC_INDEX_COMPLETE)";
    m_host->Notify(EC_INDEX_COMPLETE, 0, static_cast<LONG_PTR>(failure));
    return S_OK;
}

HRESULT CSplitterIndexer::OnStreamIndexed(VIDEO_STREAM videoStream, LONGLONG llTimestamp) {
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::OnStreamIndexed(ENTERING) - videoStream: " << static_cast<int>(videoStream)
                       << ", llTimestamp: " << llTimestamp;
    // The signal carries neither the stream nor its time, which are only logged; a waiting thread
    // has to fetch the values itself.
    m_host->SignalStreamIndexed();
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::OnStreamIndexed(EXITING) - Called SetEvent(m_hStreamIndexedEvent)";
    return S_OK;
}

StreamRecords CSplitterIndexer::Streams() const {
    // The order must follow the values of STREAM_TYPE, as the array is indexed by them here and in
    // the stream time functions; swapping two entries would store one stream's record under
    // another.
    return {m_host->IndexedStream(VIDEO_STREAM1), m_host->IndexedStream(VIDEO_STREAM2),
            m_host->IndexedStream(AUDIO_STREAM1), m_host->IndexedStream(AUDIO_STREAM2)};
}

void CSplitterIndexer::StoreStreams(const StreamRecords& streams) {
    // All four records are written, changed or not, so the copy should be taken shortly before:
    // what the host's records gained in between is overwritten.
    for (int i = 0; i < 4; ++i) m_host->SetIndexedStream(static_cast<STREAM_TYPE>(i), streams[static_cast<size_t>(i)]);
}

HRESULT CSplitterIndexer::LoadStreamInfo() {
    STREAM_INFO info[4] = {};
    HRESULT hr = Indexer()->GetStreamInfo(info);
    if (FAILED(hr)) return hr;
    // The host's records are the base because CopyStreamInfo replaces only the info part, and only
    // where an entry's type matches its place; start and stop times and unmatched streams keep
    // their values.
    StreamRecords streams = Streams();
    CopyStreamInfo(info, streams);
    StoreStreams(streams);
    return hr;
}

LONGLONG CSplitterIndexer::UpdateStreamEndTimes() {
    // Takes the host's origin of the moment and hands the duration back without setting it on the
    // host, which is left to the caller.
    return splitterindexing::UpdateStreamEndTimes(Streams(), m_host->Origin(), &m_streamEnds);
}

HRESULT CSplitterIndexer::ValidateStreamsAndSetDuration() {
    StreamRecords streams = Streams();
    splitterindexing::LeftOutSound leftOut;
    std::wstring picturesLeftOut;
    HRESULT hr = ValidateStreams(streams, &leftOut, &picturesLeftOut);
    // Stored before the result is tested, so that a stream marked UNDEF_STREAM by the validation
    // is gone for the host as well.
    StoreStreams(streams);
    if (FAILED(hr)) return hr;
    if (!picturesLeftOut.empty()) m_host->NotePicturesLeftOut(picturesLeftOut);
    // Entry 0 is the first sound track and entry 1 the second. A text does not always mean a
    // dropped track: one that outlasts the pictures by more than a quarter second stays valid and
    // is noted too.
    for (int track = 0; track < int(leftOut.size()); ++track) {
        if (!leftOut[size_t(track)].empty()) m_host->NoteSoundLeftOut(track, leftOut[size_t(track)]);
    }
    // S_FALSE means the pictures are valid but no sound track is left.
    if (hr == S_FALSE) m_host->SetAudioEnabled(FALSE);
    // A KVZ recording's media times count from Video 1's first picture, an
    // origin the reader takes only once this set-up is over: rebased by the
    // host's origin of the moment, each last frame's time lay past the
    // frame, and its final duration (the rest of the recording) went unused.
    const REFERENCE_TIME origin = splitterindexing::CtsToRefTime(streams[VIDEO_STREAM1].info.llStartCTS);
    // With Video 1 from 900000 to a last picture at 1800000, a final step of 3000 and no second
    // camera, the duration is 903000 ticks or 100333333 units of 100 ns. The last frame then lies
    // at 100000000 and lasts the remaining 333333.
    m_host->SetDuration(splitterindexing::UpdateStreamEndTimes(streams, origin, &m_streamEnds, true), TRUE);
    return hr;
}

void CSplitterIndexer::SetOriginAndStartTimes() {
    StreamRecords streams = Streams();
    // The earlier start of Video 1 and the first sound track becomes the origin. With video at
    // 90000 and sound at 81000 ticks the origin is 9000000, the sound starts at 0 and the video at
    // 1000000, a tenth of a second later.
    const MediaOrigin origin = splitterindexing::SetOriginAndStartTimes(streams);
    StoreStreams(streams);
    m_host->SetOrigin(origin.rtOrigin, origin.stream);
    // This is the duration the indexer reported for Video 1, not one worked out from the streams'
    // ends as in ValidateStreamsAndSetDuration.
    m_host->SetDuration(streams[VIDEO_STREAM1].info.rtDuration, TRUE);
}

// Logged under the filter's name, as the log's readers know it.
HRESULT CSplitterIndexer::UpdateMkvLastFrames(MkvFileInfo& info) {
    // Plain pointers into `info`, which has to keep both tracks alive until the indexer has
    // written its values through them.
    MatroskaTrack* video = PlayedMkvTrack(info, MKV_TRACK_VIDEO).get();
    MatroskaTrack* audio = PlayedMkvTrack(info, MKV_TRACK_AUDIO).get();
    IKVZIndexer* indexer = Indexer();
    if (video == nullptr || indexer == nullptr) return E_UNEXPECTED;
    HRESULT hr = indexer->GetUpdatedMKVTrackValues(VIDEO_STREAM1, &video->m_dLastFrameTime,
                                                   &video->m_llLastFramePosition, &video->m_dPreviousFrameTime,
                                                   &video->m_llPreviousFramePosition, &video->m_dLastKeyFrameTime,
                                                   &video->m_llLastKeyFramePosition);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG)
            << "CKVZSplitterFilter::UpdateMkvStartUpData(EXITING) - GetUpdatedMKVTrackValues(VIDEO_STREAM1) FAILED";
        return hr;
    }
    // A recording without sound has only its pictures' last frames.
    if (audio == nullptr) return hr;
    hr = indexer->GetUpdatedMKVTrackValues(AUDIO_STREAM1, &audio->m_dLastFrameTime, &audio->m_llLastFramePosition,
                                           &audio->m_dPreviousFrameTime, &audio->m_llPreviousFramePosition,
                                           &audio->m_dLastKeyFrameTime, &audio->m_llLastKeyFramePosition);
    // The video track keeps its new values when only this second call fails, so after an error
    // `info` may be partly updated.
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG)
            << "CKVZSplitterFilter::UpdateMkvStartUpData(EXITING) - GetUpdatedMKVTrackValues(AUDIO_STREAM1) FAILED";
    }
    return hr;
}
