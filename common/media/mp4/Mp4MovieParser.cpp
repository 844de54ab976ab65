/*
 * Turns the payload of a moov box into an Mp4Movie by going down through the nested boxes, each
 * step filling the movie, the current track or its sample tables. Damage travels upward as a
 * BmffError, and the place that catches it decides what is lost: a bad esds, avcC or elst costs
 * only itself, other damage inside a trak costs that track, and damage outside the tracks reaches
 * the caller. Boxes of other types are passed over. Sample tables are handed over in the order
 * they are met and finalized once the whole trak has been walked.
 */
#include "mp4/Mp4MovieParser.h"

#include <algorithm>

#include "mp4/BmffBox.h"
#include "mp4/BmffByteReader.h"

namespace mp4 {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Tracks beyond this are not looked at; a real recording has two or three.
constexpr std::size_t kMaxTracks = 64;
// Edits beyond this are not kept: a recording's list has one or two (an
// empty edit and the media), and only the leading ones place the track.
constexpr std::uint32_t kMaxEdits = 64;

// Full boxes start with a version byte and 24 bits of flags.
std::uint8_t ReadVersion(CBmffByteReader& r) {
    // Must be the first read of a full box: it takes four bytes and leaves the reader at the box's
    // own fields.
    std::uint8_t version = r.U8();
    r.Skip(3);
    return version;
}

void ParseMovieHeader(Bytes payload, Mp4Movie* movie) {
    CBmffByteReader r(payload);
    // Version 1 stores the two times and the duration in 64 bits; the time scale stays at 32. Any
    // other version is read in the narrow layout.
    if (ReadVersion(r) == 1) {
        r.Skip(16);  // creation and modification times
        movie->timeScale = r.U32();
        movie->duration = r.U64();
    } else {
        r.Skip(8);
        movie->timeScale = r.U32();
        movie->duration = r.U32();
    }
}

void ParseTrackHeader(Bytes payload, Mp4TrackBoxes* track) {
    CBmffByteReader r(payload);
    // The version is read before the skip happens, so the skip starts behind the flags and passes
    // the two times, 8 or 4 bytes each, to reach the track id.
    r.Skip(ReadVersion(r) == 1 ? 16 : 8);
    track->trackId = r.U32();
}

void ParseMediaHeader(Bytes payload, Mp4TrackBoxes* track) {
    CBmffByteReader r(payload);
    if (ReadVersion(r) == 1) {
        r.Skip(16);
        track->timeScale = r.U32();
        track->duration = r.U64();
    } else {
        r.Skip(8);
        track->timeScale = r.U32();
        track->duration = r.U32();
    }
    // The top bit is padding; the mask leaves three 5-bit letters.
    track->language = static_cast<std::uint16_t>(r.U16() & 0x7FFF);
}

void ParseHandler(Bytes payload, Mp4TrackBoxes* track) {
    CBmffByteReader r(payload);
    ReadVersion(r);
    r.Skip(4);  // pre_defined
    track->handlerType = r.FourCC();
}

// Descriptor header of ISO/IEC 14496-1: a tag and a size of up to four
// 7-bit groups. Returns the descriptor's payload.
Bytes ReadDescriptor(CBmffByteReader& r, std::uint8_t* tag) {
    *tag = r.U8();
    std::uint32_t size = 0;
    // Each byte gives seven bits, high group first, and a set top bit says another follows: 0x81
    // 0x10 gives (1 << 7) | 0x10 = 144. Four groups make at most 28 bits, so the size cannot
    // overflow.
    for (int i = 0; i < 4; ++i) {
        std::uint8_t b = r.U8();
        size = (size << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    return r.Bytes(size);
}

void ParseDecoderConfig(Bytes payload, Mp4EsDescriptor* es) {
    CBmffByteReader r(payload);
    es->objectTypeIndication = r.U8();
    r.Skip(1 + 3 + 4);  // streamType, bufferSizeDB, maxBitrate
    es->avgBitrate = r.U32();
    // A descriptor needs at least a tag and one size byte, so a single byte left over is ignored.
    // Descriptors with other tags are consumed whole by ReadDescriptor, which leaves the reader at
    // the next one.
    while (r.Remaining() >= 2) {
        std::uint8_t tag = 0;
        Bytes body = ReadDescriptor(r, &tag);
        if (tag == 0x05) {
            es->decoderSpecificInfo.assign(body.begin(), body.end());
            return;
        }
    }
}

// The outer descriptor (tag 3) holds optional fields and then nested descriptors; the first
// decoder config (tag 4) among them gives the result. Without either there is no configuration.
std::optional<Mp4EsDescriptor> ParseEsdsBody(Bytes payload) {
    CBmffByteReader r(payload);
    ReadVersion(r);
    std::uint8_t tag = 0;
    Bytes esBody = ReadDescriptor(r, &tag);
    if (tag != 0x03) return std::nullopt;
    CBmffByteReader es(esBody);
    es.Skip(2);  // ES_ID
    std::uint8_t flags = es.U8();
    // The optional fields lie in this order, each present only when its flag is set. Skipping them
    // out of order or missing one would put the descriptor loop on the wrong byte.
    if (flags & 0x80) es.Skip(2);         // dependsOn_ES_ID
    // The inner U8 reads the URL's length, and the skip then passes that many bytes.
    if (flags & 0x40) es.Skip(es.U8());   // URL
    if (flags & 0x20) es.Skip(2);         // OCR_ES_Id
    while (es.Remaining() >= 2) {
        Bytes body = ReadDescriptor(es, &tag);
        if (tag == 0x04) {
            Mp4EsDescriptor out;
            ParseDecoderConfig(body, &out);
            return out;
        }
    }
    return std::nullopt;
}

// A damaged esds leaves the track without decoder configuration.
std::optional<Mp4EsDescriptor> ParseEsds(Bytes payload) {
    try {
        return ParseEsdsBody(payload);
    } catch (const BmffError&) {
        return std::nullopt;
    }
}

// A damaged avcC leaves the track without decoder configuration rather than
// dropping the track.
std::optional<Mp4AvcConfig> ParseAvcC(Bytes payload) {
    try {
        CBmffByteReader r(payload);
        Mp4AvcConfig config;
        r.Skip(1);  // configurationVersion
        config.profile = r.U8();
        config.compatibility = r.U8();
        config.level = r.U8();
        // The low two bits hold the size of a NAL length field less one: 3 means four-byte
        // lengths.
        config.lengthSizeMinusOne = r.U8() & 0x03;
        config.numOfSequenceParameterSets = r.U8() & 0x1F;
        for (int i = 0; i < config.numOfSequenceParameterSets; ++i) {
            // Each parameter set is a 16-bit length and then that many bytes; the length is read
            // first, as the argument.
            Bytes unit = r.Bytes(r.U16());
            config.sps.emplace_back(unit.begin(), unit.end());
        }
        // This count uses the whole byte, unlike the 5-bit one above. Bytes behind the last set
        // are not read.
        config.numOfPictureParameterSets = r.U8();
        for (int i = 0; i < config.numOfPictureParameterSets; ++i) {
            Bytes unit = r.Bytes(r.U16());
            config.pps.emplace_back(unit.begin(), unit.end());
        }
        return config;
    } catch (const BmffError&) {
        return std::nullopt;
    }
}

// The fixed fields take 78 bytes (8 + 16 + 4 + 50), and the child boxes start right behind them. A
// wrong skip would make ForEachChildBox read field bytes as box headers.
void ParseVisualEntry(Bytes body, Mp4TrackBoxes* track) {
    CBmffByteReader r(body);
    r.Skip(6 + 2);        // reserved, data_reference_index
    r.Skip(2 + 2 + 12);   // pre_defined, reserved, pre_defined
    track->width = r.U16();
    track->height = r.U16();
    r.Skip(4 + 4 + 4 + 2 + 32 + 2 + 2);  // resolutions, reserved, frame_count, compressorname, depth, pre_defined
    ForEachChildBox(r.Rest(), [&](const BmffBoxHeader& child, Bytes payload) {
        if (child.type == "avcC") track->avcC = ParseAvcC(payload);
    });
}

void ParseAudioEntry(Bytes body, Mp4TrackBoxes* track) {
    CBmffByteReader r(body);
    r.Skip(6 + 2);
    std::uint16_t version = r.U16();  // QuickTime sound description version
    r.Skip(2 + 4);                    // revision, vendor
    track->audioEntry = true;
    track->channelCount = r.U16();
    r.Skip(2 + 2 + 2);                // sample size, compression id, packet size
    // The upper half of the 16.16 value is the whole rate: 0xBB800000 gives 48000.
    track->sampleRate = r.U32() >> 16;
    // The fixed part is 28 bytes; these versions add fields before the child boxes, which then
    // start at byte 44 or 64.
    if (version == 1) r.Skip(16);
    if (version == 2) r.Skip(36);
    // QuickTime writers put the esds inside a "wave" box; look one level deep.
    ForEachChildBox(r.Rest(), [&](const BmffBoxHeader& child, Bytes payload) {
        if (child.type == "esds") {
            track->esds = ParseEsds(payload);
        } else if (child.type == "wave") {
            // When several esds boxes turn up, at either level, the last one read sets the track's
            // value.
            ForEachChildBox(payload, [&](const BmffBoxHeader& inner, Bytes innerPayload) {
                if (inner.type == "esds") track->esds = ParseEsds(innerPayload);
            });
        }
    });
}

void ParseSampleDescription(Bytes payload, Mp4TrackBoxes* track) {
    CBmffByteReader r(payload);
    ReadVersion(r);
    track->sampleEntryCount = r.U32();
    // With no entry or several, the count is kept but the name and the decoder configuration stay
    // unset.
    if (track->sampleEntryCount != 1) return;
    ForEachChildBox(r.Rest(), [&](const BmffBoxHeader& entry, Bytes body) {
        // The box may hold more entries than its count says; those after the first are ignored.
        if (!track->sampleEntryName.empty()) return;
        track->sampleEntryName = entry.type;
        // For other codings the entry's code alone is kept, without size, channels or
        // configuration.
        if (entry.type == "avc1" || entry.type == "avc3") {
            ParseVisualEntry(body, track);
        } else if (entry.type == "mp4a") {
            ParseAudioEntry(body, track);
        }
    });
}

// Reads `count` entries of `entrySize` bytes, checking first that the box
// holds them all, so a forged count cannot drive the allocation.
template <typename Fn>
void ForEachEntry(CBmffByteReader& r, std::uint32_t count, std::size_t entrySize, Fn fn) {
    // Dividing the bytes left avoids a product that could overflow. With 20 bytes left and 8-byte
    // entries, a count of 2 passes and 3 throws; bytes behind the last entry are ignored.
    if (count > r.Remaining() / entrySize) throw BmffError("table larger than its box");
    for (std::uint32_t i = 0; i < count; ++i) fn(r);
}

// A full box that holds a counted table: version and flags, the count, then
// the entries of `entrySize` bytes each, every one read by `read`.
template <typename Entry, typename Read>
std::vector<Entry> ReadCountedTable(Bytes payload, std::size_t entrySize, Read read) {
    // `entrySize` must equal what `read` consumes, or the size check would not match the bytes
    // taken.
    CBmffByteReader r(payload);
    ReadVersion(r);
    const std::uint32_t count = r.U32();
    std::vector<Entry> entries;
    ForEachEntry(r, count, entrySize, [&](CBmffByteReader& e) { entries.push_back(read(e)); });
    return entries;
}

void ParseTimeToSample(Bytes payload, CMp4SampleTable* table) {
    table->SetTimeToSample(ReadCountedTable<Mp4TimeToSampleEntry>(payload, 8, [](CBmffByteReader& e) {
        Mp4TimeToSampleEntry entry;
        entry.count = e.U32();
        entry.delta = e.U32();
        return entry;
    }));
}

// "ctts": version 1 offsets are signed; version 0 ones are unsigned by the
// letter, but writers that shift presentation before decode put negative
// offsets there too, so both are read as signed, as common readers do.
void ParseCompositionOffsets(Bytes payload, CMp4SampleTable* table) {
    table->SetCompositionOffsets(ReadCountedTable<Mp4CompositionOffsetEntry>(payload, 8, [](CBmffByteReader& e) {
        Mp4CompositionOffsetEntry entry;
        entry.count = e.U32();
        // The cast turns the 32 bits into a signed value: 0xFFFFFC18 becomes -1000.
        entry.offset = static_cast<std::int32_t>(e.U32());
        return entry;
    }));
}

// "elst" inside "edts". A damaged list leaves the track without one.
void ParseEditList(Bytes payload, Mp4TrackBoxes* track) {
    try {
        CBmffByteReader r(payload);
        const std::uint8_t version = ReadVersion(r);
        const std::uint32_t count = r.U32();
        std::vector<Mp4Edit> edits;
        // The cap comes before the size check, so only the entries kept have to be in the box. An
        // entry is 8 + 8 + 4 bytes in version 1 and 4 + 4 + 4 otherwise.
        ForEachEntry(r, std::min(count, kMaxEdits), version == 1 ? 20 : 12, [&](CBmffByteReader& e) {
            Mp4Edit edit;
            if (version == 1) {
                edit.duration = e.U64();
                edit.mediaTime = static_cast<std::int64_t>(e.U64());
            } else {
                edit.duration = e.U32();
                // Going through a signed 32-bit value lets 0xFFFFFFFF widen to -1, the mark of an
                // empty edit, instead of 4294967295.
                edit.mediaTime = static_cast<std::int32_t>(e.U32());
            }
            e.Skip(4);  // media_rate
            edits.push_back(edit);
        });
        track->edits = std::move(edits);
    } catch (const BmffError&) {
        // Clears a list taken from an earlier elst as well.
        track->edits.clear();
    }
}

void ParseSyncSamples(Bytes payload, CMp4SampleTable* table) {
    // An stss without entries still sets an empty list, while a track without the box never makes
    // this call.
    table->SetSyncSamples(
        ReadCountedTable<std::uint32_t>(payload, 4, [](CBmffByteReader& e) { return e.U32(); }));
}

void ParseSampleToChunk(Bytes payload, CMp4SampleTable* table) {
    table->SetSampleToChunk(ReadCountedTable<Mp4SampleToChunkEntry>(payload, 12, [](CBmffByteReader& e) {
        Mp4SampleToChunkEntry entry;
        entry.firstChunk = e.U32();
        entry.samplesPerChunk = e.U32();
        e.Skip(4);  // sample_description_index
        return entry;
    }));
}

void ParseChunkOffsets(Bytes payload, bool wide, CMp4SampleTable* table) {
    // The 32-bit offsets of stco are widened, so both box types fill the same 64-bit table.
    table->SetChunkOffsets(ReadCountedTable<std::uint64_t>(payload, wide ? 8 : 4, [wide](CBmffByteReader& e) {
        return wide ? e.U64() : std::uint64_t{e.U32()};
    }));
}

void ParseSampleSizes(Bytes payload, CMp4SampleTable* table) {
    CBmffByteReader r(payload);
    ReadVersion(r);
    std::uint32_t constant = r.U32();
    std::uint32_t count = r.U32();
    std::vector<std::uint32_t> sizes;
    // A nonzero constant is the size of every sample and no list follows, so `sizes` stays empty;
    // zero means that `count` single sizes come next.
    if (constant == 0) ForEachEntry(r, count, 4, [&](CBmffByteReader& e) { sizes.push_back(e.U32()); });
    table->SetSampleSizes(constant, count, std::move(sizes));
}

// "stz2": sizes packed in fields of 4, 8 or 16 bits.
void ParseCompactSampleSizes(Bytes payload, CMp4SampleTable* table) {
    CBmffByteReader r(payload);
    ReadVersion(r);
    r.Skip(3);
    std::uint8_t fieldSize = r.U8();
    std::uint32_t count = r.U32();
    if (fieldSize != 4 && fieldSize != 8 && fieldSize != 16) throw BmffError("bad stz2 field size");
    // Rounds up to whole bytes: three 4-bit sizes need (12 + 7) / 8 = 2. The product is made in 64
    // bits, where the largest count times 16 still fits.
    std::uint64_t bytesNeeded = (std::uint64_t{count} * fieldSize + 7) / 8;
    if (bytesNeeded > r.Remaining()) throw BmffError("table larger than its box");
    Bytes packed = r.Bytes(static_cast<std::size_t>(bytesNeeded));
    std::vector<std::uint32_t> sizes;
    // Reserved only now that the box is known to hold `count` fields.
    sizes.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (fieldSize == 16) {
            // Sixteen-bit fields are stored high byte first.
            sizes.push_back((std::uint32_t{packed[2 * i]} << 8) | packed[2 * i + 1]);
        } else if (fieldSize == 8) {
            sizes.push_back(packed[i]);
        } else {
            // Two samples share a byte, the earlier one in the high half: 0xA3 gives 10, then 3.
            std::uint8_t b = packed[i / 2];
            sizes.push_back(i % 2 == 0 ? b >> 4 : b & 0x0F);
        }
    }
    // The constant 0 marks the sizes as listed one by one, the same form an stsz with a list
    // gives.
    table->SetSampleSizes(0, count, std::move(sizes));
}

void ParseSampleTableBox(Bytes payload, Mp4TrackBoxes* track) {
    // The boxes may come in any order, and a missing one just leaves its setter uncalled. Nothing
    // is caught here, so a bad table ends the whole track.
    ForEachChildBox(payload, [&](const BmffBoxHeader& box, Bytes body) {
        if (box.type == "stsd") ParseSampleDescription(body, track);
        else if (box.type == "stts") ParseTimeToSample(body, &track->samples);
        else if (box.type == "ctts") ParseCompositionOffsets(body, &track->samples);
        else if (box.type == "stss") ParseSyncSamples(body, &track->samples);
        else if (box.type == "stsc") ParseSampleToChunk(body, &track->samples);
        else if (box.type == "stsz") ParseSampleSizes(body, &track->samples);
        else if (box.type == "stz2") ParseCompactSampleSizes(body, &track->samples);
        else if (box.type == "stco") ParseChunkOffsets(body, false, &track->samples);
        else if (box.type == "co64") ParseChunkOffsets(body, true, &track->samples);
    });
}

void ParseMediaBox(Bytes payload, Mp4TrackBoxes* track) {
    ForEachChildBox(payload, [&](const BmffBoxHeader& box, Bytes body) {
        if (box.type == "mdhd") {
            ParseMediaHeader(body, track);
        } else if (box.type == "hdlr") {
            ParseHandler(body, track);
        } else if (box.type == "minf") {
            ForEachChildBox(body, [&](const BmffBoxHeader& inner, Bytes innerBody) {
                if (inner.type == "stbl") ParseSampleTableBox(innerBody, track);
            });
        }
    });
}

std::optional<Mp4TrackBoxes> ParseTrack(Bytes payload) {
    try {
        Mp4TrackBoxes track;
        ForEachChildBox(payload, [&](const BmffBoxHeader& box, Bytes body) {
            if (box.type == "tkhd") {
                ParseTrackHeader(body, &track);
            } else if (box.type == "mdia") {
                ParseMediaBox(body, &track);
            } else if (box.type == "edts") {
                ForEachChildBox(body, [&](const BmffBoxHeader& inner, Bytes innerBody) {
                    if (inner.type == "elst") ParseEditList(innerBody, &track);
                });
            }
        });
        // Runs after the walk because the tables can come in any order. A BmffError from it drops
        // the track like any other damage.
        track.samples.Finalize();
        return track;
    } catch (const BmffError&) {
        return std::nullopt;
    }
}

}  // namespace

Mp4Movie ParseMovieBox(std::span<const std::uint8_t> moovPayload) {
    Mp4Movie movie;
    bool haveHeader = false;
    ForEachChildBox(moovPayload, [&](const BmffBoxHeader& box, Bytes body) {
        if (box.type == "mvhd") {
            ParseMovieHeader(body, &movie);
            haveHeader = true;
        } else if (box.type == "mvex") {
            // Fragments are only noted here; CMp4File::Open refuses such a movie.
            movie.fragmented = true;
        } else if (box.type == "trak" && movie.tracks.size() < kMaxTracks) {
            // A damaged track is left out and the rest go on, so a track's index here can differ
            // from its place in the file. Dropped tracks do not count towards kMaxTracks.
            if (auto track = ParseTrack(body)) movie.tracks.push_back(std::move(*track));
        }
    });
    // A flag is used because a header may hold zeros like the defaults. A movie whose tracks were
    // all dropped is still returned.
    if (!haveHeader) throw BmffError("movie without a movie header");
    return movie;
}

}  // namespace mp4
