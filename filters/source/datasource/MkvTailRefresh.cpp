#include "datasource/MkvTailRefresh.h"

#include <algorithm>
#include <cstdio>

#include "datasource/TextHelpers.h"
#include "log/FILELog.h"
#include "util/FrameLimits.h"
#include "util/StringHelpers.h"
#include "win32/Files.h"
#include "win32/Strings.h"

LONGLONG MkvTailStart(LONGLONG fileSize, std::uint64_t cuesPosition) {
    constexpr LONGLONG kMargin = 1000000;
    if (fileSize <= 0) return 0;
    LONGLONG span = kMargin;
    if (cuesPosition != 0 && static_cast<std::uint64_t>(fileSize) > cuesPosition) {
        span = (fileSize - static_cast<LONGLONG>(cuesPosition)) + kMargin;
    }
    return fileSize - std::min(fileSize, span);
}

bool ProcessMkvFile(MkvParser& parser, const std::wstring& path, LONGLONG startOffset, bool bArg1, bool bArg2,
                    LONGLONG fileOffset) {
    // Through the platform's file calls, so that a recording read in place on
    // a share opens like a local one.
    FILE* stream = _wfopen(path.c_str(), L"rb");
    if (stream == nullptr) return false;
    CMkvFile file(stream, static_cast<std::uint64_t>(std::max<LONGLONG>(fileOffset, 0)));  // owns the stream from here
    if (startOffset > std::max<LONGLONG>(fileOffset, 0)) file.Seek(startOffset);
    return parser.ProcessFile(&file, {.parseAudio = bArg1, .parseVideo = bArg2});
}

namespace {

// The common name of a Matroska video codec id, for the user.
std::wstring CodecName(const std::string& codecId) {
    static const struct {
        const char* id;
        const wchar_t* name;
    } kNames[] = {{"V_MPEGH/ISO/HEVC", L"HEVC (H.265)"}, {"V_VP9", L"VP9"},        {"V_VP8", L"VP8"},
                  {"V_AV1", L"AV1"},                     {"V_MPEG4/ISO/ASP", L"MPEG-4 Part 2"}, {"V_MPEG2", L"MPEG-2"},
                  {"V_MS/VFW/FOURCC", L"a Video for Windows codec"}, {"V_THEORA", L"Theora"}};
    for (const auto& entry : kNames)
        if (codecId == entry.id) return entry.name;
    return L"of an unknown kind";
}

}  // namespace

const MatroskaTrack* PlayableMkvVideoTrack(const MkvFileInfo& info, const std::string& fileName,
                                           std::wstring* pReason) {
    const MatroskaTrack* video = PlayedMkvTrack(info, MKV_TRACK_VIDEO).get();
    if (video == nullptr) {
        FILE_LOG(LOG_WARNING) << "Matroska recording " << fileName << " has no video track; it cannot be played";
        if (pReason != nullptr) *pReason = L"it has no playable H.264 video track (no video track at all)";
        return nullptr;
    }
    if (video->m_strCodecID != "V_MPEG4/ISO/AVC") {
        const std::string shown = ShownName(video->m_strCodecID, "without a name");
        FILE_LOG(LOG_WARNING) << "Matroska recording " << fileName << " holds " << shown
                              << " video, which cannot be played (only H.264 can)";
        if (pReason != nullptr)
            *pReason = L"its video is " + CodecName(video->m_strCodecID) + L" (codec " + Utf8ToWide(shown) +
                       L"), an unsupported codec: only H.264 video can be played";
        return nullptr;
    }
    return video;
}

namespace {

void CopyLastFrames(const MatroskaTrack& from, MatroskaTrack& to) {
    to.m_dLastFrameTime = from.m_dLastFrameTime;
    to.m_llLastFramePosition = from.m_llLastFramePosition;
    to.m_dPreviousFrameTime = from.m_dPreviousFrameTime;
    to.m_llPreviousFramePosition = from.m_llPreviousFramePosition;
    to.m_dLastKeyFrameTime = from.m_dLastKeyFrameTime;
    to.m_llLastKeyFramePosition = from.m_llLastKeyFramePosition;
}

// The tail parse finds the last frames from the start of the last Cluster it
// holds. A recording of large frames may have no Cluster start in the usual
// tail: the tail is read again from further back, doubling, until the video's
// last frame is found or the tail holds two of the largest frames taken.
bool FoundLastVideoFrame(const MkvFileInfo& parsed) {
    const MatroskaTrack* video = PlayedMkvTrack(parsed, MKV_TRACK_VIDEO).get();
    return video != nullptr && video->m_llLastFramePosition > 0;
}

constexpr LONGLONG kLongestTail = kMkvLongestTailSearch;

// Sound that stopped before the pictures (a microphone switched off) has its
// last frame before the usual tail, yet a paused seek past the sound's end
// settles only when that end is known. The search goes on back for it as far
// as this, a minute or more of pictures at the cameras' rates; beyond it the
// sound's end stays unknown, which the log says.
constexpr LONGLONG kLongestSoundTail = 2 * kLongestTail;

// The played sound track's last frame lies in the tail parsed from `from`
// (the start-up parse may have left one met near the start of the file).
// True without sound. Another sound track's frames are never read.
bool FoundLastSoundFrames(const MkvFileInfo& parsed, LONGLONG from) {
    const MatroskaTrack* sound = PlayedMkvTrack(parsed, MKV_TRACK_AUDIO).get();
    return sound == nullptr || sound->m_llLastFramePosition >= std::max<LONGLONG>(from, 1);
}

}  // namespace

bool RefreshMkvTail(MkvParser& parser, MkvFileInfo& info, const std::wstring& path, LONGLONG startOffset,
                    LONGLONG fileOffset) {
    // A tail file holds nothing before its own first byte.
    const LONGLONG first = std::max<LONGLONG>(fileOffset, 0);
    const LONGLONG start = first > 0 ? first : IgnoreCaseEndsWith(path, L".mkv") ? startOffset : 0;
    MkvFileInfo parsed;
    bool read = false;
    bool soundFound = true;
    LONGLONG from = start;
    for (LONGLONG back = 1 << 20;; back *= 2) {
        parser.SetParsingMode(PARSING_FOR_DURATION);
        LONGLONG longest = kLongestTail;
        if (ProcessMkvFile(parser, path, from, true, true, first)) {
            parsed = parser.GetFileInfo();
            read = true;
            soundFound = FoundLastSoundFrames(parsed, from);
            if (FoundLastVideoFrame(parsed)) {
                if (soundFound) break;
                longest = kLongestSoundTail;
            }
        }
        if (from == first || start - from >= longest) break;
        from = std::max<LONGLONG>(start - std::min(back, longest), first);
    }
    if (!read) return false;
    if (!soundFound && from == 0 && first == 0) {
        FILE_LOG(LOG_WARNING) << "Matroska recording " << Narrow(path) << " names a sound track that holds no frame";
    } else if (!soundFound) {
        FILE_LOG(LOG_WARNING) << "Matroska recording " << Narrow(path) << " has no sound frame from byte " << from
                              << " on: its sound ends earlier, at a time not known, and a paused seek past that "
                                 "end may wait for sound";
    }
    info.m_dDuration = parsed.m_dDuration;

    // The played tracks only: the parse read no other track's frames.
    MatroskaTrack* video = PlayedMkvTrack(info, MKV_TRACK_VIDEO).get();
    MatroskaTrack* audio = PlayedMkvTrack(info, MKV_TRACK_AUDIO).get();
    // A recording without sound still needs its last pictures: without them
    // its last-frame time and duration are unknown.
    if (video == nullptr) return false;
    const MatroskaTrack* parsedVideo = PlayedMkvTrack(parsed, MKV_TRACK_VIDEO).get();
    const MatroskaTrack* parsedAudio = PlayedMkvTrack(parsed, MKV_TRACK_AUDIO).get();
    if (parsedVideo != nullptr) CopyLastFrames(*parsedVideo, *video);
    if (parsedAudio != nullptr && audio != nullptr) CopyLastFrames(*parsedAudio, *audio);
    return FoundLastVideoFrame(parsed);
}
