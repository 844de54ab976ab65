// Names and texts the graph manager writes into the log, and (from the
// common words, util/FailureWords.h) those a failure code is told with where
// it came without a reason of its own.
#pragma once

#include <string>

#include "IKVZTransformFilter.h"
#include "VideoMode.h"
#include "util/FailureWords.h"
#include "win32/Types.h"

namespace playergraph {

// The player mode's name ("KVZ_MODE"); "UNKNOWN" outside the table.
const char* BrevantModeName(int mode);
// The system's text for a failure code, or the code in hexadecimal when it
// has none. For the log, beside the code: "Catastrophic failure." tells a
// reviewer nothing, so what the user sees comes from FailureWords.
std::string ErrorMessageText(HRESULT hr);
// The code as eight lower-case hexadecimal digits.
std::string HexCode(HRESULT hr);

// What a failure code alone says, in the words the filters use too.
using failuretext::FailureReason;
using failuretext::FailureWords;
using failuretext::HasNoSystemReason;

}  // namespace playergraph
