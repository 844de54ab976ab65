// The frames leading up to a displayed frame of a KVZ recording: read from
// the index entry before it, collecting the times of that stream's frame boxes.
// The next-frame twins read the same way and collect the frames after the
// displayed one up to the next key frame, where a forward step can stop.
#include <vector>

#include "FileHandle.h"
#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "dshow/VfwErrors.h"
#include "log/ErrorText.h"
#include "log/FILELog.h"
#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/Memory.h"

namespace {
constexpr LONGLONG kChunk = 8'192'000;
constexpr LONGLONG kUncChunk = 819'200;
constexpr ULONG kKeyFrameFlags = 6;  // a frame box that starts a group of pictures

std::string ErrorTextOf(DWORD error) {
    LPSTR text = GetErrorText(error);
    std::string result = text ? text : "";
    LocalFree(text);
    return result;
}
}  // namespace

int CKVZIndexer::CollectPreviousFrameTimes(std::vector<LONGLONG>& times, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                           const BYTE* buffer, LONG length, LONG* pConsumed) {
    LONG pos = 0;
    for (;;) {
        FoundBox box = FindNextBox(buffer + pos, length - pos);
        pos += box.consumed;
        if (!box.found) break;
        if (box.streamId != lVideoIdx + 1 || (box.flags != 2 && box.flags != 6)) continue;
        // In a wrapping stream the box times are compared and listed in wrap-corrected time.
        LONGLONG time = box.time;
        if (m_frameListWraps && box.time < m_frameListFirstCTS) time += kWrapAmount;
        if (time > llMediaTimeCTS) {
            *pConsumed = pos;
            return 1;
        }
        times.push_back(time);
    }
    *pConsumed = pos;
    return 0;
}

namespace {
// Where a frame-list query starts reading: the entry before the first one at
// or after the asked time. Fills the wrap state the scan needs.
struct StartEntry {
    ULONG firstCTS = 0;
    bool wraps = false;
    LONGLONG lastCTS = 0;
    size_t stop = 0;  // index of the first entry at or after the time
};

StartEntry FindStartEntry(const IndexDeque& entries, LONGLONG llMediaTimeCTS) {
    StartEntry s;
    s.firstCTS = entries.front()->ulTimeCTS;
    s.wraps = entries.back()->ulTimeCTS < s.firstCTS;
    s.lastCTS = entries.back()->ulTimeCTS + (s.wraps ? kWrapAmount : 0);
    while (s.stop < entries.size()) {
        LONGLONG time = entries[s.stop]->ulTimeCTS;
        if (s.wraps && entries[s.stop]->ulTimeCTS < s.firstCTS) time += kWrapAmount;
        if (time >= llMediaTimeCTS) break;
        ++s.stop;
    }
    return s;
}

std::vector<FRAME_INFO> FramesFromTimes(const std::vector<LONGLONG>& times) {
    std::vector<FRAME_INFO> frames;
    if (times.size() > 1) frames.reserve(times.size() - 1);
    for (size_t k = 0; k + 1 < times.size(); ++k) frames.push_back({times[k], times[k + 1] - times[k]});
    return frames;
}
}  // namespace

int CKVZIndexer::CollectNextFrameTimes(std::vector<LONGLONG>& times, bool& keySeen, LONG lVideoIdx,
                                       LONGLONG llMediaTimeCTS, const BYTE* buffer, LONG length, LONG* pConsumed) {
    LONG pos = 0;
    for (;;) {
        FoundBox box = FindNextBox(buffer + pos, length - pos);
        pos += box.consumed;
        if (!box.found) break;
        if (box.streamId != lVideoIdx + 1 || (box.flags != 2 && box.flags != 6)) continue;
        LONGLONG time = box.time;
        if (m_frameListWraps && box.time < m_frameListFirstCTS) time += kWrapAmount;
        if (time <= llMediaTimeCTS) continue;
        times.push_back(time);
        // The frame after the key frame only closes the key frame's duration.
        if (keySeen) {
            *pConsumed = pos;
            return 1;
        }
        if (box.flags == kKeyFrameFlags) keySeen = true;
    }
    *pConsumed = pos;
    return 0;
}

HRESULT CKVZIndexer::GetPreviousKVZFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                          SAFEARRAY** PrevFrames) {
    return KvzFrameList("GetPreviousKVZFrames", bstrMediaFile, lVideoIdx, llMediaTimeCTS, PrevFrames, true);
}

HRESULT CKVZIndexer::GetNextKVZFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                      SAFEARRAY** NextFrames) {
    return KvzFrameList("GetNextKVZFrames", bstrMediaFile, lVideoIdx, llMediaTimeCTS, NextFrames, false);
}

HRESULT CKVZIndexer::GetPreviousInterviewRoomKVZFrames(LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                                       SAFEARRAY** PrevFrames) {
    return InterviewRoomKvzFrameList("GetPreviousInterviewRoomKVZFrames", lVideoIdx, llMediaTimeCTS, PrevFrames, true);
}

HRESULT CKVZIndexer::GetNextInterviewRoomKVZFrames(LONG lVideoIdx, LONGLONG llMediaTimeCTS, SAFEARRAY** NextFrames) {
    return InterviewRoomKvzFrameList("GetNextInterviewRoomKVZFrames", lVideoIdx, llMediaTimeCTS, NextFrames, false);
}

HRESULT CKVZIndexer::KvzFrameList(const char* method, BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                  SAFEARRAY** ppFrames, bool previous) {
    std::lock_guard lock(m_csIndex);
    std::string media = Utf8Path(bstrMediaFile);
    if (!FileExists(media)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - Media file does not exist: " << media;
        return E_INVALIDARG;
    }
    if (!ppFrames || (lVideoIdx != 0 && lVideoIdx != 1)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (m_llContentLength <= 0) return E_UNEXPECTED;
    const IndexDeque& entries = m_IndexEntries[lVideoIdx];
    if (entries.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method
                            << "(EXITING) - Index entry array is null or zero size, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    const StartEntry start = FindStartEntry(entries, llMediaTimeCTS);
    if (llMediaTimeCTS < static_cast<LONGLONG>(start.firstCTS) && !start.wraps) return VFW_S_CANT_CUE;
    // A time past the last entry lies in the last group of pictures: its
    // frames are read from that entry on like those of any other group.
    // No entry before the time: there is nothing to step back to, while a step
    // forward reads from the first entry.
    if (start.stop == 0 && previous) return VFW_S_CANT_CUE;
    LONGLONG readPos = static_cast<LONGLONG>(entries[start.stop == 0 ? 0 : start.stop - 1]->ullOffset);

    FilePtr file = OpenForReading(media);
    if (!file) {
        DWORD error = Win32ErrorFromErrno(errno);
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "() - CreateFile(" << media << ") FAILED with Error: "
                            << ErrorTextOf(error);
        return HRESULT_FROM_WIN32(error);
    }
    LONGLONG size = 0;
    FileSize(media, &size);
    LONGLONG chunk = std::min(media.rfind("\\\\", 0) == 0 ? kUncChunk : kChunk, size);
    if (chunk <= 0) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - Count is zero, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    std::vector<BYTE> buffer;
    try {
        buffer.resize(static_cast<size_t>(chunk));
    } catch (const std::bad_alloc&) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method
                            << "(EXITING) - Out of memory instantiating pBuffer, returning E_OUTOFMEMORY";
        return E_OUTOFMEMORY;
    }
    m_frameListWraps = start.wraps;
    m_frameListFirstCTS = start.firstCTS;
    std::vector<LONGLONG> times;
    bool keySeen = false;
    HRESULT hr = S_OK;  // set when the reading stops short of the displayed time
    for (;;) {
        if (Aborted()) {
            FILE_LOG(LOG_INFO) << "CKVZIndexer::" << method << "() - Abort event detected";
            hr = E_ABORT;
            break;
        }
        if (!SeekTo(file.get(), readPos)) {
            DWORD error = Win32ErrorFromErrno(errno);
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "() - SetFilePointer() FAILED with Error: "
                                << ErrorTextOf(error);
            hr = HRESULT_FROM_WIN32(error);
            break;
        }
        size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (std::ferror(file.get())) {
            DWORD error = Win32ErrorFromErrno(errno ? errno : EIO);
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "() - Read() FAILED with Error: "
                                << ErrorTextOf(error);
            hr = HRESULT_FROM_WIN32(error);
            break;
        }
        LONG consumed = 0;
        int stopped = previous ? CollectPreviousFrameTimes(times, lVideoIdx, llMediaTimeCTS, buffer.data(),
                                                           static_cast<LONG>(got), &consumed)
                               : CollectNextFrameTimes(times, keySeen, lVideoIdx, llMediaTimeCTS, buffer.data(),
                                                       static_cast<LONG>(got), &consumed);
        readPos += consumed;
        if (consumed == 0) {
            if (readPos == size) break;
            if (readPos >= size - kBoxHeaderSize) {
                FILE_LOG(LOG_WARNING) << "CKVZIndexer::" << method
                                      << "() - Breaking out of loop, possible truncated file";
                break;
            }
            readPos += static_cast<LONGLONG>(got);
        }
        // A file that shrank under us gives no more bytes: stop rather than spin.
        if (stopped || readPos >= size || got == 0) break;
    }
    file.reset();
    // A list cut short by an abort or a read error would step to a wrong frame.
    if (FAILED(hr)) return hr;
    if (times.empty()) return E_FAIL;
    return MakeFrameInfoArray(FramesFromTimes(times), ppFrames, method);
}

HRESULT CKVZIndexer::InterviewRoomKvzFrameList(const char* method, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                               SAFEARRAY** ppFrames, bool previous) {
    std::lock_guard lock(m_csIndex);
    if (m_mapInterviewRoomFilesInfo.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method
                            << "(EXITING) - m_mapInterviewRoomFilesInfo is empty, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    if (!ppFrames || (lVideoIdx != 0 && lVideoIdx != 1)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (m_llContentLength <= 0) return E_UNEXPECTED;
    const IndexDeque& entries = m_IndexEntries[lVideoIdx];
    if (entries.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method
                            << "(EXITING) - Index entry array is null or zero size, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    const StartEntry start = FindStartEntry(entries, llMediaTimeCTS);
    if (llMediaTimeCTS < static_cast<LONGLONG>(start.firstCTS) && !start.wraps) {
        FILE_LOG(LOG_DEBUG) << "CMKVIndexer::" << method << "(EXITING) - llMediaTimeCTS:" << llMediaTimeCTS
                            << " < llFirstCTS:" << start.firstCTS << ", returning VFW_S_CANT_CUE";
        return VFW_S_CANT_CUE;
    }
    // A time past the last entry lies in the last group of pictures: its
    // frames are read from that entry on like those of any other group.
    if (start.stop == 0 && previous) return VFW_S_CANT_CUE;
    ULONGLONG readPos = entries[start.stop == 0 ? 0 : start.stop - 1]->ullOffset;

    // The set's media files in set order, with the sizes their records hold.
    std::vector<MultiFileEntry> files;
    for (const auto& file : m_interviewRoomFiles) {
        auto it = m_mapInterviewRoomFilesInfo.find(file.path);
        if (it == m_mapInterviewRoomFilesInfo.end() || !it->second) return E_UNEXPECTED;
        files.push_back({it->second->size, it->second->mediaPath});
    }
    if (files.empty()) return E_UNEXPECTED;
    CMultiFileReader reader(std::move(files));
    ULONGLONG total = 0, available = 0;
    reader.GetLength(&total, &available);
    if (total == 0) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - Count is zero, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    std::vector<BYTE> buffer(static_cast<size_t>(std::min<ULONGLONG>(kChunk, total)));
    m_frameListWraps = start.wraps;
    m_frameListFirstCTS = start.firstCTS;
    std::vector<LONGLONG> times;
    bool keySeen = false;
    HRESULT hr = S_OK;
    for (;;) {
        if (Aborted()) {
            FILE_LOG(LOG_INFO) << "CKVZIndexer::" << method << "() - Abort event detected";
            hr = E_ABORT;
            break;
        }
        if (FAILED(hr = reader.SetPosition(readPos))) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - SetPosition() FAILED";
            return hr;
        }
        ULONG got = 0;
        if (FAILED(hr = reader.Read(static_cast<ULONG>(buffer.size()), buffer.data(), &got))) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - Read() FAILED";
            break;
        }
        LONG consumed = 0;
        int stopped = previous ? CollectPreviousFrameTimes(times, lVideoIdx, llMediaTimeCTS, buffer.data(),
                                                           static_cast<LONG>(got), &consumed)
                               : CollectNextFrameTimes(times, keySeen, lVideoIdx, llMediaTimeCTS, buffer.data(),
                                                       static_cast<LONG>(got), &consumed);
        readPos += static_cast<ULONGLONG>(consumed);
        if (consumed == 0) {
            if (readPos == total) break;
            if (readPos + kBoxHeaderSize >= total) {
                FILE_LOG(LOG_WARNING) << "CKVZIndexer::" << method
                                      << "() - Breaking out of loop, possible truncated file";
                break;
            }
            readPos += got;
        }
        if (stopped || readPos >= total || got == 0) break;
    }
    if (FAILED(hr)) return hr;
    if (times.empty()) return E_FAIL;
    return MakeFrameInfoArray(FramesFromTimes(times), ppFrames, method);
}
