#include "avi/Idx1Check.h"

#include <algorithm>
#include <utility>

namespace avi {
namespace {

constexpr std::uint32_t kRecList = AviFourcc("rec ");

bool IsLower(std::uint32_t c) { return c >= 'a' && c <= 'z'; }

// "NNxx": a stream's chunk, as writers name them; anything else an entry
// names is read where it points before it is trusted.
bool IsStreamChunkId(std::uint32_t ckid) {
    return StreamNumber(ckid) >= 0 && IsLower((ckid >> 16) & 0xFF) && IsLower(ckid >> 24);
}

bool IsMediaChunk(std::uint32_t ckid) {
    if (StreamNumber(ckid) < 0) return false;
    const std::uint32_t kind = ckid >> 16;
    return kind == (AviFourcc("00dc") >> 16) || kind == (AviFourcc("00db") >> 16) || kind == (AviFourcc("00wb") >> 16);
}

bool Inside(const MoviSpan& movi, std::uint64_t pos, std::uint32_t size) {
    return pos >= movi.begin && pos <= movi.end && movi.end - pos >= kChunkHeaderSize + std::uint64_t{size};
}

// The chunk header at `pos` is the one the entry names: a chunk of its id
// and size, or a "rec " list of its size.
bool HeaderMatches(const AviReadAt& readAt, std::uint64_t pos, const AviIdx1Entry& entry) {
    std::uint8_t header[kChunkHeaderSize];
    if (!readAt(pos, header, sizeof header)) return false;
    const ChunkHeader chunk = DecodeChunkHeader(header);
    if (chunk.size != entry.dwSize) return false;
    return chunk.id == entry.ckid || (entry.ckid == kRecList && chunk.id == kList);
}

}  // namespace

bool ReadMoviSpan(const AviReadAt& readAt, std::uint64_t fileSize, std::uint64_t moviCode, MoviSpan* span) {
    std::uint8_t header[kChunkHeaderSize + 4];
    if (moviCode < kChunkHeaderSize || moviCode > fileSize || !readAt(moviCode - kChunkHeaderSize, header, sizeof header))
        return false;
    const ChunkHeader list = DecodeChunkHeader(header);
    if (list.id != kList || Le32(header + kChunkHeaderSize) != kMovi || list.size < 4) return false;
    span->begin = moviCode + 4;
    span->end = std::min(moviCode + list.size, fileSize);
    return span->end >= span->begin;
}

std::vector<std::size_t> MismatchedIdx1Entries(const AviReadAt& readAt, std::uint64_t base, const MoviSpan& movi,
                                               const std::vector<AviIdx1Entry>& entries) {
    std::vector<std::size_t> mismatched;
    bool previousMatched = false;
    std::uint64_t previousEnd = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const AviIdx1Entry& entry = entries[i];
        const std::uint64_t pos = base + entry.dwOffset;
        if (!Inside(movi, pos, entry.dwSize)) {
            mismatched.push_back(i);
            previousMatched = false;
            continue;
        }
        const std::uint64_t end = pos + kChunkHeaderSize + PaddedSize(entry.dwSize);
        // An entry that begins where the one before it (found in its place)
        // ends, and ends where the next begins, names the chunk that lies
        // there: other bytes in its place would not fit both neighbours.
        const bool anchored = i == 0 ? pos == movi.begin : previousMatched && pos == previousEnd;
        const bool nextFits = i + 1 < entries.size() && base + entries[i + 1].dwOffset == end;
        const bool matched =
            (anchored && nextFits && IsStreamChunkId(entry.ckid)) || HeaderMatches(readAt, pos, entry);
        if (!matched) mismatched.push_back(i);
        previousMatched = matched;
        previousEnd = end;
    }
    return mismatched;
}

Idx1Repair ChunksInPlaceOfIdx1(const AviReadAt& readAt, std::uint64_t fileSize, std::uint64_t base,
                               const MoviSpan& movi, const std::vector<AviIdx1Entry>& entries,
                               const std::vector<std::size_t>& mismatched, std::size_t maxChunks,
                               std::vector<MoviChunk>* out) {
    // The media chunks of the entries that match, by position.
    std::vector<MoviChunk> listed;
    for (std::size_t i = 0, m = 0; i < entries.size(); ++i) {
        if (m < mismatched.size() && mismatched[m] == i) {
            ++m;
            continue;
        }
        const AviIdx1Entry& e = entries[i];
        if (IsMediaChunk(e.ckid))
            listed.push_back({e.ckid, base + e.dwOffset, e.dwSize, IsAudioChunk(e.ckid) || (e.dwFlags & kIdx1KeyFrame) != 0});
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const MoviChunk& a, const MoviChunk& b) { return a.headerPosition < b.headerPosition; });

    const auto firstAt = [&](std::uint64_t pos) {
        return std::lower_bound(listed.begin(), listed.end(), pos,
                                [](const MoviChunk& c, std::uint64_t p) { return c.headerPosition < p; });
    };
    Idx1Repair repair;
    const std::size_t before = out->size();
    std::uint64_t from = movi.begin;
    for (;;) {
        std::uint64_t stoppedAt = from;
        const ParseStatus walk = ScanMoviChunks(readAt, fileSize, from, movi.end, maxChunks, out, &stoppedAt);
        if (walk == ParseStatus::Ok || out->size() >= maxChunks) break;
        // A header the walk cannot pass: on from the next chunk a matching
        // entry places after it, which is a chunk's header.
        const auto next = std::upper_bound(listed.begin(), listed.end(), stoppedAt,
                                           [](std::uint64_t p, const MoviChunk& c) { return p < c.headerPosition; });
        LostStretch stretch{stoppedAt, next != listed.end() ? next->headerPosition : movi.end, 0};
        // The chunks the index places there stay listed: each keeps its
        // place on the clock (a sound chunk its bytes, by which the sound
        // after it is timed), though what it holds cannot be read.
        for (auto it = firstAt(stretch.begin); it != firstAt(stretch.end) && out->size() < maxChunks; ++it) {
            out->push_back(*it);
            ++stretch.listedChunks;
        }
        repair.lost.push_back(stretch);
        if (next == listed.end()) break;
        from = next->headerPosition;
    }
    repair.walked = out->size() - before;
    for (const LostStretch& stretch : repair.lost) repair.walked -= stretch.listedChunks;
    // A picture the index lists in its place is a key picture as the index says.
    for (std::size_t k = before; k < out->size(); ++k) {
        MoviChunk& chunk = (*out)[k];
        const auto at = firstAt(chunk.headerPosition);
        if (at != listed.end() && at->headerPosition == chunk.headerPosition && at->id == chunk.id) chunk.key = at->key;
    }
    return repair;
}

}  // namespace avi
