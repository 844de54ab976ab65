// What the window tells a reviewer of a frame step that showed no other
// picture.
#pragma once

#include <string>

#include "win32/Types.h"

namespace playergraph {

// The status-bar text for the answer of ReverseAdvanceFrame: empty when the
// step showed an earlier picture, else what happened and what to do.
std::string BackwardStepText(HRESULT result);

}  // namespace playergraph
