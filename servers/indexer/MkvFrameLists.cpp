// The frames leading up to a displayed frame of a ZRT3 Matroska recording:
// the Matroska parser collects the frame times from the index entry before it.
// The next-frame twins answer with the same list: the parser collects one
// group of pictures around the displayed frame either way.
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "FileHandle.h"
#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"
#include "records/MatroskaTrack.h"
#include "win32/Errors.h"
#include "win32/LastError.h"

namespace {
// The first frame time of the video track, or of the audio track when that is earlier.
double StartTimeOf(const MkvFileInfo& info) {
    const MatroskaTrack *video = nullptr, *audio = nullptr;
    for (const auto& [number, track] : info.m_mapTracks) {
        if (!track) continue;
        if (track->m_ullTrackType == 1) video = track.get();
        if (track->m_ullTrackType == 2) audio = track.get();
    }
    auto first = [](const MatroskaTrack* t) {
        return t->m_vecStartupFrameTimes.empty() ? t->m_dFirstFrameTime : t->m_vecStartupFrameTimes.front();
    };
    double start = video ? first(video) : 0.0;
    if (video && audio) start = std::min(start, first(audio));
    return start;
}

LONGLONG ToTicks(double seconds, double start) {
    return static_cast<LONGLONG>(std::trunc((seconds - start) * 90000.0 + 0.5));
}

std::vector<FRAME_INFO> FramesFromTimes(const std::vector<double>& times, double start) {
    std::vector<FRAME_INFO> frames;
    if (times.size() > 1) frames.reserve(times.size() - 1);
    for (size_t k = 0; k + 1 < times.size(); ++k) {
        LONGLONG t0 = ToTicks(times[k], start);
        frames.push_back({t0, ToTicks(times[k + 1], start) - t0});
    }
    return frames;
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

HRESULT CKVZIndexer::GetPreviousMKVFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                          SAFEARRAY** PrevFrames) {
    return MkvFrameList("GetPreviousMKVFrames", bstrMediaFile, lVideoIdx, llMediaTimeCTS, PrevFrames, false);
}

HRESULT CKVZIndexer::GetNextMKVFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                      SAFEARRAY** NextFrames) {
    return MkvFrameList("GetNextMKVFrames", bstrMediaFile, lVideoIdx, llMediaTimeCTS, NextFrames, true);
}

HRESULT CKVZIndexer::GetPreviousInterviewRoomMKVFrames(LONGLONG llMediaTimeCTS, SAFEARRAY** PrevFrames) {
    return InterviewRoomMkvFrameList("GetPreviousInterviewRoomMKVFrames", llMediaTimeCTS, PrevFrames, false);
}

HRESULT CKVZIndexer::GetNextInterviewRoomMKVFrames(LONGLONG llMediaTimeCTS, SAFEARRAY** NextFrames) {
    return InterviewRoomMkvFrameList("GetNextInterviewRoomMKVFrames", llMediaTimeCTS, NextFrames, true);
}

HRESULT CKVZIndexer::MkvFrameList(const char* method, BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                  SAFEARRAY** ppFrames, bool next) {
    std::lock_guard lock(m_csIndex);
    std::string media = Utf8Path(bstrMediaFile);
    if (!FileExists(media)) {
        FILE_LOG(LOG_DEBUG) << "CMKVIndexer::" << method << "(EXITING) - Media file does not exist: " << media;
        return E_INVALIDARG;
    }
    if (!ppFrames || (lVideoIdx != 0 && lVideoIdx != 1)) {
        FILE_LOG(LOG_DEBUG) << "CMKVIndexer::" << method << "(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (m_llContentLength <= 0) return E_UNEXPECTED;
    const IndexDeque& entries = m_IndexEntries[lVideoIdx];
    if (entries.empty()) {
        FILE_LOG(LOG_DEBUG) << "CMKVIndexer::" << method
                            << "(EXITING) - Index entry array is null or zero size, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    ULONG first = entries.front()->ulTimeCTS;
    bool wraps = entries.back()->ulTimeCTS < first;
    LONGLONG lastCTS = entries.back()->ulTimeCTS + (wraps ? kWrapAmount : 0);
    LONGLONG absTime = llMediaTimeCTS + first;
    if (absTime > lastCTS) {
        FILE_LOG(LOG_DEBUG) << "CMKVIndexer::" << method << "(EXITING) - llAbsMediaTimeCTS:" << absTime
                            << " > llLastCTS:" << lastCTS << ", returning VFW_S_CANT_CUE";
        return VFW_S_CANT_CUE;
    }
    const size_t startEntry = StartEntryBefore(entries, absTime, wraps);
    // No entry before the time: there is nothing to step back to.
    if (startEntry == entries.size()) return VFW_S_CANT_CUE;
    LONGLONG startOffset = static_cast<LONGLONG>(entries[startEntry]->ullOffset);

    double start = StartTimeOf(m_MkvFileInfo);
    m_MkvFileInfo.m_dFrameTimeBase = start;
    m_MkvFileInfo.m_llTargetTime = llMediaTimeCTS;
    std::vector<double> times;
    HRESULT hr = ParseFrameTimes(method, media, m_MkvFileInfo, startOffset, next, &times);
    if (FAILED(hr)) return hr;
    return MakeFrameInfoArray(FramesFromTimes(times, start), ppFrames, method);
}

// Runs the frame-times parse over one Matroska file from `offset` (or its first
// cluster) and hands back the parser's list.
HRESULT CKVZIndexer::ParseFrameTimes(const char* method, const std::string& media, const MkvFileInfo& info,
                                     LONGLONG offset, bool next, std::vector<double>* times) {
    std::unique_ptr<MkvParser> parser = CreateMkvParser(PARSING_FOR_FRAME_TIMES);
    if (!parser) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - spMkvParser is NULL, returning E_POINTER";
        return E_POINTER;
    }
    parser->SetFileInfo(info);
    std::FILE* f = OpenStreamForReading(media);
    if (!f) {
        HRESULT hr = HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno));
        char code[16];
        std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(hr));
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - fopen() FAILED for file: " << media
                            << ", returning hr: 0x" << code;
        return hr;
    }
    bool parsed = false;
    {
        CMkvFile reader(f);
        if (offset != 0)
            reader.Seek(offset);
        else if (info.m_ullFirstClusterPosition != 0)
            reader.Seek(static_cast<LONGLONG>(info.m_ullFirstClusterPosition));
        parsed = parser->ProcessFile(&reader, {.parseAudio = true, .parseVideo = true});
    }
    if (!parsed) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method
                            << "(EXITING) - ProcessFile(PARSING_FOR_INDEX_GENERATION) FAILED, returning E_FAIL";
        return E_FAIL;
    }
    *times = next ? parser->GetNextFrameTimes() : parser->GetPreviousFrameTimes();
    if (times->empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - No indexing data parsed, returning E_FAIL";
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CKVZIndexer::InterviewRoomMkvFrameList(const char* method, LONGLONG llMediaTimeCTS, SAFEARRAY** ppFrames,
                                               bool next) {
    std::lock_guard lock(m_csIndex);
    if (m_mapInterviewRoomFilesInfo.empty() || m_interviewRoomFiles.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method
                            << "(EXITING) - m_mapInterviewRoomFilesInfo is empty, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    if (!ppFrames) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (m_llContentLength <= 0) return E_UNEXPECTED;
    const IndexDeque& entries = m_IndexEntries[VIDEO_STREAM1];
    if (entries.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method
                            << "(EXITING) - Index entry array is null or zero size, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    ULONG first = entries.front()->ulTimeCTS;
    bool wraps = entries.back()->ulTimeCTS < first;
    LONGLONG lastCTS = entries.back()->ulTimeCTS + (wraps ? kWrapAmount : 0);
    if (llMediaTimeCTS < static_cast<LONGLONG>(first) && !wraps) {
        FILE_LOG(LOG_DEBUG) << "CMKVIndexer::" << method << "(EXITING) - llMediaTimeCTS:" << llMediaTimeCTS
                            << " < llFirstCTS:" << first << ", returning VFW_S_CANT_CUE";
        return VFW_S_CANT_CUE;
    }
    if (llMediaTimeCTS > lastCTS) {
        FILE_LOG(LOG_DEBUG) << "CMKVIndexer::" << method << "(EXITING) - llMediaTimeCTS:" << llMediaTimeCTS
                            << " > llLastCTS:" << lastCTS << ", returning VFW_S_CANT_CUE";
        return VFW_S_CANT_CUE;
    }
    const size_t startEntry = StartEntryBefore(entries, llMediaTimeCTS, wraps);
    if (startEntry == entries.size()) return VFW_S_CANT_CUE;
    ULONGLONG entryOffset = entries[startEntry]->ullOffset;

    // The file that holds the time, walking the set in its own order from its end.
    LONGLONG rt = static_cast<LONGLONG>(llMediaTimeCTS * 1000.0 / 9.0 + 0.5);
    std::shared_ptr<InterviewRoomFileInfo> selected;
    for (size_t i = m_interviewRoomFiles.size(); i-- > 0;) {
        auto it = m_mapInterviewRoomFilesInfo.find(m_interviewRoomFiles[i].path);
        if (it != m_mapInterviewRoomFilesInfo.end() && it->second && it->second->startTime < rt) {
            selected = it->second;
            break;
        }
    }
    auto firstIt = m_mapInterviewRoomFilesInfo.find(m_interviewRoomFiles.front().path);
    if (!selected || firstIt == m_mapInterviewRoomFilesInfo.end() || !firstIt->second) return E_FAIL;
    if (entryOffset < selected->baseOffset) return E_FAIL;  // the entry lies in an earlier file
    LONGLONG offsetInFile = static_cast<LONGLONG>(entryOffset - selected->baseOffset);

    double start = StartTimeOf(firstIt->second->mkvInfo);
    firstIt->second->mkvInfo.m_dFrameTimeBase = start;
    selected->mkvInfo.m_dFrameTimeBase = start;
    selected->mkvInfo.m_llTargetTime = llMediaTimeCTS - static_cast<LONGLONG>(std::trunc(start * 90000.0 + 0.5));
    std::vector<double> times;
    HRESULT hr = ParseFrameTimes(method, selected->mediaPath, selected->mkvInfo, offsetInFile, next, &times);
    if (FAILED(hr)) return hr;
    return MakeFrameInfoArray(FramesFromTimes(times, start), ppFrames, method);
}
