// The player mode of a recording (container family and whether it streams)
// and the frame-size class its pictures need, both from the video mode.
#pragma once

#include "IKVZTransformFilter.h"
#include "VideoMode.h"
#include "win32/Types.h"

namespace playergraph {

// BREVANT_MODE_UNDEF for a video mode outside 0-12.
BREVANT_MODE PlayerModeFor(VIDEO_MODE mode, BOOL streaming);
// Frame-size class 0-4 of the layout tables, -1 for a video mode outside 0-12.
int SizeClassFor(VIDEO_MODE mode);

}  // namespace playergraph

// The window's code names them in its own namespace.
namespace playerui {
using playergraph::PlayerModeFor;
using playergraph::SizeClassFor;
}  // namespace playerui
