/*
 * Finds the player mode and the frame-size class of a video mode in one constant table, indexed by
 * the mode itself. Both lookups check the range first, so a mode without a row gives
 * BREVANT_MODE_UNDEF or -1 and never reads outside the table.
 */
#include "PlayerModes.h"

namespace playergraph {
namespace {

struct ModeRow {
    BREVANT_MODE streaming;
    BREVANT_MODE local;
    int sizeClass;
};

// By video mode 0-12. KVZ recordings have one player mode whatever their source.
constexpr ModeRow kModes[] = {
    {KVZ_MODE, KVZ_MODE, 0},
    {KVZ_HD_MODE, KVZ_HD_MODE, 2},
    {STREAMING_RUROV2_MODE, NON_STREAMING_RUROV2_MODE, 0},
    {STREAMING_RUROV3_SD_MODE, NON_STREAMING_RUROV3_SD_MODE, 1},
    {STREAMING_RUROV3_HD_MODE, NON_STREAMING_RUROV3_HD_MODE, 2},
    {STREAMING_RUROV4_SD_MODE, NON_STREAMING_RUROV4_SD_MODE, 1},
    {STREAMING_RUROV4_HD_MODE, NON_STREAMING_RUROV4_HD_MODE, 2},
    {STREAMING_RUROV4_FHD_MODE, NON_STREAMING_RUROV4_FHD_MODE, 3},
    {STREAMING_ZRT3_SD_MODE, NON_STREAMING_ZRT3_SD_MODE, 4},
    {STREAMING_ZRT3_HD_MODE, NON_STREAMING_ZRT3_HD_MODE, 2},
    {STREAMING_MP4_SD_MODE, NON_STREAMING_MP4_SD_MODE, 4},
    {STREAMING_MP4_HD_MODE, NON_STREAMING_MP4_HD_MODE, 2},
    {STREAMING_MP4_FHD_MODE, NON_STREAMING_MP4_FHD_MODE, 3},
};
// A mode added before UNDEF_VIDEO_MODE without a row of its own fails to compile. Only the count
// is checked; the order of the rows must be kept by hand.
static_assert(sizeof(kModes) / sizeof(kModes[0]) == UNDEF_VIDEO_MODE);

bool Known(VIDEO_MODE mode) { return mode >= 0 && mode < UNDEF_VIDEO_MODE; }

}  // namespace

BREVANT_MODE PlayerModeFor(VIDEO_MODE mode, BOOL streaming) {
    if (!Known(mode))
        return BREVANT_MODE_UNDEF;
    // Mode 2 gives STREAMING_RUROV2_MODE when streaming and NON_STREAMING_RUROV2_MODE when not;
    // modes 0 and 1 give the same either way.
    return streaming ? kModes[mode].streaming : kModes[mode].local;
}

int SizeClassFor(VIDEO_MODE mode) { return Known(mode) ? kModes[mode].sizeClass : -1; }

}  // namespace playergraph
