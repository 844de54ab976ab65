// How the graph of each container is built, as plain data: one row per
// container, read by the one builder (CFilterGraphManager::BuildGraph) whose
// named steps do the same things for every container and differ only where
// a row says so. A row holds no code; what a step does with it is in
// GraphBuildSteps.cpp and the chain files beside it.
#pragma once

#include <span>

#include "GraphLog.h"
#include "IKVZTransformFilter.h"
#include "VideoMode.h"
#include "win32/Types.h"

namespace playergraph {

// A filter the program ships: its class, the library it is loaded from when
// the program runs uninstalled, and the texts of a failure to get it either way.
struct ShippedFilter {
    CLSID clsid;
    const char* library;
    const char* loadFailed;    // from the library
    const char* createFailed;  // through its registration
};

// When the window's player mode for the recording is checked.
enum class PlayerModeCheck {
    WhenAnnounced,  // on the answer to the mode given to the window before the connection
    AfterConnect,   // the window's mode once the splitter is connected
};

// How the source hands what the splitter needs beyond the byte stream.
enum class SourceHandOver {
    None,
    GlobalTable,              // the source in the global interface table, its cookie to the splitter
    FileInfoOrGlobalTable,    // one file: the file information; a set: the table
};

// How the sound reaches the audio renderer.
enum class AudioChainKind {
    PerMicrophone,      // up to two streams, each through the player's decoder to a renderer of its own
    DecoderToRenderer,  // one stream through the player's decoder, linked pin to pin
    RenderedByGraph,    // one stream, the graph completing the link (some modes skip the player's decoder)
};

// The log texts in which the KVZ build words its steps differently from the
// others. Log readers search for them as they are.
struct BuildWording {
    bool namesFileOnEntry;  // "(ENTERING) - Filename: NAME" rather than "(ENTERING)"
    const char* addSource;
    const char* querySource;
    const char* queryFileSource;
    const char* loadFailed;  // followed by the error's text
    const char* sourceOutputPin;
    const char* addSplitter;
    const char* splitterInputPin;
    const char* connectSourceToSplitter;  // followed by the error's text
    const char* queryTransform;
    const char* addTransform;
    const char* transformOutputPin;
    const char* failed;  // "FAILED" or "Failed" at the end of the last steps' texts
};

// One camera's chain from a splitter video pin through a decoder (and a
// deinterlacer where the row has one) into a transform filter input.
struct VideoChainRecipe {
    const char* splitterPinMissing;    // the chain's splitter pin is missing (fatal for the first chain)
    const char* transformPinMissing;   // the chain's transform input is missing
    const char* interlacingFailed;     // the splitter cannot say whether the stream is interlaced
    const char* connectFailed;         // no decoder candidate connects the chain
    const char* linkSuffix;            // " 1", " 2" or "" in the link texts
    const char* decoderPinTag;         // "1", "2" or "" in the decoder pin texts
    LogLevel addDecoderFailedLevel;    // the level of a decoder's failed AddFilter
};

struct GraphRecipe {
    Container container;
    const char* openName;     // the open's log label ("OpenKvz")
    const char* builderName;  // the build's log label ("BuildKvzGraph")
    ShippedFilter source;
    ShippedFilter splitter;
    ShippedFilter transform;
    bool setsAllowed;  // a set of files may be opened as one recording
    // The source's mode must be of this container; otherwise any recording
    // mode passes and the player mode check decides.
    bool sourceModeOfContainer;
    // The window learns the source's mode before the splitter exists, with
    // the start-up streaming flag, and again once the source says whether it streams.
    bool announceModeEarly;
    // The mode is read back from the connected splitter, which tells the
    // camera's size from the pictures (the window learns it only then).
    bool modeFromSplitter;
    PlayerModeCheck playerModeCheck;
    std::span<const BREVANT_MODE> localPlayerModes;      // the player modes a local recording may get
    std::span<const BREVANT_MODE> streamingPlayerModes;  // those a streamed one may get
    SourceHandOver handOver;
    std::span<const VideoChainRecipe> videoChains;  // the first is required, the others optional
    bool deinterlacer;  // a deinterlacer goes into each chain whose stream is interlaced
    AudioChainKind audio;
    // RenderedByGraph: the modes whose sound goes through the player's decoder.
    std::span<const VIDEO_MODE> audioDecoderModes;
    const char* renderFailed;  // the transform output could not be rendered
    const BuildWording* wording;
    // The decoder candidates are not part of a row: which are tried depends
    // on the video mode, not the container (VideoDecoderCandidate.h).
};

// The row of `container`, or nullptr for Container::Undefined.
const GraphRecipe* RecipeFor(Container container);

}  // namespace playergraph
