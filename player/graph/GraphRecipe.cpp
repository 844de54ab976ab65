/*
 * Holds the four container rows as compile-time constants and hands out the one asked for. The
 * small pieces come first: the shipped filters, the log wordings, the camera chains and the lists
 * of modes; each row then joins them with its own flags. The filters are copied into a row, while
 * the wording, chains and mode lists are only pointed at, which works because they have static
 * storage and live as long as the rows. Nothing here changes at run time, so reading a row needs
 * no lock.
 */
#include "GraphRecipe.h"

#include <array>

#include "IKVZSourceFilter.h"
#include "IKVZSplitterFilter.h"

namespace playergraph {

namespace {

// A constexpr filter needs the value of its CLSID at compile time, so the included header has to
// define it; an extern declaration would not compile. All four rows carry the same source,
// splitter and transform.
constexpr ShippedFilter kSource{CLSID_KVZSourceFilter, "KVZSourceFilter.dll", "LoadFilterFromLibrary(SOURCE) FAILED",
                                "CoCreateInstance(SOURCE) FAILED"};
constexpr ShippedFilter kSplitter{CLSID_KVZSplitterFilter, "KVZSplitterFilter.dll",
                                  "LoadFilterFromLibrary(SPLITTER) FAILED", "CoCreateInstance(SPLITTER) FAILED"};
constexpr ShippedFilter kTransform{CLSID_KVZTransformFilter, "KVZTransformFilter.dll",
                                   "Failed to load KVZ Transform Filter, returning FAILURE",
                                   "CoCreateInstance(TRANSFORM) FAILED"};

// Used by the KVZ row alone. The initialisers must keep the order of BuildWording's members, and a
// text left out would become a null pointer without an error. loadFailed and
// connectSourceToSplitter end in a colon and a space because the error's text follows them.
constexpr BuildWording kKvzWording{
    .namesFileOnEntry = false,
    .addSource = "AddFilter(KVZ Source) FAILED, returning FAILURE",
    .querySource = "CoCreateInstance(IKVZSourceFilter) FAILED",
    .queryFileSource = "CoCreateInstance(IFileSourceFilter) FAILED",
    .loadFailed = "Load() Failed with Error: ",
    .sourceOutputPin = "FindPin(pSourceOutputPin) FAILED",
    .addSplitter = "AddFilter(KVZ Splitter) FAILED",
    .splitterInputPin = "FindPin(pSplitterInputPin) FAILED",
    .connectSourceToSplitter = "ConnectDirect(pSourceOutputPin, pSplitterInputPin) FAILED with Error: ",
    .queryTransform = "QI(KVZ TRANSFORM) FAILED",
    .addTransform = "AddFilter(KVZ Transform) FAILED",
    .transformOutputPin = "FindPin(TRANSFORM OUTPUT 1) FAILED",
    .failed = "FAILED",
};

// Shared by the RurOv, Matroska and MP4 rows, so a changed text changes the log of all three; to
// reword one alone, give its row a wording of its own.
constexpr BuildWording kBodyCameraWording{
    .namesFileOnEntry = true,
    .addSource = "AddFilter(SOURCE) FAILED",
    .querySource = "QI(IKVZSourceFilter) FAILED",
    .queryFileSource = "QI(IFileSourceFilter) FAILED",
    .loadFailed = "Load() Failed with Error Code: ",
    .sourceOutputPin = "FindPin(SOURCE OUTPUT) FAILED",
    .addSplitter = "AddFilter(KVZ SPLITTER) FAILED",
    .splitterInputPin = "FindPin(SPLITTER INPUT) FAILED",
    .connectSourceToSplitter = "ConnectDirect(SOURCE - SPLITTER) FAILED with Error: ",
    .queryTransform = "QI(IKVZTransformFilter) FAILED",
    .addTransform = "AddFilter(TRANSFORM) FAILED",
    .transformOutputPin = "FindPin(pTransformOutputPin) FAILED",
    .failed = "Failed",
};

// KVZ: two cameras, each with its own transform input.
constexpr std::array kKvzChains{
    VideoChainRecipe{"FindPin(pSplitterOutputPin1) FAILED", "FindPin(TRANSFORM INPUT 1) FAILED",
                     "CFilterGraphManager::GetStreamInterlacing() - FAILED",
                     "FAILED to connect splitter, decoder, (deinterlace) and transform filters", " 1", "1", LOG_WARNING},
    VideoChainRecipe{"FindPin(pSplitterOutputPin2) FAILED", "FindPin(TRANSFORM INPUT 2) FAILED",
                     "CFilterGraphManager::GetStreamInterlacing(2) - FAILED",
                     "FAILED to connect splitter, decoder 2 and transform filters", " 2", "2", LOG_DEBUG},
};
// The body cameras: one camera, never interlaced.
constexpr std::array kBodyCameraChain{
    VideoChainRecipe{"FindPin(pSplitterOutputPin1) FAILED", "FindPin(TRANSFORM INPUT) FAILED", "",
                     "FAILED to connect splitter, decoder and transform filters", "", "", LOG_WARNING},
};

// Serves as both the local and the streaming list of its row, since these modes have no separate
// streaming form.
constexpr std::array kKvzModes{KVZ_MODE, KVZ_HD_MODE};
// Has the same entries in the same order as the streaming list that follows. A mode added to one
// list needs its partner in the other, or such a recording would be accepted only when local or
// only when streamed.
constexpr std::array kLocalRurOvModes{NON_STREAMING_RUROV2_MODE,     NON_STREAMING_RUROV3_HD_MODE,
                                      NON_STREAMING_RUROV3_SD_MODE,  NON_STREAMING_RUROV4_FHD_MODE,
                                      NON_STREAMING_RUROV4_HD_MODE,  NON_STREAMING_RUROV4_SD_MODE};
constexpr std::array kStreamingRurOvModes{STREAMING_RUROV2_MODE,    STREAMING_RUROV3_HD_MODE, STREAMING_RUROV3_SD_MODE,
                                          STREAMING_RUROV4_FHD_MODE, STREAMING_RUROV4_HD_MODE, STREAMING_RUROV4_SD_MODE};
constexpr std::array kLocalZrt3Modes{NON_STREAMING_ZRT3_SD_MODE, NON_STREAMING_ZRT3_HD_MODE};
constexpr std::array kStreamingZrt3Modes{STREAMING_ZRT3_SD_MODE, STREAMING_ZRT3_HD_MODE};
constexpr std::array kLocalMp4Modes{NON_STREAMING_MP4_SD_MODE, NON_STREAMING_MP4_HD_MODE, NON_STREAMING_MP4_FHD_MODE};
constexpr std::array kStreamingMp4Modes{STREAMING_MP4_SD_MODE, STREAMING_MP4_HD_MODE, STREAMING_MP4_FHD_MODE};

// RurOv 4 sound is left to the graph's own choice of decoder.
constexpr std::array kRurOvAudioDecoderModes{RUROV2_VIDEO_MODE, RUROV3_SD_VIDEO_MODE, RUROV3_HD_VIDEO_MODE};

// The mode is read back from the connected splitter, so the player mode cannot be checked any
// earlier: modeFromSplitter goes with AfterConnect. Two chains also make the decoder failure texts
// name the camera. audioDecoderModes stays empty because it applies to RenderedByGraph alone.
constexpr GraphRecipe kKvz{
    .container = Container::Kvz,
    .openName = "OpenKvz",
    .builderName = "BuildKvzGraph",
    .source = kSource,
    .splitter = kSplitter,
    .transform = kTransform,
    .setsAllowed = true,
    .sourceModeOfContainer = false,
    .announceModeEarly = false,
    .modeFromSplitter = true,
    .playerModeCheck = PlayerModeCheck::AfterConnect,
    .localPlayerModes = kKvzModes,
    .streamingPlayerModes = kKvzModes,
    .handOver = SourceHandOver::None,
    .videoChains = kKvzChains,
    .deinterlacer = true,
    .audio = AudioChainKind::PerMicrophone,
    .audioDecoderModes = {},
    .renderFailed = "Render(TRANSFORM OUTPUT) FAILED",
    .wording = &kKvzWording,
};

// A RurOv recording is always one file.
constexpr GraphRecipe kRurOv{
    .container = Container::RurOv,
    .openName = "OpenRurOv",
    .builderName = "BuildRurOvGraph",
    .source = kSource,
    .splitter = kSplitter,
    .transform = kTransform,
    .setsAllowed = false,
    .sourceModeOfContainer = true,
    .announceModeEarly = false,
    .modeFromSplitter = false,
    .playerModeCheck = PlayerModeCheck::AfterConnect,
    .localPlayerModes = kLocalRurOvModes,
    .streamingPlayerModes = kStreamingRurOvModes,
    .handOver = SourceHandOver::None,
    .videoChains = kBodyCameraChain,
    .deinterlacer = false,
    .audio = AudioChainKind::RenderedByGraph,
    .audioDecoderModes = kRurOvAudioDecoderModes,
    .renderFailed = "Render(TRANSFORM OUTPUT) FAILED",
    .wording = &kBodyCameraWording,
};

// WhenAnnounced checks the answer to the early announcement, so it depends on announceModeEarly
// being true. The shared body camera chain has an empty interlacingFailed text, so turning the
// deinterlacer on here would also need a chain with that text filled in.
constexpr GraphRecipe kMatroska{
    .container = Container::Matroska,
    .openName = "OpenMKV",
    .builderName = "BuildMKVGraph",
    .source = kSource,
    .splitter = kSplitter,
    .transform = kTransform,
    .setsAllowed = true,
    .sourceModeOfContainer = true,
    .announceModeEarly = true,
    .modeFromSplitter = false,
    .playerModeCheck = PlayerModeCheck::WhenAnnounced,
    .localPlayerModes = kLocalZrt3Modes,
    .streamingPlayerModes = kStreamingZrt3Modes,
    .handOver = SourceHandOver::FileInfoOrGlobalTable,
    .videoChains = kBodyCameraChain,
    .deinterlacer = false,
    .audio = AudioChainKind::DecoderToRenderer,
    .audioDecoderModes = {},
    .renderFailed = "Render(TRANSFORM) Failed",
    .wording = &kBodyCameraWording,
};

// Beyond its container, labels and mode lists, this row differs from the Matroska one only in
// setsAllowed and handOver. With a single file per recording the hand-over has no case to choose:
// it is the global table each time.
constexpr GraphRecipe kMp4{
    .container = Container::Mp4,
    .openName = "OpenMP4",
    .builderName = "BuildMP4Graph",
    .source = kSource,
    .splitter = kSplitter,
    .transform = kTransform,
    .setsAllowed = false,  // no set index or frame lists join MP4 files
    .sourceModeOfContainer = true,
    .announceModeEarly = true,
    .modeFromSplitter = false,
    .playerModeCheck = PlayerModeCheck::WhenAnnounced,
    .localPlayerModes = kLocalMp4Modes,
    .streamingPlayerModes = kStreamingMp4Modes,
    .handOver = SourceHandOver::GlobalTable,
    .videoChains = kBodyCameraChain,
    .deinterlacer = false,
    .audio = AudioChainKind::DecoderToRenderer,
    .audioDecoderModes = {},
    .renderFailed = "Render(TRANSFORM) Failed",
    .wording = &kBodyCameraWording,
};

}  // namespace

// The row is a constant with static storage: the caller may keep the pointer, must not free it,
// and has to test it for null first.
const GraphRecipe* RecipeFor(Container container) {
    // There is no default label, so a compiler that warns of unhandled enumerators points here
    // when a container is added.
    switch (container) {
    case Container::Kvz: return &kKvz;
    case Container::RurOv: return &kRurOv;
    case Container::Matroska: return &kMatroska;
    case Container::Mp4: return &kMp4;
    case Container::Undefined: break;
    }
    // Reached for Undefined, and for a number cast to Container that matches no case.
    return nullptr;
}

}  // namespace playergraph
