#include "KvzSetIndexBuilder.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "FileHandle.h"
#include "IndexerUtil.h"
#include "KvzIndexBuilder.h"
#include "KvzIndexRecords.h"
#include "log/FILELog.h"
#include "win32/Errors.h"
#include "win32/LastError.h"

namespace {
constexpr LONGLONG kChunk = 8'192'000;
constexpr LONGLONG kWrapRt = 477'218'588'333LL;  // the 32-bit 90 kHz wrap in 100 ns
}  // namespace

// Each pass starts from an empty index, and a former abort does not stop it.
void CKvzSetIndexBuilder::Reset() {
    m_store.Clear(true);
    m_abort = false;
    m_store.ResetWork(false);
}

HRESULT CKvzSetIndexBuilder::ScanMedia(const InterviewRoomFileInfo& info, HRESULT* pResult, bool* pStopped) {
    if (!FileExists(info.mediaPath)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadInterviewRoomKVZIndex(EXITING) - Media file does not exist: "
                            << info.mediaPath;
        return E_UNEXPECTED;
    }
    FilePtr file = OpenForReading(info.mediaPath);
    if (!file) return E_FAIL;
    CKvzBoxScanner scanner = m_store.Scanner();
    LONGLONG size = static_cast<LONGLONG>(info.size);
    std::vector<BYTE> buffer(static_cast<size_t>(std::max<LONGLONG>(1, std::min(kChunk, size))));
    LONGLONG pos = 0;
    while (pos < size) {
        if (Aborted()) {
            FILE_LOG(LOG_INFO) << "CKVZIndexer::LoadInterviewRoomKVZIndex() - Abort event detected";
            *pStopped = true;
            *pResult = E_ABORT;
            break;
        }
        if (!SeekTo(file.get(), pos)) {
            *pStopped = true;
            *pResult = E_FAIL;
            break;
        }
        size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got == 0) {
            // Short of the file's size: the file was cut while being read, or
            // the read failed. What is missing must not pass for indexed.
            const DWORD error =
                std::ferror(file.get()) ? Win32ErrorFromErrno(errno ? errno : EIO) : ERROR_HANDLE_EOF;
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadInterviewRoomKVZIndex() - ReadFile() FAILED with Error: "
                                << ErrorTextOf(error) << " (" << info.mediaPath << " at byte " << pos << " of "
                                << size << ")";
            *pStopped = true;
            *pResult = HRESULT_FROM_WIN32(error);
            break;
        }
        LONG consumed = scanner.ScanBoxesForIndex(buffer.data(), static_cast<LONG>(got), pos,
                                                  static_cast<LONGLONG>(info.baseOffset));
        pos += consumed;
        // The file's own size bounds the scan, not the joined content's.
        if (consumed == 0 && pos != size) {
            if (pos >= size - kBoxHeaderSize) {
                FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomKVZIndex() - Breaking out of loop, possible "
                                         "truncated file";
                break;
            }
            pos += static_cast<LONGLONG>(got);
        }
    }
    return S_OK;
}

// A camera the set's last file does not record (a second camera switched off
// before the last recording) ends in an earlier file, whose tail the last
// file's does not hold: its end would read as none, and the camera would be
// left out of the whole set. It is read from the tail of the last file that
// holds the camera, from that camera's third-last key box there.
void CKvzSetIndexBuilder::ReadEndsOfCamerasTheLastFileLacks(
    CKvzIndexBuilder& scans, const std::vector<std::shared_ptr<InterviewRoomFileInfo>>& records) {
    for (int camera = 0; camera < 2; ++camera) {
        size_t holder = records.size();
        for (size_t i = records.size(); i-- > 0;) {
            if (records[i]->entryCount[camera] > 0) {
                holder = i;
                break;
            }
        }
        if (holder + 1 >= records.size()) continue;  // no file holds it, or the last one does
        const InterviewRoomFileInfo& info = *records[holder];
        LONGLONG from = 0;
        {
            std::lock_guard lock(m_store.lock);
            const IndexDeque& entries = m_store.entries[camera];
            const LONGLONG third = std::max(info.firstEntry[camera], info.lastEntry[camera] - 2);
            if (third >= 0 && static_cast<size_t>(third) < entries.size())
                from = static_cast<LONGLONG>(entries[static_cast<size_t>(third)]->ullOffset) -
                       static_cast<LONGLONG>(info.baseOffset);
        }
        const LONGLONG size = static_cast<LONGLONG>(info.size);
        if (from < 0 || from > size) from = 0;
        if (FAILED(scans.ReadEndsOfEarlierFile(info.mediaPath, size, from))) {
            FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomKVZIndex() - the end of camera " << camera + 1
                                  << " could not be read from " << info.mediaPath
                                  << ", the set's last file that records it";
        }
    }
}

HRESULT CKvzSetIndexBuilder::LoadIndex(const IndexRequest&, IndexOutcome* outcome) {
    HRESULT result = S_OK;
    // Records: where each file's bytes lie in the joined content.
    ULONGLONG running = 0;
    std::vector<std::shared_ptr<InterviewRoomFileInfo>> records;
    for (const auto& file : m_set.files) {
        auto info = std::make_shared<InterviewRoomFileInfo>();
        info->mediaPath = CompanionFile(file.path, ".kvz");
        LONGLONG size = 0;
        if (!FileSize(info->mediaPath, &size)) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadInterviewRoomKVZIndex(EXITING) - _wfopen() FAILED, returning "
                                   "E_INVALIDARG";
            return E_INVALIDARG;
        }
        info->size = static_cast<ULONGLONG>(size);
        info->baseOffset = running;
        running += info->size;
        m_set.filesInfo[file.path] = info;
        records.push_back(info);
    }

    CKvzIndexBuilder scans(m_store, m_abort, true);
    // Start times, relative to the first file. A repeated load replaces the list,
    // so file indexes into it stay right.
    m_set.startTimes.clear();
    LONGLONG first = -1, previous = -1;
    for (auto& info : records) {
        Reset();
        LONGLONG t = -1;
        result = scans.ParseStartTime(info->mediaPath, static_cast<LONGLONG>(info->size), &t);
        if (FAILED(result)) {
            m_set.startTimes.push_back(-1);
            FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomKVZIndex() - ParseStartTimeFromLocalFile() FAILED";
            continue;
        }
        if (first == -1) first = t;
        if (t < previous) t += kWrapRt;
        info->startTime = t - first;
        m_set.startTimes.push_back(t - first);
        previous = t;
    }

    // Index checks: three records of each ".idx" must point at their key boxes,
    // and each camera's records must run forward (a damaged record between
    // them would send a seek past the end, or to bytes of another time).
    Reset();
    for (size_t i = 0; i < records.size(); ++i) {
        const MultiFileEntry& file = m_set.files[i];
        auto& info = records[i];
        if (!FileExists(file.path) || file.size < 16) continue;
        if (file.size > static_cast<ULONGLONG>(kLargestKvzIndexFile)) {
            FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomKVZIndex() - the index " << file.path << " holds "
                                  << file.size << " bytes, more than any recorder writes; the file is indexed from "
                                                  "its bytes";
            continue;
        }
        FilePtr index = OpenForReading(file.path);
        if (!index) {
            FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomKVZIndex() - _wfopen(" << file.path << ") FAILED";
            continue;
        }
        LONGLONG n = static_cast<LONGLONG>(file.size / 16);
        bool valid = true;
        for (LONGLONG k : {LONGLONG{0}, (n - 1) / 2, n - 1}) {
            BYTE record[16];
            int ok = 0;
            if (SeekTo(index.get(), k * 16) && std::fread(record, 1, 16, index.get()) == 16) {
                const INDEX_ENTRY e = DecodeKvzIndexRecord(record);
                if (FAILED(ValidateKvzIndexEntry(info->mediaPath, info->size, e, &ok))) ok = 0;
            }
            valid = valid && ok == 1;
        }
        if (valid && SeekTo(index.get(), 0)) {
            IndexStore listed;
            bool unused = false;
            const size_t repeats = ReadKvzIndexRecords(index.get(), 0, nullptr, listed, &unused);
            if (repeats != 0) {
                FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomKVZIndex() - the index " << file.path
                                      << " repeats " << repeats << " records of the one before them; each is taken once";
            }
            for (int camera = 0; camera < 2 && valid; ++camera) {
                size_t at = 0;
                valid = EntriesRunForward(listed.entries[camera], &at);
                if (!valid) {
                    FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomKVZIndex() - the index " << file.path
                                          << " is damaged: camera " << camera + 1 << "'s entry at byte "
                                          << listed.entries[camera][at]->ullOffset
                                          << " runs back from the one before it; the file is indexed from its bytes";
                }
                // The three records checked need not be this camera's: an
                // entry whose box does not fit in its own file would send a
                // seek into the bytes of the next file of the set.
                for (const auto& entry : listed.entries[camera]) {
                    if (!valid) break;
                    if (entry->ullOffset <= info->size && info->size - entry->ullOffset >= kBoxHeaderSize) continue;
                    valid = false;
                    FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomKVZIndex() - the index " << file.path
                                          << " is damaged: camera " << camera + 1 << "'s entry at byte "
                                          << entry->ullOffset << " lies outside its file of " << info->size
                                          << " bytes; the file is indexed from its bytes";
                }
            }
            // Each trace point names its box, as in a single recording's index.
            INDEX_ENTRY bad;
            if (valid && !TracePointsNameTheirBoxes(info->mediaPath, info->size, listed.tracePoints, &bad)) {
                valid = false;
                FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomKVZIndex() - the index " << file.path
                                      << " is damaged: its trace point at time " << bad.ulTimeCTS << ", byte "
                                      << bad.ullOffset << " names no such trace box; the file is indexed from its bytes";
            }
            // A recorder that stopped writing the index a little early
            // leaves out the trace points of the file's last group.
            ULONGLONG lastListed = 0;
            for (const IndexDeque* records : {&listed.entries[0], &listed.entries[1], &listed.tracePoints})
                if (!records->empty()) lastListed = std::max(lastListed, records->back()->ullOffset);
            TraceBox late;
            if (valid && FindTraceBoxAfter(info->mediaPath, static_cast<LONGLONG>(info->size), lastListed, &m_abort,
                                           &late)) {
                valid = false;
                FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomKVZIndex() - the index " << file.path
                                      << " lacks the trace point at time " << late.time << ", byte " << late.offset
                                      << " of its file; the file is indexed from its bytes";
            }
        }
        info->indexValid = valid;
    }

    // Loading: the valid ".idx" files, the media of the others.
    Reset();
    bool stopped = false;
    for (size_t i = 0; i < records.size(); ++i) {
        auto& info = records[i];
        if (Aborted()) {
            FILE_LOG(LOG_INFO) << "CKVZIndexer::LoadInterviewRoomKVZIndex() - Abort event detected";
            return FAILED(result) ? result : E_ABORT;
        }
        {
            std::lock_guard lock(m_store.lock);
            for (int k = 0; k < 4; ++k) info->firstEntry[k] = static_cast<LONGLONG>(m_store.entries[k].size());
        }
        if (info->indexValid) {
            FilePtr index = OpenForReading(m_set.files[i].path);
            if (!index) {
                FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadInterviewRoomKVZIndex() - _wfopen(" << m_set.files[i].path
                                    << ") FAILED";
                return E_FAIL;
            }
            bool unused = false;
            ReadKvzIndexRecords(index.get(), info->baseOffset, nullptr, m_store, &unused);
        } else {
            HRESULT hr = ScanMedia(*info, &result, &stopped);
            if (FAILED(hr)) return hr;
        }
        std::lock_guard lock(m_store.lock);
        for (int k = 0; k < 4; ++k) {
            info->entryCount[k] = static_cast<LONGLONG>(m_store.entries[k].size()) - info->firstEntry[k];
            info->lastEntry[k] = info->firstEntry[k] + info->entryCount[k] - 1;
        }
    }
    // A scan cut short leaves an incomplete index: report its failure, fire nothing.
    if (stopped) return FAILED(result) ? result : E_FAIL;

    if (records.empty()) return E_INVALIDARG;
    ReadEndsOfCamerasTheLastFileLacks(scans, records);
    HRESULT hr = scans.AdjustDuration(records.back()->mediaPath);
    if (FAILED(hr)) {
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadInterviewRoomKVZIndex() - AdjustDuration() Failed";
        return hr;
    }
    return scans.CompleteRecords(outcome);
}
