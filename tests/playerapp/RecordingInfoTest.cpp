/*
 * Checks how command-line options and a recording's header are combined, for the texts shown in
 * the information boxes and for the inputs of a snapshot's name. The boxes take the option first
 * and the header second; the snapshot inputs keep the two sources apart.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "RecordingInfo.h"

namespace {

CXMLData3 Header(const char* officer, const char* dvr) {
    // Zeroed first, so the fields not set here read as empty text.
    CXMLData3 h{};
    std::strcpy(h.szOfficer, officer);
    std::strcpy(h.szDvrId, dvr);
    std::strcpy(h.szDtsTz, "-05:00");
    h.nDtsDst = -1;
    return h;
}

TEST(RecordingInfo, CommandLineWinsOverTheHeaderAndEmptyLeavesTheBox) {
    struct Case {
        const char *reason, *officer, *unit, *headerOfficer, *headerDvr;
        std::optional<std::string> cause, shownOfficer, dvr;
    } cases[] = {
        {"Microphone 1", "J. Smith", "12/34", "Ann", "DVR1", "ZRT1", "J. Smith", "12/34"},
        {"Microphone 2", "", "", "Ann", "DVR1", "ZRT2", "Ann", "DVR1"},
        {"Microphone 12", "", "", "", "", "Microphone 12", "", std::nullopt},
        {"", "", "", "Ann", "", std::nullopt, "Ann", std::nullopt},
    };
    for (const Case& c : cases) {
        CmdLineArgs args;
        args.m_strRecReason = c.reason;
        args.m_strOfficer = c.officer;
        args.m_strUnitId = c.unit;
        const RecordingInfoTexts info = MakeRecordingInfo(args, Header(c.headerOfficer, c.headerDvr));
        EXPECT_EQ(info.cause, c.cause) << c.reason;
        EXPECT_EQ(info.officer, c.shownOfficer) << c.officer;
        EXPECT_EQ(info.dvrName, c.dvr) << c.unit;
    }
}

TEST(RecordingInfo, HeaderTextsStopAtTheirFieldAndFeedTheSnapshotName) {
    CXMLData3 h = Header("Ann", "DVR1");
    std::memset(h.szUnit, 'x', sizeof h.szUnit);  // no terminator
    EXPECT_EQ(HeaderText(h.szUnit).size(), size_t{XMLDATA3_TEXT_SIZE});

    CmdLineArgs args;
    args.m_strUnitId = "12/34";
    const SnapshotNameInputs in = MakeSnapshotNameInputs(args, h, 1, 2);
    // Stays empty instead of taking over the header's Ann.
    EXPECT_EQ(in.officerOption, "");
    EXPECT_EQ(in.headerOfficer, "Ann");
    EXPECT_EQ(in.unitOption, "12/34");
    EXPECT_EQ(in.dtsTz, "-05:00");
    EXPECT_EQ(in.dtsDst, -1);
    EXPECT_EQ(in.startFileTime + in.pictureTime, 3);
}

}  // namespace
