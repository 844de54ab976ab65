#include "RurOvIndexBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "FileHandle.h"
#include "IndexerUtil.h"
#include "avi/AviFormat.h"
#include "avi/AviHeaderInfo.h"
#include "avi/Idx1Check.h"
#include "avi/MoviScan.h"
#include "avi/OpenDmlIndex.h"
#include "log/FILELog.h"
#include "win32/Errors.h"

namespace {
constexpr DWORD kErrorInvalidIndex = 1413;  // ERROR_INVALID_INDEX
const HRESULT kInvalidIndex = HRESULT_FROM_WIN32(kErrorInvalidIndex);
constexpr ULONG kKeyFrame = avi::kIdx1KeyFrame;
constexpr size_t kEntrySize = avi::kIdx1EntrySize;
constexpr LONGLONG kProbeSize = 1024;
// A table, read or found, holds no more chunks than the largest idx1 lists.
constexpr size_t kMaxTableChunks = static_cast<size_t>(avi::kMaxIdx1Size) / kEntrySize;

bool ReadEntry(std::FILE* f, avi::AviIdx1Entry* e) {
    BYTE raw[kEntrySize];
    if (std::fread(raw, 1, kEntrySize, f) != kEntrySize) return false;
    *e = avi::DecodeIdx1Entry(raw);
    return true;
}

// Video 1 is stream 00, as the table's first entry says; "dc" chunks of any
// other stream (a second video stream) are not its pictures.
bool IsVideo(std::uint32_t ckid) { return avi::StreamNumber(ckid) == 0 && avi::IsVideoChunk(ckid); }

int HexDigit(char c) { return c < 'A' ? c - '0' : c - 'A' + 10; }

// "00dc" or "01wb": the first entry of the table.
bool IsFirstEntry(const BYTE* p) {
    int stream = HexDigit(static_cast<char>(p[0])) * 16 + HexDigit(static_cast<char>(p[1]));
    return (stream == 0 && p[2] == 'd' && p[3] == 'c') || (stream == 1 && p[2] == 'w' && p[3] == 'b');
}

// A time computed in double precision, kept as 32-bit ticks; values that no
// 32-bit time can hold (from absurd parameters) are refused by the caller.
bool ToTicks(double value, ULONG* ticks) {
    if (!std::isfinite(value) || value < 0 || value > static_cast<double>(std::numeric_limits<ULONG>::max()))
        return false;
    *ticks = static_cast<ULONG>(value);
    return true;
}

INT PayloadOf(ULONG size) { return static_cast<INT>(std::min<ULONG>(size, INT32_MAX)); }
}  // namespace

namespace {

// One chunk of the table read, wherever it came from: the file position of
// its header (idx1 offsets are made absolute with the movi list's place).
struct TableChunk {
    std::uint32_t ckid = 0;
    std::uint32_t flags = 0;  // idx1 flags: 0x10 a key frame
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
};

// The chunks the OpenDML indexes of `file` list, in file order: every RIFF
// part of a recording written past 1 GB, where its idx1 lists the first part
// alone. Empty when the file is no AVI with those indexes (an idx1 side file,
// a camera's idx1-only recording) or when they cannot be used: the idx1 is
// read then, as for any recording.
avi::AviReadAt FileReadAt(std::FILE* file) {
    return [file](std::uint64_t offset, void* buffer, std::uint32_t count) {
        return offset <= static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max()) &&
               SeekTo(file, static_cast<LONGLONG>(offset)) && std::fread(buffer, 1, count, file) == count;
    };
}

std::vector<TableChunk> OpenDmlTable(std::FILE* file, LONGLONG fileSize) {
    const avi::AviReadAt readAt = FileReadAt(file);
    std::vector<avi::OpenDmlChunk> chunks;
    const ParseStatus status = avi::ReadOpenDmlChunks(readAt, static_cast<std::uint64_t>(fileSize), &chunks);
    std::vector<TableChunk> table;
    if (status != ParseStatus::Ok) {
        if (status == ParseStatus::Damaged) {
            FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadRurOvIndex() - the recording's OpenDML indexes cannot be used; "
                                     "its idx1, which lists the first 1 GB part alone, is read instead";
        }
        return table;
    }
    table.reserve(chunks.size());
    for (const avi::OpenDmlChunk& c : chunks) {
        table.push_back({c.chunkId, c.key ? kKeyFrame : 0u, c.headerPosition, c.size});
    }
    return table;
}

// A recording whose idx1 the end of the file cuts (a camera that lost power
// while it wrote the index, last): the `count` whole entries from `start`,
// then the chunks of the movi list after the last of them, so that every
// picture and sound chunk is listed and the sound is timed by all of it.
// False when the entries cannot be read.
bool CompleteCutTable(std::FILE* file, LONGLONG fileSize, LONGLONG start, LONGLONG count, const RurOvTablePlace& place,
                      std::vector<TableChunk>* table) {
    if (!SeekTo(file, start)) return false;
    table->reserve(static_cast<size_t>(count));
    for (LONGLONG j = 0; j < count; ++j) {
        avi::AviIdx1Entry e{};
        if (!ReadEntry(file, &e)) return false;
        table->push_back({e.ckid, e.dwFlags, static_cast<std::uint64_t>(place.moviOffset + e.dwOffset), e.dwSize});
    }
    // The movi list's data ends where its LIST header says, before the index.
    const avi::AviReadAt readAt = FileReadAt(file);
    const auto moviData = static_cast<std::uint64_t>(place.moviOffset);
    std::uint64_t moviEnd = static_cast<std::uint64_t>(place.indexOffset);
    std::uint8_t size[4];
    if (moviData >= 4 && readAt(moviData - 4, size, sizeof size)) moviEnd = std::min(moviEnd, moviData + avi::Le32(size));
    std::uint64_t from = moviData + 4;
    for (const TableChunk& c : *table) {
        const std::uint64_t end = c.offset + avi::kChunkHeaderSize + avi::PaddedSize(c.size);
        if (end <= moviEnd) from = std::max(from, end);
    }
    std::vector<avi::MoviChunk> found;
    const size_t most = kMaxTableChunks > table->size() ? kMaxTableChunks - table->size() : 0;
    const ParseStatus status = avi::ScanMoviChunks(readAt, static_cast<std::uint64_t>(fileSize), from, moviEnd, most, &found);
    for (const avi::MoviChunk& c : found) table->push_back({c.id, c.key ? kKeyFrame : 0u, c.headerPosition, c.size});
    FILE_LOG(status == ParseStatus::Ok ? LOG_WARNING : LOG_ERROR)
        << "CKVZIndexer::LoadRurOvIndex() - the recording's idx1 at byte " << place.indexOffset
        << " is cut short by the end of the file at byte " << fileSize << ": " << count
        << " whole entries, then " << found.size() << " chunks read from its movi list from byte " << from
        << (status == ParseStatus::Ok ? std::string(" to its end")
                                      : " up to byte " + std::to_string(found.empty() ? from : found.back().headerPosition) +
                                            ", where a chunk header is damaged or cut");
    return true;
}

// A recording read where it lies, named as its own index, that has no idx1:
// a camera that lost power before it wrote the index (last) leaves its movi
// list cut by the end of the file. Every chunk the cut leaves whole is
// listed, walked from the list's start. False when the movi list's header
// cannot be read or the walk finds no chunk.
bool MoviWalkTable(std::FILE* file, LONGLONG fileSize, const RurOvTablePlace& place, std::vector<TableChunk>* table,
                   bool whole = false) {
    const avi::AviReadAt readAt = FileReadAt(file);
    const auto moviData = static_cast<std::uint64_t>(place.moviOffset);
    std::uint8_t header[avi::kChunkHeaderSize + 4];
    if (moviData < avi::kChunkHeaderSize || !readAt(moviData - avi::kChunkHeaderSize, header, sizeof header) ||
        std::memcmp(header, "LIST", 4) != 0 || std::memcmp(header + avi::kChunkHeaderSize, "movi", 4) != 0) {
        return false;
    }
    const std::uint64_t from = moviData + 4;
    const std::uint64_t moviEnd = std::min(moviData + avi::Le32(header + 4), static_cast<std::uint64_t>(fileSize));
    std::vector<avi::MoviChunk> found;
    std::uint64_t stoppedAt = from;
    const ParseStatus status = avi::ScanMoviChunks(readAt, static_cast<std::uint64_t>(fileSize), from,
                                                   std::max(moviEnd, from), std::min(kMaxTableChunks, avi::kMaxMoviScanChunks),
                                                   &found, &stoppedAt);
    table->reserve(found.size());
    for (const avi::MoviChunk& c : found) table->push_back({c.id, c.key ? kKeyFrame : 0u, c.headerPosition, c.size});
    FILE_LOG(table->empty() || status == ParseStatus::Damaged ? LOG_ERROR : LOG_WARNING)
        << "CKVZIndexer::LoadRurOvIndex() - the recording "
        << (whole ? "has no idx1 after its movi list, or one that lists no chunk"
                  : "has no idx1 and ends at byte " + std::to_string(fileSize))
        << ": "
        << found.size() << " chunks read from its movi list from byte " << from << " up to byte " << stoppedAt
        << (status == ParseStatus::NeedMore ? ", where a chunk the end of the file cuts begins"
            : status == ParseStatus::Ok     ? ", its end"
                                            : ", where a chunk header is damaged");
    return !table->empty();
}

// The recording's own idx1 of `count` entries from `start`, checked against
// its movi list: an index damaged on the card or in a copy (entries
// overwritten) sent playback outside the file or into other chunks, so that
// the pictures after the damage were lost. When some entries do not match,
// the chunks are found by walking the movi list instead (on past a damaged
// chunk header from the next chunk a matching entry places) and the table
// holds them;
// false when every entry matches (or the check cannot be made), the index
// then read as it stands.
bool RepairedIdx1Table(std::FILE* file, LONGLONG fileSize, LONGLONG start, LONGLONG count,
                       const RurOvTablePlace& place, std::vector<TableChunk>* table) {
    if (count <= 0 || static_cast<size_t>(count) > kMaxTableChunks || place.moviOffset <= 0) return false;
    const avi::AviReadAt readAt = FileReadAt(file);
    avi::MoviSpan movi;
    if (!avi::ReadMoviSpan(readAt, static_cast<std::uint64_t>(fileSize), static_cast<std::uint64_t>(place.moviOffset),
                           &movi) ||
        !SeekTo(file, start))
        return false;
    std::vector<avi::AviIdx1Entry> entries(static_cast<size_t>(count));
    for (avi::AviIdx1Entry& e : entries) {
        if (!ReadEntry(file, &e)) return false;
    }
    const auto base = static_cast<std::uint64_t>(place.moviOffset);
    const std::vector<size_t> mismatched = avi::MismatchedIdx1Entries(readAt, base, movi, entries);
    if (mismatched.empty()) return false;
    std::vector<avi::MoviChunk> found;
    const avi::Idx1Repair repair = avi::ChunksInPlaceOfIdx1(readAt, static_cast<std::uint64_t>(fileSize), base, movi,
                                                            entries, mismatched, kMaxTableChunks, &found);
    table->reserve(found.size());
    for (const avi::MoviChunk& c : found) table->push_back({c.id, c.key ? kKeyFrame : 0u, c.headerPosition, c.size});
    FILE_LOG(repair.lost.empty() ? LOG_WARNING : LOG_ERROR)
        << "CKVZIndexer::LoadRurOvIndex() - " << mismatched.size() << " of the " << count
        << " entries of the recording's idx1 do not point at their chunks (the first: entry " << mismatched.front()
        << "); " << repair.walked << " chunks read from its movi list from byte " << movi.begin
        << (repair.lost.empty() ? std::string(" to its end")
                                : ", passing over " + std::to_string(repair.lost.size()) +
                                      (repair.lost.size() == 1 ? " stretch" : " stretches") +
                                      " with damaged chunk headers (the first from byte " +
                                      std::to_string(repair.lost.front().begin) + " to byte " +
                                      std::to_string(repair.lost.front().end) + ")");
    return !table->empty();
}

}  // namespace

HRESULT CRurOvIndexBuilder::Build(std::FILE* file, LONGLONG fileSize, const RurOvTablePlace& place,
                                  RurOvIndex* index) const {
    const RurOvParameters& p = m_parameters;
    const LONGLONG indexOffset = place.indexOffset;
    if (fileSize < static_cast<LONGLONG>(kEntrySize) || indexOffset < 0) return kInvalidIndex;

    // A recording with OpenDML indexes is read through them, whatever its idx1 holds.
    std::vector<TableChunk> table = OpenDmlTable(file, fileSize);
    bool fromTable = !table.empty();
    LONGLONG start = 0, count = 0;
    BYTE head[4] = {};
    if (!fromTable && (!SeekTo(file, 0) || std::fread(head, 1, sizeof head, file) != sizeof head)) return E_FAIL;
    // The recording itself with no idx1 where it would lie (past the end of
    // the file, which cuts the movi list before it; none given) is read by
    // its movi list.
    const bool past = indexOffset > fileSize - 8;
    const bool recording = !fromTable && std::memcmp(head, "RIFF", 4) == 0;
    if (recording && (past || indexOffset == 0)) {
        if (!MoviWalkTable(file, fileSize, place, &table)) return kInvalidIndex;
        fromTable = true;
    }
    if (fromTable) {
        count = static_cast<LONGLONG>(table.size());
    } else {
        if (past) return kInvalidIndex;
        if (!SeekTo(file, indexOffset)) return E_FAIL;
        // A whole recording with another chunk where its idx1 would be, or
        // an idx1 that lists no chunk, is read by its movi list.
        const auto walkInstead = [&] {
            if (!recording || !MoviWalkTable(file, fileSize, place, &table, true)) return false;
            fromTable = true;
            count = static_cast<LONGLONG>(table.size());
            return true;
        };
        const bool idx1 = std::fread(head, 1, 4, file) == 4 && std::memcmp(head, "idx1", 4) == 0;
        if (!idx1 && !walkInstead()) return kInvalidIndex;
        LONGLONG first = -1;
        LONGLONG probeSize = 0;
        std::vector<BYTE> probe;
        if (idx1) {
            // Probe what exists after the id, at most 1 KB, for the first entry.
            probeSize = std::min(kProbeSize, fileSize - indexOffset - 4);
            probe.resize(static_cast<size_t>(probeSize));
            if (std::fread(probe.data(), 1, probe.size(), file) != probe.size()) return E_FAIL;
            for (LONGLONG i = 0; i + 4 <= probeSize; ++i) {
                if (IsFirstEntry(probe.data() + i)) {
                    first = i;
                    break;
                }
            }
        }
        // An index the end of the recording cuts (a camera that lost power
        // while it wrote it) gives its whole entries, none when it is cut
        // before its first; the movi list gives the chunks after them.
        const bool cut = idx1 && probeSize >= 4 && indexOffset > 0 &&
                         indexOffset + 8 + static_cast<LONGLONG>(avi::Le32(probe.data())) > fileSize;
        if (idx1) {
            start = indexOffset + 4 + std::max<LONGLONG>(first, 0);
            // The table ends where its chunk says, or where the caller says, and never past
            // the file: bytes after it (an OpenDML index, other chunks) are not entries.
            LONGLONG end = fileSize;
            if (first >= 4) end = std::min(end, indexOffset + 8 + static_cast<LONGLONG>(avi::Le32(probe.data())));
            // The caller's size is the chunk's data size, after its 8-byte header
            // (as the recording's headers and the camera's side file give it):
            // counted from the id, the last entry would fall outside the table.
            if (place.indexSize > 8) end = std::min(end, indexOffset + 8 + place.indexSize);
            count = end > start && first >= 0 ? (end - start) / static_cast<LONGLONG>(kEntrySize) : 0;
        }
        if (!idx1) {
            // Read by its movi list above.
        } else if (cut) {
            if (!CompleteCutTable(file, fileSize, start, count, place, &table)) return E_FAIL;
            fromTable = true;
            count = static_cast<LONGLONG>(table.size());
        } else if (count == 0 && (recording || first < 0)) {
            if (!walkInstead()) return kInvalidIndex;
        } else if (recording && RepairedIdx1Table(file, fileSize, start, count, place, &table)) {
            fromTable = true;
            count = static_cast<LONGLONG>(table.size());
        }
    }
    // The j-th chunk of the table: idx1 entries are read one by one from the
    // file, in the order the passes ask for them.
    const auto next = [&](LONGLONG j, TableChunk* chunk) {
        if (fromTable) {
            *chunk = table[static_cast<size_t>(j)];
            return true;
        }
        avi::AviIdx1Entry e{};
        if (!ReadEntry(file, &e)) return false;
        *chunk = {e.ckid, e.dwFlags, static_cast<std::uint64_t>(place.moviOffset + e.dwOffset), e.dwSize};
        return true;
    };

    if (!fromTable && !SeekTo(file, start)) return E_FAIL;
    LONGLONG audioCount = 0;
    double audioBytes = 0;
    TableChunk e{};
    for (LONGLONG j = 0; j < count; ++j) {
        if (!next(j, &e)) return E_FAIL;
        if (!avi::IsAudioChunk(e.ckid)) continue;
        ++audioCount;
        audioBytes += e.size;
    }

    if (!(p.videoFrameRate > 0) || !std::isfinite(p.videoFrameRate)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadRurOvIndex() - Invalid video frame rate, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    ULONG videoStart = 0, frameDuration = 0, audioStart = 0, audioDuration = 0;
    if (!ToTicks(p.videoStart * 10000.0 * 9.0 / p.videoFrameRate + 0.5, &videoStart) ||
        !ToTicks(90000.0 / p.videoFrameRate + 0.5, &frameDuration)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadRurOvIndex() - Invalid video parameters, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    // Sound of a fixed number of bytes per unit (PCM, ADPCM blocks) is timed
    // by the bytes before each chunk, as its stream header defines it, with
    // that header's unit, scale, rate and start (the header of a recording
    // holding its own table). Otherwise each chunk takes an even share of the
    // stream's length, which is right only when every chunk holds as much: a
    // short last chunk, or a table that does not list every chunk, moves
    // every time after the first.
    avi::AviHeaderInfo header;
    const bool headerRead = audioCount > 0 && (indexOffset > 0 || fromTable) &&
                            avi::ReadAviHeaderInfo(FileReadAt(file), static_cast<std::uint64_t>(fileSize), &header);
    const bool byBytes = headerRead && header.audioSampleSize > 0 && header.audioScale > 0 && header.audioRate > 0;
    const double unitTicks = byBytes ? 90000.0 * header.audioScale / header.audioRate : 0.0;
    const double firstUnit = byBytes ? header.audioStart : 0.0;
    // Every chunk's time must fit the index's 32-bit ticks up to the sound's
    // end: a damaged sound header (a rate of 1) puts it days on, and the
    // sound is then left out rather than the recording refused or its sound
    // times wrapped back over the pictures.
    ULONG soundEnd = 0;
    bool audioTimed = false;
    double chunkTicks = 0;  // an even share, unrounded: rounded once per chunk, it would drift
    if (byBytes) {
        audioTimed = ToTicks(firstUnit * unitTicks + 0.5, &audioStart) &&
                     ToTicks((firstUnit + audioBytes / header.audioSampleSize) * unitTicks + 0.5, &soundEnd);
    } else if (audioCount > 0 && p.audioScale != 0 && p.audioLength != 0) {
        // Sound without a fixed sample size (MP3, AAC) counts chunks in its
        // header, each lasting its scale over its rate. A recording cut short
        // and read by a walk of its movi list holds fewer chunks than the
        // header counts: shared out over the whole count, they were
        // stretched and heard ever later than their pictures.
        const bool cutShort = fromTable && headerRead && header.audioSampleSize == 0 && audioCount < p.audioLength;
        double rate = static_cast<double>(p.audioRate) / p.audioScale;
        if (!cutShort) rate = rate * static_cast<double>(audioCount) / p.audioLength;
        chunkTicks = rate > 0 ? 90000.0 / rate : 0;
        audioTimed = rate > 0 && ToTicks(p.audioStart * 10000.0 * 9.0 / rate + 0.5, &audioStart) &&
                     ToTicks(chunkTicks + 0.5, &audioDuration) &&
                     ToTicks(static_cast<double>(audioStart) + static_cast<double>(audioCount) * chunkTicks + 0.5,
                             &soundEnd);
    }
    if (audioCount > 0 && !audioTimed) {
        // Without usable audio parameters the audio chunks get no times and no index.
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::LoadRurOvIndex() - Invalid audio parameters (scale "
                              << (byBytes ? header.audioScale : static_cast<std::uint32_t>(p.audioScale)) << ", rate "
                              << (byBytes ? header.audioRate : static_cast<std::uint32_t>(p.audioRate))
                              << "), audio is not indexed";
        audioStart = audioDuration = 0;
        chunkTicks = 0;
    }

    *index = RurOvIndex{};
    index->begun = true;
    index->frameDuration = frameDuration;
    index->audioDuration = index->lastAudioDuration = audioDuration;
    if (!fromTable && !SeekTo(file, start)) return E_FAIL;
    ULONG v = 0, a = 0;
    // A picture the camera dropped is written as an empty chunk that keeps
    // its frame time: the pictures after it are timed by every picture slot
    // before them, while the stream indexes count the pictures held (those
    // the parser reads).
    ULONG frameSlot = 0;
    double audioUnits = 0;  // before the chunk, by its bytes
    ULONG byteTime = audioStart;
    for (LONGLONG j = 0; j < count; ++j) {
        if (!next(j, &e)) return E_FAIL;
        bool video = IsVideo(e.ckid);
        if (e.size == 0) {
            if (video) ++frameSlot;
            continue;
        }
        if (byBytes && audioTimed && !video) {
            if (!ToTicks((firstUnit + audioUnits) * unitTicks + 0.5, &byteTime)) return E_INVALIDARG;
            if (avi::IsAudioChunk(e.ckid)) {
                const double units = static_cast<double>(e.size) / header.audioSampleSize;
                ULONG lasts = 0;
                if (!ToTicks(units * unitTicks + 0.5, &lasts)) return E_INVALIDARG;
                if (a == 0) index->audioDuration = lasts;
                index->lastAudioDuration = lasts;
                audioUnits += units;
            }
        }
        ULONG t = video     ? videoStart + frameSlot * frameDuration
                  : byBytes ? byteTime
                            : audioStart + static_cast<ULONG>(a * chunkTicks + 0.5);
        AVI_CHUNK_INFO chunk{};
        chunk.ulIndex = static_cast<ULONG>(j);
        chunk.bKey = (e.flags & kKeyFrame) ? VARIANT_TRUE : VARIANT_FALSE;
        chunk.streamType = video ? VIDEO_STREAM1 : AUDIO_STREAM1;
        chunk.ulStreamIndex = video ? v : a;
        chunk.ulCTS = t;
        chunk.llMediaTime = static_cast<LONGLONG>(t * 1000.0 / 9.0 + 0.5);
        chunk.ulOffset = static_cast<ULONG>(e.offset);
        chunk.ulOffsetHigh = static_cast<ULONG>(e.offset >> 32);
        chunk.ulSize = e.size;
        index->chunks.push_back(chunk);
        INDEX_ENTRY entry{e.flags, t, e.offset, video ? v : a, e.size};
        if (video) {
            index->maxVideoPayload = std::max(index->maxVideoPayload, PayloadOf(e.size));
            index->lastVideo = entry;
            index->anyVideo = true;
            if (e.flags & kKeyFrame) index->videoKeys.push_back(entry);
            ++v;
            ++frameSlot;
        } else if (avi::IsAudioChunk(e.ckid)) {
            entry.ulType |= kKeyFrame;
            index->maxAudioPayload = std::max(index->maxAudioPayload, PayloadOf(e.size));
            index->lastAudio = entry;
            index->anyAudio = true;
            if (audioTimed) index->audio.push_back(entry);
            ++a;
        }
    }
    return S_OK;
}

HRESULT CRurOvIndexBuilder::SeekPastLastEntry(const LastEntrySeek& seek, LONGLONG* pCTS, ULONGLONG* pOffset) const {
    if (!m_lastKeyStepsBack || !m_state) return StartAtLastEntry(seek, pCTS, pOffset);
    const std::vector<AVI_CHUNK_INFO>& chunks = m_state->chunks;
    auto atLast = std::find_if(chunks.rbegin(), chunks.rend(),
                               [&](const AVI_CHUNK_INFO& c) { return static_cast<LONGLONG>(c.ulCTS) == seek.last; });
    if (atLast == chunks.rend()) return E_UNEXPECTED;
    if (atLast->bKey != VARIANT_TRUE) return S_FALSE;
    auto key = std::find_if(chunks.rbegin(), chunks.rend(), [&](const AVI_CHUNK_INFO& c) {
        return c.streamType == VIDEO_STREAM1 && c.bKey == VARIANT_TRUE && static_cast<LONGLONG>(c.ulCTS) < seek.time;
    });
    if (key == chunks.rend()) return E_UNEXPECTED;
    LONGLONG cts = key->ulCTS;
    if (*pCTS < seek.first) cts -= 1;
    *pCTS = cts;
    *pOffset = AviChunkOffset(*key);
    return S_OK;
}

HRESULT CRurOvIndexBuilder::LoadIndex(const IndexRequest& request, IndexOutcome* outcome) {
    if (!m_store || !m_state) return E_UNEXPECTED;
    const std::string& path = request.file;
    m_store->Clear(true);
    FilePtr file = OpenForReading(path);
    if (!file) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::LoadRurOvIndex() - _wfopen() Failed, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    LONGLONG fileSize = 0;
    if (!FileSize(path, &fileSize)) return kInvalidIndex;
    RurOvIndex index;
    const HRESULT built =
        Build(file.get(), fileSize, {request.moviOffset, request.indexOffset, request.indexSize}, &index);
    file.reset();
    const HRESULT hr = Apply(index, built);
    if (SUCCEEDED(hr)) *outcome = {IndexOutcome::Event::Loaded, m_store->IndexedDuration(), true};
    return hr;
}

HRESULT CRurOvIndexBuilder::Apply(RurOvIndex& index, HRESULT hr) {
    // A table read partway still replaces the earlier chunk list, as far as it was read.
    if (index.begun) {
        m_store->work[VIDEO_STREAM1].maxPayload = index.maxVideoPayload;
        m_store->work[AUDIO_STREAM1].maxPayload = index.maxAudioPayload;
        m_state->chunks = std::move(index.chunks);
        for (const auto& entry : index.videoKeys) m_store->AddIndexEntry(VIDEO_STREAM1, entry);
        for (const auto& entry : index.audio) m_store->AddIndexEntry(AUDIO_STREAM1, entry);
    }
    if (FAILED(hr)) return hr;
    const INDEX_ENTRY& lastVideo = index.lastVideo;
    const INDEX_ENTRY& lastAudio = index.lastAudio;
    const bool anyVideo = index.anyVideo, anyAudio = index.anyAudio;
    const ULONG frameDuration = index.frameDuration, audioDuration = index.audioDuration;

    INDEX_ENTRY firstVideoKey, lastVideoKey, firstAudio;
    bool haveVideoKey = false, haveAudio = false;
    {
        std::lock_guard lock(m_store->lock);
        if (!m_store->entries[VIDEO_STREAM1].empty()) {
            haveVideoKey = true;
            firstVideoKey = *m_store->entries[VIDEO_STREAM1].front();
            lastVideoKey = *m_store->entries[VIDEO_STREAM1].back();
        }
        if (!m_store->entries[AUDIO_STREAM1].empty()) {
            haveAudio = true;
            firstAudio = *m_store->entries[AUDIO_STREAM1].front();
        }
    }
    for (int s : {VIDEO_STREAM1, AUDIO_STREAM1}) m_store->work[s].configDataSize = 0;
    if (haveVideoKey && anyVideo) {
        auto& w = m_store->work[VIDEO_STREAM1];
        w.firstSampleCTS = firstVideoKey.ulTimeCTS;
        w.firstSampleOffset = static_cast<LONGLONG>(firstVideoKey.ullOffset);
        w.initialDelta = w.lastDelta = frameDuration;
        w.prevSampleCTS = lastVideo.ulTimeCTS;
        w.lastSampleOffset = static_cast<LONGLONG>(lastVideo.ullOffset);
        w.lastKeyCTS = lastVideoKey.ulTimeCTS;
        w.lastKeyOffset = static_cast<LONGLONG>(lastVideoKey.ullOffset);
        w.lastFlags = 0;
        m_state->lastVideoChunkEnd = static_cast<LONGLONG>(lastVideo.ullOffset) + lastVideo.ulChunkSize;
    }
    if (haveAudio && anyAudio) {
        auto& w = m_store->work[AUDIO_STREAM1];
        w.firstSampleCTS = firstAudio.ulTimeCTS;
        w.firstSampleOffset = static_cast<LONGLONG>(firstAudio.ullOffset);
        w.initialDelta = audioDuration;
        w.lastDelta = index.lastAudioDuration;
        w.prevSampleCTS = w.lastKeyCTS = lastAudio.ulTimeCTS;
        w.lastSampleOffset = w.lastKeyOffset = static_cast<LONGLONG>(lastAudio.ullOffset);
        w.lastFlags = 0;
        m_state->lastAudioChunkEnd = static_cast<LONGLONG>(lastAudio.ullOffset) + lastAudio.ulChunkSize;
    }
    const HRESULT updated = m_store->UpdateStreamInfo(true, true, true);
    if (FAILED(updated) || !haveVideoKey) return updated;

    // A recording cut inside a group of pictures (a recorder that started
    // mid-group, a file split from a longer one) begins with pictures that
    // refer to a key frame it does not hold. The key-frame entries start
    // after them, but the recording's clock, its duration and the parser's
    // chunk times start at its first video chunk: the records start there
    // too, and the audio with its first chunk from that time on.
    const std::vector<AVI_CHUNK_INFO>& chunks = m_state->chunks;
    const auto firstVideo = std::find_if(chunks.begin(), chunks.end(),
                                         [](const AVI_CHUNK_INFO& c) { return c.streamType == VIDEO_STREAM1; });
    if (firstVideo == chunks.end() || firstVideo->ulCTS >= firstVideoKey.ulTimeCTS) return updated;
    std::lock_guard lock(m_store->lock);
    const auto startAt = [this](int stream, ULONG cts, LONGLONG offset) {
        STREAM_INFO& info = m_store->streams[stream];
        if (info.streamType != static_cast<STREAM_TYPE>(stream)) return;
        info.ulStartCTS = cts;
        info.llStartCTS = cts;
        info.llStartOffset = offset;
        info.rtDuration = TicksToRtRounded(m_store->work[stream].lastDelta - info.llStartCTS + info.llLastCTS);
    };
    startAt(VIDEO_STREAM1, firstVideo->ulCTS, static_cast<LONGLONG>(AviChunkOffset(*firstVideo)));
    for (const auto& entry : m_store->entries[AUDIO_STREAM1]) {
        if (entry->ulTimeCTS < firstVideo->ulCTS) continue;
        startAt(AUDIO_STREAM1, entry->ulTimeCTS, static_cast<LONGLONG>(entry->ullOffset));
        break;
    }
    return updated;
}

