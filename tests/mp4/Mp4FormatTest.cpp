// Codec private data, the framing conversions and FormatVideoFrame: the
// bytes a decoder gets for each kind of sample.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "BoxBuilder.h"
#include "mp4/H264Framing.h"
#include "mp4/Mp4Parser.h"
#include "mp4/Mp4Reader.h"
#include "Mp4Fixtures.h"

using mp4test::Bytes;

namespace {

// Feeds hand-made NAL units through the parser's formatting calls and the framing helpers and
// compares the output byte by byte. LengthPrefixed and StartCodes build both the input and the
// expected bytes, SplitterParser supplies a parser that knows its track only from a
// file-information record, and Format runs one sample through it. The later tests check the codec
// private data, with parameter sets from a real recording, and the ADTS header.
const Bytes kAud = {0x09, 0xF0};
// The low five bits of a unit's first byte give its type: 0x06 is 6 (SEI), 0x67 is 7 (SPS), 0x68
// is 8 (PPS), 0x65 is 5 (IDR) and 0x41 is 1 (a slice of another picture).
const Bytes kSei = {0x06, 0x05, 0x01, 0xAA, 0x80};
const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x21};
const Bytes kIdr2 = {0x65, 0x00, 0x11, 0x22};
const Bytes kSlice = {0x41, 0x9A, 0x00};
// The track's reference parameter sets (what the blocks are made of).
const Bytes kTrackSps = {0x67, 0x4D, 0x40, 0x1F, 0x11, 0x22};
// Differs from kPps in its second byte, 0xEE against 0xCE, so the output shows whether a set came
// from the sample or from the track's block.
const Bytes kTrackPps = {0x68, 0xEE, 0x3C, 0x80};

// Each unit gets a 4-byte big-endian length: kSlice becomes 00 00 00 03 41 9A 00.
Bytes LengthPrefixed(std::initializer_list<Bytes> units) {
    Bytes b;
    for (const auto& u : units) mp4test::Put32(b, u.size()), mp4test::PutBytes(b, u);
    return b;
}

Bytes StartCodes(std::initializer_list<Bytes> units) {
    Bytes b;
    for (const auto& u : units) mp4test::PutBytes(b, Bytes{0, 0, 0, 1}), mp4test::PutBytes(b, u);
    return b;
}

// A parser as the splitter has it: a file-information record with the video
// track's parameter-set blocks, no file opened.
std::unique_ptr<Mp4Parser> SplitterParser(int nalFormat, bool withParameterSets = true, std::uint32_t lengthSize = 0) {
    // With nalFormat 1 the tests pass length-prefixed samples; with 2 the parser has to find out
    // the framing from the sample itself.
    std::unique_ptr<Mp4Parser> parser;
    CreateMp4Parser(parser, PARSING_FOR_PLAYBACK);
    Mp4FileInfo info;
    auto video = std::make_shared<Mp4Track>();
    video->m_iNalFormat = nalFormat;
    video->m_uiNalLengthSize = lengthSize;
    if (withParameterSets) {
        // The block named for the SPS carries the PPS as well, so one copy supplies both sets; the
        // one named for the PPS holds the PPS alone.
        video->m_vecLengthPrefixedSPS = LengthPrefixed({kTrackSps, kTrackPps});
        video->m_vecLengthPrefixedPPS = LengthPrefixed({kTrackPps});
        video->m_vecAnnexBSPS = StartCodes({kTrackSps, kTrackPps});
        video->m_vecAnnexBPPS = StartCodes({kTrackPps});
    }
    info.m_mapTracks[0] = video;
    parser->SetFileInfo(info);
    return parser;
}

struct Formatted {
    bool ok = false;
    Bytes bytes;
};

Formatted Format(Mp4Parser& parser, const Bytes& sample, bool key, int format, bool both, bool pps) {
    // Sized by the parser's own bound and filled with 0xEE, so a byte that was counted in the size
    // but not written shows up as a mismatch.
    Bytes out(static_cast<std::size_t>(FormattedFrameCapacity(static_cast<std::uint32_t>(sample.size()))), 0xEE);
    std::uint8_t* p = out.data();
    std::uint32_t size = 0;
    Formatted result;
    result.ok = parser.FormatVideoFrame(sample.data(), static_cast<std::uint32_t>(sample.size()), key, format, both,
                                        pps, &p, &size);
    // Reads from the start of `out`, not through p, so the frame has to be written into the buffer
    // that was passed in. On failure the bytes stay empty.
    if (result.ok) result.bytes.assign(out.begin(), out.begin() + size);
    return result;
}

Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes c = a;
    mp4test::PutBytes(c, b);
    return c;
}

}  // namespace

TEST(Mp4Format, FormatVideoFrameOutputs) {
    const Bytes blockA = LengthPrefixed({kTrackSps, kTrackPps});
    const Bytes blockB = LengthPrefixed({kTrackPps});
    const Bytes annexA = StartCodes({kTrackSps, kTrackPps});
    struct Case {
        const char* name;
        Bytes sample;  // length-prefixed
        bool key;
        int format;
        bool both, pps;
        Bytes expected;
    };
    const Bytes spsPpsIdr = LengthPrefixed({kSps, kPps, kIdr});
    // Format 0 asks for start codes and 1 for length prefixes. When an IDR sample lacks a set that
    // was asked for, the track's block goes first and the AUD, the SEI and a lone SPS are left
    // out. Where the sample already has the sets, or has no IDR, its units all stay.
    const Case cases[] = {
        {"delta frame to start codes", LengthPrefixed({kSlice}), false, 0, false, false, StartCodes({kSlice})},
        {"delta frame kept", LengthPrefixed({kSlice}), false, 1, false, false, LengthPrefixed({kSlice})},
        {"AUD SEI IDR gets both sets", LengthPrefixed({kAud, kSei, kIdr}), true, 1, true, true,
         Cat(blockA, LengthPrefixed({kIdr}))},
        {"SPS PPS IDR unchanged", spsPpsIdr, true, 1, true, true, spsPpsIdr},
        {"PPS only: the SPS goes wherever it stands", LengthPrefixed({kAud, kSps, kPps, kIdr}), true, 1, false, true,
         LengthPrefixed({kAud, kPps, kIdr})},
        {"PPS only, PPS present: unchanged", LengthPrefixed({kPps, kIdr}), true, 1, false, true,
         LengthPrefixed({kPps, kIdr})},
        {"PPS only, none present", LengthPrefixed({kIdr}), true, 1, false, true, Cat(blockB, LengthPrefixed({kIdr}))},
        {"several slices all kept", LengthPrefixed({kSei, kIdr, kIdr2}), true, 1, true, true,
         Cat(blockA, LengthPrefixed({kIdr, kIdr2}))},
        {"lone SPS replaced by the block", LengthPrefixed({kSps, kIdr}), true, 1, true, true,
         Cat(blockA, LengthPrefixed({kIdr}))},
        {"to start codes with the sets", LengthPrefixed({kSei, kIdr}), true, 0, true, true,
         Cat(annexA, StartCodes({kIdr}))},
        {"no sets asked for", LengthPrefixed({kSei, kIdr}), true, 1, false, false, LengthPrefixed({kSei, kIdr})},
        {"sync sample without IDR", LengthPrefixed({kSlice}), true, 0, true, true, StartCodes({kSlice})},
        {"lone SEI", LengthPrefixed({kSei}), true, 0, true, true, StartCodes({kSei})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parser for each case, so that nothing learned from one sample can affect the next.
        auto parser = SplitterParser(1);
        Formatted f = Format(*parser, c.sample, c.key, c.format, c.both, c.pps);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.bytes, c.expected);
    }
    auto parser = SplitterParser(1);
    EXPECT_FALSE(Format(*parser, spsPpsIdr, true, 1, true, false).ok);  // both sets without the PPS
    EXPECT_FALSE(Format(*parser, spsPpsIdr, true, 2, false, false).ok);  // no framing
    auto bare = SplitterParser(1, false);
    // Without the track's parameter sets even a delta frame is refused, though it would need none
    // of them.
    EXPECT_FALSE(Format(*bare, LengthPrefixed({kSlice}), false, 1, false, false).ok);
    // Refused too, although this sample brings its own SPS and PPS.
    EXPECT_FALSE(Format(*bare, spsPpsIdr, true, 1, true, true).ok);
}

TEST(Mp4Format, ShortLengthFieldsComeOutWithFourByteLengths) {
    const Bytes blockA = LengthPrefixed({kTrackSps, kTrackPps});
    for (std::uint32_t n : {1u, 2u}) {
        SCOPED_TRACE(n);
        // Writes the lengths in n bytes. One byte is enough here because no unit is longer than 5
        // bytes.
        auto prefixed = [n](std::initializer_list<Bytes> units) {
            Bytes b;
            for (const auto& u : units) {
                if (n == 2) mp4test::Put16(b, u.size());
                else mp4test::Put8(b, u.size());
                mp4test::PutBytes(b, u);
            }
            return b;
        };
        struct Case {
            Bytes sample;
            bool key;
            int format;
            Bytes expected;
        };
        const Case cases[] = {
            {prefixed({kSlice}), false, 1, LengthPrefixed({kSlice})},
            {prefixed({kSlice, kSlice}), false, 0, StartCodes({kSlice, kSlice})},
            {prefixed({kAud, kSei, kIdr, kIdr2}), true, 1, Cat(blockA, LengthPrefixed({kIdr, kIdr2}))},
            {prefixed({kSps, kPps, kIdr}), true, 0, StartCodes({kSps, kPps, kIdr})},
        };
        for (const auto& c : cases) {
            auto parser = SplitterParser(1, true, n);
            // c.key also serves as the request for both sets, so only the key-frame cases ask for
            // them. The output outgrows the input: with n = 1, two slices take 2 x (1 + 3) = 8
            // bytes and come out as 2 x (4 + 3) = 14.
            Formatted f = Format(*parser, c.sample, c.key, c.format, c.key, c.key);
            ASSERT_TRUE(f.ok);
            EXPECT_EQ(f.bytes, c.expected);
        }
    }
}

TEST(Mp4Format, InputFramingBelongsToEachParser) {
    // Two recordings of different framing in one process, framing not known
    // from indexing: each parser decides from its own first sample.
    auto startCoded = SplitterParser(2);
    auto prefixed = SplitterParser(2);
    Formatted a = Format(*startCoded, StartCodes({kSlice, kSlice}), false, 1, false, false);
    Formatted b = Format(*prefixed, LengthPrefixed({kSlice}), false, 0, false, false);
    ASSERT_TRUE(a.ok && b.ok);
    // kSlice ends in 00, so four zeros stand before the second 01. The first of them belongs to
    // the slice, and the expected length of 3 holds only if it is not taken for part of the start
    // code.
    EXPECT_EQ(a.bytes, LengthPrefixed({kSlice, kSlice}));
    EXPECT_EQ(b.bytes, StartCodes({kSlice}));
    // A later sample on the same parser, after the other one has met length prefixes: the framing
    // is still read as start codes, and the sets are added in the output's framing.
    Formatted again = Format(*startCoded, StartCodes({kSei, kIdr}), true, 1, true, true);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.bytes, Cat(LengthPrefixed({kTrackSps, kTrackPps}), LengthPrefixed({kIdr})));
}

TEST(Mp4Format, FramingConversions) {
    Bytes b = {0, 0, 0, 5, 0x65, 0x88, 0x84, 0x00, 0x21};
    std::uint32_t size = static_cast<std::uint32_t>(b.size());
    // A start code is as long as the 4-byte length it replaces, so this works in place and the
    // size stays 9.
    EXPECT_TRUE(LengthPrefixesToStartCodes(b.data(), &size));
    EXPECT_EQ(Bytes(b.begin(), b.begin() + size), (Bytes{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21}));
    // A zero length cuts the buffer where its field starts.
    Bytes cut = Cat(LengthPrefixed({kSlice}), Bytes{0, 0, 0, 0, 0x41, 0x41});
    size = static_cast<std::uint32_t>(cut.size());
    EXPECT_TRUE(LengthPrefixesToStartCodes(cut.data(), &size));
    // The buffer of 7 + 6 = 13 bytes shrinks to the 7 of the first unit; the zero length and what
    // follows it are dropped.
    EXPECT_EQ(size, 4u + kSlice.size());

    // Three-byte start codes and units after the first slice all get their own length.
    Bytes mixed = {0, 0, 0, 1};
    mp4test::PutBytes(mixed, kSps);
    mp4test::PutBytes(mixed, Bytes{0, 0, 1});
    mp4test::PutBytes(mixed, kIdr);
    mp4test::PutBytes(mixed, Bytes{0, 0, 1});
    mp4test::PutBytes(mixed, kIdr2);
    Bytes buffer = mixed;
    // Each 3-byte start code grows by one byte when it becomes a 4-byte length. With two of them
    // the 24 bytes become 26, so the buffer needs room beyond its content, and the last argument
    // tells the function how much there is.
    buffer.resize(mixed.size() + 16);
    size = static_cast<std::uint32_t>(mixed.size());
    EXPECT_TRUE(StartCodesToLengthPrefixes(buffer.data(), &size, static_cast<std::uint32_t>(buffer.size())));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), LengthPrefixed({kSps, kIdr, kIdr2}));
    // Not start-code framed: left alone.
    Bytes plain = LengthPrefixed({kIdr});
    size = static_cast<std::uint32_t>(plain.size());
    EXPECT_TRUE(StartCodesToLengthPrefixes(plain.data(), &size, size));
    EXPECT_EQ(plain, LengthPrefixed({kIdr}));
}

TEST(Mp4Format, BuildCodecPrivate) {
    // The SPS of an x264 recording carries VUI.
    Mp4FileHolder file(MP4Read(mp4test::AacFixture().c_str()));
    ASSERT_TRUE(file);
    std::vector<std::vector<std::uint8_t>> spsList, ppsList;
    ASSERT_TRUE(MP4GetTrackH264SeqPictHeaders(file.get(), 1, &spsList, &ppsList));
    const Bytes sps = spsList.at(0), pps = ppsList.at(0);
    std::unique_ptr<Mp4Parser> parser;
    CreateMp4Parser(parser, PARSING_FOR_INDEXING);

    Bytes avcC;
    ASSERT_TRUE(parser->BuildCodecPrivate(1, sps, pps, &avcC));
    // Version 1, then the profile, compatibility and level bytes copied from the SPS. 0xFF is six
    // reserved bits and a length size minus one of 3, meaning 4-byte lengths; 0xE1 is three
    // reserved bits and a count of one SPS. The high byte of each 16-bit length is written as 0,
    // which holds for sets shorter than 256 bytes.
    Bytes expected = {0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1, 0, static_cast<std::uint8_t>(sps.size())};
    mp4test::PutBytes(expected, sps);
    mp4test::PutBytes(expected, Bytes{0x01, 0, static_cast<std::uint8_t>(pps.size())});
    mp4test::PutBytes(expected, pps);
    EXPECT_EQ(avcC, expected);
    // The 11 bytes are the 8 before the SPS and the 3 between the SPS and the PPS.
    EXPECT_EQ(avcC.size(), 11 + sps.size() + pps.size());

    Bytes annexB;
    ASSERT_TRUE(parser->BuildCodecPrivate(0, sps, pps, &annexB));
    EXPECT_EQ(annexB, StartCodes({sps, pps}));

    // A baseline SPS without VUI: refused, the output keeps what it held.
    const Bytes noVui = {0x67, 0x42, 0x00, 0x1E, 0xDA, 0x11, 0xC8};
    Bytes kept = {1, 2, 3};
    EXPECT_FALSE(parser->BuildCodecPrivate(1, noVui, pps, &kept));
    EXPECT_EQ(kept, (Bytes{1, 2, 3}));
    // Neither a format other than 0 and 1 nor an empty PPS gives a record.
    EXPECT_FALSE(parser->BuildCodecPrivate(2, sps, pps, &kept));
    EXPECT_FALSE(parser->BuildCodecPrivate(1, sps, {}, &kept));
}

TEST(Mp4Format, MakeAdtsFrame) {
    std::unique_ptr<Mp4Parser> parser;
    CreateMp4Parser(parser, PARSING_FOR_PLAYBACK);
    const Bytes payload(10, 0x21);
    std::uint8_t* frame = nullptr;
    std::int32_t size = 0;
    ASSERT_TRUE(parser->MakeAdtsFrame(payload.data(), 10, 0, 1, 48000, 2, &frame, &size));
    // 7 bytes of ADTS header, the form without a checksum, and the 10 of the payload.
    ASSERT_EQ(size, 17);
    EXPECT_EQ(frame[0], 0xFF);
    // The sync word is 12 ones: the whole first byte and the upper half of the second. The lower
    // half holds other fields, so it is masked out.
    EXPECT_EQ(frame[1] & 0xF0, 0xF0);
    EXPECT_EQ(frame[16], 0x21);
    // The parser allocates the frame and the caller owns it; it is released with free, not delete.
    std::free(frame);
}
