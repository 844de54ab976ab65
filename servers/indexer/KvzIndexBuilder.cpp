#include "KvzIndexBuilder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "FileHandle.h"
#include "IndexerUtil.h"
#include "KvzIndexRecords.h"
#include "log/FILELog.h"
#include "win32/Errors.h"
#include "win32/LastError.h"

namespace {
constexpr LONGLONG kChunk = 8'192'000;
constexpr LONGLONG kUncChunk = 819'200;                // shares are read in smaller steps
constexpr LONGLONG kTailChunk = 8'192'000;             // well above the largest box
constexpr LONGLONG kPostTailBytes = 81'920'000;
constexpr LONGLONG kReadSize = 819'200;
constexpr LONGLONG kStartScanLimit = 52'428'800;
constexpr LONGLONG kStopScanBytes = 81'920'000;
constexpr int kMaxShortReadRetries = 100;  // a reader that keeps answering "short" is given up on
// How far before Video 1's last key box the streams' ends are looked for when
// a microphone's sound ends before the tail (90 kHz ticks): past the four
// seconds the splitter lets a sound end before the pictures.
constexpr ULONG kSoundEndReach = 5 * 90000;
// A sound stream's latest sample offset while no scan has found one.
constexpr LONGLONG kNoSampleSeen = -1;
constexpr int kSoundStreams[] = {2, 3};
const HRESULT kFileCorrupt = HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
// Bytes of a box an entry names that are read to check it: the header and
// the start of the payload.
constexpr LONGLONG kCheckedBoxBytes = 32;
}  // namespace

// ---- generation: a scan of the whole recording ----

HRESULT CKvzIndexBuilder::GenerateIndex(const IndexRequest& request, IndexOutcome* outcome) {
    const std::string& name = request.file;
    if (name.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformKVZIndexGeneration(EXITING) - Media filename is NULL or zero "
                               "length, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    std::string media = CompanionFile(name, ".kvz");
    if (!FileExists(media)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformKVZIndexGeneration(EXITING) - Media file does not exist: "
                            << media;
        return E_INVALIDARG;
    }
    FilePtr file = OpenForReading(media);
    if (!file) {
        DWORD error = Win32ErrorFromErrno(errno);
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformKVZIndexGeneration() - CreateFile(" << media
                            << ") FAILED with Error: " << ErrorTextOf(error);
        return HRESULT_FROM_WIN32(error);
    }
    LONGLONG size = 0;
    FileSize(media, &size);
    m_store.contentLength = size;
    LONGLONG chunk = media.rfind("\\\\", 0) == 0 ? kUncChunk : kChunk;
    chunk = std::min(chunk, size);
    if (chunk <= 0) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformKVZIndexGeneration(EXITING) - Count is zero, returning "
                               "E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    std::vector<BYTE> buffer;
    try {
        buffer.resize(static_cast<size_t>(chunk));
    } catch (const std::bad_alloc&) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformKVZIndexGeneration(EXITING) - Out of memory instantiating "
                               "pBuffer, returning E_OUTOFMEMORY";
        return E_OUTOFMEMORY;
    }
    m_store.Clear(true);
    CKvzBoxScanner scanner = m_store.Scanner();
    LONGLONG pos = 0;
    HRESULT stopped = S_OK;  // why the scan stopped early, if it did
    while (pos < size) {
        if (Aborted()) {
            FILE_LOG(LOG_INFO) << "CKVZIndexer::PerformKVZIndexGeneration() - Abort event detected";
            stopped = E_ABORT;
            break;
        }
        if (!SeekTo(file.get(), pos)) {
            DWORD error = Win32ErrorFromErrno(errno);
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformKVZIndexGeneration() - SetFilePointer() FAILED with Error: "
                                << ErrorTextOf(error);
            stopped = HRESULT_FROM_WIN32(error);
            break;
        }
        size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got == 0 || std::ferror(file.get())) {
            DWORD error = Win32ErrorFromErrno(errno ? errno : EIO);
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::PerformKVZIndexGeneration() - Read() FAILED with Error: "
                                << ErrorTextOf(error);
            stopped = HRESULT_FROM_WIN32(error);
            break;
        }
        LONG consumed = scanner.ScanBoxesForIndex(buffer.data(), static_cast<LONG>(got), pos, 0);
        // Where the block runs to the file's end, a box the scan stops at
        // claims more than the file holds: cut with the file, or a damaged
        // size with the recording's further boxes after its header. The
        // search goes on from its next byte, so those are indexed too.
        const LONG block = static_cast<LONG>(got);
        while (pos + static_cast<LONGLONG>(got) >= size && block - consumed > static_cast<LONG>(kBoxHeaderSize))
            consumed += 1 + scanner.ScanBoxesForIndex(buffer.data() + consumed + 1, block - consumed - 1,
                                                      pos + consumed + 1, 0);
        pos += consumed;
        if (consumed == 0 && pos < size) {
            if (pos >= size - kBoxHeaderSize) {
                FILE_LOG(LOG_WARNING) << "CKVZIndexer::PerformKVZIndexGeneration() - Breaking out of loop, possible "
                                         "truncated file";
                break;
            }
            pos += static_cast<LONGLONG>(got);
        }
    }
    file.reset();
    // An aborted or failed scan keeps what it found but reports the failure: an
    // incomplete index must not pass for a complete one.
    if (FAILED(stopped)) return stopped;
    m_store.FillLateSecondCamera();
    m_store.UpdateStreamInfo(false, true, false);
    FILE_LOG(LOG_INFO) << "CKVZIndexer::PerformKVZIndexGeneration() - Calling Fire_OnIndexCreated()";
    *outcome = {IndexOutcome::Event::Created, m_store.IndexedDuration()};
    FILE_LOG(LOG_INFO) << "CKVZIndexer::PerformKVZIndexGeneration(EXITING) - returning S_OK";
    return S_OK;
}

// ---- loading: the ".idx" records and the tail ----

HRESULT CKvzIndexBuilder::LoadIndex(const IndexRequest& request, IndexOutcome* outcome) {
    const std::string& name = request.file;
    m_store.Clear(true);
    bool aborted = false;
    HRESULT hr = LoadRecords(name, &aborted);
    if (hr != S_OK) return hr;
    // Stopped partway, the index lacks the records after the stop: it must
    // not pass for the recording's whole index.
    if (aborted) return LoadAborted();
    if (!EntriesRunForward(name)) return KVZ_E_INDEX_DOES_NOT_FIT;

    // An index describing more bytes than the content holds belongs to a longer
    // recording of which this content is the tail: shift it when that is consistent.
    ULONGLONG maxLength = 0;
    const LONGLONG contentLength = m_store.contentLength;
    if (SUCCEEDED(m_store.MaxFileLength(&maxLength)) && maxLength != 0 &&
        maxLength > static_cast<ULONGLONG>(contentLength)) {
        const STREAM_INFO& v1 = m_store.streams[0];
        const STREAM_INFO& v2 = m_store.streams[1];
        LONGLONG first0 = 0, first1 = 0;
        // Not loaded: the recording was cut short after its index was
        // written, unless what the index lists inside it is not its own.
        auto notShifted = [&] { return EntriesNameTheirBoxes(name) ? S_FALSE : KVZ_E_INDEX_DOES_NOT_FIT; };
        bool bothCameras = false;
        {
            std::lock_guard lock(m_store.lock);
            bothCameras = !m_store.entries[0].empty() && !m_store.entries[1].empty();
            if (bothCameras) {
                first0 = static_cast<LONGLONG>(m_store.entries[0].front()->ullOffset);
                first1 = static_cast<LONGLONG>(m_store.entries[1].front()->ullOffset);
            }
        }
        if (!bothCameras || v1.streamType != VIDEO_STREAM1 || v1.llFirstOffset <= 0 ||
            v2.streamType != VIDEO_STREAM2 || v2.llFirstOffset <= 0)
            return notShifted();
        LONGLONG d0 = v1.llStartOffset - first0;
        LONGLONG d1 = v2.llStartOffset - first1;
        if (d0 != d1 || static_cast<ULONGLONG>(d0) < maxLength - static_cast<ULONGLONG>(contentLength))
            return notShifted();
        if (FAILED(hr = m_store.ApplyIndexOffset(d0))) return hr;
    }
    if (!EntriesNameTheirBoxes(name)) return KVZ_E_INDEX_DOES_NOT_FIT;

    // The tail scan and the search for a late trace point stop on an abort
    // too, and then have not found where the streams end or what the index lacks.
    if (FAILED(hr = AdjustDuration(name))) {
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadIndex() - AdjustDuration() Failed";
        return Aborted() ? LoadAborted() : hr;
    }
    if (m_tailOfMedia && (EndsBeforeTheRecording(name) || LacksALateTracePoint(name)))
        return KVZ_E_INDEX_DOES_NOT_FIT;
    if (Aborted()) return LoadAborted();
    FILE_LOG(LOG_INFO) << "CKVZIndexer::LoadIndex() - Calling Fire_OnIndexLoaded()";
    return CompleteRecords(outcome);
}

namespace {
// How far a camera's entries reach in time, and their widest step forward.
// A trace point may mark a picture shown before the key frame listed ahead of
// it (an open group of pictures): its step back is no gap, and measured as an
// unsigned one it would read as 13 hours. A step over the 32-bit clock's wrap
// is a step forward.
struct ForwardSteps {
    ULONG latest = 0;
    ULONG widest = 0;
};
ForwardSteps ForwardStepsOf(const IndexDeque& entries) {
    ForwardSteps steps;
    if (entries.empty()) return steps;
    steps.latest = entries.front()->ulTimeCTS;
    for (const auto& entry : entries) {
        const std::int32_t step = static_cast<std::int32_t>(entry->ulTimeCTS - steps.latest);
        if (step <= 0) continue;
        steps.widest = std::max(steps.widest, static_cast<ULONG>(step));
        steps.latest = entry->ulTimeCTS;
    }
    return steps;
}
}  // namespace

// An index that stops short of its recording (left from before the file grew
// or was replaced by a longer recording, or cut off while it was written)
// lacks the trace points past its end, and a seek past its end reads the
// file from its last entry on. The tail scan found each camera's last key
// box: one further past the last entry than any two entries lie apart is
// one the index does not list.
bool CKvzIndexBuilder::EndsBeforeTheRecording(const std::string& name) {
    std::lock_guard lock(m_store.lock);
    for (int camera = 0; camera < 2; ++camera) {
        const IndexDeque& entries = m_store.entries[camera];
        const StreamWorkingValues& w = m_store.work[camera];
        if (entries.empty() || w.lastKeyOffset <= static_cast<LONGLONG>(entries.back()->ullOffset)) continue;
        const ForwardSteps steps = ForwardStepsOf(entries);
        const ULONG past = w.lastKeyCTS - steps.latest;
        if (past <= steps.widest) continue;
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadIndex() - the index " << name << " stops before the recording: "
                              << "camera " << camera + 1 << "'s latest entry is at time " << steps.latest
                              << ", its last at byte " << entries.back()->ullOffset
                              << ", but the recording holds a key frame at "
                              << "time " << w.lastKeyCTS << ", byte " << w.lastKeyOffset << "; it is not used";
        return true;
    }
    return false;
}

// A recorder whose side index stopped a little before the end (power lost
// between a trace box and its record) leaves an index that lists every key
// frame but the last trace points: loaded, they would be lost without a word.
// The bytes after the index's last record (the last group of pictures, as
// EndsBeforeTheRecording let pass) are read for a trace box.
bool CKvzIndexBuilder::LacksALateTracePoint(const std::string& name) {
    ULONGLONG lastListed = 0;
    {
        std::lock_guard lock(m_store.lock);
        for (const IndexDeque* listed : {&m_store.entries[0], &m_store.entries[1], &m_store.tracePoints})
            if (!listed->empty()) lastListed = std::max(lastListed, listed->back()->ullOffset);
    }
    const std::string media = CompanionFile(name, ".kvz");
    LONGLONG size = 0;
    TraceBox box;
    if (!FileSize(media, &size) || !FindTraceBoxAfter(media, size, lastListed, &m_abort, &box)) return false;
    FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadIndex() - the index " << name << " lacks the trace point at time "
                          << box.time << ", byte " << box.offset << " of the recording (its last record is at byte "
                          << lastListed << "); it is not used";
    return true;
}

// A damaged side index whose entries run back (an offset past the end in its
// middle, records out of order) would send a seek to bytes of another time,
// or past the end where no picture is.
bool CKvzIndexBuilder::EntriesRunForward(const std::string& name) {
    std::lock_guard lock(m_store.lock);
    for (int camera = 0; camera < 2; ++camera) {
        const IndexDeque& entries = m_store.entries[camera];
        size_t at = 0;
        if (::EntriesRunForward(entries, &at)) continue;
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadIndex() - the index " << name << " is damaged: camera "
                              << camera + 1 << "'s entry of time " << entries[at]->ulTimeCTS << " at byte "
                              << entries[at]->ullOffset << " runs back from the one before it (time "
                              << entries[at - 1]->ulTimeCTS << " at byte " << entries[at - 1]->ullOffset
                              << "); it is not used";
        return false;
    }
    return true;
}

// A side index of another recording, or one left from before the recording's
// file was replaced, would send every seek to bytes holding other pictures
// (and what it lists past a shorter file would pass for a cut). It is checked
// as a set's files are: of the entries inside the file, each camera's first,
// middle and last must name the key boxes at their offsets. Only the whole
// recording on disk can be checked; a download still arriving cannot.
bool CKvzIndexBuilder::EntriesNameTheirBoxes(const std::string& name) {
    const std::string media = CompanionFile(name, ".kvz");
    LONGLONG size = 0;
    if (!FileSize(media, &size) || size != m_store.contentLength || size < kCheckedBoxBytes) return true;
    const ULONGLONG lastCheckable = static_cast<ULONGLONG>(size - kCheckedBoxBytes);
    std::vector<INDEX_ENTRY> samples;
    {
        std::lock_guard lock(m_store.lock);
        for (const IndexDeque& camera : {std::cref(m_store.entries[0]), std::cref(m_store.entries[1])}) {
            std::vector<const INDEX_ENTRY*> inside;
            for (const auto& entry : camera)
                if (entry->ullOffset <= lastCheckable) inside.push_back(entry.get());
            if (inside.empty()) continue;
            for (size_t i : {size_t{0}, inside.size() / 2, inside.size() - 1}) samples.push_back(*inside[i]);
        }
    }
    // Every trace point is read against its box: the checks on the order of
    // the records let a point's time step back, so a damaged one would show
    // the reviewer a trace point at a time the recording does not mark, and
    // the Trace button would seek to bytes that are not its box.
    IndexDeque points;
    {
        std::lock_guard lock(m_store.lock);
        points = m_store.tracePoints;
    }
    INDEX_ENTRY bad;
    if (!TracePointsNameTheirBoxes(media, static_cast<ULONGLONG>(size), points, &bad)) {
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadIndex() - the index " << name << " does not match the recording "
                              << media << ": its trace point of type " << bad.ulType << " at time " << bad.ulTimeCTS
                              << " names no such trace box at byte " << bad.ullOffset << "; it is not used";
        return false;
    }
    for (const INDEX_ENTRY& entry : samples) {
        int valid = 0;
        if (SUCCEEDED(ValidateKvzIndexEntry(media, static_cast<ULONGLONG>(size), entry, &valid)) && valid == 1)
            continue;
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadIndex() - the index " << name << " does not match the recording "
                              << media << ": its entry of type " << entry.ulType << " at time " << entry.ulTimeCTS
                              << " names no such key box at byte " << entry.ullOffset
                              << " (the index of another recording, or of this one before its file was replaced); "
                                 "it is not used";
        return false;
    }
    return true;
}

HRESULT CKvzIndexBuilder::LoadAborted() {
    FILE_LOG(LOG_INFO) << "CKVZIndexer::LoadIndex(EXITING) - Abort event detected, the index is incomplete, returning "
                          "E_ABORT";
    return E_ABORT;
}

HRESULT CKvzIndexBuilder::CompleteRecords(IndexOutcome* outcome) {
    m_store.FillLateSecondCamera();
    const HRESULT hr = m_store.UpdateStreamInfo(false, true, false);
    STREAM_INFO& v1 = m_store.streams[0];
    if (v1.ulLastCTS == 0) {
        // Video 1 without samples in the tail: the audio streams say where the recording ends.
        ULONG c = std::max(m_store.streams[2].ulLastCTS, m_store.streams[3].ulLastCTS);
        if (c != 0) {
            v1.ulLastCTS = c;
            v1.rtDuration = TicksToRtRounded(static_cast<ULONG>(c - v1.ulFirstCTS));
        }
    }
    m_store.EqualiseCameraEnds();
    *outcome = {IndexOutcome::Event::Loaded, m_store.IndexedDuration(), true};
    return hr;
}

HRESULT CKvzIndexBuilder::LoadRecords(const std::string& path, bool* pAborted) {
    FilePtr file = OpenForReading(path);
    if (!file) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadIndex() - _wfopen() Failed, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    LONGLONG size = 0;
    if (!FileSize(path, &size) || size < static_cast<LONGLONG>(kKvzIndexRecordSize)) return S_FALSE;
    if (size > kLargestKvzIndexFile) {
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadIndex() - the index " << path << " holds " << size
                              << " bytes, more than any recorder writes (at most " << kLargestKvzIndexFile
                              << "): it is damaged and not used";
        return KVZ_E_INDEX_DOES_NOT_FIT;
    }
    const size_t repeats = ReadKvzIndexRecords(file.get(), 0, &m_abort, m_store, pAborted);
    if (repeats != 0) {
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadIndex() - the index " << path << " repeats " << repeats
                              << " records of the one before them; each is taken once";
    }
    return S_OK;
}

HRESULT CKvzIndexBuilder::AdjustDuration(const std::string& name) {
    m_tailOfMedia = false;
    bool noVideo = false;
    LONGLONG start = 0;
    LONGLONG soundStart = 0;
    {
        std::lock_guard lock(m_store.lock);
        const IndexDeque(&entries)[4] = m_store.entries;
        noVideo = entries[0].empty() && entries[1].empty();
        // From the third-last key box of either camera (or the earliest one there is).
        auto thirdLast = [](const IndexDeque& d) {
            return static_cast<LONGLONG>(d[d.size() >= 3 ? d.size() - 3 : 0]->ullOffset);
        };
        if (!entries[0].empty()) start = thirdLast(entries[0]);
        if (!entries[1].empty() && (entries[0].empty() || thirdLast(entries[1]) < start))
            start = thirdLast(entries[1]);
        // The key box far enough before Video 1's latest (or its first) for a
        // sound that ends before the tail; the clock may wrap on the way, and
        // the last entry may be a trace point stepping back.
        soundStart = start;
        if (!entries[0].empty()) {
            const ULONG last = ForwardStepsOf(entries[0]).latest;
            for (auto it = entries[0].rbegin(); it != entries[0].rend(); ++it) {
                soundStart = std::min(soundStart, static_cast<LONGLONG>((*it)->ullOffset));
                if (last - (*it)->ulTimeCTS >= kSoundEndReach) break;
            }
        }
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
    std::string media = CompanionFile(name, ".kvz");
    LONGLONG size = 0;
    if (FileSize(media, &size) && (m_partOfSet || size == m_store.contentLength)) {
        const LONGLONG toFile = m_partOfSet ? size - m_store.contentLength : 0;
        start += toFile;
        if (start < 0 || start > size) start = 0;
        soundStart = std::clamp<LONGLONG>(soundStart + toFile, 0, start);
        const SoundSeen before = MarkSoundUnseen();
        HRESULT hr = ParseDuration(media, size, start);
        if (SUCCEEDED(hr)) {
            FindSoundEndingBeforeTheTail(media, size, soundStart, start, before);
            m_tailOfMedia = true;
            return S_OK;
        }
        RestoreUnseenSound(before);
        if (hr == E_UNEXPECTED) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::AdjustDuration(EXITING) - Corrupt KVZ File Detected";
            return E_UNEXPECTED;
        }
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::AdjustDuration() - ParseDuration() FAILED for KVZ File";
    }
    std::string post = ExistingFileNamed(RemoveExtension(name) + "-post.kvz");
    LONGLONG postSize = 0;
    if (!m_partOfSet && FileSize(post, &postSize)) {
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

CKvzIndexBuilder::SoundSeen CKvzIndexBuilder::MarkSoundUnseen() {
    SoundSeen before{};
    for (int s : kSoundStreams) {
        before[static_cast<size_t>(s)] = m_store.work[s].lastSampleOffset;
        m_store.work[s].lastSampleOffset = kNoSampleSeen;
    }
    return before;
}

void CKvzIndexBuilder::RestoreUnseenSound(const SoundSeen& before) {
    for (int s : kSoundStreams)
        if (m_store.work[s].lastSampleOffset == kNoSampleSeen)
            m_store.work[s].lastSampleOffset = before[static_cast<size_t>(s)];
}

// A microphone switched off a few seconds before the cameras has no sample
// in the tail: its end would stay the head's, and the splitter would drop
// the whole sound as ending far from the pictures. The scan goes back to a
// key box far enough before the end to find where the sound ends.
void CKvzIndexBuilder::FindSoundEndingBeforeTheTail(const std::string& media, LONGLONG size, LONGLONG from,
                                                    LONGLONG tailStart, const SoundSeen& before) {
    bool unseen = false;
    {
        std::lock_guard lock(m_store.lock);
        for (int s : kSoundStreams)
            unseen = unseen || (m_store.streams[s].streamType == static_cast<STREAM_TYPE>(s) &&
                                m_store.work[s].lastSampleOffset == kNoSampleSeen);
    }
    if (unseen && from < tailStart) {
        FILE_LOG(LOG_INFO) << "CKVZIndexer::AdjustDuration() - a sound stream ends before byte " << tailStart
                           << ": its end is looked for from byte " << from;
        if (FAILED(ParseDuration(media, size, from))) {
            FILE_LOG(LOG_WARNING) << "CKVZIndexer::AdjustDuration() - the sound's end could not be read";
        }
    }
    RestoreUnseenSound(before);
}

HRESULT CKvzIndexBuilder::ParseDuration(const std::string& path, LONGLONG size, LONGLONG start) {
    FilePtr file = OpenForReading(path);
    if (!file) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ParseDuration(EXITING) - CreateFile() Failed, returning E_FAIL";
        return E_FAIL;
    }
    // The tail is scanned in fixed chunks rather than in one allocation of its whole size.
    std::vector<BYTE> buffer;
    try {
        buffer.resize(static_cast<size_t>(std::min(std::max<LONGLONG>(size - start, 1), kTailChunk)));
    } catch (const std::bad_alloc&) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ParseDuration(EXITING) - Out of memory instantiating pBuffer, returning "
                               "E_OUTOFMEMORY";
        return E_OUTOFMEMORY;
    }
    CKvzBoxScanner scanner = m_store.Scanner();
    LONGLONG pos = start;
    int count = 0;
    bool aborted = false;
    for (;;) {
        if (Aborted()) {
            FILE_LOG(LOG_INFO) << "CKVZIndexer::ParseDuration() - Abort event detected";
            aborted = true;
            break;
        }
        if (!SeekTo(file.get(), pos)) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ParseDuration(EXITING) - SetFilePointer failed, File Pos: " << pos
                                << ", returning E_FAIL";
            return E_FAIL;
        }
        size_t want = static_cast<size_t>(std::min<LONGLONG>(static_cast<LONGLONG>(buffer.size()), size - pos));
        size_t got = want ? std::fread(buffer.data(), 1, want, file.get()) : 0;
        if (got == 0) break;
        LONG consumed = scanner.ScanBoxesForStopTimes(buffer.data(), static_cast<LONG>(got), pos, &count);
        pos += consumed;
        if (consumed == 0) {
            FILE_LOG(LOG_WARNING) << "CKVZIndexer::ParseDuration() - Breaking out of loop, possible truncated file";
            break;
        }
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

// ---- start and stop times ----

HRESULT CKvzIndexBuilder::ParseStartTimes(IGrowingSource& source) {
    LONGLONG total = 0, available = 0;
    HRESULT hr = source.Length(&total, &available);
    if (FAILED(hr)) return hr;
    m_store.Clear(false);
    CKvzBoxScanner scanner = m_store.Scanner();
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
        // A download that ended short says so by its total: nothing more comes.
        while (available < want && available <= needed && available < total && !aborted) {
            for (int i = 0; i < 25 && !Aborted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (Aborted()) {
                FILE_LOG(LOG_INFO) << "CKVZIndexer::ParseStartTimesFromReader() - Abort event detected";
                aborted = true;
                break;
            }
            if (FAILED(hr = source.Length(&total, &available))) return hr;
        }
        LONG len = static_cast<LONG>(std::min(limit - pos, kReadSize));
        const bool partial = !aborted && available < want;
        if (partial) len = static_cast<LONG>(available - pos);
        if (len <= 0) return kFileCorrupt;
        int retries = 0;
        while ((hr = source.SyncRead(pos, len, buffer.data())) == S_FALSE && pos < total) {
            if (++retries > kMaxShortReadRetries || Aborted()) return kFileCorrupt;
        }
        if (FAILED(hr)) return hr;
        LONG consumed = scanner.ScanBoxes(buffer.data(), len, pos);
        pos += consumed;
        const size_t videoEntries = m_store.EntryCount(0);
        if (videoEntries > 2) break;
        if (consumed == 0 && partial) {
            // After a download that ended short nothing more comes: what
            // was scanned is all there is.
            if (available >= total) {
                if (videoEntries > 0) break;
                return kFileCorrupt;
            }
            needed = pos + len;
            continue;
        }
        needed = pos;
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
    hr = m_store.UpdateStreamInfo(true, false, false);
    const size_t videoEntries = m_store.EntryCount(0);
    if (videoEntries == 1) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ParseStartTimesFromReader(EXITING) - There is only one video frame in "
                               "this KVZ file";
    } else if (videoEntries == 0) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ParseStartTimesFromReader(EXITING) - There are no video frames in this "
                               "KVZ file";
    }
    return hr;
}

HRESULT CKvzIndexBuilder::ParseStopTimes(const std::string& name, LONGLONG contentLength) {
    if (name.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ParseStreamStopTimesFromFile(EXITING) - Media filename is NULL or zero "
                               "length, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    std::string media = CompanionFile(name, ".kvz");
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
    CKvzBoxScanner scanner = m_store.Scanner();
    std::vector<BYTE> buffer(static_cast<size_t>(kReadSize));
    LONGLONG pos = size - kStopScanBytes > 0 ? size - kStopScanBytes : 0;
    LONGLONG base = size < contentLength ? contentLength - size : 0;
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
        LONG consumed = scanner.ScanBoxesForStopTimes(buffer.data(), static_cast<LONG>(got), base + pos, &count);
        pos += consumed;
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
    HRESULT hr = m_store.UpdateStreamInfo(false, true, false);
    FILE_LOG(LOG_INFO) << "CKVZIndexer::ParseStreamStopTimesFromFile(EXITING) - returning S_OK";
    return hr;
}

HRESULT CKvzIndexBuilder::ParseStartTime(const std::string& path, LONGLONG size, LONGLONG* pStart) {
    FilePtr file = OpenForReading(path);
    if (!file) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ParseStopTimeFromLocalFile(EXITING) - CreateFile() Failed, returning "
                               "E_FAIL";
        return E_FAIL;
    }
    CKvzBoxScanner scanner = m_store.Scanner();
    LONGLONG limit = std::min(size - 1, kStartScanLimit);
    std::vector<BYTE> buffer(static_cast<size_t>(kReadSize));
    LONGLONG pos = 0;
    while (pos < limit) {
        if (!SeekTo(file.get(), pos)) break;
        size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got == 0) break;
        LONG consumed = scanner.ScanBoxes(buffer.data(), static_cast<LONG>(got), pos);
        LONGLONG start = -1;
        {
            std::lock_guard lock(m_store.lock);
            for (int s = 0; s < 2; ++s) {
                if (m_store.entries[s].empty()) continue;
                LONGLONG t = TicksToRtRounded(m_store.entries[s].front()->ulTimeCTS);
                if (start < 0 || t < start) start = t;
            }
        }
        if (start >= 0) {
            *pStart = start;
            return S_OK;
        }
        if (Aborted()) {
            FILE_LOG(LOG_INFO) << "CKVZIndexer::ParseStartTimesFromFile() - Abort event detected";
            break;
        }
        // A buffer without a whole box moves on by what was read, so the scan always advances.
        pos += consumed > 0 ? consumed : static_cast<LONGLONG>(got);
    }
    return E_FAIL;
}
