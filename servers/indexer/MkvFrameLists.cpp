// The frames leading up to a displayed frame of a ZRT3 Matroska recording:
// the Matroska parser collects the frame times from the index entry before it.
#include <cerrno>
#include <cmath>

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
}  // namespace

HRESULT CKVZIndexer::GetPreviousMKVFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                          SAFEARRAY** PrevFrames) {
    std::lock_guard lock(m_csIndex);
    std::string media = Utf8Path(bstrMediaFile);
    if (!FileExists(media)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetPreviousMKVFrames(EXITING) - Media file does not exist: " << media;
        return E_INVALIDARG;
    }
    if (!PrevFrames || (lVideoIdx != 0 && lVideoIdx != 1)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetPreviousMKVFrames(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (m_llContentLength <= 0) return E_UNEXPECTED;
    const IndexDeque& entries = m_IndexEntries[lVideoIdx];
    if (entries.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetPreviousMKVFrames(EXITING) - Index entry array is null or zero size, "
                               "returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    ULONG first = entries.front()->ulTimeCTS;
    bool wraps = entries.back()->ulTimeCTS < first;
    LONGLONG lastCTS = entries.back()->ulTimeCTS + (wraps ? kWrapAmount : 0);
    LONGLONG absTime = llMediaTimeCTS + first;
    if (absTime > lastCTS) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetPreviousMKVFrames(EXITING) - llAbsMediaTimeCTS:" << absTime
                            << " > llLastCTS:" << lastCTS << ", returning VFW_S_CANT_CUE";
        return VFW_S_CANT_CUE;
    }
    size_t stop = 0;
    while (stop < entries.size()) {
        LONGLONG time = entries[stop]->ulTimeCTS;
        if (wraps && entries[stop]->ulTimeCTS < first) time += kWrapAmount;
        if (time >= absTime) break;
        ++stop;
    }
    // No entry before the time: there is nothing to step back to.
    if (stop == 0) return VFW_S_CANT_CUE;
    LONGLONG startOffset = static_cast<LONGLONG>(entries[stop - 1]->ullOffset);

    std::unique_ptr<MkvParser> parser = CreateMkvParser(PARSING_FOR_FRAME_TIMES);
    double start = StartTimeOf(m_MkvFileInfo);
    m_MkvFileInfo.m_dFrameTimeBase = start;
    m_MkvFileInfo.m_llTargetTime = llMediaTimeCTS;
    parser->SetFileInfo(m_MkvFileInfo);
    std::FILE* f = OpenStreamForReading(media);
    if (!f) {
        HRESULT hr = HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno));
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetPreviousMKVFrames(EXITING) - fopen() FAILED, returning hr: 0x"
                            << std::hex << static_cast<ULONG>(hr);
        return hr;
    }
    bool parsed = false;
    {
        CMkvFile reader(f);
        if (startOffset != 0)
            reader.Seek(startOffset);
        else if (m_MkvFileInfo.m_ullFirstClusterPosition != 0)
            reader.Seek(static_cast<LONGLONG>(m_MkvFileInfo.m_ullFirstClusterPosition));
        parsed = parser->ProcessFile(&reader, true, true, false, false, false, false, false, false, false, false);
    }
    if (!parsed) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetPreviousMKVFrames(EXITING) - ProcessFile(PARSING_FOR_FRAME_TIMES) "
                               "FAILED, returning E_FAIL";
        return E_FAIL;
    }
    std::vector<double> times = parser->GetPreviousFrameTimes();
    if (times.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetPreviousMKVFrames(EXITING) - No frame times, returning E_FAIL";
        return E_FAIL;
    }
    std::vector<FRAME_INFO> frames;
    for (size_t k = 0; k + 1 < times.size(); ++k) {
        LONGLONG t0 = ToTicks(times[k], start);
        frames.push_back({t0, ToTicks(times[k + 1], start) - t0});
    }
    return MakeFrameInfoArray(frames, PrevFrames, "GetPreviousMKVFrames");
}

HRESULT CKVZIndexer::GetPreviousInterviewRoomMKVFrames(LONGLONG llMediaTimeCTS, SAFEARRAY** PrevFrames) {
    std::lock_guard lock(m_csIndex);
    if (m_mapInterviewRoomFilesInfo.empty() || m_interviewRoomFiles.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetPreviousInterviewRoomMKVFrames(EXITING) - No interview room files, "
                               "returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    if (!PrevFrames) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetPreviousInterviewRoomMKVFrames(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (m_llContentLength <= 0) return E_UNEXPECTED;
    const IndexDeque& entries = m_IndexEntries[VIDEO_STREAM1];
    if (entries.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetPreviousInterviewRoomMKVFrames(EXITING) - Index entry array is null "
                               "or zero size, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    ULONG first = entries.front()->ulTimeCTS;
    bool wraps = entries.back()->ulTimeCTS < first;
    LONGLONG lastCTS = entries.back()->ulTimeCTS + (wraps ? kWrapAmount : 0);
    if ((llMediaTimeCTS < static_cast<LONGLONG>(first) && !wraps) || llMediaTimeCTS > lastCTS) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetPreviousInterviewRoomMKVFrames(EXITING) - llMediaTimeCTS:"
                            << llMediaTimeCTS << " outside " << first << " to " << lastCTS
                            << ", returning VFW_S_CANT_CUE";
        return VFW_S_CANT_CUE;
    }
    size_t stop = 0;
    while (stop < entries.size()) {
        LONGLONG time = entries[stop]->ulTimeCTS;
        if (wraps && entries[stop]->ulTimeCTS < first) time += kWrapAmount;
        if (time >= llMediaTimeCTS) break;
        ++stop;
    }
    if (stop == 0) return VFW_S_CANT_CUE;
    ULONGLONG entryOffset = entries[stop - 1]->ullOffset;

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

    std::unique_ptr<MkvParser> parser = CreateMkvParser(PARSING_FOR_FRAME_TIMES);
    double start = StartTimeOf(firstIt->second->mkvInfo);
    firstIt->second->mkvInfo.m_dFrameTimeBase = start;
    selected->mkvInfo.m_dFrameTimeBase = start;
    selected->mkvInfo.m_llTargetTime = llMediaTimeCTS - static_cast<LONGLONG>(std::trunc(start * 90000.0 + 0.5));
    parser->SetFileInfo(selected->mkvInfo);
    std::FILE* f = OpenStreamForReading(selected->mediaPath);
    if (!f) {
        HRESULT hr = HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno));
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetPreviousInterviewRoomMKVFrames(EXITING) - fopen() FAILED, returning hr: "
                               "0x"
                            << std::hex << static_cast<ULONG>(hr);
        return hr;
    }
    bool parsed = false;
    {
        CMkvFile reader(f);
        if (offsetInFile != 0)
            reader.Seek(offsetInFile);
        else if (selected->mkvInfo.m_ullFirstClusterPosition != 0)
            reader.Seek(static_cast<LONGLONG>(selected->mkvInfo.m_ullFirstClusterPosition));
        parsed = parser->ProcessFile(&reader, true, true, false, false, false, false, false, false, false, false);
    }
    if (!parsed) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetPreviousInterviewRoomMKVFrames(EXITING) - "
                               "ProcessFile(PARSING_FOR_FRAME_TIMES) FAILED, returning E_FAIL";
        return E_FAIL;
    }
    std::vector<double> times = parser->GetPreviousFrameTimes();
    if (times.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetPreviousInterviewRoomMKVFrames(EXITING) - No frame times, returning "
                               "E_FAIL";
        return E_FAIL;
    }
    std::vector<FRAME_INFO> frames;
    for (size_t k = 0; k + 1 < times.size(); ++k) {
        LONGLONG t0 = ToTicks(times[k], start);
        frames.push_back({t0, ToTicks(times[k + 1], start) - t0});
    }
    return MakeFrameInfoArray(frames, PrevFrames, "GetPreviousInterviewRoomMKVFrames");
}
