// The splitter filter object: construction, pins, states and the values its
// pins and parsers share.
#include "KVZSplitterFilter.h"

#include "KVZEvents.h"
#include "FrameStepQueries.h"
#include "SplitterIndexer.h"
#include "dshow/EventCodes.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"
#include "pins/AudioOutputPin.h"
#include "pins/SplitterInputPin.h"
#include "pins/VideoOutputPin.h"
#include "win32/InstalledLocation.h"
#include "win32/System.h"

namespace {

// Indexed by stream number, so the order must stay that of the streams: both cameras, then both
// sound tracks.
const wchar_t* const kOutputPinNames[] = {L"Video Out 1", L"Video Out 2", L"Audio Out 1", L"Audio Out 2"};

}  // namespace

CUnknown* CKVZSplitterFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* filter = new (std::nothrow) CKVZSplitterFilter(pUnk, phr);
    if (filter == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
    return filter;
}

CKVZSplitterFilter::CKVZSplitterFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(nullptr, pUnk, &m_csFilter, CLSID_KVZSplitterFilter, phr) {
    HRESULT hr = S_OK;
    m_pInputPin.reset(new (std::nothrow) CSplitterInputPin(this, this, &m_csFilter, &hr));
    if (!m_pInputPin && phr != nullptr) *phr = E_OUTOFMEMORY;
    RemoveOutputPins();
    m_pIndexer = std::make_unique<CSplitterIndexer>(this);
    // Made after the indexer because it is given a plain pointer to it; the destructor lets the
    // two go in the opposite order.
    m_pFrameSteps = std::make_unique<CFrameStepQueries>(this, m_pIndexer.get());
    m_bInstalledLocation = ProgramRunsFromInstalledLocation() ? TRUE : FALSE;
}

CKVZSplitterFilter::~CKVZSplitterFilter() {
    // The order matters here: the input pin and the reader both hold references back to this
    // filter and go while its other parts still exist. The ring buffer is closed before it is
    // freed, and the frame-step queries go before the indexer they point to.
    m_pInputPin.reset();
    m_pReader.reset();
    if (m_pRingBuffer) m_pRingBuffer->Close();
    m_pRingBuffer.reset();
    m_pWorkBuffer.reset();
    m_pFrameSteps.reset();
    m_pIndexer.reset();
    m_pIKVZTransformFilter.Reset();
    m_outputPins.clear();
    m_pIMediaSeeking.Reset();
    m_pIMediaControl.Reset();
    m_pIGraphConfig.Reset();
    m_pIFilterGraph2.Reset();
    m_pIGraphBuilder.Reset();
}

HRESULT CKVZSplitterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IKVZSplitterFilter) return GetInterface(static_cast<IKVZSplitterFilter*>(this), ppv);
    if (riid == IID_IKVZFailureReport) return GetInterface(static_cast<IKVZFailureReport*>(this), ppv);
    if (riid == IID_IKVZSoundReport) return GetInterface(static_cast<IKVZSoundReport*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CKVZSplitterFilter::GetPinCount() {
    std::lock_guard<std::recursive_mutex> lock(m_csPinMap);
    return int(m_outputPins.size()) + 1;
}

// Pin 0 is the input pin and the output pins follow in the order they were made, not by stream
// number: n = 3 gives m_outputPins[2], whatever stream that is. A number past the end gives null.
CBasePin* CKVZSplitterFilter::GetPin(int n) {
    if (n < 0) return nullptr;
    if (n == 0) return m_pInputPin.get();
    std::lock_guard<std::recursive_mutex> lock(m_csPinMap);
    if (size_t(n - 1) >= m_outputPins.size()) return nullptr;
    return m_outputPins[size_t(n - 1)].second.Get();
}

HRESULT CKVZSplitterFilter::GetInputLength(LONGLONG* pTotal, LONGLONG* pAvailable) {
    if (pTotal == nullptr || pAvailable == nullptr) return E_POINTER;
    if (!m_pInputPin) return E_UNEXPECTED;
    return m_pInputPin->Length(pTotal, pAvailable);
}

CSplitterOutputPin* CKVZSplitterFilter::CreateOutputPin(int stream, bool* pLeftOut) {
    // The same order as the connection's undo: filter, pins, then the pin map.
    CAutoLock filterLock(&m_csFilter);
    CAutoLock pinsLock(&m_csPins);
    std::lock_guard<std::recursive_mutex> mapLock(m_csPinMap);
    // Keeps the stream number inside kOutputPinNames, which is indexed with it below.
    if (stream < VIDEO_STREAM1 || stream > AUDIO_STREAM2) return nullptr;
    CContainerReader& reader = Reader();
    // Without a video mode there is nothing to describe: the pin refuses itself.
    StreamInfo info;
    // A failure to describe the stream does not stop here: hr is passed on to the pin's
    // constructor and judged once after it, so the check below covers both steps.
    HRESULT hr = GetCurrentVideoMode() != UNDEF_VIDEO_MODE ? reader.DescribeStream(stream, &info) : S_OK;
    CSplitterOutputPin* pin = nullptr;
    if (stream <= VIDEO_STREAM2) {
        const VideoPinHosts hosts{*this, *this, *this, *this, *this};
        pin = new (std::nothrow) CVideoOutputPin(this, hosts, info, &m_csFilter, &hr, kOutputPinNames[stream], stream);
    } else {
        const AudioPinHosts hosts{*this, *this, *this};
        pin = new (std::nothrow) CAudioOutputPin(this, hosts, info, &m_csFilter, &hr, kOutputPinNames[stream], stream);
    }
    if (pin == nullptr) return nullptr;
    // From here `held` keeps the pin: the early return for sound gives it up, and the normal path
    // moves it into m_outputPins. The caller gets a plain pointer that the list owns.
    bpcom::ComPtr<CSplitterOutputPin> held(pin);
    // Only sound is dropped on failure. A video pin that failed goes on to be listed and returned,
    // with its error kept in m_failedPinStatus.
    if (FAILED(hr) && stream >= AUDIO_STREAM1) {
        // An audio track no decoder could be offered is left out: the
        // pictures still play, as they do with the audio switched off.
        FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::CreateOutputPin() - audio stream " << stream
                              << " has no media type the splitter can offer, left out";
        // Unheard, the sound must still be told: else the recording passes
        // for one without sound.
        const std::wstring& refusal = reader.SoundRefusal();
        // Sound tracks are numbered from 0 here, so AUDIO_STREAM1 is told as 0.
        NoteSoundLeftOut(stream - AUDIO_STREAM1, refusal.empty() ? L"its sound format could not be read" : refusal);
        if (pLeftOut != nullptr) *pLeftOut = true;
        return nullptr;
    }
    m_outputPins.emplace_back(stream, std::move(held));
    IncrementPinVersion();
    NotifyEvent(EC_GRAPH_CHANGED, 0, 0);  // refused outside a graph
    // A pin that could not build its media type offers nothing a decoder
    // could take; the connection set-up refuses it.
    if (FAILED(hr)) m_failedPinStatus = hr;
    return pin;
}

CSplitterOutputPin* CKVZSplitterFilter::GetOutputPin(int stream) {
    std::lock_guard<std::recursive_mutex> lock(m_csPinMap);
    for (auto& entry : m_outputPins) {
        if (entry.first == stream) return entry.second.Get();
    }
    return nullptr;
}

void CKVZSplitterFilter::RemoveOutputPins() {
    std::lock_guard<std::recursive_mutex> lock(m_csPinMap);
    IncrementPinVersion();
    NotifyEvent(EC_GRAPH_CHANGED, 0, 0);  // refused outside a graph
    // These are plain pointers to pins the list below owns, so they are cleared before the list
    // lets the pins go.
    for (CSplitterOutputPin*& pin : m_deliveryPins) pin = nullptr;
    m_outputPins.clear();
}

HRESULT CKVZSplitterFilter::Run(REFERENCE_TIME tStart) { return CBaseFilter::Run(tStart); }

HRESULT CKVZSplitterFilter::Stop() {
    // Signalled before the base class makes the pins inactive, so that a thread waiting on the
    // event is let go first. Pause resets it for the next start.
    m_hStopEvent.Set();
    // Only the rate goes back to normal; the segment keeps its start and stop, and the next Pause
    // seeks to them.
    m_segment.Update([](PlaybackSegment& segment) { segment.rate = 1.0; });
    return CBaseFilter::Stop();
}

HRESULT CKVZSplitterFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    // Coming from running, the base class change is enough. All the preparation below belongs to a
    // start from the stopped state, and a filter already paused has nothing to do.
    if (m_State == State_Running) return CBaseFilter::Pause();
    if (m_State == State_Paused) return S_OK;

    {
        std::lock_guard<std::mutex> markLock(m_csStreamMark);
        m_bStreamDetected[0] = m_bStreamDetected[1] = FALSE;
    }
    for (int stream = 0; stream < kSplitterMediaStreamCount; ++stream) {
        CSplitterOutputPin* pin = GetOutputPin(stream);
        // Connections are sampled once per start: a pin connected later is not in m_deliveryPins
        // until the filter is stopped and paused again.
        m_bPinConnected[stream] = (pin != nullptr && pin->IsConnected()) ? TRUE : FALSE;
        m_deliveryPins[stream] = m_bPinConnected[stream] ? pin : nullptr;
    }

    bpcom::ComPtr<IGraphConfig> graphConfig;
    graphConfig.QueryFrom(m_pGraph, IID_IGraphConfig);
    // Both events are reset before the base class activates the pins below; the stop event is
    // still set from the last Stop.
    m_hStopEvent.Reset();
    m_hAbortEvent.Reset();
    // The exchange reads and clears the flag in one step, so one abort leads to one reset of the
    // indexer.
    if (m_bIndexerAborted.exchange(false)) {
        if (IKVZIndexer* indexer = Indexer()) indexer->ResetIndexer(VARIANT_TRUE);
    }
    {
        std::lock_guard<std::recursive_mutex> mapLock(m_csPinMap);
        for (auto& entry : m_outputPins) {
            entry.second->SetConfigInfo(graphConfig.Get(), HANDLE(m_hStopEvent));
            // Only a start that succeeded is paired with a stop, which keeps the pin's use
            // balanced.
            if (SUCCEEDED(entry.second->StartUsingOutputPin())) entry.second->StopUsingOutputPin();
        }
    }

    HRESULT hr = CBaseFilter::Pause();
    auto* video1 = static_cast<CVideoOutputPin*>(GetOutputPin(VIDEO_STREAM1));
    if (video1 != nullptr) {
        // A camera without a frame at the start time leaves the other camera shown.
        REFERENCE_TIME segmentStart = 0, segmentStop = 0;
        GetSegment(&segmentStart, &segmentStop, nullptr);
        // Tests m_pReader instead of calling Reader(), so pausing does not create a reader as a
        // side effect.
        if (m_pReader && m_pReader->Traits().camerasStartApart) {
            // Read before m_csCurrentStream is taken below: GetCurrentStreamIndex locks the same
            // mutex, which one thread cannot lock twice.
            const int s = GetCurrentStreamIndex();
            LONGLONG offset = 0;
            REFERENCE_TIME delta = 0;
            if (FAILED(video1->ConvertTimeToByteOffset(s, &offset, segmentStart, &delta))) {
                ReportStreamNotThere(s);
                std::lock_guard<std::mutex> streamLock(m_csCurrentStream);
                // The other camera is 1 - s (0 gives 1, 1 gives 0). The index changes only after
                // the transform filter has accepted the switch, so the two keep naming the same
                // camera.
                if (IsStreamPresent(StreamRecord(1 - s), 1 - s) && m_pIKVZTransformFilter &&
                    SUCCEEDED(m_pIKVZTransformFilter->SetActiveStream(segmentStart, segmentStop, 1 - s))) {
                    m_nCurrentStream = 1 - s;
                }
            }
        }
        LONGLONG start = segmentStart, stop = segmentStop;
        // Playback starts through the same call as a seek, with the current segment's start and
        // stop as absolute positions.
        hr = video1->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning);
    }
    return hr;
}

// The reader is made on first use and keeps the setup read at that moment. The video mode and the
// file records must therefore be in place before the first call, which can come from
// CreateOutputPin or SetDuration.
CContainerReader& CKVZSplitterFilter::Reader() {
    if (!m_pReader) m_pReader = CreateContainerReader(CurrentReaderSetup(), *this);
    return *m_pReader;
}

ReaderSetup CKVZSplitterFilter::CurrentReaderSetup() {
    ReaderSetup setup{
        .mode = GetCurrentVideoMode(), .recorder = m_files.Recorder(), .mkv = m_files.Mkv(), .mp4 = m_files.Mp4()};
    const std::vector<SetFile> files = m_files.SetFiles();
    // Written as n + 1 < size because the size is unsigned: size - 1 would wrap round for an empty
    // set. The last file is passed over, so a single recording adds no ends.
    for (size_t n = 0; n + 1 < files.size(); ++n) {
        const SetFile& file = files[n];
        setup.setFileEnds.push_back(file.start + file.size);
        // A file without a side index yields no listed key frame, and its end stays an ordinary
        // one.
        const std::optional<ListedKeyFrame> listed =
            file.index.empty() ? std::nullopt : LastListedKeyFrame(file.index);
        // The listed offset counts from the file's own start, while the ends count in the joined
        // stream. A file starting at 1000 with size 500 ends at 1500: a key frame listed at 500
        // marks it as cut, since its last byte is 499, and one listed at 499 does not.
        if (listed && listed->offset >= file.size) setup.setFileEndsCutByIndex.push_back(file.start + file.size);
    }
    return setup;
}

ReaderPlayback CKVZSplitterFilter::CurrentPlayback() {
    // The state is handed over as values, so a camera switch or a pause after this call does not
    // change the record a block is parsed under.
    ReaderPlayback playback{.position = GetMediaPosition(),
                            .audioEnabled = m_bAudioEnabled != FALSE,
                            .shownCamera = GetCurrentStreamIndex()};
    for (int stream = 0; stream < kSplitterMediaStreamCount; ++stream) playback.delivers[stream] = Delivers(stream);
    return playback;
}

HRESULT CKVZSplitterFilter::SetDuration(REFERENCE_TIME rt, BOOL bForce) { return Reader().SetDuration(rt, bForce); }

// The writers of the duration take turns (the connecting thread while the
// recording opens, then the indexer's events on its one thread), so the
// segment's end follows the duration in the order it changed.
void CKVZSplitterFilter::DurationChanged(REFERENCE_TIME duration) {
    m_segment.Update([duration](PlaybackSegment& segment) { segment.stop = duration; });
}

// Gives 0 before there is a reader. Making one just to answer would fix its setup too early.
REFERENCE_TIME CKVZSplitterFilter::GetDuration() { return m_pReader ? m_pReader->Duration() : 0; }

VIDEO_MODE CKVZSplitterFilter::GetCurrentVideoMode() { return m_nVideoMode.load(); }

int CKVZSplitterFilter::GetCurrentStreamIndex() {
    std::lock_guard<std::mutex> lock(m_csCurrentStream);
    return m_nCurrentStream;
}

int CKVZSplitterFilter::GetDualStreamDelivery() { return m_dualStream.Get().current; }

int CKVZSplitterFilter::GetPendingDualStream() {
    const DualStreamDelivery delivery = m_dualStream.Get();
    // A delivery asked for but not yet in force wins over the current one. Both are read from one
    // copy, so the test and the answer agree.
    return delivery.pending != kNoDualStreamPending ? delivery.pending : delivery.current;
}

IKVZIndexer* CKVZSplitterFilter::Indexer() { return m_pIndexer ? m_pIndexer->Indexer() : nullptr; }

BOOL CKVZSplitterFilter::IsIndexComplete() { return (m_pIndexer && m_pIndexer->IsIndexComplete()) ? TRUE : FALSE; }

void CKVZSplitterFilter::SetRate(double dRate) {
    m_segment.Update([dRate](PlaybackSegment& segment) { segment.rate = dRate; });
}

void CKVZSplitterFilter::GetSegment(REFERENCE_TIME* prtStart, REFERENCE_TIME* prtStop, double* pdRate) {
    // One copy serves all three values, so they belong to the same segment. A caller passes null
    // for what it does not need.
    const PlaybackSegment segment = m_segment.Get();
    if (prtStart != nullptr) *prtStart = segment.start;
    if (prtStop != nullptr) *prtStop = segment.stop;
    if (pdRate != nullptr) *pdRate = segment.rate;
}

// The time the last seek asked for is where its segment starts.
REFERENCE_TIME CKVZSplitterFilter::GetSeekTime() { return m_segment.Get().start; }

REFERENCE_TIME CKVZSplitterFilter::GetMediaPosition() { return m_rtMediaPosition.load(); }

void CKVZSplitterFilter::SetMediaPosition(REFERENCE_TIME rt) { m_rtMediaPosition.store(rt); }

// Under the pin-map lock: the end of stream checks the flag and queues its
// end under that lock, so no end can slip in after a flush has begun.
void CKVZSplitterFilter::SetFlushing(BOOL bFlushing) {
    std::lock_guard<std::recursive_mutex> mapLock(m_csPinMap);
    m_bFlushing.store(bFlushing != FALSE);
}

BOOL CKVZSplitterFilter::IsFlushing() { return m_bFlushing.load() ? TRUE : FALSE; }

void CKVZSplitterFilter::BeginFlushStreams() {
    // The flag goes up before the first pin flushes, so frames parsed meanwhile are already known
    // to belong to no segment.
    SetFlushing(TRUE);
    for (int stream = 0; stream < kSplitterMediaStreamCount; ++stream) {
        // The pin-map lock is held only for this lookup, not while the pin passes the flush on;
        // EndFlushStreams holds it throughout.
        CSplitterOutputPin* pin = GetOutputPin(stream);
        if (pin != nullptr && pin->IsConnected()) pin->DeliverBeginFlush();
    }
}

void CKVZSplitterFilter::EndFlushStreams() {
    std::lock_guard<std::recursive_mutex> lock(m_csPinMap);
    for (auto& entry : m_outputPins) {
        if (entry.second->IsConnected()) entry.second->DeliverEndFlush();
    }
    if (m_pRingBuffer) m_pRingBuffer->Reset();
    // The flag drops last, once the pins have ended their flush and the ring buffer is empty of
    // the old position's data. SetFlushing takes the pin-map lock again, which works because that
    // mutex is recursive.
    SetFlushing(FALSE);
}

HRESULT CKVZSplitterFilter::SwitchActiveStream(int stream, REFERENCE_TIME rtStart, REFERENCE_TIME rtStop) {
    // Held across the call to the transform filter, so nobody reads the old index halfway through
    // a switch. Nothing called from here on this thread may ask for GetCurrentStreamIndex, which
    // would wait on this lock.
    std::lock_guard<std::mutex> lock(m_csCurrentStream);
    // The range is tested first, so StreamRecord is not asked for a camera outside 0 and 1.
    if (stream < 0 || stream > 1 || !IsStreamPresent(StreamRecord(stream), stream)) return E_INVALIDARG;
    if (!m_pIKVZTransformFilter) return S_OK;
    const HRESULT hr = m_pIKVZTransformFilter->SetActiveStream(rtStart, rtStop, stream);
    // A refused switch leaves the index at the camera shown before.
    if (SUCCEEDED(hr)) m_nCurrentStream = stream;
    return hr;
}
