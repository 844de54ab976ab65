// The index of ZRT3 Matroska recordings: the track information of the
// start-up file with the final-frame values the splitter knows laid over it,
// and the cue points and trace points of the ".idx2" side file (or of the
// recording's own Cues).
#include <cstring>

#include "FileHandle.h"
#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "log/FILELog.h"
#include "matroska/CuePoint.h"
#include "matroska/TracePoint.h"
#include "records/MatroskaTrack.h"
#include "records/MkvIndexData.h"
#include "util/SaturatingTime.h"

namespace {

// Seconds from a file (cue and frame times) in 90 kHz ticks, saturating
// rather than overflowing before the cut to the 32-bit clock.
ULONGLONG T(double seconds) { return static_cast<ULONGLONG>(sattime::FromDouble<LONGLONG>(seconds * 90000.0)); }

std::unique_ptr<CMkvFile> OpenMkv(const std::string& path) {
    std::FILE* f = OpenStreamForReading(path);
    if (!f) return nullptr;
    return std::make_unique<CMkvFile>(f);
}

double FrameRateOf(const MatroskaTrack& t) {
    if (t.m_dPrivateCodecSPSFrameRate > 0) return t.m_dPrivateCodecSPSFrameRate;
    if (t.m_dH264SPSFrameRate > 0) return t.m_dH264SPSFrameRate;
    return t.m_uiDefaultDuration ? 1e9 / t.m_uiDefaultDuration : 0;
}

// The last video and the last audio track of the map.
void FindTracks(const MkvFileInfo& info, MatroskaTrack** video, MatroskaTrack** audio) {
    *video = *audio = nullptr;
    for (const auto& [number, track] : info.m_mapTracks) {
        if (!track) continue;
        if (track->m_ullTrackType == 1) *video = track.get();
        if (track->m_ullTrackType == 2) *audio = track.get();
    }
}

// A start-up head we downloaded goes once read; a recording or a file of the user's never does.
void DeleteDownloadedHead(const std::string& name) {
    if (EndsWithNoCase(name, "_head.mkv") && IsInDownloadCache(name)) std::remove(name.c_str());
}

}  // namespace

HRESULT CKVZIndexer::SetMKVParameters(BSTR bstrMkvStartupFilename, double dSegmentDuration) {
    m_mkvStartupFilename = Utf8Path(bstrMkvStartupFilename);
    m_dMkvSegmentDuration = dSegmentDuration;
    return S_OK;
}

HRESULT CKVZIndexer::SetUpdatedMKVTrackValues(STREAM_TYPE streamType, double dFinalFrameTimestamp,
                                              LONGLONG llFinalFrameOffset, double dFinalFrameMinus1Timestamp,
                                              LONGLONG llFinalFrameMinus1Offset, double dFinalIFrameTimestamp,
                                              LONGLONG llFinalIFrameOffset) {
    if (streamType != VIDEO_STREAM1 && streamType != AUDIO_STREAM1) return E_INVALIDARG;
    m_mkvUpdated[streamType] = {dFinalFrameTimestamp, dFinalFrameMinus1Timestamp, dFinalIFrameTimestamp,
                                llFinalFrameOffset,   llFinalFrameMinus1Offset,   llFinalIFrameOffset};
    return S_OK;
}

HRESULT CKVZIndexer::GetUpdatedMKVTrackValues(STREAM_TYPE streamType, double* pFinalFrameTimestamp,
                                              LONGLONG* pFinalFrameOffset, double* pFinalFrameMinus1Timestamp,
                                              LONGLONG* pFinalFrameMinus1Offset, double* pFinalIFrameTimestamp,
                                              LONGLONG* pFinalIFrameOffset) {
    if ((streamType != VIDEO_STREAM1 && streamType != AUDIO_STREAM1) || !pFinalFrameTimestamp || !pFinalFrameOffset ||
        !pFinalFrameMinus1Timestamp || !pFinalFrameMinus1Offset || !pFinalIFrameTimestamp || !pFinalIFrameOffset)
        return E_INVALIDARG;
    MatroskaTrack *video = nullptr, *audio = nullptr;
    FindTracks(m_MkvFileInfo, &video, &audio);
    if (!video || !audio) return E_UNEXPECTED;
    // Each stream answers with its own track's values.
    const MatroskaTrack* t = streamType == VIDEO_STREAM1 ? video : audio;
    *pFinalFrameTimestamp = t->m_dLastFrameTime;
    *pFinalFrameOffset = t->m_llLastFramePosition;
    *pFinalFrameMinus1Timestamp = t->m_dPreviousFrameTime;
    *pFinalFrameMinus1Offset = t->m_llPreviousFramePosition;
    *pFinalIFrameTimestamp = t->m_dLastKeyFrameTime;
    *pFinalIFrameOffset = t->m_llLastKeyFramePosition;
    return S_OK;
}

HRESULT CKVZIndexer::LoadZRT3Index(const std::string& indexFile) {
    HRESULT hr = S_OK;
    const std::string startup = m_mkvStartupFilename;
    struct HeadCleanup {
        const std::string& name;
        ~HeadCleanup() { DeleteDownloadedHead(name); }
    } cleanup{startup};

    m_mkvParser = CreateMkvParser(PARSING_FOR_STARTUP);
    {
        std::unique_ptr<CMkvFile> reader = OpenMkv(startup);
        if (!reader) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadZRT3Index(EXITING) - fopen() FAILED for file: " << startup
                                << ", returning E_INVALIDARG";
            return E_INVALIDARG;
        }
        if (!m_mkvParser->ProcessFile(reader.get(), {.parseAudio = true, .parseVideo = true})) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadZRT3Index(EXITING) - ProcessFile(PARSING_FOR_STARTUP) FAILED, "
                                   "returning E_FAIL";
            return E_FAIL;
        }
        m_MkvFileInfo = m_mkvParser->GetFileInfo();
    }
    MatroskaTrack *video = nullptr, *audio = nullptr;
    FindTracks(m_MkvFileInfo, &video, &audio);
    if (!video) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadZRT3Index(EXITING) - pVideoTrack is NULL, returning E_FAIL";
        return E_FAIL;
    }
    m_work[VIDEO_STREAM1].initialDelta = static_cast<LONGLONG>(video->m_uiDefaultDuration * 9.0 / 100000.0 + 0.5);
    if (audio)
        m_work[AUDIO_STREAM1].initialDelta = static_cast<LONGLONG>(audio->m_uiDefaultDuration * 9.0 / 100000.0 + 0.5);
    auto layOver = [](MatroskaTrack* t, const UpdatedTrackValues& u) {
        t->m_dLastFrameTime = u.dFinalFrameTimestamp;
        t->m_llLastFramePosition = u.llFinalFrameOffset;
        t->m_dPreviousFrameTime = u.dFinalFrameMinus1Timestamp;
        t->m_llPreviousFramePosition = u.llFinalFrameMinus1Offset;
        t->m_dLastKeyFrameTime = u.dFinalIFrameTimestamp;
        t->m_llLastKeyFramePosition = u.llFinalIFrameOffset;
    };
    layOver(video, m_mkvUpdated[VIDEO_STREAM1]);
    if (audio) layOver(audio, m_mkvUpdated[AUDIO_STREAM1]);

    std::unique_ptr<CMkvFile> index = OpenMkv(indexFile);
    if (!index) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadZRT3Index(EXITING) - fopen() FAILED for file: " << indexFile
                            << ", returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (EndsWithNoCase(indexFile, ".mkv")) index->Seek(static_cast<LONGLONG>(m_MkvFileInfo.m_ullCuesPosition));
    m_mkvParser->SetParsingMode(PARSING_FOR_INDEXING);
    if (!m_mkvParser->ProcessFile(index.get(), {})) {
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadZRT3Index() - ProcessFile(PARSING_FOR_INDEXING) failed to parse "
                                 "index";
        hr = S_FALSE;
    } else {
        MkvIndexData data;
        m_mkvParser->GetIndexData(data);
        for (const auto& point : data.m_vecTracePoints) {
            if (!point) continue;
            INDEX_ENTRY entry;
            entry.ulType = 17;
            entry.ulTimeCTS = static_cast<ULONG>(T(point->time));
            AddTracePoint(entry);
        }
        for (const auto& [time, cue] : data.m_mapCuePoints) {
            if (!cue) continue;
            INDEX_ENTRY entry;
            entry.ulType = 1;
            entry.ulTimeCTS = static_cast<ULONG>(T(cue->time));
            entry.ullOffset = static_cast<ULONGLONG>(cue->clusterPosition);
            AddIndexEntry(VIDEO_STREAM1, entry);
        }
        ULONGLONG maxLength = 0;
        if (SUCCEEDED(GetMaxFileLength(&maxLength)) && maxLength != 0 &&
            maxLength > static_cast<ULONGLONG>(m_llContentLength))
            hr = S_FALSE;
    }
    index.reset();

    double end = video->m_dLastFrameTime + video->m_uiDefaultDuration / 1e9;
    if (audio) end = std::max(end, audio->m_dLastFrameTime + audio->m_uiDefaultDuration / 1e9);
    double duration = end - video->m_dFirstFrameTime;
    m_MkvFileInfo.m_dDuration = duration;
    LONGLONG rtDuration = static_cast<LONGLONG>(duration * 1e7);

    STREAM_INFO& v = m_StreamInfo[VIDEO_STREAM1];
    std::memset(&v, 0, sizeof(v));
    v.streamType = VIDEO_STREAM1;
    v.llFirstCTS = v.llStartCTS = static_cast<LONGLONG>(T(video->m_dFirstFrameTime));
    v.ulFirstCTS = v.ulStartCTS = static_cast<ULONG>(v.llFirstCTS);
    v.llLastMinus1CTS = static_cast<LONGLONG>(T(video->m_dPreviousFrameTime));
    v.ulLastMinus1CTS = static_cast<ULONG>(v.llLastMinus1CTS);
    v.llLastCTS = static_cast<LONGLONG>(T(video->m_dLastFrameTime));
    v.ulLastCTS = static_cast<ULONG>(v.llLastCTS);
    v.llLastIFrameCTS = static_cast<LONGLONG>(T(video->m_dLastKeyFrameTime));
    v.ulLastIFrameCTS = static_cast<ULONG>(v.llLastIFrameCTS);
    v.llFirstOffset = v.llStartOffset = video->m_llFirstFramePosition;
    v.llLastOffset = video->m_llLastFramePosition;
    v.llLastIFrameOffset = video->m_llLastKeyFramePosition;
    v.rtInitialFrameDuration = static_cast<LONGLONG>((video->m_dSecondFrameTime - video->m_dFirstFrameTime) * 1e7);
    v.rtFinalFrameDuration = static_cast<LONGLONG>(video->m_uiDefaultDuration / 100.0 + 0.5);
    v.rtDuration = rtDuration;
    v.nConfigDataSize = static_cast<INT>(std::min<size_t>(video->m_uiCodecPrivateLen, sizeof(v.pConfigData)));
    std::memcpy(v.pConfigData, video->m_ucCodecPrivate, static_cast<size_t>(v.nConfigDataSize));
    SetFrameRateFraction(v, FrameRateOf(*video));
    StreamWorkingValues& wv = m_work[VIDEO_STREAM1];
    wv.lastKeyCTS = v.ulLastIFrameCTS;
    wv.firstSampleCTS = v.llFirstCTS;
    wv.prevSampleCTS = v.llLastCTS;
    wv.firstSampleOffset = v.llFirstOffset;
    wv.lastKeyOffset = v.llLastIFrameOffset;

    m_StreamInfo[VIDEO_STREAM2].streamType = UNDEF_STREAM;
    m_StreamInfo[AUDIO_STREAM2].streamType = UNDEF_STREAM;
    STREAM_INFO& a = m_StreamInfo[AUDIO_STREAM1];
    if (!audio) {
        a.streamType = UNDEF_STREAM;
        return hr;
    }
    std::memset(&a, 0, sizeof(a));
    a.streamType = AUDIO_STREAM1;
    a.ulStartCTS = v.ulStartCTS;
    if (!video->m_vecStartupFrameTimes.empty()) {
        double videoFirst = video->m_vecStartupFrameTimes.front();
        for (double t : audio->m_vecStartupFrameTimes) {
            if (t >= videoFirst) {
                a.ulStartCTS = static_cast<ULONG>(T(t));
                break;
            }
        }
    }
    a.llStartCTS = a.ulStartCTS;
    a.llFirstCTS = static_cast<LONGLONG>(T(audio->m_dFirstFrameTime));
    a.ulFirstCTS = static_cast<ULONG>(a.llFirstCTS);
    a.llLastMinus1CTS = static_cast<LONGLONG>(T(audio->m_dPreviousFrameTime));
    a.ulLastMinus1CTS = static_cast<ULONG>(a.llLastMinus1CTS);
    a.llLastCTS = static_cast<LONGLONG>(T(audio->m_dLastFrameTime));
    a.ulLastCTS = static_cast<ULONG>(a.llLastCTS);
    a.llLastIFrameCTS = static_cast<LONGLONG>(T(audio->m_dLastKeyFrameTime));
    a.ulLastIFrameCTS = static_cast<ULONG>(a.llLastIFrameCTS);
    a.llFirstOffset = audio->m_llFirstFramePosition;
    a.llStartOffset = v.llStartOffset;
    a.llLastOffset = audio->m_llLastFramePosition;
    a.llLastIFrameOffset = audio->m_llLastKeyFramePosition;
    a.rtInitialFrameDuration = a.rtFinalFrameDuration = static_cast<LONGLONG>(audio->m_uiDefaultDuration / 100.0 + 0.5);
    a.rtDuration = rtDuration;
    a.ulFrameRateNum = 1152;
    a.ulFrameRateDen = 44100;
    StreamWorkingValues& wa = m_work[AUDIO_STREAM1];
    wa.lastKeyCTS = a.ulLastIFrameCTS;
    wa.firstSampleCTS = a.llFirstCTS;
    wa.prevSampleCTS = a.llLastCTS;
    wa.firstSampleOffset = a.llFirstOffset;
    wa.lastKeyOffset = a.llLastIFrameOffset;
    return hr;
}

HRESULT CKVZIndexer::PerformZRT3IndexGeneration(const std::string& name) {
    if (name.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformZRT3IndexGeneration(EXITING) - bstrMediaFile is NULL, returning "
                               "E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (!EndsWithNoCase(name, ".mkv")) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformZRT3IndexGeneration(EXITING) - Incorrect ZRT3 file extension: '"
                            << ExtensionOf(name) << "', returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    std::unique_ptr<MkvParser> parser = CreateMkvParser(PARSING_FOR_INDEX_GENERATION);
    parser->SetFileInfo(m_MkvFileInfo);
    {
        std::unique_ptr<CMkvFile> reader = OpenMkv(name);
        if (!reader) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformZRT3IndexGeneration(EXITING) - fopen() FAILED for file: "
                                << name << ", returning E_INVALIDARG";
            return E_INVALIDARG;
        }
        if (m_MkvFileInfo.m_ullFirstClusterPosition != 0)
            reader->Seek(static_cast<LONGLONG>(m_MkvFileInfo.m_ullFirstClusterPosition));
        if (!parser->ProcessFile(reader.get(), {.parseAudio = true, .parseVideo = true})) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformZRT3IndexGeneration(EXITING) - "
                                   "ProcessFile(PARSING_FOR_INDEX_GENERATION) FAILED, returning E_FAIL";
            return E_FAIL;
        }
    }
    MkvIndexData data;
    parser->GetIndexData(data);
    if (data.m_mapCuePoints.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformZRT3IndexGeneration(EXITING) - No indexing data parsed, returning "
                               "E_FAIL";
        return E_FAIL;
    }
    for (const auto& [time, cue] : data.m_mapCuePoints) {
        if (!cue) continue;
        INDEX_ENTRY entry;
        entry.ulType = 1;
        entry.ulTimeCTS = static_cast<ULONG>(T(cue->time));
        entry.ullOffset = static_cast<ULONGLONG>(cue->clusterPosition);
        AddIndexEntry(VIDEO_STREAM1, entry);
    }
    ULONGLONG maxLength = 0;
    if (SUCCEEDED(GetMaxFileLength(&maxLength)) && maxLength != 0 &&
        maxLength > static_cast<ULONGLONG>(m_llContentLength)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformZRT3IndexGeneration(EXITING) - Invalid index parsed, returning "
                               "E_FAIL";
        return E_FAIL;
    }
    LONGLONG duration = 0;
    {
        std::lock_guard lock(m_csIndex);
        duration = m_StreamInfo[VIDEO_STREAM1].rtDuration;
    }
    return Fire_OnIndexCreated(duration);
}
