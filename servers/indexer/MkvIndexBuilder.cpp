#include "MkvIndexBuilder.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "FileHandle.h"
#include "IndexerUtil.h"
#include "MkvTracks.h"
#include "log/FILELog.h"
#include "matroska/CuePoint.h"
#include "matroska/MkvElementIds.h"
#include "matroska/MkvParser.h"
#include "matroska/TracePoint.h"
#include "records/MatroskaTrack.h"
#include "records/MkvIndexData.h"
#include "util/SaturatingTime.h"

namespace {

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

// Each cue is a key frame of the camera at its cluster.
void AddCueEntries(IndexStore& store, const MkvIndexData& data) {
    for (const auto& [time, cue] : data.m_mapCuePoints) {
        if (!cue) continue;
        INDEX_ENTRY entry;
        entry.ulType = 1;
        entry.ulTimeCTS = static_cast<ULONG>(MkvTicks(cue->time));
        entry.ullOffset = static_cast<ULONGLONG>(cue->clusterPosition);
        store.AddIndexEntry(VIDEO_STREAM1, entry);
    }
}

// The accepted trace point tags, in time order.
void AddTracePointEntries(IndexStore& store, const MkvIndexData& data, const char* op) {
    for (const auto& point : data.m_vecTracePoints) {
        if (!point) continue;
        INDEX_ENTRY entry;
        // A marked moment, not a frame: cut down to its tick, never moved later.
        if (!TracePointEntry(TraceTicksFromSeconds(point->time), &entry)) {
            FILE_LOG(LOG_WARNING) << "CKVZIndexer::" << op << "() - the trace point tag at " << point->time
                                  << " s lies outside the recording's clock: left out";
            continue;
        }
        store.AddTracePoint(entry);
    }
    store.OrderTracePoints();
}

// The recording's Tags where the SeekHead names them, read from `name` when
// that file reaches so far (the recording, or the head of a download).
// False when they are not read whole.
bool ReadTagsFrom(MkvParser& parser, const std::string& name, std::uint64_t tags) {
    std::unique_ptr<CMkvFile> reader = OpenMkv(name);
    return reader && parser.ReadTags(reader.get(), tags);
}

// A recording whose SeekHead names Tags that could be read nowhere, or only
// in part: the trace points it holds there cannot all be offered.
void TellTagsUnread(const char* op, const std::string& recording, std::uint64_t tags) {
    FILE_LOG(LOG_WARNING) << "CKVZIndexer::" << op << "() - the Tags of " << recording << " at byte " << tags
                          << " could not be read whole (the file is cut short or damaged there): trace points "
                             "they hold past what was read are not shown";
}

// "Start Time: 14:05:09": the wall-clock time a generation starts or ends at.
std::string ClockText(const char* label) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = {};
    if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return std::string(label) + ": " + text;
}

// A start-up head we downloaded goes once read; a recording or a file of the user's never does.
void DeleteDownloadedHead(const std::string& name) {
    if (EndsWithNoCase(name, "_head.mkv") && IsInDownloadCache(name)) std::remove(name.c_str());
}

// An EBML number inside `bytes` at `*pos` (an ID with its length marker
// kept, or a size without it); false when it runs past the bytes.
bool ReadEbmlNumber(const BYTE* bytes, size_t length, size_t* pos, bool keepMarker, std::uint64_t* value) {
    if (*pos >= length) return false;
    const BYTE first = bytes[*pos];
    size_t width = 1;
    while (width <= 8 && !(first & (0x80u >> (width - 1)))) ++width;
    if (width > 8 || *pos + width > length) return false;
    std::uint64_t v = keepMarker ? first : (first & (0xFFu >> width));
    for (size_t k = 1; k < width; ++k) v = (v << 8) | bytes[*pos + k];
    *pos += width;
    *value = v;
    return true;
}

// Whether the recording `file` holds, at the cue's position, a Cluster
// whose time (its Timecode, when that comes first, as writers put it) lies
// at or before the cue's and near enough for a block of the Cluster to
// carry the cue's time.
bool CueNamesItsCluster(std::FILE* file, const CuePoint& cue, std::uint32_t timecodeScale) {
    BYTE head[32];
    if (cue.clusterPosition < 0 || !SeekTo(file, cue.clusterPosition) ||
        std::fread(head, 1, sizeof head, file) != sizeof head)
        return false;
    size_t pos = 0;
    std::uint64_t id = 0, size = 0;
    if (!ReadEbmlNumber(head, sizeof head, &pos, true, &id) || id != mkvid::ID_CLUSTER ||
        !ReadEbmlNumber(head, sizeof head, &pos, false, &size))
        return false;
    std::uint64_t childSize = 0;
    if (!ReadEbmlNumber(head, sizeof head, &pos, true, &id) || id != mkvid::ID_TIMECODE) return true;
    if (!ReadEbmlNumber(head, sizeof head, &pos, false, &childSize) || childSize > 8 || pos + childSize > sizeof head)
        return true;
    std::uint64_t timecode = 0;
    for (size_t k = 0; k < childSize; ++k) timecode = (timecode << 8) | head[pos + k];
    // A block's time is the Cluster's plus a signed 16-bit count of the scale.
    const double unit = timecodeScale / 1e9;
    const double clusterTime = static_cast<double>(timecode) * unit;
    return cue.time >= clusterTime - unit && cue.time - clusterTime <= 32767.0 * unit + unit;
}

}  // namespace

// A side file of another recording (or of this one before its file was
// replaced) would send every seek to bytes holding other pictures, and show
// its trace points as this recording's. Where the whole recording is on
// disk, the first, middle and last cues must each name a Cluster of it at
// their time.
bool CMkvIndexBuilder::CuesNameTheirClusters(const std::string& indexFile, const std::string& recording,
                                             const MkvIndexData& data) const {
    LONGLONG size = 0;
    if (data.m_mapCuePoints.empty() || !FileSize(recording, &size) || size != m_store.contentLength) return true;
    FilePtr file = OpenForReading(recording);
    if (!file) return true;
    std::vector<const CuePoint*> cues;
    for (const auto& entry : data.m_mapCuePoints)
        if (entry.second) cues.push_back(entry.second.get());
    if (cues.empty()) return true;
    for (size_t i : {size_t{0}, cues.size() / 2, cues.size() - 1}) {
        if (CueNamesItsCluster(file.get(), *cues[i], m_state.fileInfo.m_uiTimecodeScale)) continue;
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadZRT3Index() - the index " << indexFile
                              << " does not match the recording " << recording << ": its cue at " << cues[i]->time
                              << " s names no Cluster of that time at byte " << cues[i]->clusterPosition
                              << " (the index of another recording, or of this one before its file was replaced); "
                                 "it is not used";
        return false;
    }
    return true;
}

HRESULT CMkvIndexBuilder::LoadIndex(const IndexRequest& request, IndexOutcome* outcome) {
    m_store.Clear(true);
    const HRESULT hr = Load(request.file);
    *outcome = {IndexOutcome::Event::Loaded, m_store.IndexedDuration(), hr == S_OK};
    return hr;
}

HRESULT CMkvIndexBuilder::Load(const std::string& indexFile) {
    HRESULT hr = S_OK;
    const std::string startup = m_state.startupFilename;
    struct HeadCleanup {
        const std::string& name;
        ~HeadCleanup() { DeleteDownloadedHead(name); }
    } cleanup{startup};

    std::unique_ptr<MkvParser> parser = CreateMkvParser(PARSING_FOR_STARTUP);
    {
        std::unique_ptr<CMkvFile> reader = OpenMkv(startup);
        if (!reader) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadZRT3Index(EXITING) - fopen() FAILED for file: " << startup
                                << ", returning E_INVALIDARG";
            return E_INVALIDARG;
        }
        if (!parser->ProcessFile(reader.get(), {.parseAudio = true, .parseVideo = true})) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadZRT3Index(EXITING) - ProcessFile(PARSING_FOR_STARTUP) FAILED, "
                                   "returning E_FAIL";
            return E_FAIL;
        }
        m_state.fileInfo = parser->GetFileInfo();
    }
    const auto [video, audio] = FindMkvTracks(m_state.fileInfo);
    if (!video) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadZRT3Index(EXITING) - pVideoTrack is NULL, returning E_FAIL";
        return E_FAIL;
    }
    m_store.work[VIDEO_STREAM1].initialDelta = static_cast<LONGLONG>(video->m_uiDefaultDuration * 9.0 / 100000.0 + 0.5);
    if (audio)
        m_store.work[AUDIO_STREAM1].initialDelta = static_cast<LONGLONG>(audio->m_uiDefaultDuration * 9.0 / 100000.0 + 0.5);
    auto layOver = [](MatroskaTrack* t, const UpdatedTrackValues& u) {
        t->m_dLastFrameTime = u.dFinalFrameTimestamp;
        t->m_llLastFramePosition = u.llFinalFrameOffset;
        t->m_dPreviousFrameTime = u.dFinalFrameMinus1Timestamp;
        t->m_llPreviousFramePosition = u.llFinalFrameMinus1Offset;
        t->m_dLastKeyFrameTime = u.dFinalIFrameTimestamp;
        t->m_llLastKeyFramePosition = u.llFinalIFrameOffset;
    };
    layOver(video, m_state.updated[VIDEO_STREAM1]);
    if (audio) layOver(audio, m_state.updated[AUDIO_STREAM1]);

    std::unique_ptr<CMkvFile> index = OpenMkv(indexFile);
    if (!index) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadZRT3Index(EXITING) - fopen() FAILED for file: " << indexFile
                            << ", returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (EndsWithNoCase(indexFile, ".mkv")) index->Seek(static_cast<LONGLONG>(m_state.fileInfo.m_ullCuesPosition));
    parser->SetParsingMode(PARSING_FOR_INDEXING);
    if (!parser->ProcessFile(index.get(), {})) {
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadZRT3Index() - ProcessFile(PARSING_FOR_INDEXING) failed to parse "
                                 "index";
        hr = S_FALSE;
    } else {
        // A downloaded tail or a side file holds the Cues, and the Tags only
        // when they follow them: Tags written with the header are in the
        // start-up file (the recording, or the head of its download).
        const std::uint64_t tags = m_state.fileInfo.m_ullTagsPosition;
        if (tags != 0 && !parser->TagsRead() && !ReadTagsFrom(*parser, startup, tags))
            TellTagsUnread("LoadZRT3Index", startup, tags);
        MkvIndexData data;
        parser->GetIndexData(data);
        if (CuesNameTheirClusters(indexFile, startup, data)) {
            AddTracePointEntries(m_store, data, "LoadZRT3Index");
            AddCueEntries(m_store, data);
            ULONGLONG maxLength = 0;
            if (SUCCEEDED(m_store.MaxFileLength(&maxLength)) && maxLength != 0 &&
                maxLength > static_cast<ULONGLONG>(m_store.contentLength))
                hr = S_FALSE;
        } else {
            hr = S_FALSE;  // neither its cues nor its trace points are this recording's
        }
    }
    index.reset();

    // Without the last frames the Info element's duration stands.
    double duration = PlayedSpanSeconds(*video, *video, audio, 0.0);
    if (duration > 0.0) m_state.fileInfo.m_dDuration = duration;
    else duration = std::max(m_state.fileInfo.m_dDuration, 0.0);
    LONGLONG rtDuration = sattime::FromDouble<LONGLONG>(duration * 1e7);

    STREAM_INFO& v = m_store.streams[VIDEO_STREAM1];
    std::memset(&v, 0, sizeof(v));
    v.streamType = VIDEO_STREAM1;
    FillRecordTimes(v, *video, *video, 0.0);
    v.llStartCTS = v.llFirstCTS;
    v.ulStartCTS = v.ulFirstCTS;
    v.llFirstOffset = v.llStartOffset = video->m_llFirstFramePosition;
    v.llLastOffset = video->m_llLastFramePosition;
    v.llLastIFrameOffset = video->m_llLastKeyFramePosition;
    v.rtInitialFrameDuration =
        sattime::FromDouble<LONGLONG>((video->m_dSecondFrameTime - video->m_dFirstFrameTime) * 1e7);
    v.rtFinalFrameDuration = static_cast<LONGLONG>(video->m_uiDefaultDuration / 100.0 + 0.5);
    v.rtDuration = rtDuration;
    v.nConfigDataSize = static_cast<INT>(std::min<size_t>(video->m_uiCodecPrivateLen, sizeof(v.pConfigData)));
    std::memcpy(v.pConfigData, video->m_ucCodecPrivate, static_cast<size_t>(v.nConfigDataSize));
    SetFrameRateFraction(v, FrameRateOf(*video));
    m_store.TakeWorkFromRecord(VIDEO_STREAM1);

    m_store.streams[VIDEO_STREAM2].streamType = UNDEF_STREAM;
    m_store.streams[AUDIO_STREAM2].streamType = UNDEF_STREAM;
    STREAM_INFO& a = m_store.streams[AUDIO_STREAM1];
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
                a.ulStartCTS = static_cast<ULONG>(MkvTicks(t));
                break;
            }
        }
    }
    a.llStartCTS = a.ulStartCTS;
    FillRecordTimes(a, *audio, *audio, 0.0);
    a.llFirstOffset = audio->m_llFirstFramePosition;
    a.llStartOffset = v.llStartOffset;
    a.llLastOffset = audio->m_llLastFramePosition;
    a.llLastIFrameOffset = audio->m_llLastKeyFramePosition;
    a.rtInitialFrameDuration = a.rtFinalFrameDuration = static_cast<LONGLONG>(audio->m_uiDefaultDuration / 100.0 + 0.5);
    a.rtDuration = rtDuration;
    a.ulFrameRateNum = 1152;
    a.ulFrameRateDen = 44100;
    m_store.TakeWorkFromRecord(AUDIO_STREAM1);
    return hr;
}

HRESULT CMkvIndexBuilder::GenerateIndex(const IndexRequest& request, IndexOutcome* outcome) {
    FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformZRT3IndexGeneration(ENTERING) - " << ClockText("Start Time");
    const std::string name =
        ExistingFileNamed(request.background ? ReplaceExtension(request.file, ".mkv") : request.file);
    const HRESULT hr = Generate(name, outcome);
    if (FAILED(hr) && !request.background) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GenerateIndex() - PerformZRT3IndexGeneration() FAILED";
    }
    if (SUCCEEDED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformZRT3IndexGeneration(EXITING) - " << ClockText("Finish Time");
    }
    return hr;
}

HRESULT CMkvIndexBuilder::Generate(const std::string& name, IndexOutcome* outcome) {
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
    parser->SetFileInfo(m_state.fileInfo);
    {
        std::unique_ptr<CMkvFile> reader = OpenMkv(name);
        if (!reader) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformZRT3IndexGeneration(EXITING) - fopen() FAILED for file: "
                                << name << ", returning E_INVALIDARG";
            return E_INVALIDARG;
        }
        if (m_state.fileInfo.m_ullFirstClusterPosition != 0)
            reader->Seek(static_cast<LONGLONG>(m_state.fileInfo.m_ullFirstClusterPosition));
        if (!parser->ProcessFile(reader.get(), {.parseAudio = true, .parseVideo = true})) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformZRT3IndexGeneration(EXITING) - "
                                   "ProcessFile(PARSING_FOR_INDEX_GENERATION) FAILED, returning E_FAIL";
            return E_FAIL;
        }
        // The scan makes cue points of the key frames only: the trace points
        // of a recording without Cues are in its Tags, wherever the SeekHead
        // puts them (with the header or after the Clusters).
        const std::uint64_t tags = m_state.fileInfo.m_ullTagsPosition;
        if (tags != 0 && !parser->ReadTags(reader.get(), tags))
            TellTagsUnread("PerformZRT3IndexGeneration", name, tags);
    }
    MkvIndexData data;
    parser->GetIndexData(data);
    if (data.m_mapCuePoints.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformZRT3IndexGeneration(EXITING) - No indexing data parsed, returning "
                               "E_FAIL";
        return E_FAIL;
    }
    bool tracePointsLoaded = false;
    {
        std::lock_guard lock(m_store.lock);
        tracePointsLoaded = !m_store.tracePoints.empty();
    }
    // An index load that ended short of a usable index may have read them already.
    if (!tracePointsLoaded) AddTracePointEntries(m_store, data, "PerformZRT3IndexGeneration");
    AddCueEntries(m_store, data);
    ULONGLONG maxLength = 0;
    if (SUCCEEDED(m_store.MaxFileLength(&maxLength)) && maxLength != 0 &&
        maxLength > static_cast<ULONGLONG>(m_store.contentLength)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformZRT3IndexGeneration(EXITING) - Invalid index parsed, returning "
                               "E_FAIL";
        return E_FAIL;
    }
    LONGLONG duration = 0;
    {
        std::lock_guard lock(m_store.lock);
        duration = m_store.streams[VIDEO_STREAM1].rtDuration;
    }
    *outcome = {IndexOutcome::Event::Created, duration};
    outcome->answerIsEvent = true;
    return S_OK;
}
