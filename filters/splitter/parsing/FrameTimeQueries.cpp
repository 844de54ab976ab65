#include "FrameTimeQueries.h"

#include <algorithm>

#include "KVZTime.h"
#include "VideoMode.h"

namespace kvzparse {

HRESULT StreamFrameDuration(const STREAM_INFO& stream, LONGLONG& duration) {
    if (stream.rtInitialFrameDuration > 0) {
        duration = stream.rtInitialFrameDuration;
        return S_OK;
    }
    if (stream.llLastCTS > 0) {
        duration = Kvz90kHzTo100ns(double(stream.llLastCTS - stream.llLastMinus1CTS));
        return S_OK;
    }
    return E_UNEXPECTED;
}

bool CurrentStreamLastFrameRebased(int videoMode) {
    const Container container = ContainerOf(videoMode);
    return container == Container::Matroska || container == Container::Mp4;
}

bool StreamLastFrameRebased(int videoMode) {
    return CurrentStreamLastFrameRebased(videoMode) || ContainerOf(videoMode) == Container::Kvz;
}

LastFrameTimes GetLastFrameTimes(const STREAM_INFO& stream, const STREAM_INFO& video1, bool rebased,
                                 REFERENCE_TIME rebasedStart) {
    // A last-frame time is never negative: before the last frame is known
    // the duration less a frame, and no less than the start.
    if (stream.llLastCTS <= 0) {
        return {std::max<LONGLONG>(stream.rtDuration - stream.rtInitialFrameDuration, 0), stream.rtInitialFrameDuration};
    }
    if (rebased) return {rebasedStart, stream.rtFinalFrameDuration};
    // As the picture is timed: the span from Video 1's first time, rounded once.
    return {Kvz90kHzSince(std::uint64_t(stream.llLastCTS), std::uint64_t(std::max<LONGLONG>(video1.llStartCTS, 0))),
            Kvz90kHzTo100ns(double(stream.llLastCTS - stream.llLastMinus1CTS))};
}

}  // namespace kvzparse
