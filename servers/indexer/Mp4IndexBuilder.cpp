/*
 * Turns the source filter's records of an MP4 recording into the store's trace points, Video 1
 * index entries and stream records. LoadIndex and GenerateIndex both clear the store and run the
 * same Load; they differ only in how they report S_FALSE, which means that the index reaches
 * beyond the content present. Load moves the records into the shared state first and then works
 * from there, so the frame lists stay available to later queries. Sample times are in 100 ns, and
 * the CTS fields are in 90 kHz ticks.
 */
#include "Mp4IndexBuilder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "IndexerUtil.h"
#include "log/FILELog.h"
#include "mp4/IndexPoint.h"
#include "mp4/Mp4Parser.h"
#include "mp4/VttTracePoint.h"
#include "records/Mp4Track.h"
#include "util/SaturatingTime.h"

namespace {

// 100 ns to 90 kHz, rounded, kept in 32 bits.
ULONG C(LONGLONG rt) { return static_cast<ULONG>(static_cast<LONGLONG>(rt / 1000.0 * 9.0 + 0.5)); }

// Frame k from the end of a list (0 = last); the first when the list is shorter.
const MP4_FRAME* FromEnd(const Mp4Track& t, size_t k) {
    const auto& frames = t.m_vecFrames;
    // Without this check an empty list would fall through to index 0 below. For k = 2, ten frames
    // give index 7, and two frames give index 0.
    if (frames.empty()) return nullptr;
    return frames[frames.size() > k ? frames.size() - 1 - k : 0].get();
}

// Key 0 is the video track and key 1 the audio track. The map keeps ownership of the track
// returned.
Mp4Track* TrackAt(const Mp4FileInfo& info, int key) {
    auto it = info.m_mapTracks.find(key);
    return it == info.m_mapTracks.end() ? nullptr : it->second.get();
}

// A start-up head we downloaded goes once read; a recording or a file of the user's never does.
void DeleteDownloadedHead(const std::string& name) {
    // Both the suffix and the folder must match. The result of the removal is ignored, so a file
    // that cannot be deleted does not fail the load.
    if (EndsWithNoCase(name, "_head.mp4") && IsInDownloadCache(name)) std::remove(name.c_str());
}

}  // namespace

// S_FALSE is handed to the caller as it is, and the outcome's last field is then false, although
// the entries are in the store.
HRESULT CMp4IndexBuilder::LoadIndex(const IndexRequest&, IndexOutcome* outcome) {
    m_store.Clear(true);
    const HRESULT hr = Load();
    *outcome = {IndexOutcome::Event::Loaded, m_store.IndexedDuration(), hr == S_OK};
    return hr;
}

// Here a short recording counts as success: S_FALSE becomes S_OK and the outcome's last field is
// true.
HRESULT CMp4IndexBuilder::GenerateIndex(const IndexRequest&, IndexOutcome* outcome) {
    m_store.Clear(true);
    const HRESULT hr = Load();
    *outcome = {IndexOutcome::Event::Loaded, m_store.IndexedDuration(), SUCCEEDED(hr)};
    return SUCCEEDED(hr) ? S_OK : hr;
}

// Failures return before the stream records are filled. Once past the video check, the result is
// S_OK or S_FALSE.
HRESULT CMp4IndexBuilder::Load() {
    if (!m_source.Available()) return E_NOINTERFACE;
    Mp4FileInfo info;
    Mp4IndexData points;
    HRESULT hr = m_source.Mp4Records(&info, &points);
    if (FAILED(hr)) return hr;
    // Handed on, not copied: the tracks' frame lists are long.
    m_state.fileInfo = std::move(info);
    m_state.indexPoints = std::move(points);
    // Looked up in the state, not in `info`, which has been moved from by now. The pointers stay
    // good as long as the state keeps this record.
    Mp4Track* audio = TrackAt(m_state.fileInfo, 1);
    Mp4Track* video = TrackAt(m_state.fileInfo, 0);
    if (!video || video->m_vecFrames.empty() || !video->m_vecFrames.front()) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitializeIndexerForMP4(EXITING) - MP4 video track is NULL, "
                               "returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    // An audio track without a first frame is treated as no track, so below a non-null `audio`
    // means that its first frame can be read.
    if (audio && (audio->m_vecFrames.empty() || !audio->m_vecFrames.front())) audio = nullptr;
    if (!audio) {
        FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::InitializeIndexerForMP4(EXITING) - MP4 audio track is missing";
    }
    HRESULT result = S_OK;
    for (const auto& point : m_state.indexPoints.m_vecTracePoints) {
        if (!point) continue;
        INDEX_ENTRY entry;
        if (!TracePointEntry(TraceTicksFromSeconds(point->time), &entry)) {
            FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadMP4Index() - the trace point at " << point->time
                                  << " s of the companion WebVTT file lies outside the recording's clock: left out";
            continue;
        }
        m_store.AddTracePoint(entry);
    }
    m_store.OrderTracePoints();
    for (const auto& [time, point] : m_state.indexPoints.m_mapIndexPoints) {
        if (!point) continue;
        INDEX_ENTRY entry;
        entry.ulType = 1;
        entry.ulTimeCTS = C(point->time);
        entry.ullOffset = point->offset;
        m_store.AddIndexEntry(VIDEO_STREAM1, entry);
    }
    // S_FALSE marks an index that needs more content than there is: 5,000,000 bytes against a
    // content length of 3,000,000, for example. The entries are kept and the stream records are
    // still filled.
    ULONGLONG maxLength = 0;
    if (SUCCEEDED(m_store.MaxFileLength(&maxLength)) && maxLength != 0 &&
        maxLength > static_cast<ULONGLONG>(m_store.contentLength))
        result = S_FALSE;

    // The duration runs from the earlier first frame to the later track end, in 100 ns. Video from
    // 400000 to 100133667 with audio from 0 to 100200000 gives 100200000.
    const MP4_FRAME& vFirst = *video->m_vecFrames.front();
    LONGLONG start = vFirst.time;
    LONGLONG end = FromEnd(*video, 0)->time + video->m_llFrameDuration;
    if (audio) {
        start = std::min(start, audio->m_vecFrames.front()->time);
        end = std::max(end, FromEnd(*audio, 0)->time + audio->m_llFrameDuration);
    }
    LONGLONG duration = end - start;

    STREAM_INFO& v = m_store.streams[VIDEO_STREAM1];
    // Fields not set below read as zero, among them the size of the configuration data when none
    // can be built. STREAM_INFO must stay plain data for this to be valid.
    std::memset(&v, 0, sizeof(v));
    std::unique_ptr<Mp4Parser> parser;
    CreateMp4Parser(parser, PARSING_FOR_PLAYBACK);
    std::vector<std::uint8_t> config;
    // The recorded length is capped at the size of the array, so a larger value in the record
    // cannot make the copy read past its end. The PPS below is handled alike.
    std::vector<std::uint8_t> sps(video->m_ucFixedH264SPS,
                                  video->m_ucFixedH264SPS + std::min<size_t>(video->m_uiFixedH264SPSLen,
                                                                             sizeof(video->m_ucFixedH264SPS)));
    std::vector<std::uint8_t> pps(video->m_ucFixedH264PPS,
                                  video->m_ucFixedH264PPS + std::min<size_t>(video->m_uiFixedH264PPSLen,
                                                                             sizeof(video->m_ucFixedH264PPS)));
    if (parser && parser->BuildCodecPrivate(1, sps, pps, &config)) {
        v.nConfigDataSize = static_cast<INT>(std::min(config.size(), sizeof(v.pConfigData)));
        std::memcpy(v.pConfigData, config.data(), static_cast<size_t>(v.nConfigDataSize));
    }
    v.streamType = VIDEO_STREAM1;
    v.ulFirstCTS = C(vFirst.time);
    // The earlier of the two first frames, in ticks. Video at 400000 (tick 3600) with audio at 0
    // starts at 0, and the audio record takes over the same start.
    v.ulStartCTS = audio ? std::min(C(vFirst.time), C(audio->m_vecFrames.front()->time)) : C(vFirst.time);
    v.ulLastMinus1CTS = C(FromEnd(*video, 1)->time);
    v.ulLastMinus2CTS = C(FromEnd(*video, 2)->time);
    v.ulLastCTS = C(FromEnd(*video, 0)->time);
    v.ulLastIFrameCTS = C(video->m_llLastKeyFrameTime);
    // The 64-bit times are copied from the 32-bit fields, so these lines must follow the ones that
    // set them.
    v.llFirstCTS = v.ulFirstCTS;
    v.llStartCTS = v.ulStartCTS;
    v.llLastMinus1CTS = v.ulLastMinus1CTS;
    v.llLastMinus2CTS = v.ulLastMinus2CTS;
    v.llLastCTS = v.ulLastCTS;
    v.llLastIFrameCTS = v.ulLastIFrameCTS;
    v.llFirstOffset = v.llStartOffset = static_cast<LONGLONG>(vFirst.offset);
    v.llLastOffset = static_cast<LONGLONG>(FromEnd(*video, 0)->offset);
    v.llLastIFrameOffset = video->m_llLastKeyFramePosition;
    v.rtInitialFrameDuration = video->m_llSecondSampleTime - video->m_llFirstSampleTime;
    v.rtFinalFrameDuration = duration - video->m_llLastSampleTime;
    v.rtDuration = duration;
    v.nMaxPacketSize = static_cast<INT>(video->m_uiMaxSampleSize);
    // The rate in the SPS wins. Otherwise it comes from the frame duration, where 333667 (100 ns)
    // gives about 29.97, and it is 0 when neither is known.
    double rate = video->m_dH264SPSFrameRate > 0 ? video->m_dH264SPSFrameRate
                  : video->m_llFrameDuration > 0 ? 1e7 / static_cast<double>(video->m_llFrameDuration)
                                                 : 0;
    SetFrameRateFraction(v, rate);

    m_store.streams[VIDEO_STREAM2].streamType = UNDEF_STREAM;
    m_store.streams[AUDIO_STREAM2].streamType = UNDEF_STREAM;
    STREAM_INFO& a = m_store.streams[AUDIO_STREAM1];
    if (audio) {
        std::memset(&a, 0, sizeof(a));
        const MP4_FRAME& aFirst = *audio->m_vecFrames.front();
        a.streamType = AUDIO_STREAM1;
        a.ulStartCTS = v.ulStartCTS;
        a.llStartCTS = v.llStartCTS;
        a.ulFirstCTS = C(aFirst.time);
        a.llFirstCTS = a.ulFirstCTS;
        a.ulLastMinus1CTS = C(FromEnd(*audio, 1)->time);
        a.ulLastMinus2CTS = C(FromEnd(*audio, 2)->time);
        // Each audio frame counts as a key frame, so the last key frame is the last frame, here
        // and in the offsets below.
        a.ulLastCTS = a.ulLastIFrameCTS = C(FromEnd(*audio, 0)->time);
        a.llLastMinus1CTS = a.ulLastMinus1CTS;
        a.llLastMinus2CTS = a.ulLastMinus2CTS;
        a.llLastCTS = a.llLastIFrameCTS = a.ulLastCTS;
        a.llFirstOffset = a.llStartOffset = static_cast<LONGLONG>(aFirst.offset);
        a.llLastOffset = a.llLastIFrameOffset = static_cast<LONGLONG>(FromEnd(*audio, 0)->offset);
        a.rtInitialFrameDuration = audio->m_llSecondSampleTime - audio->m_llFirstSampleTime;
        a.rtFinalFrameDuration = duration - audio->m_llLastSampleTime;
        a.rtDuration = duration;
        a.nConfigDataSize = static_cast<INT>(audio->m_uiEsConfigLen);
        a.nMaxPacketSize = static_cast<INT>(audio->m_uiMaxSampleSize);
        // Samples in a frame over samples per second, so the pair reads as the length of a frame:
        // 1024 over 48000 is about 21.3 ms.
        a.ulFrameRateNum = audio->m_iAudioCodec == 0 ? 1152 : audio->m_uiAacFrameLength;
        a.ulFrameRateDen = audio->m_uiSampleRate;
    } else {
        a.streamType = UNDEF_STREAM;
    }
    // Reached only after both stream records are settled, so a load that failed above leaves the
    // head on disk.
    DeleteDownloadedHead(m_state.startupFilename);
    return result;
}
