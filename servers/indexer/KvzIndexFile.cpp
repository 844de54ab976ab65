// Loading a KVZ ".idx" index file, then reading the tail of the recording
// (or of its "-post.kvz" continuation) to learn where each stream ends.
#include <cstring>
#include <vector>

#include "FileHandle.h"
#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "KvzIndexRecords.h"
#include "log/FILELog.h"

namespace {
// A tail longer than this is read in several pieces, and a box cut by the end of one piece has to
// fit whole into the next.
constexpr LONGLONG kTailChunk = 8'192'000;             // well above the largest box
// The index's offsets do not apply to a continuation, so its scan begins this far before its end
// instead: ten chunks of kTailChunk.
constexpr LONGLONG kPostTailBytes = 81'920'000;
constexpr ULONGLONG kStartScanLimit = 52'428'800;      // the start-time scans read no further
// In ticks of the 90 kHz clock that the CTS values count.
constexpr LONGLONG kOneSecond = 90'000;

// Only the three known endings tie a file to a container; a name with another ending passes for
// each mode. "a.idx1" does not end in ".idx", so it is tested against RurOv alone.
bool ExtensionFitsMode(const std::string& name, int mode) {
    if (EndsWithNoCase(name, ".idx")) return ContainerOf(mode) == Container::Kvz;
    if (EndsWithNoCase(name, ".idx1")) return ContainerOf(mode) == Container::RurOv;
    if (EndsWithNoCase(name, ".idx2")) return ContainerOf(mode) == Container::Matroska;
    return true;
}
}  // namespace

// A KVZ load runs in a fixed order: records, shift, tail, stream records, event. The load event
// differs by container: RurOv fires it on success only, Matroska and MP4 fire it either way with
// the outcome as its flag, and KVZ fires it only once the tail has been read.
HRESULT CKVZIndexer::LoadIndex(BSTR bstrIndexFile, VARIANT_BOOL, LONGLONG llContentLength, LONGLONG llMoviOffset,
                               IDX_VIDEO_MODE idxVideoMode) {
    m_llContentLength = llContentLength;
    std::string name = Utf8Path(bstrIndexFile);
    if (name.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadIndex() - Filename has zero length, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (!FileExists(name)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadIndex() - Filename does not exist, File: " << name;
        return E_INVALIDARG;
    }
    // The undefined mode has no loader: it would be read as a KVZ index.
    if (ContainerOf(idxVideoMode) == Container::Undefined || !ExtensionFitsMode(name, idxVideoMode)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadIndex() - Invalid indexer video mode: "
                            << IdxVideoModeName(idxVideoMode) << " for file: " << name;
        return E_INVALIDARG;
    }
    // Mode and entries change only after the checks above, so a call refused by them leaves the
    // loaded index in place.
    m_idxVideoMode = idxVideoMode;
    ClearIndex(true);

    const Container container = ContainerOf(idxVideoMode);
    if (container == Container::RurOv) {
        HRESULT hr = LoadRurOvIndex(name, llMoviOffset, 0, 0);
        if (SUCCEEDED(hr)) Fire_OnIndexLoaded(GetIndexedDuration(), VARIANT_TRUE);
        return hr;
    }
    if (container == Container::Matroska) {
        HRESULT hr = LoadZRT3Index(name);
        Fire_OnIndexLoaded(GetIndexedDuration(), hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
        return hr;
    }
    if (container == Container::Mp4) {
        HRESULT hr = LoadMP4Index();
        Fire_OnIndexLoaded(GetIndexedDuration(), hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
        return hr;
    }

    bool aborted = false;
    // S_FALSE, a file too short for one record, also leaves here without an event. An abort does
    // not show in hr, only in the flag.
    HRESULT hr = LoadKvzIndexRecords(name, &aborted);
    if (hr != S_OK) return hr;

    // An index describing more bytes than the content holds belongs to a longer
    // recording of which this content is the tail: shift it when that is consistent.
    ULONGLONG maxLength = 0;
    if (SUCCEEDED(GetMaxFileLength(&maxLength)) && maxLength != 0 &&
        maxLength > static_cast<ULONGLONG>(m_llContentLength)) {
        const STREAM_INFO& v1 = m_StreamInfo[0];
        const STREAM_INFO& v2 = m_StreamInfo[1];
        LONGLONG first0 = 0, first1 = 0;
        {
            // The first offsets are copied out in a scope of their own, so the lock is released
            // before ApplyIndexOffset takes it again.
            std::lock_guard lock(m_csIndex);
            if (m_IndexEntries[0].empty() || m_IndexEntries[1].empty()) return S_FALSE;
            first0 = static_cast<LONGLONG>(m_IndexEntries[0].front()->ullOffset);
            first1 = static_cast<LONGLONG>(m_IndexEntries[1].front()->ullOffset);
        }
        if (v1.streamType != VIDEO_STREAM1 || v1.llFirstOffset <= 0 || v2.streamType != VIDEO_STREAM2 ||
            v2.llFirstOffset <= 0)
            return S_FALSE;
        // One amount is applied to both cameras, so both must give the same one. Starts at 100 and
        // 300 against first entries at 600,100 and 600,300 give -600,000 twice.
        LONGLONG d0 = v1.llStartOffset - first0;
        LONGLONG d1 = v2.llStartOffset - first1;
        if (d0 != d1 || static_cast<ULONGLONG>(d0) < maxLength - static_cast<ULONGLONG>(m_llContentLength))
            return S_FALSE;
        if (FAILED(hr = ApplyIndexOffset(d0))) return hr;
    }
    if (aborted) return hr;

    // This must follow the shift, because the scan's starting point is taken from the entries'
    // offsets.
    if (FAILED(hr = AdjustDuration(name))) {
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadIndex() - AdjustDuration() Failed";
        return hr;
    }
    FILE_LOG(LOG_INFO) << "CKVZIndexer::LoadIndex() - Calling Fire_OnIndexLoaded()";
    // A second camera filled in here has its stream type set, without which EqualiseCameraEnds
    // below would leave both cameras alone.
    FillLateSecondCamera();
    hr = UpdateStreamInfo(VARIANT_FALSE, VARIANT_TRUE);
    // Without updated stream records the duration is worked out from the index, the event still
    // reports a loaded index, and the caller gets the result of that calculation.
    if (FAILED(hr)) {
        LONGLONG duration = 0;
        HRESULT hrDuration = CalculateIndexDuration(&duration);
        Fire_OnIndexLoaded(duration, VARIANT_TRUE);
        return hrDuration;
    }
    STREAM_INFO& v1 = m_StreamInfo[0];
    if (v1.ulLastCTS == 0) {
        // Video 1 without samples in the tail: the audio streams say where the recording ends.
        ULONG c = std::max(m_StreamInfo[2].ulLastCTS, m_StreamInfo[3].ulLastCTS);
        if (c != 0) {
            v1.ulLastCTS = c;
            v1.rtDuration = TicksToRtRounded(static_cast<ULONG>(c - v1.ulFirstCTS));
        }
    }
    EqualiseCameraEnds();
    Fire_OnIndexLoaded(GetIndexedDuration(), VARIANT_TRUE);
    return hr;
}

// Hands the records to m_indexSink with no base offset, as the file describes a single recording.
// S_OK also covers a read that was aborted part way, so callers have to look at *pAborted as well.
HRESULT CKVZIndexer::LoadKvzIndexRecords(const std::string& path, bool* pAborted) {
    FilePtr file = OpenForReading(path);
    if (!file) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadIndex() - _wfopen() Failed, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    LONGLONG size = 0;
    if (!FileSize(path, &size) || size < static_cast<LONGLONG>(kKvzIndexRecordSize)) return S_FALSE;
    ReadKvzIndexRecords(file.get(), 0, &m_abort, m_indexSink, pAborted);
    return S_OK;
}

// A negative amount works through unsigned wraparound: offset 600,100 with amount -600,000 becomes
// 100. Camera 1 must have entries, while an empty camera 2 is simply passed over.
HRESULT CKVZIndexer::ApplyIndexOffset(LONGLONG amount) {
    std::lock_guard lock(m_csIndex);
    if (m_IndexEntries[0].empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ApplyIndexOffset(EXITING) - Index entry array is null or zero size, "
                               "returning E_INVALIDARG";
        return E_UNEXPECTED;
    }
    for (int s = 0; s < 2; ++s)
        for (auto& entry : m_IndexEntries[s]) entry->ullOffset += static_cast<ULONGLONG>(amount);
    return S_OK;
}

// Builds the stream record of a second camera that starts too late for the start-time scans to
// reach. A first key box at byte 60,000,000 qualifies; one at 40,000,000 lies within
// kStartScanLimit and changes nothing. What the index entry cannot supply comes from the working
// values, so this runs after the tail has been read.
void CKVZIndexer::FillLateSecondCamera() {
    INDEX_ENTRY first;
    {
        std::lock_guard lock(m_csIndex);
        if (m_IndexEntries[1].empty()) return;
        // A copy, so that the rest can run without the lock.
        first = *m_IndexEntries[1].front();
    }
    STREAM_INFO& info = m_StreamInfo[1];
    if (info.streamType == VIDEO_STREAM2 || first.ullOffset <= kStartScanLimit) return;
    const StreamWorkingValues& w = m_work[1];
    info.streamType = VIDEO_STREAM2;
    // Both -1 and its 32-bit form 0xFFFFFFFF mean that no first sample is known; the first key
    // box's time then stands in.
    info.ulFirstCTS = w.firstSampleCTS == 0xFFFFFFFFLL || w.firstSampleCTS == -1 ? first.ulTimeCTS
                                                                                 : static_cast<ULONG>(w.firstSampleCTS);
    info.ulStartCTS = first.ulTimeCTS;
    info.llFirstCTS = w.firstSampleCTS == -1 ? first.ulTimeCTS : w.firstSampleCTS;
    info.llStartCTS = first.ulTimeCTS;
    info.llStartOffset = static_cast<LONGLONG>(first.ullOffset);
    // Zero stands for no sample offset, and the first key box's offset is used.
    info.llFirstOffset = w.firstSampleOffset != 0 ? w.firstSampleOffset : info.llStartOffset;
    // Keeps the size between zero and the room in pConfigData, as the copy below relies on it.
    int configSize = std::min<int>(std::max(w.configDataSize, 0), sizeof(info.pConfigData));
    info.nConfigDataSize = configSize;
    info.rtInitialFrameDuration = TicksToRt(w.initialDelta);
    if (info.rtInitialFrameDuration == 0) info.rtInitialFrameDuration = TicksToRt(w.lastDelta);
    std::memcpy(info.pConfigData, w.configData.data(), static_cast<size_t>(configSize));
    std::memcpy(info.pPPSBuffer, w.firstPayload.data(), w.firstPayload.size());
}

// Stretches the last frame of the camera that ends first, so that both end together, if the gap is
// under a second. With last times 897,000 and 891,000 and last frames of 3,000 ticks, the ends are
// 900,000 and 894,000; camera 2's last frame grows by 6,000 to 9,000. A gap of 90,000 ticks or
// more is kept as it is.
void CKVZIndexer::EqualiseCameraEnds() {
    STREAM_INFO& s0 = m_StreamInfo[0];
    STREAM_INFO& s1 = m_StreamInfo[1];
    if (s0.streamType != VIDEO_STREAM1 || s1.streamType != VIDEO_STREAM2) return;
    LONGLONG e0 = s0.llLastCTS + m_work[0].lastDelta;
    LONGLONG e1 = s1.llLastCTS + m_work[1].lastDelta;
    if (e0 == e1 || std::llabs(e1 - e0) >= kOneSecond) return;
    if (e1 < e0) {
        m_work[1].lastDelta += e0 - e1;
        s1.rtFinalFrameDuration = TicksToRtRounded(m_work[1].lastDelta);
        // Camera 2's duration also counts from camera 1's start: in the example above, with that
        // start at 0, it is 891,000 + 9,000 = 900,000 ticks, ten seconds.
        s1.rtDuration = TicksToRtRounded(s1.llLastCTS - s0.llStartCTS + m_work[1].lastDelta);
    } else {
        m_work[0].lastDelta += e1 - e0;
        s0.rtFinalFrameDuration = TicksToRtRounded(m_work[0].lastDelta);
        s0.rtDuration = TicksToRtRounded(s0.llLastCTS - s0.llStartCTS + m_work[0].lastDelta);
    }
}

// Tries the recording's own ".kvz" first and its continuation second. A scan that finds no box at
// all (E_UNEXPECTED) ends the search at once, while other failures move on to the next candidate.
// S_FALSE from a cut file counts as success here. Entries must be loaded before the call, since
// they decide where the scan starts.
HRESULT CKVZIndexer::AdjustDuration(const std::string& name) {
    bool noVideo = false;
    LONGLONG start = 0;
    {
        std::lock_guard lock(m_csIndex);
        noVideo = m_IndexEntries[0].empty() && m_IndexEntries[1].empty();
        // From the third-last key box of either camera (or the earliest one there is).
        auto thirdLast = [](const IndexDeque& d) {
            // Of five entries this takes the third, of two the first. The deque must not be empty.
            return static_cast<LONGLONG>(d[d.size() >= 3 ? d.size() - 3 : 0]->ullOffset);
        };
        // The smaller of the two offsets wins, so one scan covers the last key boxes of both
        // cameras.
        if (!m_IndexEntries[0].empty()) start = thirdLast(m_IndexEntries[0]);
        if (!m_IndexEntries[1].empty() && (m_IndexEntries[0].empty() || thirdLast(m_IndexEntries[1]) < start))
            start = thirdLast(m_IndexEntries[1]);
    }
    if (noVideo) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::AdjustDuration(EXITING) - The indexer has not yet been initialized, "
                               "returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (name.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::AdjustDuration(EXITING) - Media file name is invalid, returning "
                               "E_INVALIDARG";
        return E_INVALIDARG;
    }
    std::string media = ReplaceExtension(name, ".kvz");
    LONGLONG size = 0;
    // For a single recording, a file of another size than the content is not the file the offsets
    // refer to, so it is passed over.
    if (FileSize(media, &size) && (m_bInterviewRoomMode || size == m_llContentLength)) {
        // Turns an offset in the joined content into one in its last file: with 1,000,000 bytes
        // joined, 300,000 of them in the last file, 950,000 becomes 250,000. An entry from an
        // earlier file comes out negative, and the last file is then scanned from its beginning.
        if (m_bInterviewRoomMode) start += size - m_llContentLength;
        if (start < 0 || start > size) start = 0;
        HRESULT hr = ParseDuration(media, size, start);
        if (SUCCEEDED(hr)) return S_OK;
        if (hr == E_UNEXPECTED) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::AdjustDuration(EXITING) - Corrupt KVZ File Detected";
            return E_UNEXPECTED;
        }
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::AdjustDuration() - ParseDuration() FAILED for KVZ File";
    }
    std::string post = RemoveExtension(name) + "-post.kvz";
    LONGLONG postSize = 0;
    if (!m_bInterviewRoomMode && FileSize(post, &postSize)) {
        LONGLONG postStart = postSize - kPostTailBytes > 0 ? postSize - kPostTailBytes : 0;
        HRESULT hr = ParseDuration(post, postSize, postStart);
        // The continuation is deleted only when it is a download of ours: a file
        // beside a local recording is evidence and stays.
        bool temporary = IsInDownloadCache(post);
        if (SUCCEEDED(hr)) {
            if (temporary) std::remove(post.c_str());
            return S_OK;
        }
        if (hr == E_UNEXPECTED) {
            FILE_LOG(LOG_WARNING) << "CKVZIndexer::AdjustDuration(EXITING) - Corrupt KVZ File Detected";
            return E_UNEXPECTED;
        }
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::AdjustDuration() - ParseDuration() FAILED for Post KVZ File";
        if (temporary) std::remove(post.c_str());
    }
    FILE_LOG(LOG_DEBUG) << "CKVZIndexer::AdjustDuration(EXITING) - FAILED";
    return E_FAIL;
}

// Walks the boxes from `start` to the end of the file, with ScanBoxesForStopTimes taking in each
// piece. The result tells how far the walk got: S_OK for the end, S_FALSE for a stop before it,
// E_UNEXPECTED for no box counted.
HRESULT CKVZIndexer::ParseDuration(const std::string& path, LONGLONG size, LONGLONG start) {
    FilePtr file = OpenForReading(path);
    if (!file) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ParseDuration(EXITING) - CreateFile() Failed, returning E_FAIL";
        return E_FAIL;
    }
    // The tail is scanned in fixed chunks rather than in one allocation of its whole size.
    std::vector<BYTE> buffer;
    try {
        // At least one byte, even when `start` is the file's end; nothing is read then and the
        // count stays zero. A tail of 20,000,000 bytes gets a buffer of 8,192,000.
        buffer.resize(static_cast<size_t>(std::min(std::max<LONGLONG>(size - start, 1), kTailChunk)));
    } catch (const std::bad_alloc&) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ParseDuration(EXITING) - Out of memory instantiating pBuffer, returning "
                               "E_OUTOFMEMORY";
        return E_OUTOFMEMORY;
    }
    LONGLONG pos = start;
    int count = 0;
    bool aborted = false;
    for (;;) {
        if (Aborted()) {
            FILE_LOG(LOG_INFO) << "CKVZIndexer::ParseDuration() - Abort event detected";
            aborted = true;
            break;
        }
        // Each round seeks, because the scan may consume less than was read. If 8,190,000 of
        // 8,192,000 bytes are consumed, the next read begins 2,000 bytes before the last one
        // ended.
        if (!SeekTo(file.get(), pos)) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ParseDuration(EXITING) - SetFilePointer failed, File Pos: " << pos
                                << ", returning E_FAIL";
            return E_FAIL;
        }
        size_t want = static_cast<size_t>(std::min<LONGLONG>(static_cast<LONGLONG>(buffer.size()), size - pos));
        size_t got = want ? std::fread(buffer.data(), 1, want, file.get()) : 0;
        if (got == 0) break;
        LONG consumed = ScanBoxesForStopTimes(buffer.data(), static_cast<LONG>(got), pos, &count);
        pos += consumed;
        // Without progress the next round would read the same bytes again, without end.
        if (consumed == 0) {
            FILE_LOG(LOG_WARNING) << "CKVZIndexer::ParseDuration() - Breaking out of loop, possible truncated file";
            break;
        }
        // A rest of 32 bytes or fewer counts as the end, both here and in the truncation test
        // below.
        if (size - pos <= 32) break;
    }
    if (count == 0) {
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::ParseDuration() - Zero Packets Found";
        return E_UNEXPECTED;
    }
    if (aborted) {
        FILE_LOG(LOG_INFO) << "CKVZIndexer::ParseDuration(EXITING) - Abort event detected, returning E_FAIL";
        return E_FAIL;
    }
    if (size - pos > 32) {
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::ParseDuration(EXITING) - Possible truncated file, returning S_FALSE";
        return S_FALSE;
    }
    return S_OK;
}
