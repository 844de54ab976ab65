// The records of a KVZ recording's ".idx" side file: 16 bytes each,
// big-endian {type, time, offset}, no header. Key boxes of video 1 and 2
// (types 1, 2) become index entries; trace points (types 17, 18) become trace
// points and entries of their camera; other types are skipped.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "KvzBoxScanner.h"  // IIndexSink
#include "kvz/KvzIndexRecord.h"

constexpr size_t kKvzIndexRecordSize = kvz::kIndexRecordSize;
// No recorder writes a side index this large (16 bytes a key frame: four
// million key frames, weeks of recording). A larger one is damage or hostile,
// and its records, read, would take memory without bound: it is not read.
constexpr LONGLONG kLargestKvzIndexFile = 64LL << 20;

// One record as an entry, its type as the file gives it.
INDEX_ENTRY DecodeKvzIndexRecord(const BYTE* record);

// Reads from the file's current position to its end; `baseOffset` is added to
// every offset (a set's file in the joined content). A last record shorter
// than 16 bytes is dropped: half a record is no entry. A record repeating its
// camera's latest one (type, time and offset) names the same box again and is
// taken once; the result is how many such repeats were passed over. An abort
// (null: none) stops the reading before the next record and sets *pAborted.
size_t ReadKvzIndexRecords(std::FILE* file, ULONGLONG baseOffset, const std::atomic<bool>* abort, IIndexSink& sink,
                           bool* pAborted);

// Whether `entry` (a record's type, time and offset) names the box at its
// offset in the media file `path` of `size` bytes: a key box of the stream
// its type names, of its time. *pValid is 1 when it does; an offset past the
// file leaves *pValid as it was. Fails only when the file cannot be read there.
HRESULT ValidateKvzIndexEntry(const std::string& path, ULONGLONG size, const INDEX_ENTRY& entry, int* pValid);

// Whether every trace point among `points` (records of a side index, typed 17
// or 18) that lies inside the media file `path` of `size` bytes names a trace
// box of its camera and its time at its offset. When not, *pBad is the first
// that does not. The media file cannot be read: true, nothing is known.
bool TracePointsNameTheirBoxes(const std::string& path, ULONGLONG size, const IndexDeque& points, INDEX_ENTRY* pBad);

// A trace box (of either camera: ids 17, 18) that the media file `path` of
// `size` bytes holds after byte `after`, the offset of a side index's last
// record: a trace point that index lacks. False when there is none, when
// `abort` (null: none) is set, or when the file cannot be read.
struct TraceBox {
    ULONG time = 0;
    LONGLONG offset = 0;
};
bool FindTraceBoxAfter(const std::string& path, LONGLONG size, ULONGLONG after, const std::atomic<bool>* abort,
                       TraceBox* found);

// Whether a camera's entries, in the order its side index lists them, run
// forward through the recording: no offset before the one listed before it,
// no box listed twice with two times, no key frame's time before the key
// frame's listed before it (a step over the 32-bit clock's wrap is forward).
// When not, *pAt is the first entry that runs back.
bool EntriesRunForward(const IndexDeque& camera, size_t* pAt);
