// Names and texts the graph manager writes into the log.
#pragma once

#include <string>

#include "IKVZTransformFilter.h"
#include "VideoMode.h"
#include "win32/Types.h"

namespace playergraph {

// The player mode's name ("KVZ_MODE"); "UNKNOWN" outside the table.
const char* BrevantModeName(int mode);
// The system's text for a failure code, or the code in hexadecimal when it
// has none.
std::string ErrorMessageText(HRESULT hr);
// The code as eight lower-case hexadecimal digits.
std::string HexCode(HRESULT hr);

}  // namespace playergraph
