// What the window tells a reviewer of a command on the open recording that
// did not work (transport, seeking, frame steps, the camera, picture in
// picture, the snapshot's picture): what was asked, of which recording and
// camera, and why, in the player's words with the code kept for support.
// A code whose system text names no cause ("Catastrophic failure.") is never
// told by that text.
#pragma once

#include <string>

#include "win32/Types.h"

namespace playerui {

// The recording and camera a command acted on: the name of the file shown,
// without its folder and without a network name's credentials or
// parameters, and "camera N" for `camera` 0 or 1 ("rec.kvz, camera 2").
// Either part may be missing (an empty file, a camera below 0).
std::wstring CommandSubject(const std::wstring& file, int camera);

// A media time as the texts give it: "00:01:05" (hours, minutes, seconds).
std::wstring MediaClockText(REFERENCE_TIME time);

// "Could not ACTION (SUBJECT): REASON". Without a reason of its own, what
// the code says (the player's words, the code, what to do).
std::wstring CommandFailureLine(const std::wstring& action, const std::wstring& subject, HRESULT code,
                                const std::wstring& reason = std::wstring());

// "No snapshot was saved: the picture shown (SUBJECT) could not be fetched: REASON".
std::wstring SnapshotFetchFailureLine(const std::wstring& subject, const std::wstring& reason);

// "No picture (SUBJECT) could be decoded: ..." for a camera whose decoder
// was given `pictures` pictures and could decode none of them.
std::wstring UndecodablePicturesLine(const std::wstring& subject, size_t pictures);

}  // namespace playerui
