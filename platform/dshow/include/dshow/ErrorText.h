// Readable texts for the media-streaming result codes (the VFW_E_* and
// VFW_S_* range, 0x80040200 to 0x80040315 and their success twins).
#pragma once

#include "win32/Types.h"

// Writes the text of hr into pbuffer (at most MaxLen characters with the
// terminating null, cut to fit) and returns the characters written without
// it; 0 when hr is outside the range or the buffer is missing.
DWORD AMGetErrorTextW(HRESULT hr, LPWSTR pbuffer, DWORD MaxLen);
DWORD AMGetErrorTextA(HRESULT hr, LPSTR pbuffer, DWORD MaxLen);
