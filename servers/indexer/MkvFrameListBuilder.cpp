#include "MkvFrameListBuilder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

#include "IndexerUtil.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"
#include "matroska/MkvParser.h"
#include "records/MatroskaTrack.h"
#include "util/SaturatingTime.h"
#include "win32/Errors.h"
#include "win32/LastError.h"

namespace {
// The first frame time of the video track: the zero of the splitter's media
// times, which the asked times count from and the lists must count from too.
// Sound that starts earlier does not move it (the stream records start the
// sound at the first video frame), so it must not move the lists either: a
// lead of a few frames would shift every listed time by as much.
double StartTimeOf(const MkvFileInfo& info) {
    const MatroskaTrack* video = PlayedMkvTrack(info, MKV_TRACK_VIDEO).get();
    if (!video) return 0.0;
    return video->m_vecStartupFrameTimes.empty() ? video->m_dFirstFrameTime : video->m_vecStartupFrameTimes.front();
}

// Nanoseconds per frame of the video track; 0 when unknown.
std::uint32_t VideoFrameDuration(const MkvFileInfo& info) {
    const MatroskaTrack* video = PlayedMkvTrack(info, MKV_TRACK_VIDEO).get();
    return video ? video->m_uiDefaultDuration : 0;
}

// The start of the video track's last frame in 90 kHz, on the file's own
// clock moved by `shift` seconds; 0 when unknown.
LONGLONG LastVideoFrameTicks(const MkvFileInfo& info, double shift = 0.0) {
    const MatroskaTrack* video = PlayedMkvTrack(info, MKV_TRACK_VIDEO).get();
    if (!video || !(video->m_dLastFrameTime > 0.0)) return 0;
    return sattime::FromDouble<LONGLONG>((video->m_dLastFrameTime + shift) * 90000.0 + 0.5);
}

LONGLONG ToTicks(double seconds, double start) {
    return sattime::FromDouble<LONGLONG>((seconds - start) * 90000.0 + 0.5);
}

// The frames in the order they are shown, each lasting until the next one
// shown: block times are presentation times, and with B-frames the file's
// order is not the screen's. The last time only bounds the one before it.
std::vector<FRAME_INFO> FramesFromTimes(std::vector<double> times, double start) {
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    std::vector<FRAME_INFO> frames;
    if (times.size() > 1) frames.reserve(times.size() - 1);
    for (size_t k = 0; k + 1 < times.size(); ++k) {
        LONGLONG t0 = ToTicks(times[k], start);
        frames.push_back({t0, sattime::Sub(ToTicks(times[k + 1], start), t0)});
    }
    return frames;
}

// The wrap state of the entries and their last time, wrap-corrected.
struct EntrySpan {
    ULONG first = 0;
    bool wraps = false;
    LONGLONG last = 0;
};

EntrySpan SpanOf(const IndexDeque& entries) {
    EntrySpan span;
    span.first = entries.front()->ulTimeCTS;
    span.wraps = entries.back()->ulTimeCTS < span.first;
    span.last = entries.back()->ulTimeCTS + (span.wraps ? kWrapAmount : 0);
    return span;
}

// The entry before the first one at or after the time, or entries.size() when
// no entry lies before it.
size_t StartEntryBefore(const IndexDeque& entries, LONGLONG time, bool wraps) {
    const ULONG first = entries.front()->ulTimeCTS;
    size_t stop = 0;
    while (stop < entries.size()) {
        LONGLONG t = entries[stop]->ulTimeCTS;
        if (wraps && entries[stop]->ulTimeCTS < first) t += kWrapAmount;
        if (t >= time) break;
        ++stop;
    }
    return stop == 0 ? entries.size() : stop - 1;
}

}  // namespace

bool CMkvFrameTimesReader::FileStillFits(const std::string& media) const {
    LONGLONG size = 0;
    return m_file && media == m_path && FileSize(media, &size) && static_cast<std::uint64_t>(size) == m_file->Size();
}

MkvParser* CMkvFrameTimesReader::ParserFor(const MkvFileInfo& info) {
    std::vector<std::uint32_t> tracks;
    for (const auto& [number, track] : info.m_mapTracks) tracks.push_back(number);
    if (m_parser && tracks == m_tracks) {
        // The start-up reset also forgets what the last parse learnt of the
        // stream (its parameter sets, the form of its frames), which the
        // frame-times reset keeps: together they leave the parser as new.
        m_parser->SetParsingMode(PARSING_FOR_STARTUP);
        m_parser->SetParsingMode(PARSING_FOR_FRAME_TIMES);
    } else {
        m_parser = CreateMkvParser(PARSING_FOR_FRAME_TIMES);
        m_tracks = std::move(tracks);
    }
    return m_parser.get();
}

void CMkvFrameTimesReader::Close() {
    m_parser.reset();
    m_tracks.clear();
    m_file.reset();
    m_path.clear();
}

HRESULT CMkvFrameTimesReader::Parse(const char* method, const std::string& media, const MkvFileInfo& info,
                                    LONGLONG offset, bool next, std::vector<double>* times) {
    MkvParser* parser = ParserFor(info);
    if (!parser) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - spMkvParser is NULL, returning E_POINTER";
        Close();
        return E_POINTER;
    }
    parser->SetFileInfo(info);
    if (!FileStillFits(media)) {
        m_file.reset();
        m_path.clear();
        std::FILE* f = m_open(media);
        if (!f) {
            HRESULT hr = HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno));
            char code[16];
            std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(hr));
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - fopen() FAILED for file: " << media
                                << ", returning hr: 0x" << code;
            Close();
            return hr;
        }
        m_file = std::make_unique<CMkvFile>(f);
        m_path = media;
    }
    // Back to the start first, where a file just opened stands: a seek the
    // stream refuses leaves the reading there, not where the last parse ended.
    m_file->Seek(0);
    if (offset != 0)
        m_file->Seek(offset);
    else if (info.m_ullFirstClusterPosition != 0)
        m_file->Seek(static_cast<LONGLONG>(info.m_ullFirstClusterPosition));
    if (!parser->ProcessFile(m_file.get(), {.parseAudio = true, .parseVideo = true})) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method
                            << "(EXITING) - ProcessFile(PARSING_FOR_INDEX_GENERATION) FAILED, returning E_FAIL";
        // Whatever the failure left in the stream or the parser goes with them.
        Close();
        return E_FAIL;
    }
    *times = next ? parser->GetNextFrameTimes() : parser->GetPreviousFrameTimes();
    if (times->empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - No indexing data parsed, returning E_FAIL";
        return E_FAIL;
    }
    return S_OK;
}

CMkvFrameListBuilder::CMkvFrameListBuilder(const IndexDeque& entries, MkvFileInfo& info, std::string media,
                                           const char* method, CMkvFrameTimesReader& reader)
    : m_entries(entries), m_info(info), m_media(std::move(media)), m_method(method), m_reader(reader) {}

HRESULT CMkvFrameListBuilder::PreviousFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) {
    return Frames(query, false, list);
}

HRESULT CMkvFrameListBuilder::NextFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) {
    return Frames(query, true, list);
}

HRESULT CMkvFrameListBuilder::Frames(const FrameListQuery& query, bool next, std::vector<FRAME_INFO>* list) {
    if (m_entries.empty()) return E_INVALIDARG;
    const EntrySpan span = SpanOf(m_entries);
    // The asked time counts from the recording's first frame, as the
    // answer's times do: not from the first entry, which lies later when the
    // recording begins inside a group of pictures. After the last entry lies
    // the last group of pictures: its frames are listed from that entry on,
    // up to the recording's last frame.
    const double start = StartTimeOf(m_info);
    const LONGLONG absTime = sattime::Add(query.mediaTime, ToTicks(start, 0.0));
    const LONGLONG last = std::max(span.last, LastVideoFrameTicks(m_info));
    if (absTime > last) {
        FILE_LOG(LOG_DEBUG) << "CMKVIndexer::" << m_method << "(EXITING) - llAbsMediaTimeCTS:" << absTime
                            << " > llLastCTS:" << last << ", returning VFW_S_CANT_CUE";
        return VFW_S_CANT_CUE;
    }
    const size_t startEntry = StartEntryBefore(m_entries, absTime, span.wraps);
    // No entry before the time: there is nothing to step back to.
    if (startEntry == m_entries.size()) return VFW_S_CANT_CUE;
    const auto startOffset = static_cast<LONGLONG>(m_entries[startEntry]->ullOffset);

    m_info.m_dFrameTimeBase = start;
    m_info.m_llTargetTime = query.mediaTime;
    std::vector<double> times;
    HRESULT hr = m_reader.Parse(m_method, m_media, m_info, startOffset, next, &times);
    if (FAILED(hr)) return hr;
    *list = FramesFromTimes(times, start);
    return S_OK;
}

CMkvSetFrameListBuilder::CMkvSetFrameListBuilder(const IndexDeque& entries, std::vector<MkvSetFile> files,
                                                 const char* method, CMkvFrameTimesReader& reader)
    : m_entries(entries), m_files(std::move(files)), m_method(method), m_reader(reader) {}

HRESULT CMkvSetFrameListBuilder::PreviousFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) {
    return Frames(query, false, list);
}

HRESULT CMkvSetFrameListBuilder::NextFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) {
    return Frames(query, true, list);
}

HRESULT CMkvSetFrameListBuilder::Frames(const FrameListQuery& query, bool next, std::vector<FRAME_INFO>* list) {
    if (m_entries.empty()) return E_INVALIDARG;
    if (m_files.empty()) return E_UNEXPECTED;
    MkvFileInfo* firstInfo = m_files.front().info;
    if (!firstInfo) return E_FAIL;
    const double start = StartTimeOf(*firstInfo);
    // The splitter asks with times counted from the set's start, and the
    // frames go back counted from there; the index entries carry the clock's
    // own times. The two differ by little when the set's clock starts near
    // zero, by whole files when it is listed out of recording order.
    const EntrySpan span = SpanOf(m_entries);
    const LONGLONG time = query.mediaTime;
    const LONGLONG clockTime = sattime::Add(time, ToTicks(start, 0.0));
    if (clockTime < static_cast<LONGLONG>(span.first) && !span.wraps) {
        FILE_LOG(LOG_DEBUG) << "CMKVIndexer::" << m_method << "(EXITING) - llMediaTimeCTS:" << time
                            << " < llFirstCTS:" << span.first << ", returning VFW_S_CANT_CUE";
        return VFW_S_CANT_CUE;
    }
    // After the last entry lies the set's last group of pictures, up to the
    // last file's last frame on the set's clock.
    LONGLONG last = span.last;
    if (const MkvSetFile& lastFile = m_files.back(); lastFile.info != nullptr)
        last = std::max(last, LastVideoFrameTicks(*lastFile.info, lastFile.timeShift));
    if (clockTime > last) {
        FILE_LOG(LOG_DEBUG) << "CMKVIndexer::" << m_method << "(EXITING) - llMediaTimeCTS:" << time
                            << " > llLastCTS:" << last << ", returning VFW_S_CANT_CUE";
        return VFW_S_CANT_CUE;
    }
    const size_t startEntry = StartEntryBefore(m_entries, clockTime, span.wraps);
    if (startEntry == m_entries.size()) return VFW_S_CANT_CUE;
    const ULONGLONG entryOffset = m_entries[startEntry]->ullOffset;

    // The file that holds the time, walking the set in its own order from its end.
    const auto rt = static_cast<LONGLONG>(time * 1000.0 / 9.0 + 0.5);
    const MkvSetFile* selected = nullptr;
    for (size_t i = m_files.size(); i-- > 0;) {
        if (m_files[i].info && m_files[i].startTime < rt) {
            selected = &m_files[i];
            break;
        }
    }
    if (!selected) return E_FAIL;
    if (entryOffset < selected->baseOffset) return E_FAIL;  // the entry lies in an earlier file
    const auto offsetInFile = static_cast<LONGLONG>(entryOffset - selected->baseOffset);

    firstInfo->m_dFrameTimeBase = start;
    // The file's own frame times, measured from the set's start on the set's clock.
    const double ownBase = start - selected->timeShift;
    selected->info->m_dFrameTimeBase = ownBase;
    selected->info->m_llTargetTime = time;
    std::vector<double> times;
    HRESULT hr = m_reader.Parse(m_method, selected->mediaPath, *selected->info, offsetInFile, next, &times);
    if (FAILED(hr)) return hr;
    // A time at the start of the next file leaves the whole rest of this one
    // in the list. Its last frame, which no later frame of the file bounds,
    // lasts its track's frame duration: without it, a step back from the next
    // file's first frame would pass over it.
    const double latest = *std::max_element(times.begin(), times.end());
    if (ToTicks(latest, ownBase) <= time) {
        const std::uint32_t frame = VideoFrameDuration(*selected->info);
        if (frame > 0) times.push_back(latest + frame / 1e9);
    }
    *list = FramesFromTimes(times, ownBase);
    return S_OK;
}
