// After a Matroska start-up parse: parse the last part of the file once more
// to learn the true duration and the last frames of the video and audio tracks.
#pragma once

#include <memory>
#include <string>

#include "matroska/MkvParser.h"
#include "records/MkvFileInfo.h"
#include "util/FrameLimits.h"
#include "win32/Types.h"

// Where the tail parse starts: a million bytes before the Cues (or before
// the end when the file names no Cues), never before the start.
LONGLONG MkvTailStart(LONGLONG fileSize, std::uint64_t cuesPosition);

// How far before the usual tail start the search for the last picture goes:
// two of the largest pictures taken, so the last Cluster's start is among them.
inline constexpr LONGLONG kMkvLongestTailSearch = 2 * LONGLONG(medialimits::kMaxVideoFrameBytes);

// Leaves `info` unchanged when the file cannot be read or parsed. The parser
// must hold the recording's tracks (its start-up parse, or SetFileInfo).
// `fileOffset`: where `path` begins in the recording when it holds only its
// tail (a download's); the parse then reads it from its first byte, and the
// positions it finds count in the recording's bytes. True when the video's
// last picture was found: a tail file that begins inside the last Cluster
// holds no Cluster start, and a longer one is needed.
bool RefreshMkvTail(MkvParser& parser, MkvFileInfo& info, const std::wstring& path, LONGLONG startOffset,
                    LONGLONG fileOffset = 0);

// Opens `path` and runs the whole-file parse with the given options; false
// when the file cannot be opened or the parse fails. `fileOffset` as above.
bool ProcessMkvFile(MkvParser& parser, const std::wstring& path, LONGLONG startOffset, bool bArg1, bool bArg2,
                    LONGLONG fileOffset = 0);

// The played video track (`PlayedMkvTrack`) when the splitter can play it (H.264), else null,
// with the reason in the log and, in words for the user, in *pReason: no
// video track, or the codec it holds.
const MatroskaTrack* PlayableMkvVideoTrack(const MkvFileInfo& info, const std::string& fileName,
                                           std::wstring* pReason = nullptr);
