#include "AviFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <memory>
#include <new>

#include "avi/Idx1Check.h"
#include "avi/MoviScan.h"
#include "avi/OpenDmlIndex.h"
#include "util/FailureWords.h"
#include "win32/Errors.h"
#include "win32/Files.h"
#include "win32/Paths.h"
#include "win32/Strings.h"

namespace kvzparse {
namespace {

using namespace avi;

constexpr std::uint32_t kAmvVideo = AviFourcc("00dc");
constexpr std::uint32_t kAmvAudio = AviFourcc("01wb");
constexpr std::uint32_t kAmvCompression = AviFourcc("AMVV");

constexpr std::uint32_t kInfoIds[] = {
    AviFourcc("IARL"), AviFourcc("IART"), AviFourcc("ICMS"), AviFourcc("ICMT"), AviFourcc("ICOP"), AviFourcc("ICRD"),
    AviFourcc("ICRP"), AviFourcc("IDIM"), AviFourcc("IDPI"), AviFourcc("IENG"), AviFourcc("IGNR"), AviFourcc("IKEY"),
    AviFourcc("ILGT"), AviFourcc("IMED"), AviFourcc("INAM"), AviFourcc("IPLT"), AviFourcc("IPRD"), AviFourcc("ISBJ"),
    AviFourcc("ISFT"), AviFourcc("ISHP"), AviFourcc("ISRC"), AviFourcc("ISRF"), AviFourcc("ITCH")};

constexpr std::uint16_t kWaveFormatMpegLayer3 = 0x55;
constexpr std::uint16_t kMp3BlockAlign = 1152;
constexpr DWORD kErrorInvalidIndex = 1413;

// Every chunk takes at least its 8-byte header in the file; tables larger
// than that can only come from an index that points at one place many times.
constexpr std::uint64_t kMinChunkTableLimit = 1u << 20;
// The most chunks a walk of the movi list keeps for a file of `fileSize` bytes.
std::uint64_t MostMoviChunks(std::uint64_t fileSize) {
    return std::min<std::uint64_t>(std::max<std::uint64_t>(fileSize / 8, kMinChunkTableLimit), kMaxMoviScanChunks);
}
// One direct read moves at most this much (a whole number of cache sizes).
constexpr std::int64_t kMaxDirectRead = 1ll << 30;

bool IsInfoId(std::uint32_t id) { return std::find(std::begin(kInfoIds), std::end(kInfoIds), id) != std::end(kInfoIds); }

std::string TextUpToNul(const std::vector<std::uint8_t>& bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t(0));
    return std::string(bytes.begin(), end);
}

void PutLe16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// The frame rate of an AMV file, which keeps its stream headers empty.
std::uint32_t AmvFrameRate(const AviMainHeader& h) {
    if (h.dwMicroSecPerFrame == 0) return 0;
    return std::uint32_t(std::lround(1000000.0 / h.dwMicroSecPerFrame));
}

// The BITMAPINFOHEADER an AMV video stream stands for: 24-bit pictures of
// the main header's size.
std::vector<std::uint8_t> AmvVideoFormat(const AviMainHeader& h) {
    std::vector<std::uint8_t> f(40, 0);
    PutLe32(f, 0, 40);
    PutLe32(f, 4, h.dwWidth);
    PutLe32(f, 8, h.dwHeight);
    PutLe16(f, 12, 1);
    PutLe16(f, 14, 24);
    PutLe32(f, 16, kAmvCompression);
    const std::uint64_t image = std::uint64_t(h.dwWidth) * h.dwHeight * 3;
    PutLe32(f, 20, std::uint32_t(std::min<std::uint64_t>(image, 0xFFFFFFFFu)));
    return f;
}

std::uint16_t BlockAlign(const AVI_STREAM& stream) { return stream.strf.size() >= 14 ? Le16(stream.strf.data() + 12) : 0; }

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// The source names a recording read where it lies (on this computer or a
// share) as its own index: its ".avi" file, which a recording that lacks its
// idx1 cannot stand in for.
bool NamesTheRecording(const std::wstring& path) {
    const std::size_t dot = path.find_last_of(L'.');
    const std::size_t slash = path.find_last_of(L"/\\");
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return false;
    std::wstring extension = path.substr(dot);
    for (wchar_t& c : extension) c = wchar_t(std::towlower(wint_t(c)));
    return extension == L".avi";
}

}  // namespace

std::wstring MissingIndexRefusal(const AviMissingIndex& why) {
    using Side = AviMissingIndex::Side;
    const std::wstring ends = std::to_wstring(why.fileLength);
    std::wstring text;
    if (!why.endsInsideAList) {
        text = L"its lists could not be read to its end (byte " + ends + L"), and it has no index (idx1)";
    } else if (why.announcedLength > why.fileLength) {
        text = L"it ends early, at byte " + ends + L" of the " + std::to_wstring(why.announcedLength) +
               L" bytes its RIFF header announces (a recording or copy that stopped before its end), so the index (idx1) "
               L"written at its end is missing";
    } else {
        text = L"its lists run on past its end at byte " + ends +
               L" (a recording or copy that stopped before its end), so the index (idx1) written at its end is missing";
    }
    switch (why.side) {
        case Side::InTheRecording:
            return text + L"; its media list (movi), read in its place, holds no whole picture before the cut: only a "
                          L"whole copy of it plays";
        case Side::NotNamed:
            return text + L"; no index side file was named to play it by";
        case Side::NoSize:
            return text + L"; the camera parameters give no size for its index (aviIdxSize), so its index side file " +
                   why.sideFile + L" cannot be read in its place";
        case Side::Missing:
            return text + L"; it plays only with its index side file, which was looked for at " + why.sideFile +
                   L" and is not there";
        case Side::TooShort:
            return text + L"; its index side file " + why.sideFile + L" holds " + std::to_wstring(why.sideFileLength) +
                   L" bytes, too few for the " + std::to_wstring(why.expectedSize) +
                   L" bytes of index the camera parameters give and its 8-byte header";
        case Side::Unreadable:
            break;
    }
    return text + L"; its index side file " + why.sideFile + L" could not be read: " +
           failuretext::FailureReason(why.error);
}

// What the parse of one list keeps while it runs: its type and the stream
// record its strh, strf or indx started.
struct CAviFile::ListState {
    std::uint32_t type = 0;
    bool hasStream = false;
    AVI_STREAM stream;
};

CAviFile::CAviFile(AviByteSource& source, const AviIndexSideFile& sideFile, HRESULT* phr)
    : m_source(source), m_sideFile(sideFile) {
    HRESULT hr = S_OK;
    try {
        m_cache.resize(kCacheSize);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        LONGLONG total = 0;
        LONGLONG available = 0;
        hr = m_source.Length(&total, &available);
        if (SUCCEEDED(hr)) {
            m_llTotalLength = std::max<LONGLONG>(total, 0);
            hr = Open(m_sideFile.expectedSize);
        }
    }
    if (phr != nullptr) *phr = hr;
}

HRESULT CAviFile::Open(std::int64_t expectedIdx1Size) {
    std::uint8_t riff[12];
    if (FAILED(ReadAt(0, riff, sizeof riff))) return E_FAIL;
    const std::uint32_t type = Le32(riff + 8);
    if (Le32(riff) != kRiff || (type != kTypeAvi && type != kTypeAvix && type != kTypeAmv)) return E_FAIL;
    m_bAmv = type == kTypeAmv;
    m_llRiffLength = std::int64_t(AnnouncedRiffLength(Le32(riff + 4)));

    const HRESULT parsed = ParseStructure();
    if (m_moviLists.empty()) return E_FAIL;
    // A recording cut off while it was written has no idx1; its entries are
    // in the side file the source fetched. One with OpenDML indexes for every
    // stream needs none: they list its chunks (and a network recording's
    // later RIFF parts may not have come yet for the walk to pass).
    const bool openDml = !m_streams.empty() && std::all_of(m_streams.begin(), m_streams.end(),
                                                           [](const AVI_STREAM& s) { return !s.indx.empty(); });
    HRESULT noIndex = S_OK;
    if (FAILED(parsed) && !m_bHaveIdx1 && !openDml) {
        noIndex = ReadSideFileIndex(expectedIdx1Size);
        // A recording read where it lies names itself as its index. One the
        // end of the file cuts inside its lists without an idx1 (a camera
        // that lost power before it wrote the index, last) plays by every
        // chunk of its movi list the cut leaves whole.
        m_bMoviWalk = FAILED(noIndex) && !m_bAmv && m_missingIndex &&
                      m_missingIndex->side == AviMissingIndex::Side::InTheRecording && m_missingIndex->endsInsideAList;
        if (FAILED(noIndex) && !m_bMoviWalk) return noIndex;
    }
    // A recording whose idx1 is missing or lists nothing (another chunk in
    // its place, an index the camera never filled), all of which is here, is
    // read by its movi list, as the indexer reads it; so is one whose index
    // "side file" is the recording itself, whose first bytes are no index.
    const bool noEntries = m_idx1.empty() || (m_bIdx1FromSideFile && NamesTheRecording(m_sideFile.path));
    if (!m_bMoviWalk && !openDml && !m_bAmv && !m_cutIdx1 && noEntries && IsWholeFileThere()) {
        m_bMoviWalk = m_bWholeFileWalk = true;
        m_idx1.clear();
        m_bHaveIdx1 = m_bIdx1FromSideFile = false;
        noIndex = S_OK;
        m_missingIndex.reset();
    }

    if (m_mainHeader.dwStreams == 0) m_mainHeader.dwStreams = std::uint32_t(m_streams.size());
    if (m_mainHeader.dwStreams != m_streams.size()) return E_FAIL;
    FixAudioStreams();
    if (!m_bAmv && FAILED(BuildChunkTables())) ClearChunkTables();
    if (m_bMoviWalk) {
        const bool picture = std::any_of(m_streams.begin(), m_streams.end(), [](const AVI_STREAM& s) {
            return s.strh.fccType == kVids && !s.chunks.empty();
        });
        if (!picture) {
            // A walk in place of a missing index that finds no picture has
            // nothing to play: refused, not opened to show nothing.
            const bool refused = m_bWholeFileWalk;
            m_bMoviWalk = m_bWholeFileWalk = false;
            ClearChunkTables();
            return refused ? E_FAIL : noIndex;
        }
        m_missingIndex.reset();
    }
    return S_OK;
}

HRESULT CAviFile::ReadSideFileIndex(std::int64_t expectedIdx1Size) {
    using Side = AviMissingIndex::Side;
    const std::wstring& path = m_sideFile.path;
    if (expectedIdx1Size < 1) {
        const Side side = path.empty() ? Side::NotNamed : NamesTheRecording(path) ? Side::InTheRecording : Side::NoSize;
        return RefuseForWantOfIndex(side, E_INVALIDARG, expectedIdx1Size);
    }
    // Share-aware: an index beside a recording read in place on a share counts.
    if (path.empty()) return RefuseForWantOfIndex(Side::NotNamed, E_INVALIDARG, expectedIdx1Size);
    if (!PathFileExistsW(path.c_str()) || PathIsDirectoryW(path.c_str())) {
        return RefuseForWantOfIndex(Side::Missing, E_INVALIDARG, expectedIdx1Size);
    }
    std::int64_t sideFileLength = -1;
    const HRESULT hr = ReadIdx1File(path, m_idx1, expectedIdx1Size, &sideFileLength);
    if (SUCCEEDED(hr)) {
        m_bHaveIdx1 = m_bIdx1FromSideFile = true;
        return hr;
    }
    if (hr == HRESULT_FROM_WIN32(kErrorInvalidIndex)) {
        return RefuseForWantOfIndex(Side::TooShort, hr, expectedIdx1Size, sideFileLength);
    }
    return RefuseForWantOfIndex(Side::Unreadable, hr, expectedIdx1Size);
}

HRESULT CAviFile::RefuseForWantOfIndex(AviMissingIndex::Side side, HRESULT hr, std::int64_t expectedIdx1Size,
                                       std::int64_t sideFileLength) {
    AviMissingIndex why;
    why.endsInsideAList = m_walkStatus == RiffStatus::NeedMore;
    why.fileLength = m_llTotalLength;
    why.announcedLength = m_llRiffLength;
    why.side = side;
    why.sideFile = m_sideFile.path;
    why.expectedSize = expectedIdx1Size;
    why.sideFileLength = sideFileLength;
    why.error = hr;
    m_missingIndex = std::move(why);
    return hr;
}

HRESULT CAviFile::ReadIdx1File(const std::wstring& path, std::vector<AviIdx1Entry>& entries, std::int64_t length,
                               std::int64_t* pFileSize) {
    try {
        std::unique_ptr<FILE, FileCloser> file(_wfopen(path.c_str(), L"rb"));
        if (!file || _fseeki64(file.get(), 0, SEEK_END) != 0) return E_FAIL;
        const std::int64_t fileSize = _ftelli64(file.get());
        if (fileSize < 0) return E_FAIL;
        if (pFileSize != nullptr) *pFileSize = fileSize;
        // The expected size comes from the camera's XML: it must fit in the
        // side file before anything is allocated for it.
        if (length < 0 || fileSize - 8 < length) return HRESULT_FROM_WIN32(kErrorInvalidIndex);
        if (length > kMaxIdx1Size) return E_OUTOFMEMORY;
        if (_fseeki64(file.get(), 8, SEEK_SET) != 0) return E_FAIL;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
        if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return E_FAIL;
        entries = DecodeIdx1(bytes.data(), bytes.size());
        return S_OK;
    } catch (const std::bad_alloc&) {
        // The size is capped above; what is left is a machine out of memory.
        return E_OUTOFMEMORY;
    }
}

// The file's structure as one walk: a state per list entered, from which
// each "strl" list's stream record is kept when the list ends.
class CAviFile::StructureWalk : public RiffVisitor {
public:
    explicit StructureWalk(CAviFile& file) : m_file(file) { m_lists.emplace_back(); }

    Step OnList(const RiffChunk& list) override {
        if (!list.HasListType()) return Step::Next;
        if (list.listType == kMovi) {
            if (m_file.m_moviLists.empty()) {
                m_file.m_llFirstMoviEnd = std::int64_t(list.readableEnd);
                m_file.m_llFirstMoviDeclaredEnd =
                    list.size == 0xFFFFFFFFu ? 0 : std::int64_t(list.DataPosition()) + std::int64_t(list.size);
            }
            m_file.m_moviLists.push_back(std::int64_t(list.position));
            if (m_file.m_bAmv) m_file.ScanAmvChunks(list);
            return Step::Next;
        }
        m_lists.emplace_back();
        m_lists.back().type = list.listType;
        return Step::Enter;
    }

    void OnListEnd(const RiffChunk&) override {
        m_file.CloseList(m_lists.back());
        m_lists.pop_back();
    }

    Step OnChunk(const RiffChunk& chunk) override {
        // A chunk cut off by the end of the file is not read; the walk
        // answers need-more after it. An idx1 keeps its whole entries.
        if (chunk.cut && chunk.id == kIdx1) {
            m_hr = m_file.ReadCutIdx1Chunk(chunk);
            return SUCCEEDED(m_hr) ? Step::Next : Step::Refuse;
        }
        if (chunk.cut) return Step::Next;
        m_hr = m_file.ParseChunk(m_lists.back(), chunk);
        return SUCCEEDED(m_hr) ? Step::Next : Step::Refuse;
    }

    // S_OK when the whole file was walked; what failed otherwise.
    HRESULT Finish(RiffStatus status) {
        m_file.CloseList(m_lists.front());
        if (status == RiffStatus::Ok) return S_OK;
        return FAILED(m_hr) ? m_hr : E_FAIL;
    }

private:
    CAviFile& m_file;
    std::vector<ListState> m_lists;  // the file's top level first
    HRESULT m_hr = S_OK;
};

HRESULT CAviFile::ParseStructure() {
    StructureWalk walk(*this);
    m_walkStatus = WalkRiff(ReadAtCallback(), std::uint64_t(m_llTotalLength), 0, kNoListEnd, walk);
    return walk.Finish(m_walkStatus);
}

void CAviFile::CloseList(ListState& list) {
    if (list.hasStream) m_streams.push_back(std::move(list.stream));
    list.hasStream = false;
}

AviReadAt CAviFile::ReadAtCallback() {
    return [this](std::uint64_t position, void* pDestination, std::uint32_t length) {
        return SUCCEEDED(ReadAt(std::int64_t(position), pDestination, length));
    };
}

HRESULT CAviFile::ParseChunk(ListState& list, const RiffChunk& chunk) {
    const std::uint32_t id = chunk.id;
    const std::int64_t dataPos = std::int64_t(chunk.DataPosition());
    const std::uint32_t size = chunk.Available();
    // The first strh, strf or indx of a list starts the list's stream record.
    auto current = [&]() -> AVI_STREAM* {
        if (!list.hasStream) {
            if (m_streams.size() >= kMaxStreams) return nullptr;
            list.stream = AVI_STREAM{};
            list.hasStream = true;
        }
        return &list.stream;
    };
    std::vector<std::uint8_t> bytes;

    if (id == kAvih || id == kAmvh) {
        HeaderBody body;
        if (!ReadHeaderBody(ReadAtCallback(), chunk, &body)) return E_FAIL;
        m_mainHeaderFourcc = id;
        m_mainHeader = DecodeMainHeader(body.bytes.data(), body.bytes.size());
    } else if (id == kDmlh) {
        std::uint8_t word[4];
        if (size >= 4) {
            if (FAILED(ReadAt(dataPos, word, 4))) return E_FAIL;
            m_dwOpenDmlTotalFrames = Le32(word);
        }
    } else if (id == kStrh) {
        AVI_STREAM* stream = current();
        if (stream == nullptr) return E_FAIL;
        HeaderBody body;
        if (!ReadHeaderBody(ReadAtCallback(), chunk, &body)) return E_FAIL;
        stream->strh = DecodeStreamHeader(body.bytes.data(), body.bytes.size());
        if (m_bAmv) {
            stream->strh.fccType = m_streams.empty() ? kVids : kAuds;
            stream->strh.dwRate = AmvFrameRate(m_mainHeader) * 1000;
            stream->strh.dwScale = 1000;
        }
    } else if (id == kStrf) {
        AVI_STREAM* stream = current();
        if (stream == nullptr || size > kMaxFormatSize) return E_FAIL;
        HRESULT hr = ReadBytes(dataPos, size, bytes);
        if (FAILED(hr)) return hr;
        stream->strf = std::move(bytes);
        if (m_bAmv) {
            if (m_streams.empty()) stream->strf = AmvVideoFormat(m_mainHeader);
            m_streams.push_back(std::move(list.stream));
            list.hasStream = false;
        }
    } else if (id == kStrn) {
        if (!list.hasStream) return S_OK;
        HRESULT hr = ReadBytes(dataPos, std::min(size, kMaxNameSize), bytes);
        if (FAILED(hr)) return hr;
        list.stream.strn = TextUpToNul(bytes);
    } else if (id == kIndx) {
        AVI_STREAM* stream = current();
        if (stream == nullptr || size > kMaxFormatSize) return E_FAIL;
        HRESULT hr = ReadBytes(dataPos - 8, size + 8, bytes);
        if (FAILED(hr)) return hr;
        PutLe32(bytes, 4, size);  // the size kept is what was read
        stream->indx = std::move(bytes);
    } else if (id == kIdx1) {
        return ReadIdx1Chunk(dataPos, size);
    } else if (list.type == kInfo && IsInfoId(id)) {
        HRESULT hr = ReadBytes(dataPos, std::min(size, kMaxInfoTextSize), bytes);
        if (FAILED(hr)) return hr;
        m_infoTexts[id] = TextUpToNul(bytes);
    }
    return S_OK;
}

HRESULT CAviFile::ReadIdx1Chunk(std::int64_t dataPos, std::uint32_t size) {
    if (m_bHaveIdx1) return S_OK;  // the first RIFF's index; later ones are not expected
    if (size > kMaxIdx1Size) return E_FAIL;
    std::vector<std::uint8_t> bytes;
    const HRESULT hr = ReadBytes(dataPos, size, bytes);
    if (FAILED(hr)) return hr;
    m_idx1 = DecodeIdx1(bytes.data(), bytes.size());
    m_bHaveIdx1 = true;
    return S_OK;
}

HRESULT CAviFile::ReadCutIdx1Chunk(const RiffChunk& chunk) {
    if (m_bHaveIdx1) return S_OK;
    const avi::CutIdx1 cut{chunk.position, chunk.size, std::uint64_t(m_llTotalLength)};
    const HRESULT hr = ReadIdx1Chunk(std::int64_t(chunk.DataPosition()), std::uint32_t(cut.WholeEntries() * kIdx1EntrySize));
    if (SUCCEEDED(hr)) m_cutIdx1 = cut;
    return hr;
}

// The chunks of the first movi list after the last one a cut idx1 lists
// whole: the pictures and sound a camera wrote before it lost power while
// writing the index.
HRESULT CAviFile::AppendChunksAfterCutIdx1(std::int64_t base) {
    const std::int64_t moviEnd = std::min(m_llFirstMoviEnd, std::int64_t(m_cutIdx1->position));
    std::int64_t from = MoviOffset() + 4;
    for (const AviIdx1Entry& entry : m_idx1) {
        const std::int64_t end = base + entry.dwOffset + std::int64_t(kChunkHeaderSize + PaddedSize(entry.dwSize));
        if (end <= moviEnd) from = std::max(from, end);
    }
    return AppendChunksOfMoviWalk(from, std::max(moviEnd, from));
}

HRESULT CAviFile::AppendChunksOfMoviWalk(std::int64_t from, std::int64_t end) {
    const std::uint64_t total = std::uint64_t(m_llTotalLength);
    std::vector<MoviChunk> found;
    const std::uint64_t most = MostMoviChunks(total);
    std::uint64_t stoppedAt = 0;
    const ParseStatus status = ScanMoviChunks(ReadAtCallback(), total, std::uint64_t(from), std::uint64_t(end),
                                              std::size_t(most), &found, &stoppedAt);
    if (!AppendFoundChunks(found)) return E_FAIL;
    std::uint64_t cutChunkEnd = 0;
    if (status == ParseStatus::NeedMore) {
        cutChunkEnd = stoppedAt + kChunkHeaderSize;
        std::uint8_t header[kChunkHeaderSize];
        if (total - stoppedAt >= kChunkHeaderSize && SUCCEEDED(ReadAt(std::int64_t(stoppedAt), header, sizeof header))) {
            cutChunkEnd += DecodeChunkHeader(header).size;
        }
    }
    m_cutIdx1Scan = {std::uint64_t(from), found.size(), status, stoppedAt, cutChunkEnd};
    return S_OK;
}

// The chunks of an AMV file's movi list, which has no index: each "00dc" and
// "01wb" chunk is a frame of its stream. The scan stops at the first chunk
// that runs past the list.
class CAviFile::AmvChunkScan : public RiffVisitor {
public:
    explicit AmvChunkScan(CAviFile& file) : m_file(file) {}

    Step OnList(const RiffChunk& list) override { return list.overflows ? Step::Refuse : Step::Next; }

    Step OnChunk(const RiffChunk& chunk) override {
        if (chunk.overflows) return Step::Refuse;
        const std::size_t stream = chunk.id == kAmvVideo ? 0 : chunk.id == kAmvAudio ? 1 : kMaxStreams;
        if (stream < m_file.m_streams.size() &&
            !m_file.AppendChunk(stream, std::int64_t(chunk.DataPosition()), chunk.size, true, false)) {
            return Step::Refuse;
        }
        return Step::Next;
    }

private:
    CAviFile& m_file;
};

void CAviFile::ScanAmvChunks(const RiffChunk& movi) {
    AmvChunkScan scan(*this);
    WalkRiff(ReadAtCallback(), std::uint64_t(m_llTotalLength), movi.DataPosition() + 4, movi.readableEnd, scan);
}

void CAviFile::FixAudioStreams() {
    for (AVI_STREAM& stream : m_streams) {
        if (stream.strh.fccType != kAuds || stream.strf.size() < 2) continue;
        stream.wFormatTag = Le16(stream.strf.data());
        WaveFormat format;
        if (DecodeWaveFormat(stream.strf.data(), stream.strf.size(), &format) &&
            PcmHeaderRateDamaged(format, stream.strh.dwScale, stream.strh.dwRate, stream.strh.dwSampleSize)) {
            if (!m_soundRateRepair) m_soundRateRepair = {stream.strh.dwScale, stream.strh.dwRate, format.samplesPerSec};
            stream.strh.dwScale = 1;
            stream.strh.dwRate = format.samplesPerSec;
            continue;
        }
        if (stream.wFormatTag != kWaveFormatMpegLayer3 || stream.strf.size() < 14) continue;
        // MP3 written with one-byte timing: its chunks are 1152-sample frames.
        const std::uint32_t samplesPerSec = Le32(stream.strf.data() + 4);
        if (BlockAlign(stream) == kMp3BlockAlign && stream.strh.dwScale == 1 && stream.strh.dwRate != samplesPerSec) {
            stream.strh.dwScale = kMp3BlockAlign;
            stream.strh.dwRate = samplesPerSec;
        }
    }
}

HRESULT CAviFile::BuildChunkTables() {
    ClearChunkTables();
    const bool openDml = !m_streams.empty() && std::all_of(m_streams.begin(), m_streams.end(),
                                                           [](const AVI_STREAM& s) { return !s.indx.empty(); });
    HRESULT hr = openDml ? BuildFromOpenDml() : BuildFromIdx1();
    // OpenDML indexes that cannot be used, or that list nothing (super indexes
    // a writer reserved and never filled), leave the chunks the idx1 lists
    // (the first RIFF part's), as the indexer's chunk list does.
    const bool listedNothing =
        std::all_of(m_streams.begin(), m_streams.end(), [](const AVI_STREAM& s) { return s.chunks.empty(); });
    if (openDml && m_bHaveIdx1 && (FAILED(hr) || listedNothing)) {
        ClearChunkTables();
        hr = BuildFromIdx1();
    }
    if (FAILED(hr)) {
        ClearChunkTables();
        return E_FAIL;
    }
    return S_OK;
}

void CAviFile::ClearChunkTables() {
    for (AVI_STREAM& stream : m_streams) {
        stream.chunks.clear();
        stream.chunks.shrink_to_fit();
        stream.totalSize = 0;
    }
}

// Super indexes naming more standard indexes, or more of their bytes, than
// the OpenDML limits allow (one index named over and over) are refused from
// the indexes' headers before one is read, as the indexer refuses them.
HRESULT CAviFile::BuildFromOpenDml() {
    std::vector<std::vector<std::uint64_t>> positions(m_streams.size());
    std::size_t named = 0;
    std::uint64_t indexBytes = 0;
    for (std::size_t s = 0; s < m_streams.size(); ++s) {
        const std::vector<std::uint8_t>& indx = m_streams[s].indx;
        if (indx.size() < 8 || !DecodeSuperIndex(indx.data() + 8, indx.size() - 8, &positions[s])) return E_FAIL;
        named += positions[s].size();
        if (named > kMaxStandardIndexes) return E_FAIL;
        for (const std::uint64_t position : positions[s]) {
            if (position >= std::uint64_t(m_llTotalLength)) return E_FAIL;
            std::uint32_t size = 0;
            if (FAILED(StandardIndexSize(std::int64_t(position), &size))) return E_FAIL;
            indexBytes += size;
            if (indexBytes > kMaxStandardIndexBytes) return E_FAIL;
        }
    }
    for (std::size_t s = 0; s < m_streams.size(); ++s) {
        for (const std::uint64_t position : positions[s]) {
            const HRESULT hr = BuildFromStandardIndex(s, std::int64_t(position));
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

HRESULT CAviFile::StandardIndexSize(std::int64_t position, std::uint32_t* pSize) {
    std::uint8_t header[8];
    if (FAILED(ReadAt(position, header, sizeof header))) return E_FAIL;
    const std::uint32_t size = Le32(header + 4);
    if (size < kIndexHeaderSize || size > kMaxStandardIndexSize ||
        position + 8 + std::int64_t(size) > m_llTotalLength) {
        return E_FAIL;
    }
    *pSize = size;
    return S_OK;
}

HRESULT CAviFile::BuildFromStandardIndex(std::size_t stream, std::int64_t position) {
    std::uint32_t size = 0;
    if (FAILED(StandardIndexSize(position, &size))) return E_FAIL;
    std::vector<std::uint8_t> body;
    if (FAILED(ReadBytes(position + 8, size, body))) return E_FAIL;
    StandardIndex index;
    if (!DecodeStandardIndex(body.data(), body.size(), &index)) return E_FAIL;
    if (index.base >= std::uint64_t(m_llTotalLength)) return E_FAIL;
    const bool audio = IsAudio(stream);
    for (const StandardIndexEntry& entry : index.entries) {
        if (entry.dataPosition > std::uint64_t(m_llTotalLength) || entry.dataPosition < 8) return E_FAIL;
        const bool key = audio || !entry.deltaFrame;
        // With an idx1 as well, positions are of chunk headers, as there.
        const std::int64_t pos = std::int64_t(entry.dataPosition) - (m_bHaveIdx1 ? 8 : 0);
        if (!AppendChunk(stream, pos, entry.size, key, m_bHaveIdx1)) return E_FAIL;
    }
    return S_OK;
}

HRESULT CAviFile::BuildFromIdx1() {
    if (m_bMoviWalk) return AppendChunksOfMoviWalk(MoviOffset() + 4, std::max(m_llFirstMoviEnd, MoviOffset() + 4));
    if (m_idx1.empty()) return m_cutIdx1 ? AppendChunksAfterCutIdx1(MoviOffset()) : S_OK;
    const std::int64_t movi = MoviOffset();
    // Some writers give absolute file positions: then the first entry's
    // offset, taken as relative, does not land on a chunk of its id.
    bool absolute = false;
    const AviIdx1Entry& first = m_idx1.front();
    if (std::int64_t(first.dwOffset) > movi) {
        std::uint8_t id[4];
        if (FAILED(ReadAt(movi + first.dwOffset, id, 4))) return E_FAIL;
        absolute = Le32(id) != first.ckid;
    }
    const std::int64_t base = absolute ? 0 : movi;
    // The recording's own index, not a side file's for a recording cut
    // short, whose entries past the cut list what the cut took.
    if (!m_cutIdx1 && !m_bIdx1FromSideFile) {
        bool repaired = false;
        const HRESULT hr = RepairIdx1(base, &repaired);
        if (FAILED(hr) || repaired) return hr;
    }
    for (const AviIdx1Entry& entry : m_idx1) {
        const int number = StreamNumber(entry.ckid);
        if (number < 0 || std::size_t(number) >= m_streams.size()) continue;
        const std::size_t stream = std::size_t(number);
        const bool key = (entry.dwFlags & kIdx1KeyFrame) != 0 || IsAudio(stream) || m_streams[stream].chunks.empty();
        if (!AppendChunk(stream, base + entry.dwOffset, entry.dwSize, key, true)) return E_FAIL;
    }
    return m_cutIdx1 ? AppendChunksAfterCutIdx1(base) : S_OK;
}

// An index damaged on the card or in a copy (entries overwritten) sent the
// reader outside the file or into other chunks, and the pictures after the
// damage were lost. Its entries are checked against the movi list (reading
// nothing where they follow one another end to end) once the whole file is
// there to check them against; when some do not match, the chunks are found
// by walking the list (on past a damaged chunk header from the next chunk a
// matching entry places), as the indexer's chunk list finds them.
HRESULT CAviFile::RepairIdx1(std::int64_t base, bool* pRepaired) {
    *pRepaired = false;
    m_idx1Repair.reset();
    if (!IsWholeFileThere() || m_moviLists.empty()) return S_OK;
    const std::uint64_t fileSize = std::uint64_t(m_llTotalLength);
    MoviSpan movi;
    if (!ReadMoviSpan(ReadAtCallback(), fileSize, std::uint64_t(MoviOffset()), &movi)) return S_OK;
    const std::vector<std::size_t> mismatched = MismatchedIdx1Entries(ReadAtCallback(), std::uint64_t(base), movi, m_idx1);
    if (mismatched.empty()) return S_OK;
    std::vector<MoviChunk> found;
    const std::uint64_t most = MostMoviChunks(fileSize);
    const Idx1Repair repair = ChunksInPlaceOfIdx1(ReadAtCallback(), fileSize, std::uint64_t(base), movi, m_idx1,
                                                  mismatched, std::size_t(most), &found);
    if (!AppendFoundChunks(found)) return E_FAIL;
    m_idx1Repair = {mismatched.size(), m_idx1.size(), mismatched.front(), movi.begin, repair};
    *pRepaired = true;
    return S_OK;
}

// The chunks a walk of the movi list found, each to its stream's table; a
// stream's first chunk counts as a key frame, so playback has a place to start.
bool CAviFile::AppendFoundChunks(const std::vector<MoviChunk>& found) {
    for (const MoviChunk& chunk : found) {
        const int number = StreamNumber(chunk.id);
        if (number < 0 || std::size_t(number) >= m_streams.size()) continue;
        const std::size_t stream = std::size_t(number);
        const bool key = chunk.key || IsAudio(stream) || m_streams[stream].chunks.empty();
        if (!AppendChunk(stream, std::int64_t(chunk.headerPosition), chunk.size, key, true)) return false;
    }
    return true;
}

bool CAviFile::AppendChunk(std::size_t stream, std::int64_t position, std::uint32_t size, bool key, bool header) {
    std::uint64_t chunks = 0;
    for (const AVI_STREAM& s : m_streams) chunks += s.chunks.size();
    if (chunks >= std::max<std::uint64_t>(std::uint64_t(m_llTotalLength) / 8, kMinChunkTableLimit)) return false;

    AVI_STREAM& s = m_streams[stream];
    AVI_CHUNK chunk;
    chunk.qwInfo = (s.totalSize << 2) | (key ? 1u : 0u) | (header ? 2u : 0u);
    chunk.llPos = position;
    chunk.dwSize = size;
    s.chunks.push_back(chunk);
    std::uint64_t counted = size;
    if (IsAudio(stream)) {
        // Audio is counted in whole blocks, as the decoder consumes it.
        const std::uint16_t align = BlockAlign(s);
        if (align != 0) counted = (counted + align - 1) / align * align;
    }
    s.totalSize += counted;
    return true;
}

bool CAviFile::IsAudio(std::size_t stream) const { return m_streams[stream].strh.fccType == kAuds; }

AviStreamTiming CAviFile::Timing(std::size_t stream) const {
    AviStreamTiming timing;
    if (stream >= m_streams.size()) return timing;
    const AVI_STREAM& s = m_streams[stream];
    timing.dwScale = s.strh.dwScale;
    timing.dwRate = s.strh.dwRate;
    timing.wFormatTag = s.wFormatTag;
    timing.chunkCount = s.chunks.size();
    timing.totalSize = s.totalSize;
    return timing;
}

std::int64_t CAviFile::GetChunkTime(std::size_t stream, const std::vector<AVI_CHUNK_INFO>& chunkList,
                                    std::uint32_t n) const {
    if (stream >= m_streams.size()) return 0;
    const STREAM_TYPE type = m_streams[stream].strh.fccType == kVids ? VIDEO_STREAM1 : AUDIO_STREAM1;
    return kvzparse::GetChunkTime(chunkList, type, n, Timing(stream));
}

HRESULT CAviFile::Read(void* pDestination, std::int64_t length) {
    CheckComplete();
    auto* out = static_cast<std::uint8_t*>(pDestination);
    auto advance = [&](std::int64_t n) {
        out += n;
        length -= n;
        m_llPosition += n;
    };

    if (length > 0 && m_llPosition >= m_llCachePosition &&
        m_llPosition < m_llCachePosition + std::int64_t(m_cbCacheValid)) {
        const std::int64_t offset = m_llPosition - m_llCachePosition;
        const std::int64_t n = std::min<std::int64_t>(std::int64_t(m_cbCacheValid) - offset, length);
        std::memcpy(out, m_cache.data() + offset, std::size_t(n));
        advance(n);
    }
    while (length > std::int64_t(kCacheSize)) {
        const std::int64_t direct = std::min(length / std::int64_t(kCacheSize) * std::int64_t(kCacheSize), kMaxDirectRead);
        if (direct > m_llTotalLength - m_llPosition) break;  // the end comes through the cache
        const HRESULT hr = m_source.SyncRead(m_llPosition, LONG(direct), out);
        if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
        advance(direct);
    }
    while (length > 0) {
        if (m_llPosition >= m_llTotalLength) return S_FALSE;
        const HRESULT hr = RefillCache(length);
        if (FAILED(hr)) return hr;
        const std::int64_t n = std::min<std::int64_t>(std::int64_t(m_cbCacheValid), length);
        std::memcpy(out, m_cache.data(), std::size_t(n));
        advance(n);
    }
    return S_OK;
}

HRESULT CAviFile::RefillCache(std::int64_t wanted) {
    std::int64_t n = std::min<std::int64_t>(std::int64_t(kCacheSize), m_llTotalLength - m_llPosition);
    m_cbCacheValid = 0;
    HRESULT hr = m_source.SyncRead(m_llPosition, LONG(n), m_cache.data());
    // The bytes after those asked for may not be there yet (a download still
    // on its way, with only the recording's headers and indexes ahead of
    // it): the bytes asked for are read alone.
    if (hr != S_OK && wanted < n) {
        n = wanted;
        hr = m_source.SyncRead(m_llPosition, LONG(n), m_cache.data());
    }
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    m_llCachePosition = m_llPosition;
    m_cbCacheValid = std::size_t(n);
    return S_OK;
}

bool CAviFile::IsWholeFileThere() {
    LONGLONG total = 0, available = 0;
    return SUCCEEDED(m_source.Length(&total, &available)) && available >= total;
}

void CAviFile::CheckComplete() {
    if (m_bComplete) return;
    LONGLONG total = 0;
    LONGLONG available = 0;
    if (FAILED(m_source.Length(&total, &available)) || total != available) return;
    m_bComplete = true;
    OnFileComplete();
}

void CAviFile::Seek(std::int64_t position) { m_llPosition = std::clamp<std::int64_t>(position, 0, m_llTotalLength); }

HRESULT CAviFile::ReadAt(std::int64_t position, void* pDestination, std::int64_t length) {
    if (position < 0 || position > m_llTotalLength || length > m_llTotalLength - position) return E_FAIL;
    Seek(position);
    return Read(pDestination, length) == S_OK ? S_OK : E_FAIL;
}

HRESULT CAviFile::ReadBytes(std::int64_t position, std::uint32_t length, std::vector<std::uint8_t>& bytes) {
    try {
        bytes.assign(length, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return ReadAt(position, bytes.data(), length);
}

}  // namespace kvzparse
