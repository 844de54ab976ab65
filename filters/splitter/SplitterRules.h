// The splitter's fixed rules as plain functions of the facts they look at:
// the recorder type from the firmware text and frame-rate denominators, the
// picture sizes a RurOv video mode allows, which modes a container subtype
// takes, the resolution codes, the picture aspect per mode and the average
// frame time per frame-rate index. The filter and its pins apply them to
// their records; keeping them apart lets each be checked case by case.
#pragma once

#include <cstdint>
#include <string>

#include "VideoMode.h"
#include "com/Guid.h"
#include "win32/Types.h"

namespace splitrules {

// Recorder types; the video pin chooses its frame times by them.
constexpr int kRecorderFirmware2 = 0;
constexpr int kRecorderFirmware3 = 1;
constexpr int kRecorderHD = 2;
constexpr int kRecorderUndetermined = 8;

// The all-digit tokens of the text (at most 63 characters), split at ".",
// joined and read as a number: "3.2.0.b22" gives 320. 0 when there are none.
int FirmwareNumber(const char* firmware);

struct RecorderFacts {
    const char* firmware = "";  // the XML record's firmware text
    int width = 0;              // the XML record's picture width
    // The last three frame times of the first camera (used without firmware text).
    LONGLONG lastMinus2 = 0, lastMinus1 = 0, last = 0;
    ULONG den1 = 0, den2 = 0;  // frame-rate denominators of the two cameras
    bool video2Present = false;
};
// kRecorderUndetermined when the facts give no type.
int RecorderType(const RecorderFacts& facts);

// A RurOv picture size against the video mode. `sizeText` receives the
// size's text for a known size in the wrong mode.
enum class RurOvSize { Valid, WrongMode, Unknown };
RurOvSize CheckRurOvSize(VIDEO_MODE mode, LONG width, LONG height, const char** sizeText);

// Why a RurOv AVI whose pictures are width x height is not played in `mode`,
// for the user: a size no camera records, or one the camera the side file or
// the AVI's headers describe (the mode) does not. Empty when the size is the
// mode's.
std::wstring RurOvSizeRefusal(VIDEO_MODE mode, LONG width, LONG height);

// The video coding a RurOv AVI's stream declares, by the fourcc codes of its
// stream header (`handler`) and bitmap header (`compression`), against the
// mode of its picture size: the later cameras' sizes (modes 3 to 7) play
// H.264 only, while RurOv 2's video goes to the decoders as the AVI types it.
// Empty when the mode plays it; else why not, for the user, naming the
// coding and the size (width x height).
std::wstring RurOvCodingRefusal(VIDEO_MODE mode, std::uint32_t handler, std::uint32_t compression, LONG width,
                                LONG height);

// Which modes a container subtype allows; subtypes outside the four
// containers are not checked (allowed, no text).
struct SubtypeCheck {
    bool allowed;
    const char* text;  // " for media type ..." for the log line, or nullptr
};
SubtypeCheck CheckModeForSubtype(const GUID& subtype, VIDEO_MODE mode);

// The index into the default codec headers; -1 for a size not in the table.
int ResolutionCode(int width, int height);
// The picture size a mode implies when the container gave none; 0x0 when none.
void DefaultPictureSize(VIDEO_MODE mode, int* width, int* height);

struct Aspect {
    int x, y;
};
// The picture aspect of the video pin's media type; KVZ streams by their width.
Aspect PictureAspect(VIDEO_MODE mode, int width);

// Rows of average frame times per frame-rate index (30, 25, 20, 15, 10, 5,
// 4, 3, 2, 1 frames per second).
enum class FrameTimeRow { None, P, E, N, F, T };
// The row a KVZ camera's pin uses: the first camera's or the second's.
FrameTimeRow KvzFrameTimeRow(bool firstCamera, int recorderType, int firmwareNumber, int xmlWidth, ULONG rateNum,
                             ULONG rateDen);
// 0 for FrameTimeRow::None or an index outside 0 to 9.
REFERENCE_TIME FrameTimeOf(FrameTimeRow row, int index);

}  // namespace splitrules
