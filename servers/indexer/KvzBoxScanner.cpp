/*
 * Walks buffers of KVZ boxes and turns them into index entries, trace points and running values
 * for each stream. The three scans share one loop: find the next box, work out its position in the
 * content, step past it and act on its stream id and flags. Entries and trace points go to m_sink,
 * while first, last and key frame values gather in m_work under the stream id minus one. First
 * values are kept and last ones overwritten, so buffers must be passed in content order.
 */
#include "KvzBoxScanner.h"

#include <algorithm>
#include <cstring>

#include "IKVZIndexer.h"

namespace {
using kvz::kFlagConfig;
using kvz::kFlagSample;
constexpr ULONG kFlagKey = kvz::kFlagSync;
constexpr ULONG kFlagsNotSample = kvz::kFlagNotFrame | kvz::kFlagNotFrame2;

// Also guards the arrays: ids 1 to 4 map to slots 0 to 3 of m_work.
bool IsMediaStream(USHORT id) { return id >= 1 && id <= 4; }
}  // namespace

void CKvzBoxScanner::NoteSample(int s, const FoundBox& box, const BYTE* payload, LONGLONG offset, bool capturePayload) {
    StreamWorkingValues& w = m_work[s];
    // -1 marks a stream that has had no sample yet.
    if (w.firstSampleCTS == -1) {
        w.firstSampleCTS = box.time;
        if (capturePayload && s <= 1) {
            size_t n = std::min<size_t>(box.size - kBoxHeaderSize, w.firstPayload.size());
            std::memcpy(w.firstPayload.data(), payload, n);
        }
    }
    // The first sample gives 0 here, so the second one sets the value: samples at 3000 and 6000
    // give 3000. Later samples leave it alone.
    if (w.initialDelta == 0 && w.firstSampleCTS >= 0) w.initialDelta = static_cast<LONGLONG>(box.time) - w.firstSampleCTS;
    NoteLatestSample(w, box, offset);
}

void CKvzBoxScanner::NoteLatestSample(StreamWorkingValues& w, const FoundBox& box, LONGLONG offset) {
    // Must come before prevSampleCTS is overwritten. The widening to signed 64 bits lets a time
    // that steps back give a negative delta: 8000 after 9000 is -1000.
    w.lastDelta = static_cast<LONGLONG>(box.time) - w.prevSampleCTS;
    w.prevSampleCTS = box.time;
    w.lastFlags = box.flags;
    if (w.firstSampleOffset == 0) w.firstSampleOffset = offset;
    w.lastSampleOffset = offset;
    m_lastBoxEnd = offset + box.size;
    w.maxPayload = std::max<INT>(w.maxPayload, static_cast<INT>(box.size - kBoxHeaderSize));
}

// Returns how many bytes of the buffer are dealt with, including what the last, unsuccessful
// search gave up, so the caller can go on from there with more data.
LONG CKvzBoxScanner::ScanBoxes(const BYTE* buffer, LONG length, LONGLONG fileOffset) {
    LONG pos = 0;
    for (;;) {
        FoundBox box = FindNextBox(buffer + pos, length - pos);
        if (!box.found) return pos + box.consumed;
        const BYTE* header = buffer + pos + box.offset;
        // Taken before pos moves on: a box found 20 bytes past pos 100, in a buffer read at 65536,
        // lies at 65656.
        LONGLONG offset = fileOffset + pos + box.offset;
        pos += box.consumed;
        if (!IsMediaStream(box.streamId)) continue;
        int s = box.streamId - 1;
        StreamWorkingValues& w = m_work[s];
        // The key flag is tested first, so a box that has both flags becomes an index entry and is
        // not taken as configuration.
        if (box.flags & kFlagKey) {
            INDEX_ENTRY entry;
            entry.ulType = box.streamId;
            entry.ulTimeCTS = box.time;
            entry.ullOffset = static_cast<ULONGLONG>(offset);
            if (w.firstKeyOffset == 0) w.firstKeyOffset = offset;
            w.lastKeyCTS = box.time;
            w.lastKeyOffset = offset;
            m_sink.AddIndexEntry(s, entry);
        } else if ((box.flags & kFlagConfig) && !m_configTaken[s]) {
            // The head scan of a set may run on into the next file, whose
            // configuration may differ (sound at another rate): the first is
            // the one playback starts with. Only what the stream record can
            // carry is kept.
            m_configTaken[s] = true;
            size_t payload = box.size - kBoxHeaderSize;
            size_t kept = std::min(payload, sizeof(STREAM_INFO::pConfigData));
            w.configDataSize = static_cast<INT>(kept);
            w.configData.fill(0);
            std::memcpy(w.configData.data(), header + kBoxHeaderSize, kept);
        }
        // A sample has the sample flag and none of the configuration or not-a-frame flags; other
        // boxes must not move the sample times.
        if ((box.flags & kFlagSample) && !(box.flags & (kFlagConfig | kFlagsNotSample)))
            NoteSample(s, box, header + kBoxHeaderSize, offset, true);
    }
}

// Like ScanBoxes, but takes neither configuration nor first payload. The extraOffset goes into the
// entries and the working values alike: with 1,000,000, a box at 500 is recorded at 1,000,500.
LONG CKvzBoxScanner::ScanBoxesForIndex(const BYTE* buffer, LONG length, LONGLONG fileOffset, LONGLONG extraOffset) {
    LONG pos = 0;
    for (;;) {
        FoundBox box = FindNextBox(buffer + pos, length - pos);
        if (!box.found) return pos + box.consumed;
        const BYTE* header = buffer + pos + box.offset;
        LONGLONG offset = fileOffset + pos + box.offset + extraOffset;
        pos += box.consumed;
        INDEX_ENTRY entry;
        entry.ulTimeCTS = box.time;
        entry.ullOffset = static_cast<ULONGLONG>(offset);
        // Trace points are handled before the media stream test, which would drop their ids. Ids
        // 17 and 18 need the key flag, while id 6 is taken with any flags.
        if ((box.streamId == 17 || box.streamId == 18) && (box.flags & kFlagKey)) {
            entry.ulType = box.streamId;
            AddCameraTracePoint(m_sink, entry);
            continue;
        }
        if (box.streamId == 6) {
            entry.ulType = 6;
            m_sink.AddTracePoint(entry);
            continue;
        }
        if (!IsMediaStream(box.streamId)) continue;
        int s = box.streamId - 1;
        StreamWorkingValues& w = m_work[s];
        if (box.flags & kFlagKey) {
            if (w.firstKeyOffset == 0) w.firstKeyOffset = offset;
            w.lastKeyCTS = box.time;
            w.lastKeyOffset = offset;
            // Streams 3 and 4 update their key frame values but get no index entries from this
            // scan.
            if (s <= 1) {
                entry.ulType = box.streamId;
                m_sink.AddIndexEntry(s, entry);
            }
        }
        if ((box.flags & kFlagSample) && !(box.flags & (kFlagConfig | kFlagsNotSample)))
            NoteSample(s, box, header + kBoxHeaderSize, offset, false);
    }
}

// Adds nothing to the index; it moves the latest sample and key frame values forward. The count is
// added to and not reset, so a caller can sum it over several buffers and must set it beforehand.
LONG CKvzBoxScanner::ScanBoxesForStopTimes(const BYTE* buffer, LONG length, LONGLONG fileOffset, int* pCount) {
    LONG pos = 0;
    for (;;) {
        FoundBox box = FindNextBox(buffer + pos, length - pos);
        if (!box.found) return pos + box.consumed;
        LONGLONG offset = fileOffset + pos + box.offset;
        pos += box.consumed;
        if (!IsMediaStream(box.streamId) || !(box.flags & kFlagSample) || (box.flags & kFlagsNotSample)) continue;
        int s = box.streamId - 1;
        StreamWorkingValues& w = m_work[s];
        NoteLatestSample(w, box, offset);
        if (box.flags & kFlagKey) {
            w.lastKeyCTS = box.time;
            w.lastKeyOffset = offset;
        }
        ++*pCount;
    }
}
