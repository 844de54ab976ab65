/*
 * Checks the bit reader on small hand-built byte arrays: fixed-width fields, unsigned Exp-Golomb
 * codes and their mapping to signed values. Each read moves the reader forward, so the order of
 * reads within a test matters. Errors arrive as thrown BitstreamErr_t values, which CodeError
 * turns into return values.
 */
#include <gtest/gtest.h>

#include <vector>

#include "util/BitReader.h"

namespace {

std::uint32_t ReadCode(std::vector<std::uint8_t> bytes) {
    CBitReader reader(bytes.data(), bytes.size());
    return reader.ReadExpGolomb();
}

BitstreamErr_t CodeError(std::vector<std::uint8_t> bytes) {
    CBitReader reader(bytes.data(), bytes.size());
    try {
        reader.ReadExpGolomb();
    } catch (BitstreamErr_t e) {
        return e;
    }
    ADD_FAILURE() << "no error thrown";
    return BITSTREAM_OUT_OF_RANGE;
}

TEST(BitReader, ReadsFieldsMostSignificantFirstAcrossBytes) {
    const std::uint8_t bytes[] = {0xA5, 0x3C, 0xFF, 0x01, 0x80};
    CBitReader reader(bytes, sizeof bytes);
    EXPECT_EQ(reader.ReadBits(0), 0u);
    EXPECT_EQ(reader.BitsLeft(), 40u);
    EXPECT_EQ(reader.ReadBits(3), 0x5u);          // 101
    EXPECT_EQ(reader.ReadBits(7), 0x14u);         // 0010100
    // Ten bits are gone, so this field starts at the third bit of 0x3C and takes all that is left.
    EXPECT_EQ(reader.ReadBits(30), 0x3CFF0180u & 0x3FFFFFFFu);
    EXPECT_EQ(reader.BitsLeft(), 0u);
    EXPECT_THROW(reader.ReadBits(1), BitstreamErr_t);
}

TEST(BitReader, ReadsThirtyTwoBitsAtAnyAlignment) {
    const std::uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    CBitReader reader(bytes, sizeof bytes);
    reader.ReadBits(4);
    EXPECT_EQ(reader.ReadBits(32), 0x23456789u);
    EXPECT_EQ(reader.ReadBits(4), 0xAu);
}

TEST(BitReader, RefusesMoreThanThirtyTwoBitsAndReadsPastTheEnd) {
    const std::uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    CBitReader reader(bytes, sizeof bytes);
    try {
        // With 40 bits available, the width alone is refused. The 36 bits read next succeed only
        // because this attempt did not use up its 33.
        reader.ReadBits(33);
        FAIL();
    } catch (BitstreamErr_t e) {
        EXPECT_EQ(e, BITSTREAM_TOO_MANY_BITS);
    }
    reader.ReadBits(32);
    reader.ReadBits(4);
    try {
        reader.ReadBits(5);
        FAIL();
    } catch (BitstreamErr_t e) {
        EXPECT_EQ(e, BITSTREAM_EXHAUSTED);
    }
}

TEST(BitReader, ExpGolombCodes) {
    EXPECT_EQ(ReadCode({0x80}), 0u);
    EXPECT_EQ(ReadCode({0x40}), 1u);
    EXPECT_EQ(ReadCode({0x60}), 2u);
    // Eight zeros, a 1, then eight zero bits: 2^8 - 1 + 0 = 255.
    EXPECT_EQ(ReadCode({0x00, 0x80, 0x00}), 255u);
    // 31 leading zeros: the largest code that fits.
    EXPECT_EQ(ReadCode({0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE}), 0xFFFFFFFEu);
    // Fifteen zeros call for fifteen bits after the 1, but only eight remain.
    EXPECT_EQ(CodeError({0x00, 0x01, 0x00}), BITSTREAM_EXHAUSTED);
    EXPECT_EQ(CodeError({0x00, 0x00, 0x00, 0x00, 0x01, 0x80}), BITSTREAM_TOO_MANY_BITS);
    EXPECT_EQ(CodeError({0x00, 0x00}), BITSTREAM_EXHAUSTED);
    EXPECT_EQ(CodeError({}), BITSTREAM_EXHAUSTED);
}

TEST(BitReader, SignedCodesFromUnsigned) {
    EXPECT_EQ(SignedExpGolomb(0), 0);
    EXPECT_EQ(SignedExpGolomb(1), 1);
    EXPECT_EQ(SignedExpGolomb(2), -1);
    EXPECT_EQ(SignedExpGolomb(3), 2);
    // Even codes k give -k/2, odd ones (k+1)/2.
    EXPECT_EQ(SignedExpGolomb(0xFFFFFFFEu), -2147483647);
}

}  // namespace
