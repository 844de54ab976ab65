// The XML side file: the "rurov" and "header" readers, their conversions and
// the DOM's refusal to process DTDs.
#include <gtest/gtest.h>

#include <cstring>

#include "FilterHandle.h"
#include "sidefiles/XMLParams.h"
#include "xml/XmlDocument.h"

namespace fs = std::filesystem;

namespace {

class XmlSideFile : public ::testing::Test {
protected:
    // Writes rec.xml and loads it through the recording's name.
    BOOL Read(const std::string& xml, VIDEO_MODE mode) {
        bptest::WriteFile(dir / "rec.xml", xml);
        if (!params.OpenFile(Utf8ToWide((dir / "rec.kvz").string()).c_str())) return FALSE;
        return params.Parse(mode, &data);
    }
    bptest::TempDir dir;
    CXMLParams params{nullptr};
    CXMLData3 data{};
};

TEST_F(XmlSideFile, RurOvReaderFillsTheCameraParameters) {
    ASSERT_TRUE(Read("<?xml version=\"1.0\"?><rurov><width>848</width><height>480</height>"
                     "<aviIdx>1000</aviIdx><aviIdxSize>5</aviIdxSize><idxSize>77</idxSize>"
                     "<frameRate>29.97</frameRate><audio>-1</audio><frames>99999999999</frames>"
                     "<officer>Ann</officer><start>20190422093026</start><stop>2019042209</stop></rurov>",
                     RUROV3_SD_VIDEO_MODE));
    EXPECT_EQ(data.nWidth[1], 848);
    EXPECT_EQ(data.nHeight[1], 480);
    EXPECT_EQ(data.nWidth[0], 0);
    EXPECT_EQ(data.nWidth[2], 0);
    EXPECT_EQ(data.nAviIdx, 1000u);
    EXPECT_EQ(data.nAviIdxSize, 77u);  // the later of the two names wins
    EXPECT_DOUBLE_EQ(data.dFrameRate, 29.97);
    EXPECT_EQ(data.nAudio, 4294967295u);
    EXPECT_EQ(data.nFrames, 4294967295u);
    EXPECT_STREQ(data.szOfficer, "Ann");
    // 22 April 2019 09:30:26 as written, in 100 ns units since 1601.
    EXPECT_EQ(data.llStartTime, 132003990260000000LL);
    EXPECT_STREQ(data.szStop, "2019042209");
    EXPECT_EQ(data.llStopTime, 0);
}

TEST_F(XmlSideFile, HeaderReaderFindsTheNestedElementAndItsGroups) {
    ASSERT_TRUE(Read("<header-metadata><header><officer_name></officer_name><metric>false</metric>"
                     "<stealth>FALSE</stealth><continuation>0</continuation><trace>3</trace>"
                     "<record_event_time>123456789012</record_event_time>"
                     "<secure_media><offset>10</offset><length>20</length></secure_media>"
                     "<pre-video_props><fps>15</fps><geometry><width>640</width><height>360</height></geometry>"
                     "</pre-video_props><ch2-video_props><bitrate>800</bitrate><geometry><width>1280</width>"
                     "<height>720</height></geometry></ch2-video_props><!-- note --><firmware>2.1.7</firmware>"
                     "</header></header-metadata>",
                     KVZ_VIDEO_MODE));
    EXPECT_STREQ(data.szOfficer, "");
    EXPECT_EQ(data.nMetric, 0);
    EXPECT_EQ(data.nDtsDst, -1);
    EXPECT_TRUE(data.bStealth);
    EXPECT_TRUE(data.bContinuation);
    EXPECT_EQ(data.nTrace, 3);
    EXPECT_EQ(data.llRecordEventTime, 123456789012LL);
    EXPECT_EQ(data.llSecureMediaOffset, 10);
    EXPECT_EQ(data.llSecureMediaLength, 20);
    EXPECT_EQ(data.nPreFps, 15);
    EXPECT_EQ(data.nWidth[0], 640);
    EXPECT_EQ(data.nHeight[0], 360);
    EXPECT_EQ(data.nChannelBitrate[1], 800);
    EXPECT_EQ(data.nWidth[2], 1280);
    EXPECT_EQ(data.nHeight[2], 720);
    EXPECT_STREQ(data.szFirmware, "2.1.7");
}

TEST_F(XmlSideFile, ReadersMatchNamesWithCaseAndClearTheRecordFirst) {
    std::memset(&data, 0x55, sizeof(data));
    EXPECT_FALSE(Read("<Header><officer_name>x</officer_name></Header>", KVZ_VIDEO_MODE));
    EXPECT_STREQ(data.szOfficer, "");
    EXPECT_EQ(data.nMetric, -1);

    // A camera-parameter file read for a KVZ recording has no "header".
    EXPECT_FALSE(Read("<rurov><width>848</width></rurov>", KVZ_VIDEO_MODE));
    EXPECT_EQ(data.nWidth[1], 0);
    EXPECT_EQ(data.nDtsDst, -1);

    std::memset(&data, 0x55, sizeof(data));
    EXPECT_FALSE(Read("<rurov><width>848</width></rurov>", UNDEF_VIDEO_MODE));
    EXPECT_EQ(data.nWidth[1], 0x55555555);  // untouched

    EXPECT_FALSE(Read("<rurov><width>848</rurov>", RUROV2_VIDEO_MODE));  // not well-formed
    CXMLParams fresh(nullptr);
    EXPECT_FALSE(fresh.Parse(KVZ_VIDEO_MODE, &data));  // nothing loaded
    EXPECT_EQ(fresh.Load(Utf8ToWide((dir / "none.xml").string()).c_str()), E_INVALIDARG);
}

TEST_F(XmlSideFile, TextsAreCutToTheirFieldAtACharacterBoundary) {
    std::string longName(509, 'a');
    longName += "\xC3\xA9\xC3\xA9";  // two two-byte characters: the second does not fit
    ASSERT_TRUE(Read("<header><officer_name>" + longName + "</officer_name><unit_name>u</unit_name></header>",
                     KVZ_VIDEO_MODE));
    EXPECT_EQ(std::strlen(data.szOfficer), 511u);
    EXPECT_EQ(std::string(data.szOfficer), longName.substr(0, 511));
    EXPECT_STREQ(data.szUnit, "u");
}

TEST_F(XmlSideFile, DeclaredAndExternalEntitiesAreNeverExpanded) {
    bptest::WriteFile(dir / "secret.txt", "TOP-SECRET");
    const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE header [\n"
                            "<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
                            "<!ENTITY ext SYSTEM \"file://" + (dir / "secret.txt").string() + "\">]>\n"
                            "<header><officer_name>&b;</officer_name><unit_name>&ext;</unit_name>"
                            "<dvr_id>&amp;&#65;</dvr_id></header>";
    ASSERT_TRUE(Read(xml, KVZ_VIDEO_MODE));
    EXPECT_EQ(std::string(data.szOfficer).find("aaaa"), std::string::npos);
    EXPECT_EQ(std::string(data.szUnit).find("TOP-SECRET"), std::string::npos);
    EXPECT_STREQ(data.szDvrId, "&A");
}

// A side file laid out with each value on its own line is read as the
// system's XML component reads it: the layout's white space around a value
// and inside it does not become part of it (a "metric" of "false" on its own
// line would otherwise read as metric and change every speed shown).
TEST_F(XmlSideFile, LayoutWhiteSpaceAroundAndInsideValuesIsNotPartOfThem) {
    ASSERT_TRUE(Read("<header-metadata>\r\n  <header>\r\n    <officer_name>\r\n      Test \t  Officer\r\n"
                     "    </officer_name>\n    <dvr_id> DVR0001 </dvr_id>\n    <start>\n      20190422093026\n"
                     "    </start>\n    <metric>\n      false\n    </metric>\n    <dts_dst> false </dts_dst>\n"
                     "    <unit_name><![CDATA[ Unit  7 ]]></unit_name>\n  </header>\n</header-metadata>\n",
                     KVZ_VIDEO_MODE));
    EXPECT_STREQ(data.szOfficer, "Test Officer");
    EXPECT_STREQ(data.szDvrId, "DVR0001");
    EXPECT_STREQ(data.szStart, "20190422093026");
    EXPECT_EQ(data.llStartTime, 132003990260000000LL);
    EXPECT_EQ(data.nMetric, 0);
    EXPECT_EQ(data.nDtsDst, 0);
    EXPECT_STREQ(data.szUnit, " Unit  7 ");  // a CDATA section is taken as written
}

// A side file in another encoding than UTF-8 says so in its declaration; its
// names are read in that encoding, not as broken UTF-8.
TEST_F(XmlSideFile, TextsAreReadInTheEncodingTheFileDeclares) {
    struct Case {
        const char* encoding;
        const char* officerBytes;
        const char* officer;
    };
    const Case cases[] = {
        {"windows-1252", "Jos\xE9 M\xFCller \x80", "Jos\xC3\xA9 M\xC3\xBCller \xE2\x82\xAC"},
        {"ISO-8859-15", "Jos\xE9 \xA4", "Jos\xC3\xA9 \xE2\x82\xAC"},
        {"ISO-8859-1", "Jos\xE9", "Jos\xC3\xA9"},
        {"UTF-8", "Jos\xC3\xA9", "Jos\xC3\xA9"},
        // A name no converter knows: the bytes are read as before.
        {"x-unknown-encoding", "Ann", "Ann"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        ASSERT_TRUE(Read(std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding +
                             "\"?>\n<header-metadata><header><officer_name>" + c.officerBytes +
                             "</officer_name><start>20190422093026</start></header></header-metadata>",
                         KVZ_VIDEO_MODE));
        EXPECT_STREQ(data.szOfficer, c.officer);
        EXPECT_EQ(data.llStartTime, 132003990260000000LL);
    }
}

TEST(XmlDocument, DeepNestingAndOversizedFilesAreHandled) {
    bptest::TempDir dir;
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    deep += "x";
    for (int i = 0; i < 200000; ++i) deep += "</a>";
    bptest::WriteFile(dir / "deep.xml", deep);
    bpxml::XmlDocument document;
    ASSERT_EQ(document.Load(Utf8ToWide((dir / "deep.xml").string())), S_OK);
    EXPECT_EQ(document.FirstChild().TypedValue(), L"x");
    EXPECT_EQ(document.GetElementsByTagName(L"a").size(), 200000u);

    bptest::WriteFile(dir / "big.xml", std::string(bpxml::XmlDocument::kMaxFileSize + 1, ' '));
    EXPECT_FALSE(SUCCEEDED(document.Load(Utf8ToWide((dir / "big.xml").string()))));
    EXPECT_FALSE(document.IsLoaded());
}

}  // namespace
