/*
 * Copies the payloads of one stream out of the recording, in file order, and gives them the
 * framing a decoder expects. ExportStream first narrows the scanned entries to intact boxes of
 * that stream, then passes them to the video or audio path. Both paths rely on this filter, since
 * they read each payload by its declared size.
 */
#include "StreamExporter.h"

#include <stdexcept>

#include "kvz/Adts.h"
#include "kvz/BoxHeader.h"

namespace kvzls {

namespace {

using namespace kvz;

// An exact match, so a box with any further flag bit set is left out.
bool IsPlayable(uint32_t flags) { return flags == kFlagSample || flags == (kFlagSample | kFlagSync); }

const uint8_t* Payload(const std::vector<uint8_t>& file, const ManifestEntry& e) {
    return file.data() + e.offset + kHeaderSize;
}

Bytes ExportVideo(const std::vector<uint8_t>& file, const std::vector<ManifestEntry>& boxes) {
    Bytes out;
    for (const ManifestEntry& e : boxes) {
        if (!(e.flags & kFlagConfig) && !IsPlayable(e.flags)) continue;
        // The configuration payload has the same 4-byte length framing.
        if (!AppendAnnexB(Payload(file, e), e.size - kHeaderSize, out)) {
            throw std::runtime_error("box at " + std::to_string(e.offset) + ": NAL unit length runs past the payload");
        }
    }
    return out;
}

Bytes ExportAudio(const std::vector<uint8_t>& file, const std::vector<ManifestEntry>& boxes) {
    Bytes out;
    Bytes config;
    for (const ManifestEntry& e : boxes) {
        const uint8_t* payload = Payload(file, e);
        size_t size = e.size - kHeaderSize;
        if (e.flags & kFlagConfig) {
            // The latest configuration replaces the one before and applies to the frames after it.
            config.assign(payload, payload + size);
            continue;
        }
        if (!IsPlayable(e.flags)) continue;
        // ADTS states the frame length in its header, so each frame needs a header of its own.
        auto header = MakeAdtsHeader(config.data(), config.size(), size);
        if (!header) {
            throw std::runtime_error("box at " + std::to_string(e.offset) + ": no usable audio configuration before it");
        }
        out.insert(out.end(), header->begin(), header->end());
        out.insert(out.end(), payload, payload + size);
    }
    return out;
}

}  // namespace

Bytes ExportStream(const std::vector<uint8_t>& file, const std::vector<ManifestEntry>& entries, uint16_t streamId) {
    std::vector<ManifestEntry> boxes;
    for (const ManifestEntry& e : entries) {
        // Damaged entries such as cut boxes stay out: their size field may claim more bytes than
        // the file holds.
        if (e.kind == EntryKind::Box && e.streamId == streamId) boxes.push_back(e);
    }
    switch (streamId) {
        case kVideo1:
        case kVideo2: return ExportVideo(file, boxes);
        case kAudio1:
        case kAudio2: return ExportAudio(file, boxes);
        default: throw std::runtime_error("only streams 1 to 4 can be exported");
    }
}

}  // namespace kvzls
