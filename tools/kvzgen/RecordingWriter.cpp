/*
 * Lays the planned items end to end in one buffer and records beside them what a reader should
 * find at each offset. BuildFile hands the items in order to a builder, which takes each offset
 * from the current buffer length; an entry must therefore be made before its own bytes are
 * appended. SaveFile then writes the buffer and the manifest text as two files.
 */
#include "RecordingWriter.h"

#include <stdexcept>

#include "kvz/BoxHeader.h"
#include "kvz/FileIo.h"
#include "kvz/Md5.h"

namespace kvzgen {

namespace {

using namespace kvz;

constexpr uint8_t kLostMagic[4] = {'x', 'b', 'o', 'x'};

class FileBuilder {
public:
    FileBuilder(uint32_t startPts) : m_startPts(startPts) {}

    void Add(const WriteItem& item, uint32_t cut) {
        // Noted for every item, even one that adds no manifest entry, so the index here matches
        // the index in the plan. Entries do not match that way: garbage can merge, and an oversize
        // header with filler makes two.
        m_file.itemOffsets.push_back(m_file.bytes.size());
        switch (item.kind) {
            case ItemKind::Box: AddBox(item, cut); break;
            case ItemKind::Garbage: AddGarbage(item.payload); break;
            case ItemKind::Undersize:
                AddHeaderOnly(EntryKind::Undersize, item);
                break;
            case ItemKind::Oversize:
                AddHeaderOnly(EntryKind::Oversize, item);
                AddGarbage(item.payload);
                break;
        }
    }

    // Moves the result out, so the builder is not to be used afterwards.
    WrittenFile Take() { return std::move(m_file); }

private:
    ManifestEntry Entry(EntryKind kind, const BoxHeader& h) const {
        ManifestEntry e;
        e.kind = kind;
        e.offset = m_file.bytes.size();
        e.streamId = h.streamId;
        e.flags = h.flags;
        e.time = h.time;
        e.size = h.size;
        return e;
    }

    BoxHeader Header(const WriteItem& item, uint32_t size) const {
        BoxHeader h;
        h.size = size;
        h.streamId = item.streamId;
        h.flags = item.flags;
        h.time = ClockTime(m_startPts, item.time);
        return h;
    }

    void Append(const uint8_t* data, size_t size) { m_file.bytes.insert(m_file.bytes.end(), data, data + size); }

    void AddBox(const WriteItem& item, uint32_t cut) {
        // Checked before the sum is narrowed to the 32-bit size field.
        if (item.payload.size() > kMaxBoxSize - kHeaderSize) throw std::runtime_error("payload too large for a box");
        if (cut > item.payload.size()) throw std::runtime_error("--cut-last is longer than the last payload");
        // The size field declares the whole payload even when the end is cut off. With a 24-byte
        // header, a 1000-byte payload cut by 100 still says 1024, while 900 payload bytes are
        // written and hashed.
        BoxHeader h = Header(item, static_cast<uint32_t>(kHeaderSize + item.payload.size()));
        // A cut outranks a lost magic when an item has both.
        EntryKind kind = cut ? EntryKind::Cut : item.badMagic ? EntryKind::NoMagic : EntryKind::Box;
        ManifestEntry e = Entry(kind, h);
        size_t kept = item.payload.size() - cut;
        e.md5 = Md5Hex(item.payload.data(), kept);
        auto header = EncodeHeader(h, item.badMagic ? kLostMagic : kMagic);
        Append(header.data(), header.size());
        Append(item.payload.data(), kept);
        m_file.entries.push_back(e);
    }

    void AddHeaderOnly(EntryKind kind, const WriteItem& item) {
        // The planned size field goes into the header unchanged and says nothing about the bytes
        // that follow.
        BoxHeader h = Header(item, item.sizeField);
        m_file.entries.push_back(Entry(kind, h));
        auto header = EncodeHeader(h);
        Append(header.data(), header.size());
    }

    // Garbage next to garbage is one run to anyone reading the file.
    void AddGarbage(const Bytes& bytes) {
        if (bytes.empty()) return;
        // This also joins the filler of an oversize box with a garbage item after it.
        bool merge = !m_file.entries.empty() && m_file.entries.back().kind == EntryKind::Garbage;
        if (!merge) {
            ManifestEntry e;
            e.kind = EntryKind::Garbage;
            e.offset = m_file.bytes.size();
            m_file.entries.push_back(e);
        }
        Append(bytes.data(), bytes.size());
        // Fetched after the push above, which may move the entries in memory. Size and hash are
        // then taken over the whole run: 10 bytes followed by 5 become one entry of 15.
        ManifestEntry& e = m_file.entries.back();
        e.size = static_cast<uint32_t>(m_file.bytes.size() - e.offset);
        e.md5 = Md5Hex(m_file.bytes.data() + e.offset, e.size);
    }

    uint32_t m_startPts;
    WrittenFile m_file;
};

}  // namespace

WrittenFile BuildFile(const std::vector<WriteItem>& items, uint32_t startPts, uint32_t cutLastBytes) {
    if (cutLastBytes && (items.empty() || items.back().kind != ItemKind::Box)) {
        throw std::runtime_error("--cut-last needs a box at the end of the file");
    }
    FileBuilder builder(startPts);
    // Only the last item receives the cut.
    for (size_t i = 0; i < items.size(); ++i) builder.Add(items[i], i + 1 == items.size() ? cutLastBytes : 0);
    return builder.Take();
}

std::filesystem::path ManifestPath(const std::filesystem::path& recording) {
    // Appended to the full name, not put in place of the extension: "a.kvz" gives
    // "a.kvz.manifest".
    return recording.string() + ".manifest";
}

void SaveFile(const std::filesystem::path& path, const WrittenFile& file) {
    WriteWholeFile(path, file.bytes.data(), file.bytes.size());
    WriteTextFile(ManifestPath(path), FormatManifest(file.entries));
}

}  // namespace kvzgen
