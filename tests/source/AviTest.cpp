// AVI headers (hostile layouts included), the byte search and the repair of
// a downloaded tail down to its index chunk.
#include <gtest/gtest.h>

#include <cstring>

#include "FilterHandle.h"
#include "SourceFixtures.h"
#include "sidefiles/AviHeaderReader.h"

namespace fs = std::filesystem;

namespace {

std::string Le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}
std::string Chunk(const std::string& code, const std::string& data) {
    return code + Le32(static_cast<std::uint32_t>(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}
std::string List(const std::string& type, const std::string& content) { return Chunk("LIST", type + content); }

std::string StreamHeader(const char* type, std::uint32_t scale, std::uint32_t rate, std::uint32_t length) {
    std::string h(56, '\0');
    std::memcpy(h.data(), type, 4);
    std::memcpy(h.data() + 20, Le32(scale).data(), 4);
    std::memcpy(h.data() + 24, Le32(rate).data(), 4);
    std::memcpy(h.data() + 32, Le32(length).data(), 4);
    return h;
}
std::string VideoFormat(std::uint32_t w, std::uint32_t h) { return Le32(40) + Le32(w) + Le32(h) + std::string(28, '\0'); }
std::string AudioFormat(std::uint16_t channels) {
    std::string f(18, '\0');
    f[0] = 1;
    f[2] = static_cast<char>(channels);
    std::memcpy(f.data() + 4, Le32(48000).data(), 4);
    f[14] = 16;
    return f;
}

std::string Avi(const std::string& headerList, std::uint32_t idxSize = 32) {
    const std::string body = List("hdrl", headerList) + List("movi", Chunk("00dc", std::string(100, 'v'))) +
                             Chunk("idx1", std::string(idxSize, 'i'));
    return "RIFF" + Le32(static_cast<std::uint32_t>(body.size() + 4)) + "AVI " + body;
}

bool Read(const std::string& bytes, AviHeaderInfo* info) {
    const AviReadAt readAt = [&](std::uint64_t offset, void* buffer, std::uint32_t count) {
        if (offset + count > bytes.size()) return false;
        std::memcpy(buffer, bytes.data() + offset, count);
        return true;
    };
    return ReadAviHeaderInfo(readAt, bytes.size(), info);
}

const std::string kGoodHeaders = Chunk("avih", std::string(56, '\0')) +
                                 List("strl", Chunk("strh", StreamHeader("vids", 1001, 30000, 90)) +
                                                  Chunk("strf", VideoFormat(848, 480))) +
                                 List("strl", Chunk("strh", StreamHeader("auds", 1, 48000, 4800)) +
                                                  Chunk("strf", AudioFormat(2)));

TEST(AviHeaderReader, ReadsStreamsSizesAndTheIndexPosition) {
    const std::string file = Avi(kGoodHeaders);
    AviHeaderInfo info;
    ASSERT_TRUE(Read(file, &info));
    EXPECT_EQ(info.width, 848u);
    EXPECT_EQ(info.height, 480u);
    EXPECT_NEAR(info.framesPerSecond, 29.97, 0.01);
    EXPECT_EQ(info.videoFrameCount, 90u);
    EXPECT_EQ(info.audioChannels, 2u);
    EXPECT_EQ(info.audioRate, 48000u);
    EXPECT_EQ(info.audioLength, 4800u);
    EXPECT_EQ(info.indexPosition, file.rfind("idx1"));
    EXPECT_EQ(info.indexSize, 32u);
}

TEST(AviHeaderReader, RefusesHostileOrIncompleteHeaders) {
    const std::string shortStrh = List("strl", Chunk("strh", std::string("vids") + std::string(8, '\0')) +
                                                   Chunk("strf", VideoFormat(848, 480)));
    const std::string shortStrf = List("strl", Chunk("strh", StreamHeader("vids", 1, 30, 90)) + Chunk("strf", "ab"));
    const std::string noFrames =
        List("strl", Chunk("strh", StreamHeader("vids", 1, 30, 0)) + Chunk("strf", VideoFormat(848, 480)));
    std::string hugeList = Avi(kGoodHeaders);
    std::memcpy(hugeList.data() + 16, Le32(0x7FFFFFF0).data(), 4);  // hdrl size far past the file
    std::string hugeIndex = Avi(kGoodHeaders);
    std::memcpy(hugeIndex.data() + hugeIndex.rfind("idx1") + 4, Le32(0x7FFFFFF0).data(), 4);
    std::string wrongType = Avi(kGoodHeaders);
    std::memcpy(wrongType.data() + 8, "WAVE", 4);
    // A strh that claims more bytes than its list holds is read only as far as the list goes.
    const std::string overlong = List("strl", "strh" + Le32(5000) + StreamHeader("vids", 1, 30, 90));

    const std::pair<const char*, std::string> cases[] = {
        {"short strh", Avi(shortStrh)},       {"short strf", Avi(shortStrf)},
        {"no frames", Avi(noFrames)},         {"header list past the end", hugeList},
        {"not AVI", wrongType},
        {"strh past its list", Avi(overlong)}, {"empty", std::string()},
        {"only RIFF", std::string("RIFF")},
    };
    for (const auto& [label, bytes] : cases) {
        AviHeaderInfo info;
        EXPECT_FALSE(Read(bytes, &info)) << label;
    }
    // An index whose size runs past the file is one the end of the file cuts:
    // its whole entries, counted by the file's size, are the index.
    AviHeaderInfo cutIndex;
    EXPECT_TRUE(Read(hugeIndex, &cutIndex));
    EXPECT_EQ(cutIndex.indexPosition, hugeIndex.rfind("idx1"));
    EXPECT_EQ(cutIndex.indexEntryCount, 2u);
    EXPECT_EQ(cutIndex.indexSize, 32u);
}

TEST(AviBytes, IndexOfBytesRestartsAfterAFailedPartialMatch) {
    const char data[] = "iidx1";
    EXPECT_EQ(IndexOfBytes(data, 5, "idx1"), 1);
    EXPECT_EQ(IndexOfBytes(data, 4, "idx1"), -1);
    EXPECT_EQ(IndexOfBytes(nullptr, 5, "idx1"), -1);
    EXPECT_EQ(IndexOfBytes(data, 0, "idx1"), -1);
}

TEST(AviIndexRepair, CutsTheTailToItsLastIndexChunkAndReportsItsPlace) {
    FilterHandle filter;
    const fs::path tail = filter.Dir() / "rec.idx1";
    // 2,500,000 bytes whose last chunk starts at 2,400,000; media data before
    // it holds the bytes "idx1" with a size that does not fit.
    std::string bytes(2500000, 'm');
    std::memcpy(bytes.data() + 1000000, "idx1", 4);
    std::memcpy(bytes.data() + 1000004, Le32(2000000).data(), 4);
    std::memcpy(bytes.data() + 2400000, "idx1", 4);
    std::memcpy(bytes.data() + 2400004, Le32(99992).data(), 4);
    bytes[2499999] = 'E';
    bptest::WriteFile(tail, bytes);

    LONGLONG size = 0;
    LONGLONG offset = 0;
    ASSERT_TRUE(filter->UpdateAviIndex(tail.c_str(), 100000000, &size, &offset));
    EXPECT_EQ(size, 99992);
    EXPECT_EQ(offset, 99900000);
    EXPECT_EQ(bptest::ReadFile(tail), bytes.substr(2400000));
    EXPECT_FALSE(fs::exists(filter.Dir() / "rec.tmp"));
}

TEST(AviIndexRepair, ATailWithoutAnIndexIsLeftAsItWas) {
    FilterHandle filter;
    const fs::path tail = filter.Dir() / "rec.idx1";
    const std::string bytes(300000, 'm');
    bptest::WriteFile(tail, bytes);
    LONGLONG size = -1;
    LONGLONG offset = -1;
    EXPECT_FALSE(filter->UpdateAviIndex(tail.c_str(), 1000000, &size, &offset));
    EXPECT_EQ(bptest::ReadFile(tail), bytes);
    EXPECT_NE(filter.Log().find("CKVZSourceFilter::UpdateAviIndex(EXITING) - IndexOfBytes() FAILED"),
              std::string::npos);
    EXPECT_FALSE(filter->UpdateAviIndex(nullptr, 0, &size, &offset));
}

TEST(AviRecording, OpenTakesTheIndexRangeAndModeFromTheHeaders) {
    FilterHandle filter;
    const fs::path avi = filter.Dir() / "cam.avi";
    fs::copy_file(sourcetest::AviRecording("848x480", 1), avi);
    const std::string bytes = bptest::ReadFile(avi);
    const size_t idx = bytes.rfind("idx1");
    bptest::WriteFile(filter.Dir() / "cam.xml", "<rurov><width>848</width><height>480</height><aviIdx>" +
                                                    std::to_string(idx) + "</aviIdx></rurov>");
    ASSERT_EQ(filter->Init(FALSE, FALSE, FALSE, RUROV2_VIDEO_MODE, FALSE, 0), S_OK);
    ASSERT_EQ(filter.Load(avi.string() + "?clear_cache=0;play_local=0;"), S_OK);
    CXMLData3 xml{};
    int cb = 0;
    ASSERT_EQ(filter->GetXMLData(&xml, &cb), S_OK);
    EXPECT_EQ(xml.nAviIdx, idx);
    EXPECT_EQ(xml.nAviIdxSize, bytes.size() - idx - 8);
    VIDEO_MODE mode = UNDEF_VIDEO_MODE;
    filter->GetVideoMode(&mode);
    EXPECT_EQ(mode, RUROV4_SD_VIDEO_MODE);  // the headers: 848 x 480 with mono audio
}

}  // namespace
