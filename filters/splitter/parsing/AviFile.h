// Reads the structure of a RurOv AVI recording: the RIFF type, the main
// header, one stream record per "strl" list with its header and format, the
// INFO texts, where the "movi" lists lie, the "idx1" index and the OpenDML
// indexes, and from those one chunk table per stream. A recording that was
// cut off before the camera wrote its "idx1" takes the index entries from
// its index side file instead, or, read where it lies (it names itself as
// its index), every chunk of its movi list the cut leaves whole.
//
// The file is hostile input: every size is checked against the chunk that
// holds it and against the end of the file, list nesting is capped, and
// nothing is allocated before its size has been bounded (the walk of the
// lists, the limits and the decoding of headers and index entries are
// common/media/avi's). Positions are
// 64-bit throughout (OpenDML files run past 4 GB). The bytes come through
// AviByteSource, so this class does no I/O of its own except for the side
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AviChunkList.h"
#include "avi/AviFormat.h"
#include "avi/Idx1Check.h"
#include "avi/MoviScan.h"
#include "avi/RiffWalker.h"
#include "IKVZIndexer.h"
#include "win32/Types.h"

namespace kvzparse {

// The recording's bytes, as the input pin's asynchronous reader gives them.
class AviByteSource {
public:
    virtual ~AviByteSource() = default;
    // The file's total length and how much of it can be read now (less
    // while a download is still running).
    virtual HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) = 0;
    // Reads exactly `length` bytes at `position`; S_OK only when all were read.
    virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* pBuffer) = 0;
};

// The index side file of a recording: where the camera's "idx1" went when
// the recording itself was cut off before it.
struct AviIndexSideFile {
    std::int64_t expectedSize = 0;  // "aviIdxSize" of the camera parameters: bytes of entries
    std::wstring path;              // empty when the source holds none
};

// What the open of a recording whose "idx1" was never read found when it
// gave up looking for the index in its place: the reviewer is told which
// file was looked for and why it gave none.
struct AviMissingIndex {
    enum class Side {
        InTheRecording,  // the index named is the recording's own, which it lacks
        NotNamed,        // no index side file was named
        NoSize,          // the camera parameters give no size for the index
        Missing,         // the side file is not there
        TooShort,        // it holds fewer bytes than that size and its header
        Unreadable,      // it could not be read
    };
    // The walk of the lists met the end of the file inside one (a recording
    // or copy that stopped early); else a list was damaged.
    bool endsInsideAList = true;
    std::int64_t fileLength = 0;
    // What the RIFF header announces, its own 8 bytes included; 0: nothing.
    std::int64_t announcedLength = 0;
    Side side = Side::NotNamed;
    std::wstring sideFile;
    std::int64_t expectedSize = 0;    // bytes of entries, from the camera parameters
    std::int64_t sideFileLength = 0;  // TooShort
    HRESULT error = S_OK;             // Unreadable
};

// Why such a recording is not opened, for the user ("cannot open NAME:
// REASON"): how it ends, and what it would play with.
std::wstring MissingIndexRefusal(const AviMissingIndex& why);

using avi::AviFourcc;
using avi::AviIdx1Entry;
using avi::AviMainHeader;
using avi::AviStreamHeader;

// One chunk of a stream.
struct AVI_CHUNK {
    // Bit 0: key frame. Bit 1: llPos is the chunk's header, not its data.
    // Bits 2 to 63: the size of the stream's chunks before this one.
    std::uint64_t qwInfo = 0;
    std::int64_t llPos = 0;
    std::uint32_t dwSize = 0;  // as the index gives it, without flag bits

    bool IsKeyFrame() const { return (qwInfo & 1) != 0; }
    bool HasHeader() const { return (qwInfo & 2) != 0; }
    std::uint64_t SizeBefore() const { return qwInfo >> 2; }
};

struct AVI_STREAM {
    AviStreamHeader strh;
    std::vector<std::uint8_t> strf;
    std::string strn;
    std::vector<std::uint8_t> indx;  // the OpenDML super index with its 8-byte chunk header
    std::uint16_t wFormatTag = 0;    // audio streams
    std::vector<AVI_CHUNK> chunks;
    std::uint64_t totalSize = 0;  // of the chunk table, audio chunks rounded to whole blocks
};

class CAviFile {
public:
    static constexpr std::size_t kCacheSize = 2048;

    // Opens the file: *phr is S_OK, E_OUTOFMEMORY or what Open answered.
    CAviFile(AviByteSource& source, const AviIndexSideFile& sideFile, HRESULT* phr);
    virtual ~CAviFile() = default;
    CAviFile(const CAviFile&) = delete;
    CAviFile& operator=(const CAviFile&) = delete;

    // Reads at the current position and moves it on by what was read.
    // S_FALSE when the end of the file came first.
    virtual HRESULT Read(void* pDestination, std::int64_t length);
    // Clamped to 0 and to the total length.
    virtual void Seek(std::int64_t position);
    // Called once, when the source first reports the whole file available.
    virtual void OnFileComplete() {}

    std::uint32_t MainHeaderFourcc() const { return m_mainHeaderFourcc; }
    const AviMainHeader& MainHeader() const { return m_mainHeader; }
    std::uint32_t OpenDmlTotalFrames() const { return m_dwOpenDmlTotalFrames; }
    const std::vector<AVI_STREAM>& Streams() const { return m_streams; }
    const std::map<std::uint32_t, std::string>& InfoTexts() const { return m_infoTexts; }
    const std::vector<AviIdx1Entry>& Idx1() const { return m_idx1; }
    bool HasIdx1() const { return m_bHaveIdx1; }
    // Positions of the LIST header of every "movi" list, in file order.
    const std::vector<std::int64_t>& MoviLists() const { return m_moviLists; }
    // What idx1 offsets count from: the first "movi" fourcc (its LIST header + 8).
    std::int64_t MoviOffset() const { return m_moviLists.empty() ? 0 : m_moviLists.front() + 8; }
    bool IsAmv() const { return m_bAmv; }
    bool IsComplete() const { return m_bComplete; }
    // Set when the open failed for want of an index.
    const std::optional<AviMissingIndex>& MissingIndex() const { return m_missingIndex; }
    // An idx1 the end of the file cuts (a camera that lost power while it
    // wrote it): its whole entries are the index, and the chunks of the movi
    // list after the last of them are found by walking the list.
    const std::optional<avi::CutIdx1>& CutIdx1() const { return m_cutIdx1; }
    // A recording read where it lies that the end of the file cuts inside its
    // lists, with no idx1 (a camera that lost power before it wrote the
    // index, last): every chunk of its movi list is found by walking it.
    bool ChunksFromMoviWalk() const { return m_bMoviWalk; }
    // Of those, a whole recording whose idx1 is missing or lists no chunk.
    bool WholeFileMoviWalk() const { return m_bWholeFileWalk; }
    // Where the first movi list's data ends by its header; 0 when unfilled.
    std::int64_t FirstMoviDeclaredEnd() const { return m_llFirstMoviDeclaredEnd; }
    // The walk of the movi list for the chunks no index lists.
    struct CutIdx1Scan {
        std::uint64_t from = 0;  // where the walk of the movi list began
        std::size_t chunks = 0;  // the chunks it found
        ParseStatus status = ParseStatus::Ok;
        std::uint64_t stoppedAt = 0;  // past the last chunk walked, or the header it stopped before
        // NeedMore: where the chunk the end of the file cuts would end, by its
        // header (past its 8 bytes when the file cuts the header itself).
        std::uint64_t cutChunkEnd = 0;
    };
    const CutIdx1Scan& ChunksAfterCutIdx1() const { return m_cutIdx1Scan; }
    // An idx1 some of whose entries do not point at their chunks (damaged on
    // the card or in a copy): the chunks were found by walking the movi list.
    struct RepairedIdx1 {
        std::size_t mismatched = 0;  // entries that do not match
        std::size_t entries = 0;
        std::size_t firstMismatched = 0;
        std::uint64_t walkedFrom = 0;
        avi::Idx1Repair repair;
    };
    const std::optional<RepairedIdx1>& Idx1Repaired() const { return m_idx1Repair; }
    // An audio stream header whose rate contradicted its PCM format
    // (damaged): the stream is timed by the format's rate instead.
    struct RepairedSoundRate {
        std::uint32_t declaredScale = 0;
        std::uint32_t declaredRate = 0;
        std::uint32_t formatRate = 0;  // samples a second
    };
    const std::optional<RepairedSoundRate>& SoundRateRepaired() const { return m_soundRateRepair; }
    // The file's length its first RIFF header announces, its 8 bytes included; 0: none.
    std::int64_t AnnouncedLength() const { return m_llRiffLength; }
    std::int64_t Position() const { return m_llPosition; }
    std::int64_t TotalLength() const { return m_llTotalLength; }

    // What a stream's header and chunk table say about its timing.
    AviStreamTiming Timing(std::size_t stream) const;
    // Media time (100 ns) of chunk n of AVI stream `stream`: its entry in the
    // filter's chunk list, else worked out from the stream's rate.
    std::int64_t GetChunkTime(std::size_t stream, const std::vector<AVI_CHUNK_INFO>& chunkList, std::uint32_t n) const;

    // Reads `length` bytes of idx1 entries from offset 8 of an index side
    // file (which holds the whole idx1 chunk from its first byte). The side
    // file's size goes to *pFileSize when it could be taken.
    static HRESULT ReadIdx1File(const std::wstring& path, std::vector<AviIdx1Entry>& entries, std::int64_t length,
                                std::int64_t* pFileSize = nullptr);

    // Rebuilds the chunk tables from the indexes read; on a read failure
    // every table is left empty and E_FAIL returned.
    HRESULT BuildChunkTables();
    void ClearChunkTables();

private:
    struct ListState;
    class StructureWalk;
    class AmvChunkScan;

    HRESULT Open(std::int64_t expectedIdx1Size);
    // Walks the file's lists and reads the chunks of each; S_OK only when the
    // whole file was walked.
    HRESULT ParseStructure();
    HRESULT ParseChunk(ListState& list, const avi::RiffChunk& chunk);
    // Keeps the stream record a list started.
    void CloseList(ListState& list);
    HRESULT ReadIdx1Chunk(std::int64_t dataPos, std::uint32_t size);
    HRESULT ReadCutIdx1Chunk(const avi::RiffChunk& chunk);
    // `base`: what the idx1 offsets count from.
    HRESULT AppendChunksAfterCutIdx1(std::int64_t base);
    // The chunks a walk of the first movi list finds in [from, end).
    HRESULT AppendChunksOfMoviWalk(std::int64_t from, std::int64_t end);
    void ScanAmvChunks(const avi::RiffChunk& movi);
    HRESULT ReadSideFileIndex(std::int64_t expectedIdx1Size);
    // Keeps why the side file gave no index.
    HRESULT RefuseForWantOfIndex(AviMissingIndex::Side side, HRESULT hr, std::int64_t expectedIdx1Size,
                                 std::int64_t sideFileLength = 0);
    void FixAudioStreams();
    HRESULT BuildFromOpenDml();
    HRESULT BuildFromStandardIndex(std::size_t stream, std::int64_t position);
    // The data size of the standard index whose chunk header is at `position`;
    // E_FAIL when the file cannot hold such an index there.
    HRESULT StandardIndexSize(std::int64_t position, std::uint32_t* pSize);
    HRESULT BuildFromIdx1();
    // *pRepaired: the idx1 did not match the movi list, whose chunks are in the tables instead.
    HRESULT RepairIdx1(std::int64_t base, bool* pRepaired);
    // The chunks a walk of the movi list found, into the tables; false as AppendChunk.
    bool AppendFoundChunks(const std::vector<avi::MoviChunk>& found);
    // False when the tables already hold more chunks than the file can.
    bool AppendChunk(std::size_t stream, std::int64_t position, std::uint32_t size, bool key, bool header);
    bool IsAudio(std::size_t stream) const;

    // Reads exactly `length` bytes at `position`.
    HRESULT ReadAt(std::int64_t position, void* pDestination, std::int64_t length);
    HRESULT ReadBytes(std::int64_t position, std::uint32_t length, std::vector<std::uint8_t>& bytes);
    // ReadAt for the RIFF walk.
    avi::AviReadAt ReadAtCallback();
    // The cache from the position, `wanted` bytes of it at least.
    HRESULT RefillCache(std::int64_t wanted);
    void CheckComplete();
    // Whether the source holds every byte of the file now.
    bool IsWholeFileThere();

    AviByteSource& m_source;
    AviIndexSideFile m_sideFile;

    std::uint32_t m_mainHeaderFourcc = 0;
    AviMainHeader m_mainHeader;
    std::uint32_t m_dwOpenDmlTotalFrames = 0;
    std::vector<AVI_STREAM> m_streams;
    std::map<std::uint32_t, std::string> m_infoTexts;
    std::vector<AviIdx1Entry> m_idx1;
    bool m_bHaveIdx1 = false;
    bool m_bIdx1FromSideFile = false;
    std::vector<std::int64_t> m_moviLists;
    std::int64_t m_llRiffLength = 0;  // as the first RIFF header announces it, with its 8 bytes; 0: unfilled
    avi::RiffStatus m_walkStatus = avi::RiffStatus::Ok;
    std::optional<AviMissingIndex> m_missingIndex;
    std::optional<avi::CutIdx1> m_cutIdx1;
    CutIdx1Scan m_cutIdx1Scan;
    std::int64_t m_llFirstMoviEnd = 0;  // of the first movi list's data, at most the file's end
    std::int64_t m_llFirstMoviDeclaredEnd = 0;  // as its header gives it; 0: unfilled (all ones)
    bool m_bMoviWalk = false;
    bool m_bWholeFileWalk = false;
    std::optional<RepairedIdx1> m_idx1Repair;
    std::optional<RepairedSoundRate> m_soundRateRepair;

    std::vector<std::uint8_t> m_cache;
    std::int64_t m_llCachePosition = 0;
    std::size_t m_cbCacheValid = 0;
    std::int64_t m_llPosition = 0;
    std::int64_t m_llTotalLength = 0;
    bool m_bComplete = false;
    bool m_bAmv = false;
};

}  // namespace kvzparse
