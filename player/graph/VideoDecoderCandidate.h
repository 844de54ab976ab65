// The outside video decoders the player can insert, in the order it tries
// them, and the rule that decides which are tried for a video mode.
#pragma once

#include <string>
#include <vector>

#include "VideoMode.h"
#include "win32/Types.h"

namespace playergraph {

// Decoder id meaning "no candidate connected".
constexpr int kNoDecoder = 3;

struct VideoDecoderCandidate {
    int nId = kNoDecoder;
    CLSID clsid{};
    std::string bstrDllName;     // library beside the program; empty when none ships
    std::wstring bstrFilterName;  // name in the graph and in the log
    BOOL bRegistered = FALSE;    // creatable through its registration
    BOOL bHasDll = FALSE;        // its library ships beside the program
    BOOL bEnabled = FALSE;       // bRegistered or bHasDll
    std::vector<int> vecSkipVideoModes;

    VideoDecoderCandidate() = default;
    VideoDecoderCandidate(int id, const CLSID& classId, std::string dll, std::wstring name, BOOL registered,
                          BOOL hasDll, std::vector<int> skipModes);

    bool IsTriedFor(int videoMode) const;
    // Through its library when it has no registration, or when the program
    // is not installed and the library ships; else through its registration.
    bool LoadsFromLibrary(BOOL installed) const { return !bRegistered || (!installed && bHasDll); }
};

// The three candidates: "qhi-ffdshow", "QHVideoDecoder", "CMPEG2VidDecoderDS".
std::vector<VideoDecoderCandidate> DefaultVideoDecoders();

}  // namespace playergraph
