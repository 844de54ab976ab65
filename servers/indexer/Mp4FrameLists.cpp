// The frames around a displayed sample of an MP4 recording, from the video
// track's frame list that the source filter handed over: no file is read.
#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "Mp4FrameListBuilder.h"
#include "log/FILELog.h"
#include "records/Mp4Track.h"

// Shared gate of both frame queries. It writes `*ppVideo` only on S_OK, and that pointer borrows
// from `m_mp4.fileInfo`, so it holds only until the record is replaced.
HRESULT CKVZIndexer::CheckMp4FrameQuery(SAFEARRAY** ppsa, const char* method, const Mp4Track** ppVideo) {
    auto it = m_mp4.fileInfo.m_mapTracks.find(0);
    if (it == m_mp4.fileInfo.m_mapTracks.end() || !it->second) return E_POINTER;
    if (!ppsa) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (m_store.contentLength <= 0) return E_UNEXPECTED;
    {
        std::lock_guard lock(m_store.lock);
        if (m_store.entries[VIDEO_STREAM1].empty()) {
            FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method
                                << "(EXITING) - Index entry array is null or zero size, returning E_INVALIDARG";
            return E_INVALIDARG;
        }
    }
    // The builder reads through each pointer in the list, so one missing record refuses the whole
    // query.
    for (const auto& f : it->second->m_vecFrames)
        if (!f) return E_UNEXPECTED;
    *ppVideo = it->second.get();
    return S_OK;
}

HRESULT CKVZIndexer::GetPreviousMP4Frames(LONGLONG llMediaTimeDS, SAFEARRAY** PrevFrames) {
    const Mp4Track* video = nullptr;
    HRESULT hr = CheckMp4FrameQuery(PrevFrames, "GetPreviousMP4Frames", &video);
    if (FAILED(hr)) return hr;
    std::vector<FRAME_INFO> list;
    // With no origin passed, the listed times count from the first frame in the list. If that
    // frame lies at 400000 (100 ns), one at 733667 is listed at 333667, which is 3003 ticks.
    hr = CMp4FrameListBuilder(video->m_vecFrames).PreviousFrames(llMediaTimeDS, &list);
    if (hr != S_OK) return hr;
    return MakeFrameInfoArray(list, PrevFrames, "GetPreviousMP4Frames");
}

HRESULT CKVZIndexer::GetNextMP4Frames(LONGLONG llMediaTimeDS, SAFEARRAY** NextFrames) {
    const Mp4Track* video = nullptr;
    HRESULT hr = CheckMp4FrameQuery(NextFrames, "GetNextMP4Frames", &video);
    if (FAILED(hr)) return hr;
    std::vector<FRAME_INFO> list;
    // The last frame has nothing after it, so asking there gives E_UNEXPECTED rather than an empty
    // list. With key frames at 0 and 30, a query at frame 28 lists 29 and 30.
    hr = CMp4FrameListBuilder(video->m_vecFrames).NextFrames(llMediaTimeDS, &list);
    if (hr != S_OK) return hr;
    return MakeFrameInfoArray(list, NextFrames, "GetNextMP4Frames");
}

// Interview-room MP4 sets have no frame lists.
HRESULT CKVZIndexer::GetPreviousInterviewRoomMP4Frames(LONGLONG, SAFEARRAY**) {
    std::lock_guard lock(m_store.lock);
    return E_FAIL;
}

HRESULT CKVZIndexer::GetNextInterviewRoomMP4Frames(LONGLONG, SAFEARRAY**) {
    std::lock_guard lock(m_store.lock);
    return E_FAIL;
}
