#include "avi/AviFetchPlan.h"

#include <algorithm>
#include <optional>

namespace avi {
namespace {

constexpr std::uint64_t kListHeaderSize = kChunkHeaderSize + 4;  // with the list's type
// idx1 entries read back at a time to find where the chunks they list end.
constexpr std::uint64_t kEntriesReadAtOnce = 256;

// A chunk code as text for a message: its four characters when printable.
std::string Code(std::uint32_t id) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((id >> (8 * i)) & 0xFF);
        text.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    return "\"" + text + "\"";
}

class Planner {
public:
    Planner(const AviReadAt& held, const AviHolds& holds, std::uint64_t fileSize)
        : m_held(held), m_holds(holds), m_fileSize(fileSize) {}

    AviFetchPlan Run() {
        std::uint8_t riff[kListHeaderSize];
        if (m_fileSize < sizeof riff) {
            return Failed("it holds only " + std::to_string(m_fileSize) + " bytes, too few for an AVI file");
        }
        if (!m_holds(0, sizeof riff)) return NeedOnly({0, std::min(kAviHeadGuess, m_fileSize)});
        if (!m_held(0, riff, sizeof riff)) return Failed("its first bytes could not be read back once fetched");
        // As the header reader, the codes are taken in either case.
        constexpr std::uint32_t kLowerCase = 0x20202020;
        if ((Le32(riff) | kLowerCase) != (kRiff | kLowerCase) || (Le32(riff + 8) | kLowerCase) != (kTypeAvi | kLowerCase)) {
            return Failed("it does not begin with an AVI header");
        }
        if (!WalkFirstPart() || m_plan.status == ParseStatus::Failed || !m_plan.ranges.empty()) return Finish();
        PlanStandardIndexes();
        if (m_plan.status == ParseStatus::Failed || !m_plan.ranges.empty()) return Finish();
        if (!m_plan.hasIdx1 && !m_plan.openDml && m_cutIdx1) {
            PlanMediaAfterCutIdx1();
            if (m_plan.status == ParseStatus::Failed || !m_plan.ranges.empty()) return Finish();
            m_plan.idx1Cut = true;
        }
        // A recording the end of the file cuts inside its movi list, or
        // after it before any idx1 (a camera that lost power before it wrote
        // the index, last): its chunks are read from the list itself.
        const std::uint64_t announced = AnnouncedRiffLength(Le32(riff + 4));
        if (!m_plan.hasIdx1 && !m_plan.openDml && !m_plan.idx1Cut && m_openDmlRefusal.empty() && m_moviPosition != 0 &&
            (m_moviEnd > m_fileSize || announced > m_fileSize)) {
            const std::uint64_t from = m_moviPosition + kListHeaderSize;
            const std::uint64_t media = m_fileSize > from ? m_fileSize - from : 0;
            if (media > kMaxMediaAfterCutIdx1) {
                return Failed(EndsEarly(announced) + "; the " + std::to_string(media) +
                              " bytes of its movi list would have to come before it plays over the network, more "
                              "than the " +
                              std::to_string(kMaxMediaAfterCutIdx1) +
                              " allowed: a copy of it on this computer or a share plays");
            }
            Need(from, media);
            if (!m_plan.ranges.empty()) return Finish();
            m_plan.moviCut = true;
        }
        if (!m_plan.hasIdx1 && !m_plan.openDml && !m_plan.idx1Cut && !m_plan.moviCut) {
            const std::string openDml = m_openDmlRefusal.empty()
                                            ? std::string(", and no OpenDML indexes")
                                            : ", and its OpenDML indexes cannot be used: " + m_openDmlRefusal;
            // A recording cut short (the camera lost power, a copy stopped)
            // is told as such: the index it lacks is the one written last.
            if (announced > m_fileSize) {
                return Failed(EndsEarly(announced) +
                              (m_openDmlRefusal.empty() ? std::string(", and it has no OpenDML indexes") : openDml) +
                              "; only a whole copy of it plays");
            }
            return Failed("it has no index: no idx1 chunk after its media data" + openDml);
        }
        m_plan.status = ParseStatus::Ok;
        return m_plan;
    }

private:
    std::string EndsEarly(std::uint64_t announced) const {
        return "it ends early, at byte " + std::to_string(m_fileSize) + " of the " + std::to_string(announced) +
               " bytes its RIFF header announces (a recording or copy that stopped before its end), so the index "
               "(idx1) written at its end is missing";
    }

    AviFetchPlan Failed(const std::string& why) {
        m_plan.status = ParseStatus::Failed;
        m_plan.failure = why;
        m_plan.ranges.clear();
        return m_plan;
    }

    AviFetchPlan NeedOnly(ByteRange range) {
        m_plan.ranges = {range};
        return m_plan;
    }

    // The range, cut at the end of the file, unless it is held already.
    void Need(std::uint64_t offset, std::uint64_t length) {
        if (offset >= m_fileSize) return;
        length = std::min(length, m_fileSize - offset);
        if (length != 0 && !m_holds(offset, length)) m_plan.ranges.push_back({offset, length});
    }

    AviFetchPlan Finish() {
        if (m_plan.status == ParseStatus::Failed) return m_plan;
        MergeByteRanges(m_plan.ranges);
        m_plan.status = ParseStatus::NeedMore;
        return m_plan;
    }

    // The top-level chunks of the first RIFF part, as the header reader and
    // the structure walk take them: each chunk's header, every list but
    // "movi" whole, and the "idx1" chunk whole. False when a header is not
    // held yet: its range is asked for, with the bytes after it while the
    // media data has not begun (the rest of the head).
    bool WalkFirstPart() {
        std::uint64_t pos = kListHeaderSize;
        bool mediaBegun = false;
        for (std::uint32_t walked = 0;; ++walked) {
            if (pos >= m_fileSize || m_fileSize - pos < kChunkHeaderSize) break;
            if (walked == kMaxTopLevelChunks) {
                Failed("more than " + std::to_string(kMaxTopLevelChunks) + " chunks lie before its next RIFF part");
                return false;
            }
            const std::uint64_t headerBytes = std::min(kListHeaderSize, m_fileSize - pos);
            if (!m_holds(pos, headerBytes)) {
                Need(pos, mediaBegun ? headerBytes : kAviHeadGrowth);
                return false;
            }
            std::uint8_t header[kListHeaderSize] = {};
            if (!m_held(pos, header, static_cast<std::uint32_t>(headerBytes))) {
                Failed("its chunk header at byte " + std::to_string(pos) + " could not be read back once fetched");
                return false;
            }
            const ChunkHeader chunk = DecodeChunkHeader(header);
            // The next RIFF part: the first part's chunks are all known.
            if (chunk.id == kRiff) {
                m_plan.headerEnd = pos;
                return true;
            }
            const std::uint64_t dataSize = chunk.size;
            const bool whole = dataSize <= m_fileSize - pos - kChunkHeaderSize;
            if (chunk.id == kList && headerBytes == kListHeaderSize && dataSize >= 4) {
                const std::uint32_t type = Le32(header + kChunkHeaderSize);
                if (type == kMovi) {
                    if (!mediaBegun) {
                        m_moviPosition = pos;
                        m_moviEnd = pos + kChunkHeaderSize + dataSize;
                    }
                    mediaBegun = true;
                } else if (dataSize > kMaxHeaderListSize) {
                    Failed("its " + Code(type) + " list at byte " + std::to_string(pos) + " gives " +
                           std::to_string(dataSize) + " bytes, more than the " + std::to_string(kMaxHeaderListSize) +
                           " a header list may have");
                    return false;
                } else {
                    Need(pos, kChunkHeaderSize + dataSize);
                }
            } else if (chunk.id == kIdx1 && !m_plan.hasIdx1) {
                if (dataSize > std::uint64_t(kMaxIdx1Size)) {
                    Failed("its index (idx1) at byte " + std::to_string(pos) + " gives " + std::to_string(dataSize) +
                           " bytes, more than the " + std::to_string(kMaxIdx1Size) + " an index may have");
                    return false;
                }
                // An index the end of the file cuts gives what there is of it.
                if (!whole) {
                    m_cutIdx1 = CutIdx1{pos, chunk.size, m_fileSize};
                    Need(pos, m_fileSize - pos);
                } else {
                    m_plan.hasIdx1 = true;
                    m_plan.idx1Position = pos;
                    m_plan.idx1Size = chunk.size;
                    Need(pos, kChunkHeaderSize + dataSize);
                }
            }
            pos += kChunkHeaderSize + PaddedSize(chunk.size);
        }
        m_plan.headerEnd = m_fileSize;
        return true;
    }

    // The standard indexes the super indexes name: each one's header, then,
    // once it is held, its body. Indexes that cannot be used are not
    // fetched: the readers then take the idx1, as they do from a disk.
    void PlanStandardIndexes() {
        std::vector<std::uint64_t> positions;
        const ParseStatus found = ReadStandardIndexPositions(m_held, m_fileSize, &positions);
        if (found != ParseStatus::Ok) {
            m_openDmlRefusal = "its header list's super indexes cannot be read";
            return;
        }
        if (positions.empty()) return;
        if (positions.size() > kMaxStandardIndexes) {
            m_openDmlRefusal = "its super indexes name " + std::to_string(positions.size()) +
                               " standard indexes, more than the " + std::to_string(kMaxStandardIndexes) + " accepted";
            return;
        }
        const std::size_t before = m_plan.ranges.size();
        std::uint64_t total = 0;
        for (const std::uint64_t position : positions) {
            if (position > m_fileSize || m_fileSize - position < kChunkHeaderSize) {
                RefuseOpenDml(before, "a super index names byte " + std::to_string(position) + ", outside the file");
                return;
            }
            if (!m_holds(position, kChunkHeaderSize)) {
                Need(position, kChunkHeaderSize);
                continue;
            }
            std::uint8_t header[kChunkHeaderSize];
            if (!m_held(position, header, sizeof header)) {
                Failed("its standard index at byte " + std::to_string(position) +
                       " could not be read back once fetched");
                return;
            }
            const std::uint64_t size = DecodeChunkHeader(header).size;
            if (size < kIndexHeaderSize || size > kMaxStandardIndexSize ||
                size > m_fileSize - position - kChunkHeaderSize) {
                RefuseOpenDml(before, "the standard index at byte " + std::to_string(position) + " gives " +
                                          std::to_string(size) + " bytes, which the file cannot hold as an index");
                return;
            }
            total += size;
            if (total > kMaxStandardIndexBytes) {
                RefuseOpenDml(before, "its standard indexes hold more than " + std::to_string(kMaxStandardIndexBytes) +
                                          " bytes");
                return;
            }
            Need(position + kChunkHeaderSize, size);
        }
        m_plan.openDml = true;
    }

    // The media data from the end of the last chunk the cut idx1's whole
    // entries list (counted, as the readers count them, from the movi list's
    // type) to the end of the movi list: the chunks no entry lists.
    void PlanMediaAfterCutIdx1() {
        const CutIdx1& cut = *m_cutIdx1;
        const std::uint64_t moviData = m_moviPosition + kChunkHeaderSize;
        const std::uint64_t moviEnd = std::min(m_moviEnd, cut.position);
        std::uint64_t from = moviData + 4;
        std::uint8_t entries[kEntriesReadAtOnce * kIdx1EntrySize];
        const std::uint64_t count = cut.WholeEntries();
        for (std::uint64_t first = 0; first < count; first += kEntriesReadAtOnce) {
            const std::uint64_t n = std::min<std::uint64_t>(kEntriesReadAtOnce, count - first);
            const std::uint64_t at = cut.position + kChunkHeaderSize + first * kIdx1EntrySize;
            if (!m_held(at, entries, static_cast<std::uint32_t>(n * kIdx1EntrySize))) {
                Failed("its index (idx1) at byte " + std::to_string(cut.position) +
                       " could not be read back once fetched");
                return;
            }
            for (std::uint64_t i = 0; i < n; ++i) {
                const AviIdx1Entry e = DecodeIdx1Entry(entries + i * kIdx1EntrySize);
                const std::uint64_t end = moviData + e.dwOffset + kChunkHeaderSize + PaddedSize(e.dwSize);
                if (end <= moviEnd) from = std::max(from, end);
            }
        }
        if (from >= moviEnd) return;
        if (moviEnd - from > kMaxMediaAfterCutIdx1) {
            Failed(CutIdx1Refusal(cut, moviEnd - from, kMaxMediaAfterCutIdx1));
            return;
        }
        Need(from, moviEnd - from);
    }

    void RefuseOpenDml(std::size_t rangesBefore, const std::string& why) {
        m_plan.ranges.resize(rangesBefore);
        m_openDmlRefusal = why;
    }

    const AviReadAt& m_held;
    const AviHolds& m_holds;
    const std::uint64_t m_fileSize;
    AviFetchPlan m_plan;
    std::string m_openDmlRefusal;
    std::optional<CutIdx1> m_cutIdx1;  // an idx1 the end of the file cuts
    std::uint64_t m_moviPosition = 0;  // of the first movi list's header
    std::uint64_t m_moviEnd = 0;       // of its data, as its header gives it
};

}  // namespace

AviFetchPlan PlanAviFetch(const AviReadAt& held, const AviHolds& holds, std::uint64_t fileSize) {
    return Planner(held, holds, fileSize).Run();
}

}  // namespace avi
