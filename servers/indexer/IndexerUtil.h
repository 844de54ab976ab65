// Small helpers shared by the indexer's loaders and queries.
#pragma once

#include <string>

#include "IKVZIndexer.h"
#include "IndexEntry.h"
#include "com/Bstr.h"
#include "util/SaturatingTime.h"
#include "util/StringHelpers.h"  // EndsWithNoCase

constexpr LONGLONG kWrapAmount = 4'294'967'295LL;  // 2^32 - 1: the wrap correction used throughout

// 90 kHz ticks to 100 ns, rounded (0.5 added before truncating): a span
// rounded as the splitter rounds a picture's span from the first time, or a
// frame's duration falls 100 ns short of the next picture.
inline LONGLONG TicksToRtRounded(LONGLONG ticks) {
    return static_cast<LONGLONG>(static_cast<double>(ticks) / 9.0 * 1000.0 + 0.5);
}
// 100 ns to 90 kHz ticks, rounded.
inline LONGLONG RtToTicksRounded(LONGLONG rt) { return static_cast<LONGLONG>(static_cast<double>(rt) / 1000.0 * 9.0 + 0.5); }

// A trace point given in seconds (a Matroska tag, a WebVTT cue) as 90 kHz
// ticks, cut down to its tick: a marked moment is never moved later. A
// decimal time such as 1.4 s is held as a binary fraction a hair below it,
// whose product falls a hair short of its tick (125999.99999...); cutting
// that would put a point marked on a picture onto the picture before.
inline LONGLONG TraceTicksFromSeconds(double seconds) {
    constexpr double kTickHair = 1e-4;  // of a tick: about a nanosecond, far finer than any time written
    return sattime::FromDouble<LONGLONG>(seconds * 90000.0 + kTickHair);
}
// Whether a trace point's ticks lie on the recording's 32-bit clock. One
// before 0 or past 13 hours cannot be a moment of the recording: cut to 32
// bits it would pass for a point near its start.
inline bool TraceTicksOnTheClock(LONGLONG ticks) { return ticks >= 0 && ticks <= 0xFFFFFFFFLL; }
// The index entry of a trace point at `ticks`; false, and no entry, for one
// off the recording's clock.
inline bool TracePointEntry(LONGLONG ticks, INDEX_ENTRY* entry) {
    if (!TraceTicksOnTheClock(ticks)) return false;
    *entry = INDEX_ENTRY{};
    entry->ulType = 17;
    entry->ulTimeCTS = static_cast<ULONG>(ticks);
    return true;
}

// The video record's frame rate as the fraction ulFrameRateNum / ulFrameRateDen
// (frames per second), the way the splitter reads it for the picture time:
// thousandths keep 29.97 exact enough; no rate gives 0 / 0.
inline void SetFrameRateFraction(STREAM_INFO& info, double framesPerSecond) {
    const bool known = framesPerSecond > 0 && framesPerSecond < 1000000.0;
    info.ulFrameRateNum = known ? static_cast<ULONG>(framesPerSecond * 1000.0 + 0.5) : 0;
    info.ulFrameRateDen = known ? 1000 : 0;
}

const char* IdxVideoModeName(int mode);

// A path the caller passed; empty for null. Defined here because only the
// indexer object's requests call it: the builders, built also into fuzz
// targets that link nothing of COM, never do.
inline std::string Utf8Path(BSTR name) { return name ? bpcom::Utf8FromBstr(name) : std::string(); }
bool FileExists(const std::string& path);
bool FileSize(const std::string& path, LONGLONG* pSize);
std::string ReplaceExtension(const std::string& path, const std::string& ext);  // ext with its dot
std::string RemoveExtension(const std::string& path);
std::string ExtensionOf(const std::string& path);  // with its dot, or empty
// The file a name derived from another file of the recording stands for.
// The names are derived with lower-case extensions (".kvz" from "REC.idx",
// from a media name the splitter gave), while a recording copied from a
// camera's card or a Windows computer often carries its name in capitals
// ("REC.KVZ"): where no file has the exact name, the one file beside it whose
// name differs only in the case of its letters is taken, as on the file
// systems the recordings come from. Several such files (or none): the name
// as given. Share names are left to the share, which answers for itself.
std::string ExistingFileNamed(const std::string& path);
// The recording's file with extension `ext`: ReplaceExtension, then ExistingFileNamed.
std::string CompanionFile(const std::string& path, const std::string& ext);
bool IsInDownloadCache(const std::string& path);
std::string ErrorTextOf(DWORD error);  // the system's text for a Win32 error code
