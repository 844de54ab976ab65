/*
 * Chooses which GPS rows stay visible and works out the moves that close the gap. ChooseGpsLayout
 * reduces the options to one GpsLayout, and Plan turns that into shifts and shrinks using the row
 * positions of one panel. Both panels share Plan and differ only in their geometry and in whether
 * the window shrinks.
 */
#include "PanelLayout.h"

namespace {

// Tops of the rows and groups involved, in dialog units of each template.
struct GpsGeometry {
    int gpsGroupTop;
    int nextGroupTop;  // the first group below GPS
    int latitudeValueTop;
    int headingValueTop;
    int speedValueTop;
};

constexpr GpsGeometry kSidePanel{176, 240, 186, 208, 219};
constexpr GpsGeometry kFullscreenPanel{89, 170, 101, 132, 147};

bool IsOn(int option) { return option != 0; }

// Every move derives from one distance, the rise. On the side panel it is 64 without the group
// (240 - 176), 33 with speed only (219 - 186) and 11 without speed (219 - 208).
GpsLayoutPlan Plan(GpsLayout layout, const GpsGeometry& g, bool panelShrinks) {
    GpsLayoutPlan plan;
    int rise = 0;
    switch (layout) {
        case GpsLayout::AllRows: return plan;
        case GpsLayout::NoGpsGroup:
            plan.gpsGroupVisible = plan.latitudeRow = plan.longitudeRow = plan.headingRow = plan.speedRow = false;
            // Measured from group top to group top, so the gap between the groups closes too.
            rise = g.nextGroupTop - g.gpsGroupTop;
            break;
        case GpsLayout::SpeedRowOnly:
            plan.latitudeRow = plan.longitudeRow = plan.headingRow = false;
            rise = g.speedValueTop - g.latitudeValueTop;
            plan.speedRowShift = -rise;
            plan.gpsGroupShrink = rise;
            break;
        case GpsLayout::NoSpeedRow:
            plan.speedRow = false;
            rise = g.speedValueTop - g.headingValueTop;
            plan.gpsGroupShrink = rise;
            break;
    }
    plan.followingGroupsShift = -rise;
    if (panelShrinks) plan.panelShrink = rise;
    return plan;
}

}  // namespace

GpsLayout ChooseGpsLayout(int displaySpeed, int displayGpsData, int displaySpeedData) {
    const bool gps = IsOn(displayGpsData), speed = IsOn(displaySpeedData);
    // With display_speed off the group goes, even if both other options are on.
    if (!IsOn(displaySpeed) || (!gps && !speed)) return GpsLayout::NoGpsGroup;
    if (!gps) return GpsLayout::SpeedRowOnly;
    if (!speed) return GpsLayout::NoSpeedRow;
    return GpsLayout::AllRows;
}

GpsLayout ChooseGpsLayout(VIDEO_MODE mode, int displaySpeed, int displayGpsData, int displaySpeedData) {
    const Container container = ContainerOf(mode);
    const bool speeds = container == Container::Kvz || container == Container::Undefined;
    // Passing 0 for display_speed is enough to hide the whole group.
    return ChooseGpsLayout(speeds ? displaySpeed : 0, displayGpsData, displaySpeedData);
}

GpsLayoutPlan PlanSidePanelLayout(GpsLayout layout) { return Plan(layout, kSidePanel, false); }

GpsLayoutPlan PlanFullscreenPanelLayout(GpsLayout layout) { return Plan(layout, kFullscreenPanel, true); }
