// What the window tells a reviewer of a frame step that showed no other
// picture.
#pragma once

#include <string>

#include "win32/Errors.h"
#include "win32/Types.h"

namespace playergraph {

// A backward step's answer when the command's time ran out while it looked
// for the last picture before lost ones: it moved to the latest earlier
// picture it found, which need not be the last one before the loss.
constexpr HRESULT KVZ_S_STEP_NEAREST_FOUND = MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_ITF, 0x0A01);

// The status-bar text for the answer of ReverseAdvanceFrame when the step
// showed no earlier picture (none before it, or none found in time over
// pictures lost to damage), or only the nearest one it found in time: what
// happened and what to do. Empty otherwise: a step that moved to the
// picture before says nothing, and any other failure is told as every
// command's failure is.
std::string BackwardStepText(HRESULT result);
// The same for a forward step: at the last picture it cannot move.
std::string ForwardStepText(HRESULT result);

}  // namespace playergraph
