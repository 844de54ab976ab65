// Names and texts the graph manager writes into the log, and the words a
// failure code is told with where it came without a reason of its own.
#pragma once

#include <string>

#include "IKVZTransformFilter.h"
#include "VideoMode.h"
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

// Why something failed when all there is to go on is its failure code, as
// the end of a sentence ("Could not open NAME: WORDS"): the player's own
// words for the codes whose system text names no cause (E_UNEXPECTED's
// "Catastrophic failure.", E_FAIL's "Unspecified error."...) with what the
// reviewer can do about it, else the system's or the media graph's text for
// the code, else that the code has no description. No full stop, no code.
std::wstring FailureWords(HRESULT hr);
// FailureWords with the code kept for support:
// "CAUSE (error 0x8000FFFF); WHAT TO DO" or "CAUSE (error 0x80070005)".
std::wstring FailureReason(HRESULT hr);
// True for the codes FailureWords has the player's own words for: their
// system text is no reason, so the code is all a detail line can show.
bool HasNoSystemReason(HRESULT hr);

}  // namespace playergraph
