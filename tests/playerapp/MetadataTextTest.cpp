#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MetadataText.h"
#include "PanelLayout.h"

namespace {

const std::string kDeg = "\xC2\xB0";

TEST(MetadataText, CoordinatesKeepTheSignOfBothParts) {
    struct Case {
        int32_t degrees, fraction;
        const char* panel;
        const char* map;
    } cases[] = {
        {-33, -86512340, "-33.8651", "-33.865123"},
        {45, 12345678, "45.1235", "45.123457"},
        {0, -50000000, "-0.5000", "-0.500000"},
        {-97, -4999, "-97.0000", "-97.000050"},
        {0, 0, "0.0000", "0.000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatPanelCoordinate(c.degrees, c.fraction), c.panel) << c.degrees << " " << c.fraction;
        EXPECT_EQ(FormatMapCoordinate(c.degrees, c.fraction), c.map) << c.degrees << " " << c.fraction;
    }
}

// The coordinate boxes show a position only where the record holds one:
// the poles, the date line, the equator and the prime meridian, from either
// side, are positions; both coordinates 0 is a receiver without a fix; past
// the poles or the date line, a fraction of a whole degree or more, or parts
// of different signs are damage. Only a record with a position goes to the map.
TEST(MetadataText, CoordinatesShowAPositionOnlyWhereTheRecordHoldsOne) {
    struct Case {
        int32_t latD, latF, lonD, lonF;
        const char* latitude;
        const char* longitude;
        bool position;
    } cases[] = {
        {90, 0, 180, 0, "90.0000", "180.0000", true},
        {-90, 0, -180, 0, "-90.0000", "-180.0000", true},
        {0, -1, 0, 1, "-0.0000", "0.0000", true},
        {0, 0, 0, -50000000, "0.0000", "-0.5000", true},
        {51, 47700000, 0, 0, "51.4770", "0.0000", true},
        {-33, -86512340, -70, -99999999, "-33.8651", "-71.0000", true},
        {0, 0, 0, 0, kNoFixText, kNoFixText, false},
        {90, 1, 10, 0, kInvalidCoordinateText, "10.0000", false},
        {45, 0, -181, 0, "45.0000", kInvalidCoordinateText, false},
        {-180, -1, 10, 0, kInvalidCoordinateText, "10.0000", false},
        {32, 100000000, 10, 0, kInvalidCoordinateText, "10.0000", false},
        {-33, 86512340, 10, 0, kInvalidCoordinateText, "10.0000", false},
        {10, 0, 97, -12345678, "10.0000", kInvalidCoordinateText, false},
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, kInvalidCoordinateText, kInvalidCoordinateText, false},
    };
    for (const Case& c : cases) {
        CKVZMetaData record{};
        record.lLatitudeDegrees = c.latD;
        record.lLatitudeFraction = c.latF;
        record.lLongitudeDegrees = c.lonD;
        record.lLongitudeFraction = c.lonF;
        const MetadataReadout r = MakeMetadataReadout(record, SpeedUnits{}, 0);
        EXPECT_EQ(r.latitude, c.latitude) << c.latD << " " << c.latF;
        EXPECT_EQ(r.longitude, c.longitude) << c.lonD << " " << c.lonF;
        EXPECT_EQ(RecordHoldsPosition(record), c.position) << c.latD << " " << c.latF << " " << c.lonD << " " << c.lonF;
    }
}

TEST(MetadataText, HeadingNamesTheNearestPointAndNeverReadsPastTheTable) {
    struct Case {
        uint32_t heading;
        const char* text;
    } cases[] = {
        {0, "0° - N"},       {5, "5° - N"},         {6, "6° - NbE"},       {90, "90° - E"},
        {180, "180° - S"},   {270, "270° - W"},     {354, "354° - NbW"},   {355, "355° - N"},
        {359, "359° - N"},   {360, "360° - N"},     {365, "365° - N"},     {366, "366° - NbE"},
        {400, "400° - NE"},  {4294967295u, "4294967295° - WbS"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatHeading(c.heading), c.text) << c.heading;
    }
}

TEST(MetadataText, SpeedUnitsFollowMetricFlagAndCanadianOption) {
    struct Case {
        int metric, canadian;
        uint32_t speed;
        const char* shown;
    } cases[] = {
        {0, 1, 60, "97 KPH"},  {1, 0, 100, "62 MPH"}, {1, 1, 80, "80 KPH"},  {1, -1, 80, "80 KPH"},
        {-1, 1, 80, "80 KPH"}, {0, 0, 55, "55 MPH"},  {-1, -1, 55, "55 MPH"}, {-1, 0, 55, "55 MPH"},
        {0, -1, 55, "55 MPH"}, {0, 1, 0, "0 KPH"},    {1, 0, 0, "0 MPH"},
    };
    for (const Case& c : cases) {
        SpeedUnits units;
        ASSERT_TRUE(UpdateSpeedUnits(c.metric, c.canadian, units));
        EXPECT_EQ(FormatSpeed(c.speed, units), c.shown) << c.metric << " " << c.canadian;
    }
    SpeedUnits units{" KPH", SPEED_TO_KILOMETRES};
    EXPECT_FALSE(UpdateSpeedUnits(2, 0, units));
    EXPECT_FALSE(UpdateSpeedUnits(0, -2, units));
    EXPECT_EQ(units, (SpeedUnits{" KPH", SPEED_TO_KILOMETRES})) << "out-of-range inputs change nothing";
}

TEST(MetadataText, ConvertSpeedRoundsHalfUpAndSaturatesInsteadOfWrapping) {
    EXPECT_EQ(ConvertSpeed(60, TRUE), 97u);
    EXPECT_EQ(ConvertSpeed(100, FALSE), 62u);
    EXPECT_EQ(ConvertSpeed(0, TRUE), 0u);
    EXPECT_EQ(ConvertSpeed(0, FALSE), 0u);
    EXPECT_EQ(ConvertSpeed(4294967295u, FALSE), 2668768949u);
    EXPECT_EQ(ConvertSpeed(4294967295u, TRUE), 4294967295u);
}

CKVZMetaData SampleRecord() {
    CKVZMetaData r{};
    r.lLatitudeDegrees = 32;
    r.lLatitudeFraction = 12345678;
    r.lLongitudeDegrees = -97;
    r.lLongitudeFraction = -654321;
    r.ulSpeed = 60;
    r.ulHeading = 400;
    r.ucRadarTargetSpeed = 70;
    r.ucRadarPatrolSpeed = 60;
    r.ucRadarLockSpeed = 0;
    r.ucLights = 1;
    r.ucBrakes = 255;
    r.ucAux2 = 1;
    r.ucMicrophone1Status = 1;
    r.ucMicrophone2Status = 2;
    r.ucInCarAudioStatus = 7;  // not a state the recorder writes
    return r;
}

// A field the recorder's payload did not reach reads as not recorded, never
// as its zero: no position, speed, heading or radar speed of 0, no trigger
// off; a payload holding the longitude alone gives it. Only a position
// recorded whole goes to the map.
TEST(MetadataText, FieldsPastAShortPayloadReadAsNotRecorded) {
    const std::string no = kNotRecordedText;
    struct Case {
        std::size_t length;
        std::vector<std::string> texts;  // latitude, longitude, heading, speed, radar target, patrol, lock
        std::array<bool, 5> triggersRecorded;
    } cases[] = {
        {16, {no, no, no, no, no, no, no}, {}},
        {24, {no, "-97.0065", no, no, no, no, no}, {}},
        {36, {"32.1235", "-97.0065", no, "60 MPH", no, no, no}, {}},
        {41, {"32.1235", "-97.0065", "400" + kDeg + " - NE", "60 MPH", "70 MPH", no, no}, {}},
        {45, {"32.1235", "-97.0065", "400" + kDeg + " - NE", "60 MPH", "70 MPH", "60 MPH", "0 MPH"},
         {true, true, false, false, false}},
        {57, {"32.1235", "-97.0065", "400" + kDeg + " - NE", "60 MPH", "70 MPH", "60 MPH", "0 MPH"},
         {true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        CKVZMetaData record = SampleRecord();
        MarkShortRecord(record, c.length);
        const MetadataReadout r = MakeMetadataReadout(record, SpeedUnits{}, 0);
        EXPECT_EQ((std::vector<std::string>{r.latitude, r.longitude, r.heading, r.speed, r.radarTarget, r.radarPatrol,
                                            r.radarLock}),
                  c.texts)
            << c.length;
        EXPECT_EQ(r.triggersRecorded, c.triggersRecorded) << c.length;
        EXPECT_EQ(RecordHoldsPosition(record), c.length >= 32) << c.length;
    }
    CKVZMetaData zeros{};
    MarkShortRecord(zeros, 20);
    EXPECT_EQ(MakeMetadataReadout(zeros, SpeedUnits{}, 0).latitude, no) << "not recorded, not a receiver without a fix";
}

TEST(MetadataText, ReadoutShowsEveryFieldOfTheRecord) {
    SpeedUnits units;
    ASSERT_TRUE(UpdateSpeedUnits(0, 1, units));
    const MetadataReadout r = MakeMetadataReadout(SampleRecord(), units, 0);
    EXPECT_EQ(r.latitude, "32.1235");
    EXPECT_EQ(r.longitude, "-97.0065");
    EXPECT_EQ(r.heading, "400" + kDeg + " - NE");
    EXPECT_EQ(r.speed, "97 KPH");
    EXPECT_EQ(r.radarTarget, "113 KPH");
    EXPECT_EQ(r.radarPatrol, "97 KPH");
    EXPECT_EQ(r.radarLock, "0 KPH");
    EXPECT_TRUE(r.triggersShown);
    EXPECT_EQ(r.triggers, (std::array<bool, 5>{true, false, true, false, true}));
    EXPECT_EQ(r.microphones,
              (std::array<StatusCheck, 3>{StatusCheck::Checked, StatusCheck::Indeterminate, StatusCheck::Indeterminate}));
}

TEST(MetadataText, TriggerLampsOnlyForKvzRecordingsAndResetClearsTheReadout) {
    const MetadataReadout mp4 = MakeMetadataReadout(SampleRecord(), SpeedUnits{}, 7);
    EXPECT_FALSE(mp4.triggersShown);
    EXPECT_EQ(mp4.microphones[0], StatusCheck::Checked) << "statuses show in every mode";

    const MetadataReadout kvz = MakeResetReadout(1, true);
    EXPECT_TRUE(kvz.latitude.empty() && kvz.heading.empty() && kvz.radarLock.empty());
    EXPECT_EQ(kvz.triggers, (std::array<bool, 5>{}));
    EXPECT_EQ(kvz.microphones[0], StatusCheck::Indeterminate);
    EXPECT_EQ(MakeResetReadout(3, true).microphones[0], StatusCheck::Checked);
    EXPECT_EQ(MakeResetReadout(3, false).microphones[0], StatusCheck::Indeterminate);
}

TEST(PanelLayout, DisplayOptionsHideRowsAndMoveTheGroupsBelow) {
    struct Case {
        int speed, gps, speedData;
        GpsLayout layout;
    } choices[] = {
        {1, -1, -1, GpsLayout::AllRows},     {1, 1, 1, GpsLayout::AllRows},
        {0, -1, -1, GpsLayout::NoGpsGroup},  {1, 0, 0, GpsLayout::NoGpsGroup},
        {1, 0, -1, GpsLayout::SpeedRowOnly}, {1, 0, 1, GpsLayout::SpeedRowOnly},
        {1, -1, 0, GpsLayout::NoSpeedRow},   {0, 1, 0, GpsLayout::NoGpsGroup},
    };
    for (const Case& c : choices) {
        EXPECT_EQ(ChooseGpsLayout(c.speed, c.gps, c.speedData), c.layout) << c.speed << c.gps << c.speedData;
    }

    EXPECT_EQ(PlanSidePanelLayout(GpsLayout::AllRows), GpsLayoutPlan{});
    // Speed alone takes the latitude row's place; the groups below follow it up.
    GpsLayoutPlan speedOnly;
    speedOnly.latitudeRow = speedOnly.longitudeRow = speedOnly.headingRow = false;
    speedOnly.speedRowShift = -33;
    speedOnly.gpsGroupShrink = 33;
    speedOnly.followingGroupsShift = -33;
    EXPECT_EQ(PlanSidePanelLayout(GpsLayout::SpeedRowOnly), speedOnly);
    GpsLayoutPlan noGroup;
    noGroup.gpsGroupVisible = noGroup.latitudeRow = noGroup.longitudeRow = noGroup.headingRow = noGroup.speedRow = false;
    noGroup.followingGroupsShift = -64;
    EXPECT_EQ(PlanSidePanelLayout(GpsLayout::NoGpsGroup), noGroup);

    GpsLayoutPlan fullscreenNoSpeed;
    fullscreenNoSpeed.speedRow = false;
    fullscreenNoSpeed.gpsGroupShrink = 15;
    fullscreenNoSpeed.followingGroupsShift = -15;
    fullscreenNoSpeed.panelShrink = 15;
    EXPECT_EQ(PlanFullscreenPanelLayout(GpsLayout::NoSpeedRow), fullscreenNoSpeed);
    EXPECT_EQ(PlanFullscreenPanelLayout(GpsLayout::NoGpsGroup).panelShrink, 81);
    EXPECT_EQ(PlanFullscreenPanelLayout(GpsLayout::SpeedRowOnly).speedRowShift, -46);
}

}  // namespace
