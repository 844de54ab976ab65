/*
 * Parses an MP4 into a tree of boxes, edits the sample tables in that tree and writes the tree
 * back out. RewriteMp4 drives the steps, and their order matters: NAL lengths are shortened first,
 * while the tables still have their original form, then tables are dropped, converted or widened,
 * and the chunk offsets move last, once no box changes size any more. Box sizes are not kept in
 * the tree but worked out anew on output, so an edit deep inside needs no correction in the boxes
 * around it. A single shift serves for all offsets because exactly one mdat is accepted.
 */
#include "Mp4Rewriter.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace mp4test {
namespace {

// Reads big-endian. The bytes are widened to 64 bits before shifting so that a top byte of 0x80 or
// more cannot reach a sign bit. The caller must make sure that four bytes exist from `at`.
std::uint64_t Get32(const Bytes& b, std::size_t at) {
    return (std::uint64_t{b[at]} << 24) | (std::uint64_t{b[at + 1]} << 16) | (std::uint64_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint64_t Get64(const Bytes& b, std::size_t at) { return (Get32(b, at) << 32) | Get32(b, at + 4); }

struct Node {
    std::string type;
    Bytes payload;              // leaf boxes
    std::vector<Node> children;  // container boxes
    bool container = false;
};

// Other boxes stay opaque and are copied through unchanged. That includes stsd, which is why
// RewriteNalLengths has to search its bytes for the avcC.
bool IsContainer(const std::string& type) {
    return type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl";
}

// Parses the boxes in [from, to) and calls itself for the inside of a container. Fewer than 8
// bytes left at the end cannot hold a header; they end the loop without an error and do not appear
// in the result.
std::vector<Node> ParseBoxes(const Bytes& b, std::size_t from, std::size_t to) {
    std::vector<Node> nodes;
    while (from + 8 <= to) {
        std::uint64_t size = Get32(b, from);
        std::size_t header = 8;
        // A size field of 1 means that the real size follows the type as 64 bits, which makes the
        // header 16 bytes long. A size of 0 means that the box runs to the end of the enclosing
        // range.
        if (size == 1) size = Get64(b, from + 8), header = 16;
        if (size == 0) size = to - from;
        // The size counts the header too, so a smaller one is invalid. Refusing it also guarantees
        // that each round of the loop moves forward.
        if (size < header || from + size > to) throw std::runtime_error("bad box");
        Node node;
        node.type.assign(b.begin() + static_cast<std::ptrdiff_t>(from + 4), b.begin() + static_cast<std::ptrdiff_t>(from + 8));
        if (IsContainer(node.type)) {
            node.container = true;
            node.children = ParseBoxes(b, from + header, from + size);
        } else {
            node.payload.assign(b.begin() + static_cast<std::ptrdiff_t>(from + header), b.begin() + static_cast<std::ptrdiff_t>(from + size));
        }
        nodes.push_back(std::move(node));
        from += size;
    }
    return nodes;
}

// The header form of the input is not remembered: whether the mdat gets a 64-bit size depends on
// largeMdat alone.
Bytes Serialize(const Node& node, bool largeMdat) {
    Bytes payload;
    if (node.container) {
        for (const auto& child : node.children) PutBytes(payload, Serialize(child, largeMdat));
    } else {
        payload = node.payload;
    }
    return node.type == "mdat" && largeMdat ? LargeBox(node.type, payload) : Box(node.type, payload);
}

// Applies fn to every stbl child list of the moov.
template <typename Fn>
void ForEachSampleTable(Node& node, Fn fn) {
    // fn runs before the descent, so it may replace the whole child list; the loop then walks the
    // new one.
    if (node.type == "stbl") fn(node.children);
    for (auto& child : node.children) ForEachSampleTable(child, fn);
}

// Rewrites the chunk-offset boxes with offsets moved by `shift`.
void MoveChunkOffsets(Node& moov, std::int64_t shift, bool co64) {
    ForEachSampleTable(moov, [&](std::vector<Node>& boxes) {
        for (auto& box : boxes) {
            if (box.type != "stco" && box.type != "co64") continue;
            const bool wide = box.type == "co64";
            std::uint64_t count = Get32(box.payload, 4);
            // The first 8 bytes, version and flags plus the entry count, stay valid because only
            // the width and value of the entries change.
            Bytes p(box.payload.begin(), box.payload.begin() + 8);
            for (std::uint64_t i = 0; i < count; ++i) {
                std::uint64_t offset = wide ? Get64(box.payload, 8 + 8 * i) : Get32(box.payload, 8 + 4 * i);
                // The sum is signed because media data can also move towards the start: offset
                // 1000 with shift -24 becomes 976.
                offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) + shift);
                // A box that is already co64 stays wide even without the co64 option. When an stco
                // with 3 entries is widened, its payload grows from 20 to 32 bytes.
                co64 || wide ? Put64(p, offset) : Put32(p, offset);
            }
            box.payload = p;
            if (co64) box.type = "co64";
        }
    });
}

void ApplyTableChanges(Node& moov, const RewriteOptions& o) {
    ForEachSampleTable(moov, [&](std::vector<Node>& boxes) {
        std::vector<Node> kept;
        for (auto& box : boxes) {
            if (o.dropStss && box.type == "stss") continue;
            if (o.stz2 && box.type == "stsz") {
                // An stsz payload holds version and flags, a constant size, the count and, if the
                // constant is 0, one 32-bit size per sample from byte 12.
                std::uint64_t constant = Get32(box.payload, 4), count = Get32(box.payload, 8);
                Bytes p = {0, 0, 0, 0, 0, 0, 0, 16};
                Put32(p, count);
                for (std::uint64_t i = 0; i < count; ++i) {
                    // stz2 has no constant form, so a constant is written out per sample: 3
                    // samples of 417 bytes turn a 12-byte payload into 8 + 4 + 6 = 18 bytes.
                    std::uint64_t size = constant ? constant : Get32(box.payload, 12 + 4 * i);
                    if (size > 0xFFFF) throw std::runtime_error("sample too large for stz2");
                    Put16(p, size);
                }
                box.type = "stz2";
                box.payload = p;
            }
            kept.push_back(box);
        }
        boxes = kept;
    });
}

// The pointer leads into the vector, so it holds only until that list is changed or replaced.
Node* FindBox(std::vector<Node>& boxes, const std::string& type) {
    for (auto& box : boxes)
        if (box.type == type) return &box;
    return nullptr;
}

// One sample's 4-byte NAL lengths written in `n` bytes.
Bytes ShortenNalLengths(const Bytes& sample, int n) {
    // A sample is a run of NAL units, each behind its length. With n = 2, units of 5 and 10 bytes
    // shrink the sample from 23 to 19 bytes; a unit of 65536 bytes or more throws, as does one of
    // 256 or more with n = 1.
    Bytes out;
    for (std::size_t at = 0; at + 4 <= sample.size();) {
        const std::uint64_t length = Get32(sample, at);
        if (length >= (std::uint64_t{1} << (8 * n)) || at + 4 + length > sample.size())
            throw std::runtime_error("NAL unit too long for the length size");
        for (int i = n - 1; i >= 0; --i) Put8(out, length >> (8 * i));
        out.insert(out.end(), sample.begin() + static_cast<std::ptrdiff_t>(at + 4),
                   sample.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
        at += 4 + length;
    }
    return out;
}

// Rewrites the samples in place in the mdat and the tables that describe
// them; the chunk offsets stay relative to the old mdat start until moved.
void RewriteNalLengths(std::vector<Node>& top, std::uint64_t mdatStart, int n) {
    Node* moov = FindBox(top, "moov");
    Node* mdat = FindBox(top, "mdat");
    if (!moov || !mdat) throw std::runtime_error("no moov or mdat");
    std::vector<Node>* stbl = nullptr;
    ForEachSampleTable(*moov, [&](std::vector<Node>& boxes) {
        if (stbl) throw std::runtime_error("NAL length rewrite needs a video-only file");
        stbl = &boxes;
    });
    Node* stsz = stbl ? FindBox(*stbl, "stsz") : nullptr;
    Node* stco = stbl ? FindBox(*stbl, "stco") : nullptr;
    Node* stsc = stbl ? FindBox(*stbl, "stsc") : nullptr;
    Node* stsd = stbl ? FindBox(*stbl, "stsd") : nullptr;
    // Needs an stsz with individual sizes and 32-bit offsets, so this must run before
    // ApplyTableChanges and MoveChunkOffsets convert those boxes.
    if (!stsz || !stco || !stsc || !stsd || Get32(stsz->payload, 4) != 0) throw std::runtime_error("tables");
    const std::uint64_t samples = Get32(stsz->payload, 8), chunks = Get32(stco->payload, 4);
    // Samples per chunk from the sample-to-chunk runs.
    std::vector<std::uint64_t> perChunk(chunks, 0);
    const std::uint64_t runs = Get32(stsc->payload, 4);
    for (std::uint64_t r = 0; r < runs; ++r) {
        // A run has three 32-bit fields, starting with its first chunk, counted from 1, and its
        // samples per chunk. It lasts until the next run's first chunk, or to the last chunk. Runs
        // (1, 3) and (3, 2) over 4 chunks give 3, 3, 2, 2.
        const std::uint64_t first = Get32(stsc->payload, 8 + 12 * r) - 1;
        const std::uint64_t last = r + 1 < runs ? Get32(stsc->payload, 8 + 12 * (r + 1)) - 1 : chunks;
        for (std::uint64_t c = first; c < last && c < chunks; ++c) perChunk[c] = Get32(stsc->payload, 12 + 12 * r);
    }
    Bytes media, sizes(stsz->payload.begin(), stsz->payload.begin() + 12), offsets(stco->payload.begin(), stco->payload.begin() + 8);
    std::uint64_t sample = 0;
    for (std::uint64_t c = 0; c < chunks; ++c) {
        // Samples are packed without gaps, so the new chunk starts where the rebuilt media data
        // ends so far. `at` is the same chunk's position in the old payload.
        Put32(offsets, mdatStart + media.size());
        std::uint64_t at = Get32(stco->payload, 8 + 4 * c) - mdatStart;
        for (std::uint64_t k = 0; k < perChunk[c] && sample < samples; ++k, ++sample) {
            const std::uint64_t size = Get32(stsz->payload, 12 + 4 * sample);
            Bytes shorter = ShortenNalLengths(Bytes(mdat->payload.begin() + static_cast<std::ptrdiff_t>(at),
                                                    mdat->payload.begin() + static_cast<std::ptrdiff_t>(at + size)), n);
            Put32(sizes, shorter.size());
            PutBytes(media, shorter);
            at += size;
        }
    }
    // Replaced only after the loop, which still reads the old sizes, offsets and media data.
    stsz->payload = sizes;
    stco->payload = offsets;
    mdat->payload = media;
    // lengthSizeMinusOne sits in the fifth byte of the avcC payload.
    const std::string tag = "avcC";
    // The match points at the tag itself: 4 bytes of tag and 4 of payload lie before the length
    // byte, hence the + 8 below. For n = 2 that byte becomes 0xFD.
    auto it = std::search(stsd->payload.begin(), stsd->payload.end(), tag.begin(), tag.end());
    if (it == stsd->payload.end()) throw std::runtime_error("no avcC");
    *(it + 8) = static_cast<std::uint8_t>(0xFC | (n - 1));
}

// Position of the mdat payload in a list of serialized top-level boxes.
std::uint64_t MdatPayloadStart(const std::vector<Node>& top, bool largeMdat) {
    // Only boxes in front of the mdat count, so with the moov behind it table edits do not move
    // the media data.
    std::uint64_t at = 0;
    for (const auto& node : top) {
        if (node.type == "mdat") return at + (largeMdat ? 16 : 8);
        at += Serialize(node, largeMdat).size();
    }
    throw std::runtime_error("no mdat");
}

}  // namespace

Bytes RewriteMp4(const Bytes& file, const RewriteOptions& o) {
    std::vector<Node> top = ParseBoxes(file, 0, file.size());
    int mdats = 0;
    for (const auto& node : top) mdats += node.type == "mdat";
    if (mdats != 1) throw std::runtime_error("need exactly one mdat");
    const std::uint64_t oldStart = MdatPayloadStart(top, false);
    if (o.nalLengthSize != 4) RewriteNalLengths(top, oldStart, o.nalLengthSize);
    // With shift 0 this pass changes no offset values, but it already turns stco into co64. That
    // growth, 4 bytes per chunk, moves the media data if the moov comes first, so it must happen
    // before the new start is measured.
    for (auto& node : top)
        if (node.type == "moov") ApplyTableChanges(node, o), MoveChunkOffsets(node, 0, o.co64);
    // The table sizes are final now; move the offsets to where the media data lands.
    const std::int64_t shift = static_cast<std::int64_t>(MdatPayloadStart(top, o.largeMdat) - oldStart);
    // Boxes widened by the first pass are co64 by now, so this pass changes values but no sizes,
    // and the measured shift stays right.
    for (auto& node : top)
        if (node.type == "moov") MoveChunkOffsets(node, shift, o.co64);
    Bytes out;
    for (const auto& node : top) PutBytes(out, Serialize(node, o.largeMdat));
    return out;
}

}  // namespace mp4test
