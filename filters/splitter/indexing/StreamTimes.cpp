#include "StreamTimes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "VideoModeNames.h"
#include "log/FILELog.h"

namespace splitterindexing {

namespace {

// Four seconds: how far an audio stream's end may lie from the video's.
constexpr LONGLONG kEndTolerance = 360000;

bool IsPresent(const StreamRecords& streams, int index) {
    return streams[static_cast<size_t>(index)].info.streamType == static_cast<STREAM_TYPE>(index);
}

LONGLONG StreamEnd(const STREAM_INFO& info) { return info.llLastCTS + RefTimeToCts(info.rtInitialFrameDuration); }

// A camera's last picture lasts the step between its last two pictures: one
// whose rate dropped (30 to 10 pictures a second) shows its last picture for
// its own 100 ms, and a recording ended one first-picture step after it cut
// that picture and the sound under it short. The step is the one the
// indexer measured between the camera's own pictures, before it evened the
// two cameras' ends: a second camera ending later must not lengthen the
// recording. A step over a second is no picture rate (a stall, a damaged
// time): the first pictures' step stands.
constexpr LONGLONG kLongestFinalStep = 90000;
LONGLONG FinalStep(const STREAM_INFO& info, bool ownFinalStep) {
    const LONGLONG own = info.llLastCTS - info.llLastMinus1CTS;
    if (ownFinalStep && own > 0 && own <= kLongestFinalStep) return own;
    return info.rtInitialFrameDuration > 0 ? RefTimeToCts(info.rtInitialFrameDuration) : own;
}

void Invalidate(StreamRecords& streams, int index) {
    streams[static_cast<size_t>(index)].info.streamType = UNDEF_STREAM;
    FILE_LOG(LOG_WARNING) << "CKVZSplitterFilter::ValidateStreams() - Invalidating Stream: " << StreamName(index);
}

// A 90 kHz time from Video 1's first picture as the player's clock shows it.
std::wstring ClockText(LONGLONG ticks) {
    const long long seconds = std::max<LONGLONG>(ticks, 0) / 90000;
    wchar_t text[32];
    std::swprintf(text, 32, L"%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

// Why a sound track is left out, with the times the reviewer finds it at.
std::wstring SoundOutOfStepText(LONGLONG soundEnd, LONGLONG picturesEnd, LONGLONG start, LONGLONG tolerance) {
    const LONGLONG gap = soundEnd - picturesEnd;
    wchar_t seconds[32], most[32];
    std::swprintf(seconds, 32, L"%.1f", double(std::llabs(gap)) / 90000.0);
    std::swprintf(most, 32, L"%g", double(tolerance) / 90000.0);
    return L"it ends at " + ClockText(soundEnd - start) + L", " + seconds + (gap < 0 ? L" s before" : L" s after") +
           L" the pictures end (" + ClockText(picturesEnd - start) + L"); sound that ends more than " + most +
           L" s from the pictures is taken as out of step with them";
}

// The sound past the pictures' end is not played (the recording lasts as
// long as its pictures): the reviewer is told when it is more than a moment.
constexpr LONGLONG kSoundPastThePicturesTold = 22500;  // a quarter second

std::wstring SoundPastThePicturesText(LONGLONG soundEnd, LONGLONG picturesEnd, LONGLONG start) {
    wchar_t seconds[32];
    std::swprintf(seconds, 32, L"%.1f", double(soundEnd - picturesEnd) / 90000.0);
    return L"its last " + std::wstring(seconds) + L" s, after the pictures end (" + ClockText(picturesEnd - start) +
           L"), up to " + ClockText(soundEnd - start) + L"; the player plays the sound as long as the pictures";
}

// As ClockText, to the hundredth of a second: a stretch of a few pictures
// lies within one second.
std::wstring ClockTextHundredths(LONGLONG ticks) {
    wchar_t hundredths[8];
    std::swprintf(hundredths, 8, L".%02lld", std::max<LONGLONG>(ticks, 0) % 90000 / 900);
    return ClockText(ticks) + hundredths;
}

// A second camera out of step with the first is not shown at all: the
// reviewer is told it is in the recording, and why it is left out.
std::wstring CameraTwoLeftOutText(LONGLONG camera2End, LONGLONG camera1End, LONGLONG start, LONGLONG tolerance) {
    const bool early = camera2End < start;
    wchar_t seconds[32], most[32];
    std::swprintf(seconds, 32, L"%.2f", double(early ? start - camera2End : camera2End - camera1End) / 90000.0);
    std::swprintf(most, 32, L"%g", double(tolerance) / 90000.0);
    if (early)
        return L"camera 2 is not shown: its pictures end " + std::wstring(seconds) +
               L" s before camera 1's first picture, so they lie outside the recording's time";
    return L"camera 2 is not shown: its pictures end at " + ClockTextHundredths(camera2End - start) + L", " + seconds +
           L" s after camera 1's last picture ends (" + ClockTextHundredths(camera1End - start) +
           L"); a camera that ends more than " + most + L" s after camera 1 is taken as out of step with it";
}

}  // namespace

LONGLONG CtsToRefTime(LONGLONG cts) { return static_cast<LONGLONG>(static_cast<double>(cts) / 9.0 * 1000.0 + 0.5); }

LONGLONG RefTimeToCts(LONGLONG rt) { return static_cast<LONGLONG>(static_cast<double>(rt) / 1000.0 * 9.0 + 0.5); }

void CopyStreamInfo(const STREAM_INFO (&info)[4], StreamRecords& streams) {
    for (int i = 0; i < 4; ++i) {
        if (info[i].streamType == static_cast<STREAM_TYPE>(i)) streams[static_cast<size_t>(i)].info = info[i];
    }
}

HRESULT ValidateStreams(StreamRecords& streams, LeftOutSound* leftOut, std::wstring* picturesLeftOut) {
    if (!IsPresent(streams, VIDEO_STREAM1)) return E_FAIL;
    const STREAM_INFO& video1 = streams[VIDEO_STREAM1].info;
    const LONGLONG t1 = RefTimeToCts(video1.rtInitialFrameDuration);
    const LONGLONG tolerance = std::max(t1, kEndTolerance);
    const LONGLONG e1 = video1.llLastCTS + FinalStep(video1, true);

    // The pictures end with the later camera: the recording lasts to it.
    LONGLONG picturesEnd = e1;
    if (IsPresent(streams, VIDEO_STREAM2)) {
        const LONGLONG e2 = StreamEnd(streams[VIDEO_STREAM2].info);
        if (e2 < video1.llStartCTS || e2 > e1 + tolerance) {
            Invalidate(streams, VIDEO_STREAM2);
            if (picturesLeftOut != nullptr)
                *picturesLeftOut = CameraTwoLeftOutText(e2, e1, video1.llStartCTS, tolerance);
        } else {
            picturesEnd = std::max(e1, e2);
        }
    }
    for (int audio : {AUDIO_STREAM1, AUDIO_STREAM2}) {
        if (!IsPresent(streams, audio)) continue;
        const LONGLONG end = StreamEnd(streams[static_cast<size_t>(audio)].info);
        if (end >= e1 - tolerance && end <= e1 + tolerance) {
            if (end - picturesEnd > kSoundPastThePicturesTold && leftOut != nullptr)
                (*leftOut)[static_cast<size_t>(audio - AUDIO_STREAM1)] =
                    SoundPastThePicturesText(end, picturesEnd, video1.llStartCTS);
            continue;
        }
        Invalidate(streams, audio);
        if (leftOut != nullptr)
            (*leftOut)[static_cast<size_t>(audio - AUDIO_STREAM1)] = SoundOutOfStepText(end, e1, video1.llStartCTS, tolerance);
    }
    return IsPresent(streams, AUDIO_STREAM1) || IsPresent(streams, AUDIO_STREAM2) ? S_OK : S_FALSE;
}

LONGLONG UpdateStreamEndTimes(const StreamRecords& streams, REFERENCE_TIME rtOrigin, StreamEndTimes* ends,
                              bool ownFinalStep) {
    const STREAM_INFO& video1 = streams[VIDEO_STREAM1].info;
    const LONGLONG frame = FinalStep(video1, ownFinalStep);
    LONGLONG duration =
        static_cast<LONGLONG>(static_cast<double>(video1.llLastCTS - video1.llStartCTS + frame) / 9.0 * 1000.0);
    // A second camera that goes on after the first: its pictures past camera
    // 1's end are evidence too, so the recording lasts to its end.
    if (IsPresent(streams, VIDEO_STREAM2)) {
        const STREAM_INFO& video2 = streams[VIDEO_STREAM2].info;
        const LONGLONG frame2 = FinalStep(video2, ownFinalStep);
        duration = std::max(duration, static_cast<LONGLONG>(
                                          static_cast<double>(video2.llLastCTS - video1.llStartCTS + frame2) / 9.0 *
                                          1000.0));
    }
    ends->llDuration = duration;
    for (int i = 0; i < 4; ++i) {
        if (!IsPresent(streams, i)) continue;
        const REFERENCE_TIME last = CtsToRefTime(streams[static_cast<size_t>(i)].info.llLastCTS) - rtOrigin;
        ends->rtLastFrameTime[static_cast<size_t>(i)] = last;
        ends->rtLastFrameDuration[static_cast<size_t>(i)] = duration - last;
    }
    return duration;
}

MediaOrigin SetOriginAndStartTimes(StreamRecords& streams) {
    // A stream the recording lacks has a zeroed start; it must not pull the
    // origin to 0, or every present stream would start late.
    MediaOrigin origin;
    const bool haveVideo = IsPresent(streams, VIDEO_STREAM1);
    const bool haveAudio = IsPresent(streams, AUDIO_STREAM1);
    if (haveAudio && (!haveVideo || streams[AUDIO_STREAM1].info.llStartCTS < streams[VIDEO_STREAM1].info.llStartCTS))
        origin.stream = AUDIO_STREAM1;
    const STREAM_INFO& originInfo = streams[static_cast<size_t>(origin.stream)].info;
    origin.rtOrigin = (haveVideo || haveAudio) ? CtsToRefTime(originInfo.llStartCTS) : 0;

    streams[VIDEO_STREAM1].rtStreamStop = streams[VIDEO_STREAM1].info.rtDuration;
    for (int i : {VIDEO_STREAM1, AUDIO_STREAM1})
        streams[static_cast<size_t>(i)].rtStreamStart =
            CtsToRefTime(streams[static_cast<size_t>(i)].info.llStartCTS) - origin.rtOrigin;
    return origin;
}

}  // namespace splitterindexing
