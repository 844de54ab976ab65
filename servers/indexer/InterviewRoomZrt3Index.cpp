// Interview-room sets of ZRT3 Matroska files: each file's cues (or, when they
// cannot be used, its clusters) become Video 1 entries at positions in the
// joined content; the stream records span from the first file to the last.
#include <cstring>

#include "IKVZSourceFilter.h"
#include "FileHandle.h"
#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "log/FILELog.h"
#include "matroska/CuePoint.h"
#include "matroska/MkvSetTimes.h"
#include "matroska/TracePoint.h"
#include "records/MatroskaTrack.h"
#include "records/MkvIndexData.h"
#include "util/SaturatingTime.h"

namespace {

// Picks the tracks by Matroska type, 1 for video and 2 for audio. If a file has several of one
// type, the last in map order wins; a type it lacks leaves a null pointer, which callers must
// test. The pointers refer into info and hold just as long as it does.
void Tracks(const MkvFileInfo& info, const MatroskaTrack** video, const MatroskaTrack** audio) {
    *video = *audio = nullptr;
    for (const auto& [number, track] : info.m_mapTracks) {
        if (!track) continue;
        if (track->m_ullTrackType == 1) *video = track.get();
        if (track->m_ullTrackType == 2) *audio = track.get();
    }
}

// Seconds to 90 kHz ticks, cut toward zero rather than rounded: 0.5 s gives 45000.
LONGLONG T(double seconds) { return static_cast<LONGLONG>(seconds * 90000.0); }
// Nanoseconds to 100 ns units, rounded to the nearest: 41,666,667 ns gives 416,667.
LONGLONG N(ULONG nanoseconds) { return static_cast<LONGLONG>(nanoseconds / 100.0 + 0.5); }

}  // namespace

// Works in three passes over the set: the first gives each file its record and base offset, the
// second its start time, the third its index entries. The order matters, because entries need both
// the base offset and the time shift. A size that cannot be read, a file without tracks or one
// that yields no cue points fails the whole load, while an empty file or one that cannot be opened
// for parsing is passed over.
HRESULT CKVZIndexer::LoadInterviewRoomZRT3Index() {
    if (!m_pSourceFilter) return E_NOINTERFACE;
    HRESULT result = S_OK;
    int count = 0;
    m_pSourceFilter->GetInterviewRoomMkvFileInfoCount(&count);

    // Sum of the sizes of the files before the current one: files of 1000 and 500 bytes get bases
    // 0 and 1000, and a third would start at 1500.
    ULONGLONG running = 0;
    std::vector<std::shared_ptr<InterviewRoomFileInfo>> records;
    for (size_t i = 0; i < m_interviewRoomFiles.size(); ++i) {
        const std::string& name = m_interviewRoomFiles[i].path;
        LONGLONG size = 0;
        if (!FileSize(name, &size)) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadInterviewRoomZRT3Index(EXITING) - _wfopen() FAILED, returning "
                                   "E_INVALIDARG";
            return E_INVALIDARG;
        }
        // The map and the records list share this object, so what the later passes write through
        // the list is seen by lookups by name. A name that occurs twice keeps both records in the
        // list, but the map holds the later one.
        auto info = std::make_shared<InterviewRoomFileInfo>();
        info->mediaPath = name;
        info->size = static_cast<ULONGLONG>(size);
        info->baseOffset = running;
        MkvFileInfo* source = nullptr;
        // If the source filter has no record, mkvInfo stays as constructed, without tracks, and
        // the start time pass below ends the load with E_FAIL.
        if (SUCCEEDED(m_pSourceFilter->GetInterviewRoomMkvFileInfo(static_cast<UINT>(i), &source)) && source) {
            info->mkvInfo = *source;
            // Chooses the way the file is indexed: a cue position of 0 or one at or past the end
            // of the file cannot be used, so such a file goes straight to the cluster scan.
            info->indexValid = info->mkvInfo.m_ullCuesPosition != 0 && info->mkvInfo.m_ullCuesPosition < info->size;
        }
        m_mapInterviewRoomFilesInfo[name] = info;
        records.push_back(info);
        running += info->size;
    }
    if (records.empty()) return E_INVALIDARG;

    // Each file on the set's clock: one that restarts its own clock follows
    // the file before it instead of landing before it.
    std::vector<const MkvFileInfo*> infos;
    for (const auto& info : records) infos.push_back(&info->mkvInfo);
    const std::vector<double> shifts = MkvSetTimeShifts(infos);
    for (size_t i = 0; i < records.size(); ++i) records[i]->timeShift = shifts[i];

    // Start times from each file's first video frame; a repeated load replaces the list.
    m_interviewRoomStartTimes.clear();
    LONGLONG first = -1;
    for (auto& info : records) {
        ResetIndexer(VARIANT_FALSE);
        const MatroskaTrack *video = nullptr, *audio = nullptr;
        Tracks(info->mkvInfo, &video, &audio);
        if (!video && !audio) return E_FAIL;
        // Video sets the start time; audio stands in for a file that has no video track.
        double firstTime = (video ? video->m_dFirstFrameTime : audio->m_dFirstFrameTime) + info->timeShift;
        LONGLONG t = static_cast<LONGLONG>(firstTime * 10'000'000.0 + 0.5);
        if (first == -1) first = t;
        // Times count from the first file, which gets 0. If the first frames lie at 2 s and 62 s
        // on the set's clock, the second file gets 600,000,000.
        info->startTime = t - first;
        m_interviewRoomStartTimes.push_back(t - first);
    }

    // Empties the index and lowers the abort flag before the first entry goes in; otherwise a
    // repeated load would append to the entries of the one before.
    ResetIndexer(VARIANT_FALSE);
    bool aborted = false;
    for (auto& info : records) {
        if (Aborted()) {
            FILE_LOG(LOG_INFO) << "CKVZIndexer::LoadInterviewRoomKVZIndex() - Abort event detected";
            aborted = true;
            break;
        }
        // An empty file keeps its place and start time, but its firstEntry stays -1 and its
        // entryCount 0. The same holds for a file that fails to open below, so readers of these
        // fields must expect both values.
        if (info->size == 0) continue;
        m_mkvParser = CreateMkvParser(PARSING_FOR_INDEXING);
        m_mkvParser->SetFileInfo(info->mkvInfo);
        std::FILE* f = OpenStreamForReading(info->mediaPath);
        if (!f) {
            FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomZRT3Index() - _wfopen(" << info->mediaPath
                                  << ") FAILED";
            continue;
        }
        CMkvFile reader(f);
        MkvIndexData data;
        if (info->indexValid) {
            // The cues are read directly, without going through the clusters. A parse that fails
            // or finds no cue points is not an error yet: it clears indexValid, which sends the
            // file to the cluster scan.
            reader.Seek(static_cast<LONGLONG>(info->mkvInfo.m_ullCuesPosition));
            if (!m_mkvParser->ProcessFile(&reader, {})) {
                FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomZRT3Index() - ProcessFile(PARSING_FOR_INDEXING) "
                                         "FAILED";
                info->indexValid = false;
            } else {
                m_mkvParser->GetIndexData(data);
                if (data.m_mapCuePoints.empty()) {
                    FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomZRT3Index() - "
                                             "mkvIndexingData.m_mapCuePoints.size() == 0";
                    info->indexValid = false;
                }
            }
        }
        if (!info->indexValid) {
            // The same parser goes on in another mode from the first cluster. There is no further
            // source to fall back on, so a failure here ends the load.
            m_mkvParser->SetParsingMode(PARSING_FOR_INDEX_GENERATION);
            reader.Seek(static_cast<LONGLONG>(info->mkvInfo.m_ullFirstClusterPosition));
            if (!m_mkvParser->ProcessFile(&reader, {.parseAudio = true, .parseVideo = true})) {
                FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadInterviewRoomZRT3Index(EXITING) - "
                                       "ProcessFile(PARSING_FOR_INDEX_GENERATION) FAILED";
                return E_FAIL;
            }
            // Drops whatever the attempt with the cues left behind, so that the entries come from
            // the cluster scan alone.
            data = MkvIndexData{};
            m_mkvParser->GetIndexData(data);
            if (data.m_mapCuePoints.empty()) {
                FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadInterviewRoomZRT3Index(EXITING) - No indexing data parsed, "
                                       "returning E_FAIL";
                return E_FAIL;
            }
            info->indexValid = true;
        }
        // Trace points carry a type and a time but get no position here. The shift is added in
        // seconds before the conversion: a point at 1.5 s in a file shifted by 60 s becomes
        // 5,535,000 ticks.
        for (const auto& point : data.m_vecTracePoints) {
            if (!point) continue;
            INDEX_ENTRY entry;
            entry.ulType = 17;
            entry.ulTimeCTS =
                static_cast<ULONG>(sattime::FromDouble<LONGLONG>((point->time + info->timeShift) * 90000.0 + 0.5));
            AddTracePoint(entry);
        }
        {
            std::lock_guard lock(m_csIndex);
            // The file's entries begin where the list ends now. With 120 entries present and 30
            // added, first, count and last become 120, 30 and 149. The count is taken from the
            // list's growth and not from the number of cues, since null cues are skipped.
            info->firstEntry[0] = static_cast<LONGLONG>(m_IndexEntries[0].size());
        }
        for (const auto& [time, cue] : data.m_mapCuePoints) {
            if (!cue) continue;
            INDEX_ENTRY entry;
            entry.ulType = 1;
            entry.ulTimeCTS = static_cast<ULONG>(T(cue->time + info->timeShift));
            // Cluster positions count from the start of their own file, so the base moves them
            // into the joined content: 4096 in a file based at 1,000,000 becomes 1,004,096.
            entry.ullOffset = static_cast<ULONGLONG>(cue->clusterPosition) + info->baseOffset;
            AddIndexEntry(0, entry);
        }
        std::lock_guard lock(m_csIndex);
        info->entryCount[0] = static_cast<LONGLONG>(m_IndexEntries[0].size()) - info->firstEntry[0];
        info->lastEntry[0] = info->firstEntry[0] + info->entryCount[0] - 1;
    }
    // An aborted load is incomplete: nothing is reported as loaded.
    if (aborted) return E_ABORT;
    FillInterviewRoomZrt3StreamInfo(*records.front(), *records.back());
    // Fired after the stream records are filled and with the index lock released, so a listener
    // finds the finished set.
    Fire_OnIndexLoaded(GetIndexedDuration(), VARIANT_TRUE);
    return result;
}

// Must run after the entries are in, because the key frame offsets come from the index. Times of
// the first file are used as they stand and those of the last get its shift; in a set of one file
// both arguments are the same record.
void CKVZIndexer::FillInterviewRoomZrt3StreamInfo(const InterviewRoomFileInfo& firstFile,
                                                  const InterviewRoomFileInfo& lastFile) {
    const MatroskaTrack *fv = nullptr, *fa = nullptr, *lv = nullptr, *la = nullptr;
    Tracks(firstFile.mkvInfo, &fv, &fa);
    Tracks(lastFile.mkvInfo, &lv, &la);
    m_StreamInfo[VIDEO_STREAM2].streamType = UNDEF_STREAM;
    m_StreamInfo[AUDIO_STREAM2].streamType = UNDEF_STREAM;
    if (!fv || !lv) return;  // no video in the set: the stream records stay as they are
    double start = fv->m_dFirstFrameTime;
    if (fa && fa->m_dFirstFrameTime < start) start = fa->m_dFirstFrameTime;
    const double shift = lastFile.timeShift;
    // The end includes the display time of the last frame, whose default duration is in
    // nanoseconds. A set that starts at 0 and whose last frame lies at 9.96 s, shifted by 60 s and
    // lasting 40,000,000 ns, is 70 s long. The stream that starts first and the one that ends last
    // set the bounds.
    double end = lv->m_dLastFrameTime + shift + lv->m_uiDefaultDuration / 1e9;
    if (la) end = std::max(end, la->m_dLastFrameTime + shift + la->m_uiDefaultDuration / 1e9);
    LONGLONG duration = static_cast<LONGLONG>((end - start) * 10'000'000.0 + 0.5);
    // Both offsets stay 0 if no file gave an entry.
    LONGLONG firstOffset = 0, lastKeyOffset = 0;
    {
        std::lock_guard lock(m_csIndex);
        if (!m_IndexEntries[0].empty()) {
            firstOffset = static_cast<LONGLONG>(m_IndexEntries[0].front()->ullOffset);
            lastKeyOffset = static_cast<LONGLONG>(m_IndexEntries[0].back()->ullOffset);
        }
    }
    STREAM_INFO& v = m_StreamInfo[VIDEO_STREAM1];
    std::memset(&v, 0, sizeof(v));
    v.streamType = VIDEO_STREAM1;
    v.llFirstCTS = v.llStartCTS = T(fv->m_dFirstFrameTime);
    v.ulFirstCTS = v.ulStartCTS = static_cast<ULONG>(v.llFirstCTS);
    v.llLastMinus1CTS = T(lv->m_dPreviousFrameTime + shift);
    v.ulLastMinus1CTS = static_cast<ULONG>(v.llLastMinus1CTS);
    v.llLastCTS = T(lv->m_dLastFrameTime + shift);
    v.ulLastCTS = static_cast<ULONG>(v.llLastCTS);
    v.llLastIFrameCTS = T(lv->m_dLastKeyFrameTime + shift);
    v.ulLastIFrameCTS = static_cast<ULONG>(v.llLastIFrameCTS);
    v.llFirstOffset = v.llStartOffset = firstOffset;
    v.llLastOffset = lv->m_llLastFramePosition;
    v.llLastIFrameOffset = lastKeyOffset;
    v.rtInitialFrameDuration = N(fv->m_uiDefaultDuration);
    v.rtFinalFrameDuration = N(lv->m_uiDefaultDuration);
    v.rtDuration = duration;
    // Copies no more than the record's buffer holds; the memset above leaves the rest of it zero.
    v.nConfigDataSize = static_cast<INT>(std::min<size_t>(fv->m_uiCodecPrivateLen, sizeof(v.pConfigData)));
    std::memcpy(v.pConfigData, fv->m_ucCodecPrivate, static_cast<size_t>(v.nConfigDataSize));
    // The rate from the codec's own data comes first, then the default duration, where 40,000,000
    // ns gives 25 frames a second. With neither, the rate passed on is 0.
    SetFrameRateFraction(v, fv->m_dPrivateCodecSPSFrameRate > 0 ? fv->m_dPrivateCodecSPSFrameRate
                            : fv->m_uiDefaultDuration ? 1e9 / fv->m_uiDefaultDuration
                                                      : 0);
    StreamWorkingValues& wv = m_work[VIDEO_STREAM1];
    wv.lastKeyCTS = v.ulLastIFrameCTS;
    wv.firstSampleCTS = v.llFirstCTS;
    wv.prevSampleCTS = v.llLastCTS;
    wv.firstSampleOffset = v.llFirstOffset;
    wv.lastKeyOffset = v.llLastIFrameOffset;

    STREAM_INFO& a = m_StreamInfo[AUDIO_STREAM1];
    // Audio is described only if both the first and the last file have it; otherwise the working
    // values for audio are left untouched.
    if (!fa || !la) {
        a.streamType = UNDEF_STREAM;
        return;
    }
    std::memset(&a, 0, sizeof(a));
    a.streamType = AUDIO_STREAM1;
    // Audio starts with the video unless a startup frame fits better: the first audio frame not
    // earlier than the first video frame. With video from 0.5 s and audio frames at 0.25 s and
    // 0.75 s, the start is 0.75 s, or 67500 ticks.
    a.ulStartCTS = v.ulStartCTS;
    if (!fv->m_vecStartupFrameTimes.empty()) {
        for (double t : fa->m_vecStartupFrameTimes) {
            if (t >= fv->m_vecStartupFrameTimes.front()) {
                a.ulStartCTS = static_cast<ULONG>(T(t));
                break;
            }
        }
    }
    a.llStartCTS = a.ulStartCTS;
    a.llFirstCTS = T(fa->m_dFirstFrameTime);
    a.ulFirstCTS = static_cast<ULONG>(a.llFirstCTS);
    a.llLastMinus1CTS = T(la->m_dPreviousFrameTime + shift);
    a.ulLastMinus1CTS = static_cast<ULONG>(a.llLastMinus1CTS);
    a.llLastCTS = T(la->m_dLastFrameTime + shift);
    a.ulLastCTS = static_cast<ULONG>(a.llLastCTS);
    a.llLastIFrameCTS = T(la->m_dLastKeyFrameTime + shift);
    a.ulLastIFrameCTS = static_cast<ULONG>(a.llLastIFrameCTS);
    a.llFirstOffset = fa->m_llFirstFramePosition;
    a.llStartOffset = v.llStartOffset;
    a.llLastOffset = la->m_llLastFramePosition;
    a.llLastIFrameOffset = la->m_llLastKeyFramePosition;
    a.rtInitialFrameDuration = N(fa->m_uiDefaultDuration);
    a.rtFinalFrameDuration = N(la->m_uiDefaultDuration);
    a.rtDuration = duration;
    a.ulFrameRateNum = 1152;
    a.ulFrameRateDen = 44100;
    StreamWorkingValues& wa = m_work[AUDIO_STREAM1];
    wa.lastKeyCTS = a.ulLastIFrameCTS;
    wa.firstSampleCTS = a.llFirstCTS;
    wa.prevSampleCTS = a.llLastCTS;
    wa.firstSampleOffset = a.llFirstOffset;
    wa.lastKeyOffset = a.llLastIFrameOffset;
}
