#include "kvz/BoxScanner.h"

#include "kvz/BoxHeader.h"
#include "kvz/ByteOrder.h"
#include "kvz/Md5.h"

namespace kvz {

namespace {

class Scanner {
public:
    Scanner(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    std::vector<ManifestEntry> Run() {
        while (m_pos < m_size) {
            if (MagicAt(m_pos)) ReadBox();
            else if (LooksLikeBoxWithoutMagic()) ReadNoMagicBox();
            else ReadGarbage();
        }
        return std::move(m_entries);
    }

private:
    size_t Remaining() const { return m_size - m_pos; }

    bool MagicAt(size_t pos) const { return pos + 8 <= m_size && HasMagic(m_data + pos); }

    ManifestEntry HeaderEntry(EntryKind kind, const BoxHeader& h) const {
        ManifestEntry e;
        e.kind = kind;
        e.offset = m_pos;
        e.streamId = h.streamId;
        e.flags = h.flags;
        e.time = h.time;
        e.size = h.size;
        return e;
    }

    void ReadBox() {
        if (Remaining() < kHeaderSize) {
            // Even the header is cut: report what the size field says.
            ManifestEntry e;
            e.kind = EntryKind::Cut;
            e.offset = m_pos;
            e.size = GetBe32(m_data + m_pos);
            e.md5 = Md5Hex(nullptr, 0);
            m_entries.push_back(e);
            m_pos = m_size;
            return;
        }
        BoxHeader h = DecodeHeader(m_data + m_pos);
        if (!IsBoxSize(h.size)) {
            // The header is all a reader can take from such a box; whatever
            // follows is listed for what it is.
            m_entries.push_back(HeaderEntry(h.size < kHeaderSize ? EntryKind::Undersize : EntryKind::Oversize, h));
            m_pos += kHeaderSize;
            return;
        }
        if (h.size > Remaining()) {
            ManifestEntry e = HeaderEntry(EntryKind::Cut, h);
            e.md5 = Md5Hex(m_data + m_pos + kHeaderSize, Remaining() - kHeaderSize);
            m_entries.push_back(e);
            m_pos = m_size;
            return;
        }
        ManifestEntry e = HeaderEntry(EntryKind::Box, h);
        e.md5 = Md5Hex(m_data + m_pos + kHeaderSize, h.size - kHeaderSize);
        m_entries.push_back(e);
        m_pos += h.size;
    }

    // Only where a box was expected (at the start or right after a box): a
    // header-shaped run with a plausible size that ends exactly where the next
    // "qbox" box starts, or at the end of the file.
    bool LooksLikeBoxWithoutMagic() const {
        bool expected = m_entries.empty() || m_entries.back().kind == EntryKind::Box ||
                        m_entries.back().kind == EntryKind::NoMagic;
        if (!expected || Remaining() < kHeaderSize) return false;
        BoxHeader h = DecodeHeader(m_data + m_pos);
        if (!IsBoxSize(h.size) || h.size > Remaining()) return false;
        size_t end = m_pos + h.size;
        return end == m_size || MagicAt(end);
    }

    void ReadNoMagicBox() {
        BoxHeader h = DecodeHeader(m_data + m_pos);
        ManifestEntry e = HeaderEntry(EntryKind::NoMagic, h);
        e.md5 = Md5Hex(m_data + m_pos + kHeaderSize, h.size - kHeaderSize);
        m_entries.push_back(e);
        m_pos += h.size;
    }

    void ReadGarbage() {
        size_t end = m_pos + 1;
        while (end < m_size && !MagicAt(end)) ++end;
        ManifestEntry e;
        e.kind = EntryKind::Garbage;
        e.offset = m_pos;
        e.size = static_cast<uint32_t>(end - m_pos);
        e.md5 = Md5Hex(m_data + m_pos, end - m_pos);
        m_entries.push_back(e);
        m_pos = end;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    std::vector<ManifestEntry> m_entries;
};

}  // namespace

std::vector<ManifestEntry> ScanRecording(const uint8_t* data, size_t size) { return Scanner(data, size).Run(); }

}  // namespace kvz
