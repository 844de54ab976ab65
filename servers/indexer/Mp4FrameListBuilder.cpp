#include "Mp4FrameListBuilder.h"

#include <algorithm>

#include "log/FILELog.h"

namespace {
LONGLONG RtToTicks(LONGLONG rt) { return static_cast<LONGLONG>(rt * 9.0 / 1000.0 + 0.5); }

bool IsSync(const MP4_FRAME& f) { return f.frameType == MP4_KEY_FRAME; }
}  // namespace

bool CMp4FrameListBuilder::HasHoles() const {
    return std::any_of(m_frames.begin(), m_frames.end(), [](const auto& f) { return !f; });
}

FRAME_INFO CMp4FrameListBuilder::Info(size_t i) const {
    const LONGLONG origin = m_origin >= 0 ? m_origin : m_frames.front()->time;
    return {RtToTicks(m_frames[i]->time - origin), RtToTicks(m_frames[i]->duration)};
}

HRESULT CMp4FrameListBuilder::PreviousFrames(LONGLONG mediaTime, std::vector<FRAME_INFO>* list) const {
    if (HasHoles()) return E_UNEXPECTED;
    const Frames& frames = m_frames;
    // The key sample before the displayed time, or the very first sample: in
    // a recording cut inside a group of pictures no key sample precedes the
    // first picture, and the samples before it are listed from the start
    // (a step back to them shows the first picture that can be decoded).
    size_t key = frames.size();
    for (size_t i = frames.size(); i-- > 0;) {
        if ((IsSync(*frames[i]) && frames[i]->time < mediaTime) || frames[i]->sampleId == 1) {
            key = i;
            break;
        }
    }
    if (key == frames.size()) return E_UNEXPECTED;
    size_t shown = key;
    while (shown < frames.size() && frames[shown]->time != mediaTime) ++shown;
    if (shown == frames.size()) return E_UNEXPECTED;
    if (shown == key) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetPreviousMP4Frames(EXITING) - No previous frame data parsed, returning E_FAIL";
        return E_FAIL;
    }
    for (size_t i = key; i < shown; ++i) list->push_back(Info(i));
    return S_OK;
}

HRESULT CMp4FrameListBuilder::NextFrames(LONGLONG mediaTime, std::vector<FRAME_INFO>* list) const {
    if (HasHoles()) return E_UNEXPECTED;
    const Frames& frames = m_frames;
    if (frames.empty()) return E_UNEXPECTED;
    const ULONG lastId = frames.back()->sampleId;
    // The next key sample after the displayed time, or the last sample.
    size_t end = frames.size();
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i]->time > mediaTime && (IsSync(*frames[i]) || frames[i]->sampleId == lastId)) {
            end = i;
            break;
        }
    }
    if (end == frames.size()) return E_UNEXPECTED;
    size_t shown = end;
    for (size_t i = 0; i < end; ++i)
        if (frames[i]->time == mediaTime) shown = i;
    if (shown == end) return E_UNEXPECTED;
    for (size_t i = shown + 1; i <= end; ++i) list->push_back(Info(i));
    return S_OK;
}
