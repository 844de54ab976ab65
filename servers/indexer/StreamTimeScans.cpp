// The start of the recording (read through the source filter's reader) and
// the end of the local file (read directly) tell where the streams begin and end.
#include <chrono>
#include <thread>
#include <vector>

#include "FileHandle.h"
#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "dshow/ReaderInterfaces.h"
#include "log/FILELog.h"
#include "win32/Errors.h"

namespace {
// Bytes asked for in one read, and the size of each scan's buffer. The three scans cast their read
// lengths to LONG, which this keeps far within range.
constexpr LONGLONG kReadSize = 819'200;
constexpr LONGLONG kStartScanLimit = 52'428'800;
// Only this much of the file's end is scanned for the stop times, so the cost stays the same
// however long the recording is.
constexpr LONGLONG kStopScanBytes = 81'920'000;
constexpr int kMaxShortReadRetries = 100;  // a reader that keeps answering "short" is given up on
const HRESULT kFileCorrupt = HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
}  // namespace

// Scans boxes from the head until more than two video entries exist or the limit is reached, then
// has UpdateStreamInfo complete the start side. One or two video entries are accepted only once
// the scan has reached the limit; a head without any gives kFileCorrupt.
HRESULT CKVZIndexer::ParseStartTimesFromReader(IAsyncReader* pReader) {
    if (!pReader) return E_POINTER;
    LONGLONG total = 0, available = 0;
    HRESULT hr = pReader->Length(&total, &available);
    if (FAILED(hr)) return hr;
    // Comes after the first Length call, so a reader that cannot tell its length leaves the
    // earlier index as it was.
    ClearIndex(false);
    // A total of 0 or 1 makes the limit -1 or 0, so the length computed below is not positive and
    // the open fails before any read.
    LONGLONG limit = std::min(total - 1, kStartScanLimit);
    std::vector<BYTE> buffer(static_cast<size_t>(kReadSize));
    LONGLONG pos = 0;
    // While the source downloads, what has arrived is scanned: the first few
    // frames are all this needs, and a download that stalls before a whole
    // block has come must not hold the open. It waits only for bytes beyond
    // `needed` (the end of a box cut by the download's edge), or for Abort.
    LONGLONG needed = 0;
    bool aborted = false;
    for (;;) {
        LONGLONG want = std::min(pos + kReadSize, limit);
        // With `needed` at 0, the first byte to arrive ends the wait. The loop leaves with either
        // the whole block there, some bytes past `needed`, or an abort.
        while (available < want && available <= needed && !aborted) {
            // Length is asked again about every 250 ms (25 sleeps of 10 ms), while an abort is
            // noticed within one sleep.
            for (int i = 0; i < 25 && !Aborted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (Aborted()) {
                FILE_LOG(LOG_INFO) << "CKVZIndexer::ParseStartTimesFromReader() - Abort event detected";
                aborted = true;
                break;
            }
            if (FAILED(hr = pReader->Length(&total, &available))) return hr;
        }
        LONG len = static_cast<LONG>(std::min(limit - pos, kReadSize));
        const bool partial = !aborted && available < want;
        if (partial) len = static_cast<LONG>(available - pos);
        if (len <= 0) return kFileCorrupt;
        int retries = 0;
        // S_FALSE is a success code, so FAILED would let a short read through with the buffer not
        // filled. The same range is asked for again at once; the 101st short answer gives up.
        while ((hr = pReader->SyncRead(pos, len, buffer.data())) == S_FALSE && pos < total) {
            if (++retries > kMaxShortReadRetries || Aborted()) return kFileCorrupt;
        }
        if (FAILED(hr)) return hr;
        LONG consumed = ScanBoxes(buffer.data(), len, pos);
        pos += consumed;
        size_t videoEntries = 0;
        {
            // Held just for the count, never across a read or the download wait.
            std::lock_guard lock(m_csIndex);
            videoEntries = m_IndexEntries[0].size();
        }
        if (videoEntries > 2) break;
        // The box may only be cut by the download's edge, so `pos` stays and the same bytes are
        // scanned again with more after them. With 100,000 bytes arrived and `pos` 0, `needed`
        // becomes 100,000 and the wait ends at the next byte.
        if (consumed == 0 && partial) {
            needed = pos + len;
            continue;
        }
        needed = pos;
        // A full block without a whole box will not improve by waiting, so it is stepped over:
        // from 0 the scan goes on at 819,200.
        if (consumed == 0) {
            pos += len;
            if (pos >= limit) {
                if (videoEntries > 0) break;
                return kFileCorrupt;
            }
        }
        if (pos <= 0 || pos >= limit || aborted) {
            if (videoEntries > 0 && pos >= limit && !aborted) break;  // the whole head was read: use what it gave
            return kFileCorrupt;
        }
    }
    hr = UpdateStreamInfo(VARIANT_TRUE, VARIANT_FALSE);
    size_t videoEntries = 0;
    {
        std::lock_guard lock(m_csIndex);
        videoEntries = m_IndexEntries[0].size();
    }
    if (videoEntries == 1) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ParseStartTimesFromReader(EXITING) - There is only one video frame in "
                               "this KVZ file";
    } else if (videoEntries == 0) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ParseStartTimesFromReader(EXITING) - There are no video frames in this "
                               "KVZ file";
    }
    return hr;
}

// Scans the last part of the local .kvz file, whatever extension the name came with, and has
// UpdateStreamInfo complete the stop side. If no packet is counted, it returns before that update.
HRESULT CKVZIndexer::ParseStreamStopTimesFromFile(BSTR bstrMediaFile, LONGLONG llContentLength) {
    FILE_LOG(LOG_INFO) << "CKVZIndexer::ParseStreamStopTimesFromFile(ENTERING)";
    std::string name = Utf8Path(bstrMediaFile);
    if (name.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ParseStreamStopTimesFromFile(EXITING) - Media filename is NULL or zero "
                               "length, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    std::string media = ReplaceExtension(name, ".kvz");
    LONGLONG size = 0;
    if (!FileSize(media, &size)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ParseStreamStopTimesFromFile(EXITING) - Media file does not exist: "
                            << media;
        return E_INVALIDARG;
    }
    FilePtr file = OpenForReading(media);
    if (!file) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ParseStreamStopTimesFromFile(EXITING) - CreateFile() Failed, returning "
                               "E_FAIL";
        return E_FAIL;
    }
    std::vector<BYTE> buffer(static_cast<size_t>(kReadSize));
    // A file of 100,000,000 bytes is scanned from 18,080,000, a shorter one than kStopScanBytes
    // from its start.
    LONGLONG pos = size - kStopScanBytes > 0 ? size - kStopScanBytes : 0;
    // A local file shorter than the content is taken as its tail: with 60 of 100 bytes here, base
    // is 40 and local byte 0 is reported as offset 40.
    LONGLONG base = size < llContentLength ? llContentLength - size : 0;
    int count = 0;
    while (pos < size) {
        if (!SeekTo(file.get(), pos)) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ParseStreamStopTimesFromFile(EXITING) - SetFilePointer failed, File "
                                   "Pos: "
                                << pos << ", returning E_FAIL";
            return E_FAIL;
        }
        size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got == 0) break;
        LONG consumed = ScanBoxesForStopTimes(buffer.data(), static_cast<LONG>(got), base + pos, &count);
        pos += consumed;
        // Without a whole box the position cannot advance, so the scan ends here; packets counted
        // so far still give the stop times.
        if (consumed == 0) {
            if (pos != size) {
                FILE_LOG(LOG_WARNING) << "CKVZIndexer::ParseStreamStopTimesFromFile() - Breaking out of loop, "
                                         "possible truncated file";
            }
            break;
        }
    }
    if (count == 0) {
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::ParseStreamStopTimesFromFile() - Zero Packets Found";
        return E_UNEXPECTED;
    }
    HRESULT hr = UpdateStreamInfo(VARIANT_FALSE, VARIANT_TRUE);
    FILE_LOG(LOG_INFO) << "CKVZIndexer::ParseStreamStopTimesFromFile(EXITING) - returning S_OK";
    return hr;
}

// Gives the earlier of the two streams' first entry times, as soon as a block leaves either stream
// with one. The index is not cleared here, so entries already in it would decide the answer.
// `*pStart` is written only on success.
HRESULT CKVZIndexer::ParseStartTimesFromFile(const std::string& path, LONGLONG size, LONGLONG* pStart) {
    FilePtr file = OpenForReading(path);
    if (!file) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ParseStopTimeFromLocalFile(EXITING) - CreateFile() Failed, returning "
                               "E_FAIL";
        return E_FAIL;
    }
    // Bounds where a block may start, not where it ends: the last read can run past it.
    LONGLONG limit = std::min(size - 1, kStartScanLimit);
    std::vector<BYTE> buffer(static_cast<size_t>(kReadSize));
    LONGLONG pos = 0;
    while (pos < limit) {
        if (!SeekTo(file.get(), pos)) break;
        size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got == 0) break;
        LONG consumed = ScanBoxes(buffer.data(), static_cast<LONG>(got), pos);
        LONGLONG start = -1;
        {
            std::lock_guard lock(m_csIndex);
            for (int s = 0; s < 2; ++s) {
                if (m_IndexEntries[s].empty()) continue;
                LONGLONG t = TicksToRtRounded(m_IndexEntries[s].front()->ulTimeCTS);
                // -1 means no time yet; with both streams present the smaller time wins, so sound
                // starting before the picture sets the start.
                if (start < 0 || t < start) start = t;
            }
        }
        if (start >= 0) {
            *pStart = start;
            return S_OK;
        }
        // Asked only after the block's entries were looked at, so a start already found is still
        // returned.
        if (Aborted()) {
            FILE_LOG(LOG_INFO) << "CKVZIndexer::ParseStartTimesFromFile() - Abort event detected";
            break;
        }
        // A buffer without a whole box moves on by what was read, so the scan always advances.
        pos += consumed > 0 ? consumed : static_cast<LONGLONG>(got);
    }
    return E_FAIL;
}
