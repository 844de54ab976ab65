// Which rows of the GPS group the two metadata panels show, and how far the
// groups below move up, from the three display options of the command line.
// Kept as data in dialog units so the side panel and the full-screen panel
// lay themselves out the same way and the rules are testable without them.
#pragma once

#include "VideoMode.h"

enum class GpsLayout {
    AllRows,       // nothing hidden
    NoGpsGroup,    // the whole GPS group hidden
    SpeedRowOnly,  // latitude, longitude and heading hidden; speed takes the latitude row
    NoSpeedRow,    // the speed row hidden
};

// Each option is on unless given as 0 ("display_gps_data" and
// "display_speed_data" read -1 when not given). "display_speed" switches the
// whole group, the other two its position and speed rows.
GpsLayout ChooseGpsLayout(int displaySpeed, int displayGpsData, int displaySpeedData);
// The same for the recording open in `mode`: position and speed come only
// with KVZ metadata, so a RurOv, Matroska or MP4 recording shows no GPS
// group whatever the options say; a KVZ recording, or none yet, follows them.
GpsLayout ChooseGpsLayout(VIDEO_MODE mode, int displaySpeed, int displayGpsData, int displaySpeedData);

struct GpsLayoutPlan {
    bool gpsGroupVisible = true;
    bool latitudeRow = true;
    bool longitudeRow = true;
    bool headingRow = true;
    bool speedRow = true;
    int speedRowShift = 0;        // vertical move of the speed row's text and value (negative: up)
    int gpsGroupShrink = 0;       // the GPS group box loses this much height
    int followingGroupsShift = 0; // the groups below GPS move by this (negative: up)
    int panelShrink = 0;          // the full-screen panel window gets this much shorter

    bool operator==(const GpsLayoutPlan&) const = default;
};

// Side panel: the General and Radar groups follow the GPS group.
GpsLayoutPlan PlanSidePanelLayout(GpsLayout layout);
// Full-screen panel: the Radar group follows, and the window shrinks with it.
GpsLayoutPlan PlanFullscreenPanelLayout(GpsLayout layout);
