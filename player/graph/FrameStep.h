// What the window tells a reviewer of a frame step that showed no other
// picture.
#pragma once

#include <string>

#include "win32/Types.h"

namespace playergraph {

// The status-bar text for the answer of ReverseAdvanceFrame when the step
// showed no earlier picture (none before it, or none found in time over
// pictures lost to damage): what happened and what to do. Empty otherwise:
// a step that moved says nothing, and any other failure is told as every
// command's failure is.
std::string BackwardStepText(HRESULT result);

}  // namespace playergraph
