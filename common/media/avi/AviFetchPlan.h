// What of an AVI file a reader must hold before the file's readers can open
// it, when it holds only some of the file's bytes (a recording on a server,
// before its download has come that far): the head up to the media data
// (every top-level chunk header of the first RIFF part, and the header list
// and any other list there whole), the "idx1" chunk (of one the end of the
// file cuts, what there is of it and the media data after its last whole
// entry), and the standard indexes the OpenDML super indexes name with their
// bodies (with no idx1 and the first movi list cut by the end of the file,
// that list from its start). The header reader, the
// splitter's structure walk and the OpenDML index reader then read nothing
// else before playback.
//
// The plan is asked again after each fetch: a range is often known only once
// the bytes before it are held (a chunk's header gives the next one's place,
// a super index the standard indexes'). Every size the file gives is checked
// against the file and capped before it becomes a range to fetch.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "avi/OpenDmlIndex.h"
#include "avi/RiffWalker.h"
#include "util/ByteRanges.h"

namespace avi {

// Cameras write every header within this many bytes; the first fetch.
constexpr std::uint64_t kAviHeadGuess = 2376;
// How far past the bytes held a header that is not yet held is fetched
// with its neighbours: a muxer's head (header list, padding, INFO) is a few
// tens of kilobytes, and one fetch then takes the rest of it.
constexpr std::uint64_t kAviHeadGrowth = 64 * 1024;
// Top-level chunks walked before the next RIFF part; real files have fewer
// than ten.
constexpr std::uint32_t kMaxTopLevelChunks = 4096;
// The media data after the last whole entry of an "idx1" the end of the
// file cuts (or of a movi list the end of the file cuts, with no idx1),
// fetched so that the readers find its chunks before playback; a recording
// with more is refused (it would be all but downloaded first).
constexpr std::uint64_t kMaxMediaAfterCutIdx1 = std::uint64_t(kMaxIdx1Size);

using ByteRange = ::ByteRange;

struct AviFetchPlan {
    // Ok: every range the readers read is held. NeedMore: fetch `ranges`
    // and ask again. Failed: the file cannot be opened, `failure` says why.
    ParseStatus status = ParseStatus::NeedMore;
    std::vector<ByteRange> ranges;  // in file order, none overlapping
    std::string failure;
    // Once Ok: the header reader's walk ends here (the next RIFF part, or
    // the end of the file), so that it reads only held bytes.
    std::uint64_t headerEnd = 0;
    // Once Ok: the "idx1" chunk (its header's place and its data size),
    // when the first RIFF part has one.
    bool hasIdx1 = false;
    std::uint64_t idx1Position = 0;
    std::uint32_t idx1Size = 0;
    // Once Ok: every stream has an OpenDML super index and every standard
    // index it names is held, so the chunks of every RIFF part are known.
    bool openDml = false;
    // Once Ok: the end of the file cuts the "idx1" (a camera that lost power
    // while it wrote it); its whole entries and the media data after the
    // last of them are held, which the readers read the chunks from.
    bool idx1Cut = false;
    // Once Ok: the end of the file cuts the first movi list and there is no
    // idx1 (a camera that lost power before it wrote it); the list from its
    // start to the end of the file is held, which the readers walk.
    bool moviCut = false;
};

// Whether [offset, offset + length) is held.
using AviHolds = std::function<bool(std::uint64_t offset, std::uint64_t length)>;

// `held` reads only bytes `holds` says are held; `fileSize` is the whole
// file's.
AviFetchPlan PlanAviFetch(const AviReadAt& held, const AviHolds& holds, std::uint64_t fileSize);

}  // namespace avi
