/*
 * Checks how the texts of a header side file are found and read, from the recording's name to the
 * filled fields. Each test writes its files into its own temporary folder, then passes a recording
 * name and the expected extension to ReadHeaderMetadata, which looks for the .xml file of the same
 * base name. The result and m_bFileRead are checked apart, because a file can be read and still
 * lack needed parts. The last test covers the raw file reader alone.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "sidefiles/HeaderMetadata.h"
#include "sidefiles/ReadFileToString.h"

namespace {

const char* kFullHeader =
    "<?xml version=\"1.0\"?>\r\n"
    "<header-metadata>\r\n"
    "  <header>\r\n"
    "    <start>20240501083000</start>\r\n"
    "    <stop>20240501084500</stop>\r\n"
    "    <trace>3</trace>\r\n"
    "    <sequence>2</sequence>\r\n"
    "    <continuation>true</continuation>\r\n"
    "  </header>\r\n"
    "</header-metadata>\r\n";

TEST(HeaderMetadata, ReadsTheFiveTextsBesideTheRecording) {
    bptest::TempDir dir;
    bptest::WriteFile(dir / "clip.xml", kFullHeader);
    HeaderMetadataTexts texts;
    // The recording itself does not exist; only its name counts, and .MKV matches .mkv regardless
    // of case.
    EXPECT_TRUE(ReadHeaderMetadata((dir / "clip.MKV").string(), ".mkv", texts));
    EXPECT_TRUE(texts.m_bFileRead);
    EXPECT_EQ(texts.m_strStart, "20240501083000");
    EXPECT_EQ(texts.m_strStop, "20240501084500");
    EXPECT_EQ(texts.m_strTrace, "3");
    EXPECT_EQ(texts.m_strSequence, "2");
    EXPECT_EQ(texts.m_strContinuation, "true");
}

TEST(HeaderMetadata, MissingPartsAndFiles) {
    bptest::TempDir dir;
    bptest::WriteFile(dir / "a.xml", "<header-metadata><header><start>1</start></header></header-metadata>");
    HeaderMetadataTexts texts;
    // Start alone is not enough, yet it is stored; b.xml below succeeds with start and stop.
    EXPECT_FALSE(ReadHeaderMetadata((dir / "a.mp4").string(), ".mp4", texts));
    EXPECT_TRUE(texts.m_bFileRead);
    EXPECT_EQ(texts.m_strStart, "1");

    bptest::WriteFile(dir / "b.xml",
                      "<header-metadata><header><start>5</start><stop>6</stop><trace/></header></header-metadata>");
    texts.m_strTrace = "kept";
    EXPECT_TRUE(ReadHeaderMetadata((dir / "b.mp4").string(), ".mp4", texts));
    EXPECT_EQ(texts.m_strTrace, "kept") << "an empty element leaves the text as it was";

    HeaderMetadataTexts none;
    EXPECT_FALSE(ReadHeaderMetadata((dir / "missing.mkv").string(), ".mkv", none));
    EXPECT_FALSE(none.m_bFileRead);

    // Only a recording with the parser's extension has a side file; the
    // recording itself is never read as XML.
    bptest::WriteFile(dir / "c.avi", kFullHeader);
    EXPECT_FALSE(ReadHeaderMetadata((dir / "c.avi").string(), ".mkv", none));
    EXPECT_FALSE(none.m_bFileRead);
    EXPECT_EQ(HeaderMetadataPath("x/clip.Mp4", ".mp4"), "x/clip.xml");
}

TEST(ReadFileToString, KeepsEveryByteAndRefusesOversizedFiles) {
    bptest::TempDir dir;
    // The explicit length is needed because the text holds a zero byte, where a plain literal
    // would end.
    std::string bytes("a\r\nb\0c\r", 7);
    bptest::WriteFile(dir / "raw", bytes);
    std::string out;
    ASSERT_TRUE(ReadFileToString((dir / "raw").string(), out));
    EXPECT_EQ(out, bytes);
    std::string small;
    // The limit of 6 is one below the file's 7 bytes.
    EXPECT_FALSE(ReadFileToString((dir / "raw").string(), small, 6));
    EXPECT_FALSE(ReadFileToString((dir / "absent").string(), small));
    EXPECT_FALSE(ReadFileToString(dir.path().string(), small)) << "a folder is not a file";
}

}  // namespace
