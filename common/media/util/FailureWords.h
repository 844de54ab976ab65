// The words a failure is told with where all there is to go on is its
// failure code: the player and the filters (which cannot link the player)
// both tell a failure without a reason of its own this way, so the user
// reads the same words for the same code wherever it stopped.
#pragma once

#include <string>

#include "win32/Types.h"

namespace failuretext {

// Why something failed, as the end of a sentence ("Could not open NAME:
// WORDS"): the player's own words for the codes whose system text names no
// cause (E_UNEXPECTED's "Catastrophic failure.", E_FAIL's "Unspecified
// error."...) with what the reviewer can do about it, else the system's or
// the media graph's text for the code, else that the code has no
// description. No full stop, no code.
std::wstring FailureWords(HRESULT hr);
// FailureWords with the code kept for support:
// "CAUSE (error 0x8000FFFF); WHAT TO DO" or "CAUSE (error 0x80070005)".
std::wstring FailureReason(HRESULT hr);
// True for the codes FailureWords has the player's own words for: their
// system text is no reason, so the code is all a detail line can show.
bool HasNoSystemReason(HRESULT hr);
// "error 0x8000FFFF": the code as the texts the user sees give it.
std::wstring ErrorCodeText(HRESULT hr);

}  // namespace failuretext
