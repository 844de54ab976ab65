/*
 * Builds a complete MP4 file in memory from nested byte buffers and returns it with the time,
 * offset, size and sync flag expected for each sample. Small helpers assemble the header boxes
 * from the inside out, since a box needs its finished content before its size is known.
 * MakeSyntheticMovie lays out the media data and records the expectations in one step, then
 * derives the moov from the chunk offsets found. It does so twice, because with the moov in front
 * the offsets depend on the moov's own size.
 */
#include "SyntheticMovie.h"

#include <algorithm>
#include <stdexcept>

namespace mp4test {
namespace {

// Video: 10 samples; stts runs of 6 x 3003 and 4 x 1500 (90 kHz); chunks
// of 3, 3, 2 and 2 samples; sync samples 1 and 6. Audio: 5 samples of 1024
// ticks (48 kHz) in chunks of 2, 2 and 1. Chunks alternate in the mdat.
constexpr int kVideoSamples = 10;
constexpr int kAudioSamples = 5;
// These lists must add up to the sample counts, 10 and 5. The same layout is repeated as literals
// in the stts and stsc runs and the durations passed in moovFor (6 * 3003 + 4 * 1500 = 24018 and 5
// * 1024 = 5120), so a change here needs one there too.
const int kVideoChunkSamples[] = {3, 3, 2, 2};
const int kAudioChunkSamples[] = {2, 2, 1};

// The sizes differ per sample and fit the stz2 field in use: 3 to 12 for 4 bits, 20 to 29 for 8
// bits, otherwise 100 to 433, which no longer fits in one byte.
std::uint32_t VideoSize(int i, int bits) {
    std::uint32_t size = 100 + 37 * i;
    if (bits == 8) size = 20 + i;
    if (bits == 4) size = 3 + i;
    return size;
}

// Version 1 widens the two times and the duration to 64 bits but leaves the time scale at 32, so
// the body has 108 bytes instead of 96. A reader that ignores the version finds the time scale in
// the wrong place.
Bytes Mvhd(bool v1, std::uint32_t timeScale) {
    Bytes b;
    if (v1) {
        Put64(b, 0), Put64(b, 0), Put32(b, timeScale), Put64(b, 400);
    } else {
        Put32(b, 0), Put32(b, 0), Put32(b, timeScale), Put32(b, 400);
    }
    b.resize(b.size() + 80, 0);  // rate, volume, matrix, next track id...
    return FullBox("mvhd", v1 ? 1 : 0, b);
}

Bytes Tkhd(std::uint32_t id, bool v1) {
    Bytes b;
    if (v1) {
        // The 32-bit zero after the id is a reserved field; the duration follows it and is 64 bits
        // wide in version 1.
        Put64(b, 0), Put64(b, 0), Put32(b, id), Put32(b, 0), Put64(b, 0);
    } else {
        Put32(b, 0), Put32(b, 0), Put32(b, id), Put32(b, 0), Put32(b, 0);
    }
    b.resize(b.size() + 60, 0);
    return FullBox("tkhd", v1 ? 1 : 0, b);
}

Bytes Mdhd(std::uint32_t timescale, std::uint64_t duration, std::uint16_t language, bool v1) {
    Bytes b;
    if (v1) {
        Put64(b, 0), Put64(b, 0), Put32(b, timescale), Put64(b, duration);
    } else {
        Put32(b, 0), Put32(b, 0), Put32(b, timescale), Put32(b, duration);
    }
    Put16(b, language), Put16(b, 0);
    return FullBox("mdhd", v1 ? 1 : 0, b);
}

// The type must have exactly four characters, as it fills a fixed field. The name behind the
// reserved bytes ends with a zero byte.
Bytes Hdlr(const std::string& type) {
    Bytes b;
    Put32(b, 0);
    PutText(b, type);
    b.resize(b.size() + 12, 0);
    PutText(b, "handler");
    Put8(b, 0);
    return FullBox("hdlr", 0, b);
}

Bytes Avc1(const Bytes& sps, const Bytes& pps) {
    Bytes avcC;
    // Profile, compatibility and level are repeated from bytes 1 to 3 of the SPS, which must
    // therefore have at least four bytes.
    Put8(avcC, 1), Put8(avcC, sps[1]), Put8(avcC, sps[2]), Put8(avcC, sps[3]);
    // The low two bits of 0xFF hold the NAL length size minus one, so 4 bytes; the low five bits
    // of 0xE1 count the single SPS that follows.
    Put8(avcC, 0xFF), Put8(avcC, 0xE1), Put16(avcC, sps.size()), PutBytes(avcC, sps);
    Put8(avcC, 1), Put16(avcC, pps.size()), PutBytes(avcC, pps);
    Bytes b(6, 0);
    Put16(b, 1);            // data_reference_index
    b.resize(b.size() + 16, 0);
    Put16(b, 64), Put16(b, 48);
    Put32(b, 0x00480000), Put32(b, 0x00480000), Put32(b, 0), Put16(b, 1);
    b.resize(b.size() + 32, 0);
    Put16(b, 0x18), Put16(b, 0xFFFF);
    PutBytes(b, Box("avcC", avcC));
    return Box("avc1", b);
}

// The descriptors are built from the innermost outwards, as each one is prefixed with the size of
// its finished content.
Bytes Mp4a(const Bytes& config, bool mp3) {
    Bytes dsi = {0x05, static_cast<std::uint8_t>(config.size())};
    PutBytes(dsi, config);
    Bytes dcd = {static_cast<std::uint8_t>(mp3 ? 0x6B : 0x40), 0x15, 0, 0, 0};
    Put32(dcd, 128000), Put32(dcd, 96000);
    if (!mp3) PutBytes(dcd, dsi);
    // Each 0x80 says that another size byte follows and adds nothing to the value, so the size is
    // that of the last byte: 17 for AAC with its two-byte configuration. The last byte must stay
    // below 128.
    Bytes dcdDesc = {0x04, 0x80, 0x80, static_cast<std::uint8_t>(dcd.size())};  // padded size form
    PutBytes(dcdDesc, dcd);
    Bytes es;
    Put16(es, 2), Put8(es, 0);
    PutBytes(es, dcdDesc);
    PutBytes(es, Bytes{0x06, 0x01, 0x02});
    Bytes esDesc = {0x03, static_cast<std::uint8_t>(es.size())};
    PutBytes(esDesc, es);
    Bytes b(6, 0);
    Put16(b, 1);
    Put16(b, 0), Put16(b, 0), Put32(b, 0);
    // The sample rate is a 16.16 fixed-point number. 48000 << 16 exceeds a signed 32-bit integer,
    // hence the unsigned literal.
    Put16(b, 2), Put16(b, 16), Put16(b, 0), Put16(b, 0), Put32(b, 48000u << 16);
    PutBytes(b, FullBox("esds", 0, esDesc));
    return Box("mp4a", b);
}

// A null stss leaves the box out altogether, which by the format makes each sample a sync sample,
// whereas an empty list would write a table with none. ctts is a finished box or empty. With
// compactSizes false the sizes go into an stsz whatever stz2Bits says.
Bytes Stbl(const Bytes& entry, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& stts,
           const std::vector<std::uint32_t>* stss, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& stsc,
           const std::vector<std::uint32_t>& sizes, const std::vector<std::uint64_t>& chunks,
           const SyntheticOptions& o, bool compactSizes, const Bytes& ctts = {}) {
    Bytes stsd;
    Put32(stsd, 1);
    PutBytes(stsd, entry);
    Bytes sttsBody;
    Put32(sttsBody, stts.size());
    for (auto [count, delta] : stts) Put32(sttsBody, count), Put32(sttsBody, delta);
    Bytes stscBody;
    Put32(stscBody, stsc.size());
    // The closing 1 is the sample description index; stsd holds just one entry.
    for (auto [first, spc] : stsc) Put32(stscBody, first), Put32(stscBody, spc), Put32(stscBody, 1);
    Bytes sizeBox;
    if (compactSizes && o.stz2Bits) {
        Bytes b = {0, 0, 0, static_cast<std::uint8_t>(o.stz2Bits)};
        Put32(b, sizes.size());
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            // In the 4-bit form two samples share a byte, the even index in the upper half: sizes
            // 3 and 4 become 0x34. The odd branch can rely on b.back() because the even one before
            // it has just added that byte.
            if (o.stz2Bits == 16) Put16(b, sizes[i]);
            else if (o.stz2Bits == 8) Put8(b, sizes[i]);
            else if (i % 2 == 0) Put8(b, sizes[i] << 4);
            else b.back() |= static_cast<std::uint8_t>(sizes[i]);
        }
        sizeBox = FullBox("stz2", 0, b);
    } else {
        Bytes b;
        // The leading 0 is the constant size; being zero, it announces a table with one size per
        // sample.
        Put32(b, 0), Put32(b, sizes.size());
        for (auto s : sizes) Put32(b, s);
        sizeBox = FullBox("stsz", 0, b);
    }
    Bytes offsets;
    Put32(offsets, chunks.size());
    // The entry width here and the box name below both follow o.co64 and must change together.
    for (auto c : chunks) o.co64 ? Put64(offsets, c) : Put32(offsets, c);
    Bytes body = Concat({FullBox("stsd", 0, stsd), FullBox("stts", 0, sttsBody), ctts});
    if (stss) {
        Bytes b;
        Put32(b, stss->size());
        for (auto s : *stss) Put32(b, s);
        PutBytes(body, FullBox("stss", 0, b));
    }
    PutBytes(body, FullBox("stsc", 0, stscBody));
    PutBytes(body, sizeBox);
    PutBytes(body, FullBox(o.co64 ? "co64" : "stco", 0, offsets));
    return Box("stbl", body);
}

Bytes Trak(std::uint32_t id, const std::string& handler, std::uint32_t timescale, std::uint64_t duration,
           std::uint16_t language, const Bytes& stbl, bool v1, const Bytes& edts = {}) {
    Bytes minf = Box("minf", Concat({Box("vmhd", Bytes(12, 0)), stbl}));
    Bytes mdia = Box("mdia", Concat({Mdhd(timescale, duration, language, v1), Hdlr(handler), minf}));
    return Box("trak", Concat({Tkhd(id, v1), edts, mdia}));
}

}  // namespace

SyntheticMovie MakeSyntheticMovie(const SyntheticOptions& o) {
    // A box of size 0 reaches to the end of the file, so a moov behind it would be read as media
    // data.
    if (o.mdatSizeZero && !o.moovFirst) throw std::logic_error("a size-0 mdat must be the last box");
    SyntheticMovie m;
    m.sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x01, 0x40, 0x16, 0xE8};
    m.pps = {0x68, 0xCE, 0x3C, 0x80};
    m.audioConfig = {0x11, 0x90};

    // Sample payload: the mdat body, chunks of video and audio alternating.
    std::vector<std::uint32_t> videoSizes, audioSizes;
    for (int i = 0; i < kVideoSamples; ++i) videoSizes.push_back(VideoSize(i, o.stz2Bits));
    for (int i = 0; i < kAudioSamples; ++i) audioSizes.push_back(6 + i);

    // Appends to the three outputs and clears only m.video and m.audio itself, so the caller must
    // empty the outputs before a second pass.
    auto build = [&](std::uint64_t mdatDataStart, Bytes* mdatBody, std::vector<std::uint64_t>* videoChunks,
                     std::vector<std::uint64_t>* audioChunks) {
        m.video.clear(), m.audio.clear();
        int v = 0, a = 0;
        for (int c = 0; c < 4; ++c) {
            videoChunks->push_back(mdatDataStart + mdatBody->size());
            for (int k = 0; k < kVideoChunkSamples[c]; ++k, ++v) {
                SyntheticSample s;
                // The six long samples end at 18018, so sample index 7 starts at 18018 + 1500 =
                // 19518.
                s.time = v < 6 ? v * 3003ull : 6 * 3003ull + (v - 6) * 1500ull;
                s.offset = mdatDataStart + mdatBody->size();
                s.size = videoSizes[v];
                // Indices 0 and 5 are the samples 1 and 6 of the stss table, which counts from 1.
                s.sync = !o.withStss || v == 0 || v == 5;
                m.video.push_back(s);
                // Each sample is filled with its own value, 1 to 10 for video and 0xA0 to 0xA4 for
                // audio, so bytes read from the wrong place are recognisable.
                mdatBody->insert(mdatBody->end(), s.size, static_cast<std::uint8_t>(v + 1));
            }
            if (c < 3) {
                audioChunks->push_back(mdatDataStart + mdatBody->size());
                for (int k = 0; k < kAudioChunkSamples[c]; ++k, ++a) {
                    SyntheticSample s{a * 1024ull, mdatDataStart + mdatBody->size(), audioSizes[a], true};
                    m.audio.push_back(s);
                    // Kept as an index because the insert may reallocate the buffer and invalidate
                    // iterators. The MP3 header then overwrites the start of the first audio
                    // sample, which has 6 bytes.
                    std::size_t at = mdatBody->size();
                    mdatBody->insert(mdatBody->end(), s.size, static_cast<std::uint8_t>(0xA0 + a));
                    if (a == 0 && !o.mp3Header.empty())
                        std::copy(o.mp3Header.begin(), o.mp3Header.end(), mdatBody->begin() + static_cast<std::ptrdiff_t>(at));
                }
            }
        }
    };
    auto moovFor = [&](const std::vector<std::uint64_t>& videoChunks, const std::vector<std::uint64_t>& audioChunks) {
        std::vector<std::uint32_t> stss = {1, 6};
        // An empty video track keeps its sample entry, but its tables have zero entries and
        // neither stss, ctts nor stz2 is used.
        Bytes videoStbl = o.emptyVideo ? Stbl(Avc1(m.sps, m.pps), {}, nullptr, {}, {}, {}, o, false)
                                       : Stbl(Avc1(m.sps, m.pps), {{6, 3003}, {4, 1500}}, o.withStss ? &stss : nullptr,
                                              {{1, 3}, {3, 2}}, videoSizes, videoChunks, o, true, o.videoCtts);
        Bytes audioStbl = Stbl(Mp4a(m.audioConfig, !o.mp3Header.empty()), {{5, 1024}}, nullptr, {{1, 2}, {3, 1}},
                               audioSizes, audioChunks, o, false);
        Bytes tracks = Concat({Trak(1, "vide", 90000, 24018, 0x55C4, videoStbl, o.version1Headers, o.videoEdts),
                               Trak(2, "soun", 48000, 5120, 0x15C7, audioStbl, o.version1Headers)});
        if (o.extraEmptyVideo != 0) {
            Bytes empty = Trak(3, "vide", 90000, 0, 0x55C4, Stbl(Avc1(m.sps, m.pps), {}, nullptr, {}, {}, {}, o, false),
                               o.version1Headers);
            // The position of the empty track changes, its id does not, so a reader that simply
            // takes the first or the last video track is caught in one of the two cases.
            tracks = o.extraEmptyVideo > 0 ? Concat({tracks, empty}) : Concat({empty, tracks});
        }
        Bytes body = Concat({Mvhd(o.version1Headers, o.movieTimeScale), tracks});
        if (o.fragmented) PutBytes(body, Box("mvex", Bytes{}));
        return Box("moov", body);
    };

    Bytes ftyp = Box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm'});
    std::uint64_t mdatHeader = o.largeMdat ? 16 : 8;
    // First pass for sizes, second with the real offsets (the moov size does
    // not depend on the offset values).
    Bytes body;
    std::vector<std::uint64_t> vc, ac;
    build(0, &body, &vc, &ac);
    Bytes moov = moovFor(vc, ac);
    // The ftyp has 20 bytes, so with the moov at the end and a plain mdat header the media data
    // starts at 20 + 0 + 8 = 28.
    std::uint64_t dataStart = ftyp.size() + (o.moovFirst ? moov.size() : 0) + mdatHeader;
    body.clear(), vc.clear(), ac.clear();
    build(dataStart, &body, &vc, &ac);
    moov = moovFor(vc, ac);
    Bytes mdat;
    if (o.largeMdat) {
        mdat = LargeBox("mdat", body);
    } else {
        mdat = Box("mdat", body);
        // Clears the four bytes of the size field after the box is built; the content stays as it
        // is.
        if (o.mdatSizeZero) mdat[0] = mdat[1] = mdat[2] = mdat[3] = 0;
    }
    m.file = o.moovFirst ? Concat({ftyp, moov, mdat}) : Concat({ftyp, mdat, moov});
    return m;
}

}  // namespace mp4test
