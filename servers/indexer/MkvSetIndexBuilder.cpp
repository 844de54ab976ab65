/*
 * Joins the files of a set into one index, as if they were a single recording. LoadIndex first
 * gives each file a base offset in bytes and a shift in time, then reads its Cues, or scans its
 * Clusters when the Cues are of no use, and adds the cues and trace points to the shared store on
 * the set's scale. The per-file records stay in m_set, where the frame-list queries pick them up.
 * The order matters: offsets and shifts must be known before entries are added, and the stream
 * records are filled last, from the first and last file.
 */
#include "MkvSetIndexBuilder.h"

#include <algorithm>
#include <cstring>

#include "FileHandle.h"
#include "IndexerUtil.h"
#include "MkvTracks.h"
#include "log/FILELog.h"
#include "matroska/CuePoint.h"
#include "matroska/MkvParser.h"
#include "matroska/MkvSetTimes.h"
#include "matroska/TracePoint.h"
#include "records/MatroskaTrack.h"
#include "records/MkvIndexData.h"
#include "util/SaturatingTime.h"

namespace {

// Nanoseconds to 100 ns units, rounded to the nearest: 33,366,667 ns gives 333,667.
LONGLONG N(ULONG nanoseconds) { return static_cast<LONGLONG>(nanoseconds / 100.0 + 0.5); }

}  // namespace

// Each pass starts from an empty index, and a former abort does not stop it.
void CMkvSetIndexBuilder::Reset() {
    m_store.Clear(true);
    m_abort = false;
    m_store.ResetWork(false);
}

HRESULT CMkvSetIndexBuilder::LoadIndex(const IndexRequest&, IndexOutcome* outcome) {
    // The track information of each file comes from the source and not from parsing its header
    // here, so nothing can be loaded without it.
    if (!m_source.Available()) return E_NOINTERFACE;
    HRESULT result = S_OK;

    // Bytes of all files before the current one. With files of 1000 and 500 bytes the bases are 0
    // and 1000, so a Cluster at byte 200 of the second file is indexed at 1200.
    ULONGLONG running = 0;
    std::vector<std::shared_ptr<InterviewRoomFileInfo>> records;
    for (size_t i = 0; i < m_set.files.size(); ++i) {
        const std::string& name = m_set.files[i].path;
        LONGLONG size = 0;
        // One unreadable file ends the whole load: without its size the base of every later file
        // would be unknown.
        if (!FileSize(name, &size)) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadInterviewRoomZRT3Index(EXITING) - _wfopen() FAILED, returning "
                                   "E_INVALIDARG";
            return E_INVALIDARG;
        }
        auto info = std::make_shared<InterviewRoomFileInfo>();
        info->mediaPath = name;
        info->size = static_cast<ULONGLONG>(size);
        info->baseOffset = running;
        if (SUCCEEDED(m_source.SetFileRecord(static_cast<UINT>(i), &info->mkvInfo))) {
            // A Cues position of 0, or one at or past the end of the file, sends the file to the
            // Cluster scan below.
            info->indexValid = info->mkvInfo.m_ullCuesPosition != 0 && info->mkvInfo.m_ullCuesPosition < info->size;
        }
        // The map and `records` share the same object, so the shift, start time and entry range
        // set later are seen through both. The vector keeps the set order, which the map, looked
        // up by path, is not relied on for.
        m_set.filesInfo[name] = info;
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
    m_set.startTimes.clear();
    // -1 means no file has been timed yet. The first file's time becomes the zero point: if the
    // second starts 60 s later on the set's clock, the start times are 0 and 600,000,000.
    LONGLONG first = -1;
    for (auto& info : records) {
        Reset();
        const auto [video, audio] = FindMkvTracks(info->mkvInfo);
        if (!video && !audio) return E_FAIL;
        // Video decides the start; audio stands in only for a file without a video track. The
        // shift is added before the zero point is taken off, so a file that restarts its clock
        // still gets a later start.
        double firstTime = (video ? video->m_dFirstFrameTime : audio->m_dFirstFrameTime) + info->timeShift;
        LONGLONG t = sattime::FromDouble<LONGLONG>(firstTime * 10'000'000.0 + 0.5);
        if (first == -1) first = t;
        info->startTime = sattime::Sub(t, first);
        m_set.startTimes.push_back(info->startTime);
    }

    // The store must be empty here, because the entry ranges noted below are positions counted
    // from its start.
    Reset();
    bool aborted = false;
    for (auto& info : records) {
        // Looked at between files only; a file whose parsing has begun is finished first.
        if (m_abort.load()) {
            FILE_LOG(LOG_INFO) << "CKVZIndexer::LoadInterviewRoomKVZIndex() - Abort event detected";
            aborted = true;
            break;
        }
        if (info->size == 0) continue;
        std::unique_ptr<MkvParser> parser = CreateMkvParser(PARSING_FOR_INDEXING);
        // Parsing starts at the Cues or the first Cluster, past the header, so the header's values
        // are handed over beforehand.
        parser->SetFileInfo(info->mkvInfo);
        std::FILE* f = OpenStreamForReading(info->mediaPath);
        if (!f) {
            FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomZRT3Index() - _wfopen(" << info->mediaPath
                                  << ") FAILED";
            // A file that cannot be opened now is left out with a warning and the rest still load;
            // its bytes stay counted in the later bases.
            continue;
        }
        CMkvFile reader(f);
        MkvIndexData data;
        if (info->indexValid) {
            reader.Seek(static_cast<LONGLONG>(info->mkvInfo.m_ullCuesPosition));
            if (!parser->ProcessFile(&reader, {})) {
                FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomZRT3Index() - ProcessFile(PARSING_FOR_INDEXING) "
                                         "FAILED";
                info->indexValid = false;
            } else {
                parser->GetIndexData(data);
                if (data.m_mapCuePoints.empty()) {
                    FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomZRT3Index() - "
                                             "mkvIndexingData.m_mapCuePoints.size() == 0";
                    info->indexValid = false;
                }
            }
        }
        // Reached with no usable Cues position, with Cues that failed to parse, or with Cues that
        // held no cue. The same parser and reader go on, so the mode and the file position must
        // both be set anew.
        if (!info->indexValid) {
            parser->SetParsingMode(PARSING_FOR_INDEX_GENERATION);
            reader.Seek(static_cast<LONGLONG>(info->mkvInfo.m_ullFirstClusterPosition));
            if (!parser->ProcessFile(&reader, {.parseAudio = true, .parseVideo = true})) {
                FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadInterviewRoomZRT3Index(EXITING) - "
                                       "ProcessFile(PARSING_FOR_INDEX_GENERATION) FAILED";
                return E_FAIL;
            }
            // The scan makes cue points of the key frames only: a file
            // without Cues keeps its trace points in the Tags its SeekHead names.
            const std::uint64_t tags = info->mkvInfo.m_ullTagsPosition;
            if (tags != 0 && !parser->TagsRead() && !parser->ReadTags(&reader, tags)) {
                FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomZRT3Index() - the Tags of " << info->mediaPath
                                      << " at byte " << tags
                                      << " could not be read whole (the file is cut short or damaged there): trace "
                                         "points they hold past what was read are not shown";
            }
            // Drops whatever the Cues attempt left behind before the scan's result is taken.
            data = MkvIndexData{};
            parser->GetIndexData(data);
            if (data.m_mapCuePoints.empty()) {
                FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadInterviewRoomZRT3Index(EXITING) - No indexing data parsed, "
                                       "returning E_FAIL";
                return E_FAIL;
            }
            info->indexValid = true;
        }
        for (const auto& point : data.m_vecTracePoints) {
            if (!point) continue;
            INDEX_ENTRY entry;
            // Shifted first, then turned into 90 kHz ticks: a tag at 2 s in a file shifted by 10 s
            // becomes tick 1,080,000.
            const LONGLONG ticks = sattime::FromDouble<LONGLONG>((point->time + info->timeShift) * 90000.0 + 0.5);
            if (!TracePointEntry(ticks, &entry)) {
                FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomZRT3Index() - the trace point tag at "
                                      << point->time << " s of " << info->mediaPath
                                      << " lies outside the set's clock: left out";
                continue;
            }
            m_store.AddTracePoint(entry);
        }
        {
            std::lock_guard lock(m_store.lock);
            // Noted before this file's cues go in, so the range can be worked out from the store's
            // size afterwards.
            info->firstEntry[0] = static_cast<LONGLONG>(m_store.entries[0].size());
        }
        for (const auto& [time, cue] : data.m_mapCuePoints) {
            if (!cue) continue;
            INDEX_ENTRY entry;
            entry.ulType = 1;
            entry.ulTimeCTS = static_cast<ULONG>(MkvTicks(cue->time + info->timeShift));
            // The time gets the file's shift and the position its base, which puts both on the
            // scale of the whole set.
            entry.ullOffset = static_cast<ULONGLONG>(cue->clusterPosition) + info->baseOffset;
            m_store.AddIndexEntry(0, entry);
        }
        std::lock_guard lock(m_store.lock);
        // Measured from the store and not from the cue map, since null cues are skipped. With 120
        // entries before and 150 after, the range is first 120, count 30, last 149; a file that
        // adds none ends with last one below first.
        info->entryCount[0] = static_cast<LONGLONG>(m_store.entries[0].size()) - info->firstEntry[0];
        info->lastEntry[0] = info->firstEntry[0] + info->entryCount[0] - 1;
    }
    // An aborted load is incomplete: nothing is reported as loaded.
    if (aborted) return E_ABORT;
    // Trace points were added file by file, so they are put in order once, when all files are in.
    m_store.OrderTracePoints();
    FillStreamInfo(*records.front(), *records.back());
    *outcome = {IndexOutcome::Event::Loaded, m_store.IndexedDuration(), true};
    return result;
}

// Describes the set as one stream: beginnings and codec data come from the first file, endings
// from the last. The files between are not consulted.
void CMkvSetIndexBuilder::FillStreamInfo(const InterviewRoomFileInfo& firstFile,
                                                  const InterviewRoomFileInfo& lastFile) {
    const auto [fv, fa] = FindMkvTracks(firstFile.mkvInfo);
    const auto [lv, la] = FindMkvTracks(lastFile.mkvInfo);
    m_store.streams[VIDEO_STREAM2].streamType = UNDEF_STREAM;
    m_store.streams[AUDIO_STREAM2].streamType = UNDEF_STREAM;
    if (!fv || !lv) return;  // no video in the set: the stream records stay as they are
    const double shift = lastFile.timeShift;
    LONGLONG duration = sattime::FromDouble<LONGLONG>(PlayedSpanSeconds(*fv, *lv, la, shift) * 10'000'000.0 + 0.5);
    LONGLONG firstOffset = 0, lastKeyOffset = 0;
    {
        std::lock_guard lock(m_store.lock);
        // front() and back() need an entry; with an empty list both offsets stay 0.
        if (!m_store.entries[0].empty()) {
            firstOffset = static_cast<LONGLONG>(m_store.entries[0].front()->ullOffset);
            lastKeyOffset = static_cast<LONGLONG>(m_store.entries[0].back()->ullOffset);
        }
    }
    STREAM_INFO& v = m_store.streams[VIDEO_STREAM1];
    // Wipes the values of an earlier load, so it has to come before any field is set.
    std::memset(&v, 0, sizeof(v));
    v.streamType = VIDEO_STREAM1;
    FillRecordTimes(v, *fv, *lv, shift);
    v.llStartCTS = v.llFirstCTS;
    v.ulStartCTS = v.ulFirstCTS;
    v.llFirstOffset = v.llStartOffset = firstOffset;
    v.llLastOffset = lv->m_llLastFramePosition;
    v.llLastIFrameOffset = lastKeyOffset;
    v.rtInitialFrameDuration = N(fv->m_uiDefaultDuration);
    v.rtFinalFrameDuration = N(lv->m_uiDefaultDuration);
    v.rtDuration = duration;
    // Cut to the size of the record's buffer, so longer codec data cannot run past it.
    v.nConfigDataSize = static_cast<INT>(std::min<size_t>(fv->m_uiCodecPrivateLen, sizeof(v.pConfigData)));
    std::memcpy(v.pConfigData, fv->m_ucCodecPrivate, static_cast<size_t>(v.nConfigDataSize));
    // The rate from the codec data wins; otherwise it follows from the frame duration, 40,000,000
    // ns giving 25. Without either it is 0, which also avoids dividing by zero.
    SetFrameRateFraction(v, fv->m_dPrivateCodecSPSFrameRate > 0 ? fv->m_dPrivateCodecSPSFrameRate
                            : fv->m_uiDefaultDuration ? 1e9 / fv->m_uiDefaultDuration
                                                      : 0);
    // Copies from the finished record, so it must follow the last field set above.
    m_store.TakeWorkFromRecord(VIDEO_STREAM1);

    STREAM_INFO& a = m_store.streams[AUDIO_STREAM1];
    // Audio needs a track at both ends of the set; if either is missing, the set is described as
    // video only.
    if (!fa || !la) {
        a.streamType = UNDEF_STREAM;
        return;
    }
    std::memset(&a, 0, sizeof(a));
    a.streamType = AUDIO_STREAM1;
    a.ulStartCTS = v.ulStartCTS;
    // Audio starts at its first start-up frame that is not earlier than the first video frame:
    // with video at 0.040 s and audio at 0.000, 0.026 and 0.052 s, that is 0.052 s. If none
    // qualifies, the video's start stands.
    if (!fv->m_vecStartupFrameTimes.empty()) {
        for (double t : fa->m_vecStartupFrameTimes) {
            if (t >= fv->m_vecStartupFrameTimes.front()) {
                a.ulStartCTS = static_cast<ULONG>(MkvTicks(t));
                break;
            }
        }
    }
    a.llStartCTS = a.ulStartCTS;
    FillRecordTimes(a, *fa, *la, shift);
    a.llFirstOffset = fa->m_llFirstFramePosition;
    a.llStartOffset = v.llStartOffset;
    a.llLastOffset = la->m_llLastFramePosition;
    a.llLastIFrameOffset = la->m_llLastKeyFramePosition;
    a.rtInitialFrameDuration = N(fa->m_uiDefaultDuration);
    a.rtFinalFrameDuration = N(la->m_uiDefaultDuration);
    a.rtDuration = duration;
    a.ulFrameRateNum = 1152;
    a.ulFrameRateDen = 44100;
    m_store.TakeWorkFromRecord(AUDIO_STREAM1);
}
