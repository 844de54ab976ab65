// The graph code's name for the platform's counted interface pointer.
#pragma once

#include "com/ComPtr.h"

namespace playergraph {
using bpcom::ComPtr;
}  // namespace playergraph
