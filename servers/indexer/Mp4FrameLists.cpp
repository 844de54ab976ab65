// The frames around a displayed sample of an MP4 recording, from the video
// track's frame list that the source filter handed over: no file is read.
#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "log/FILELog.h"
#include "mp4/Mp4Frame.h"
#include "records/Mp4Track.h"

namespace {
LONGLONG RtToTicks(LONGLONG rt) { return static_cast<LONGLONG>(rt * 9.0 / 1000.0 + 0.5); }

bool IsSync(const MP4_FRAME& f) { return f.frameType == MP4_KEY_FRAME; }
}  // namespace

HRESULT CKVZIndexer::CheckMp4FrameQuery(SAFEARRAY** ppsa, const char* method, const Mp4Track** ppVideo) {
    auto it = m_Mp4FileInfo.m_mapTracks.find(0);
    if (it == m_Mp4FileInfo.m_mapTracks.end() || !it->second) return E_POINTER;
    if (!ppsa) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (m_llContentLength <= 0) return E_UNEXPECTED;
    {
        std::lock_guard lock(m_csIndex);
        if (m_IndexEntries[VIDEO_STREAM1].empty()) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method
                                << "(EXITING) - Index entry array is null or zero size, returning E_INVALIDARG";
            return E_INVALIDARG;
        }
    }
    for (const auto& f : it->second->m_vecFrames)
        if (!f) return E_UNEXPECTED;
    *ppVideo = it->second.get();
    return S_OK;
}

HRESULT CKVZIndexer::GetPreviousMP4Frames(LONGLONG llMediaTimeDS, SAFEARRAY** PrevFrames) {
    const Mp4Track* video = nullptr;
    HRESULT hr = CheckMp4FrameQuery(PrevFrames, "GetPreviousMP4Frames", &video);
    if (FAILED(hr)) return hr;
    const auto& frames = video->m_vecFrames;
    // The key sample before the displayed time (or the very first sample).
    size_t key = frames.size();
    for (size_t i = frames.size(); i-- > 0;) {
        if (IsSync(*frames[i]) && (frames[i]->time < llMediaTimeDS || frames[i]->sampleId == 1)) {
            key = i;
            break;
        }
    }
    if (key == frames.size()) return E_UNEXPECTED;
    size_t shown = key;
    while (shown < frames.size() && frames[shown]->time != llMediaTimeDS) ++shown;
    if (shown == frames.size()) return E_UNEXPECTED;
    if (shown == key) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetPreviousMP4Frames(EXITING) - No previous frames, returning E_FAIL";
        return E_FAIL;
    }
    LONGLONG origin = frames.front()->time;
    std::vector<FRAME_INFO> list;
    for (size_t i = key; i < shown; ++i)
        list.push_back({RtToTicks(frames[i]->time - origin), RtToTicks(frames[i]->duration)});
    return MakeFrameInfoArray(list, PrevFrames, "GetPreviousMP4Frames");
}

HRESULT CKVZIndexer::GetNextMP4Frames(LONGLONG llMediaTimeDS, SAFEARRAY** NextFrames) {
    const Mp4Track* video = nullptr;
    HRESULT hr = CheckMp4FrameQuery(NextFrames, "GetNextMP4Frames", &video);
    if (FAILED(hr)) return hr;
    const auto& frames = video->m_vecFrames;
    if (frames.empty()) return E_UNEXPECTED;
    ULONG lastId = frames.back()->sampleId;
    // The next key sample after the displayed time, or the last sample.
    size_t end = frames.size();
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i]->time > llMediaTimeDS && (IsSync(*frames[i]) || frames[i]->sampleId == lastId)) {
            end = i;
            break;
        }
    }
    if (end == frames.size()) return E_UNEXPECTED;
    size_t shown = end;
    for (size_t i = 0; i < end; ++i)
        if (frames[i]->time == llMediaTimeDS) shown = i;
    if (shown == end) return E_UNEXPECTED;
    LONGLONG origin = frames.front()->time;
    std::vector<FRAME_INFO> list;
    for (size_t i = shown + 1; i <= end; ++i)
        list.push_back({RtToTicks(frames[i]->time - origin), RtToTicks(frames[i]->duration)});
    return MakeFrameInfoArray(list, NextFrames, "GetNextMP4Frames");
}

// Interview-room MP4 sets have no frame lists.
HRESULT CKVZIndexer::GetPreviousInterviewRoomMP4Frames(LONGLONG, SAFEARRAY**) {
    std::lock_guard lock(m_csIndex);
    return E_FAIL;
}

HRESULT CKVZIndexer::GetNextInterviewRoomMP4Frames(LONGLONG, SAFEARRAY**) {
    std::lock_guard lock(m_csIndex);
    return E_FAIL;
}
