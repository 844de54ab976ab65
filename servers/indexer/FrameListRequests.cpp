// The frame-list requests, one per container and scope as peers call them:
// each is checked here under the index lock, then answered by the frame-list
// builder the factory gives for its container.
#include <vector>

#include "FrameListBuilderFactory.h"
#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "log/FILELog.h"

namespace {
// The camera number is used as a subscript into the store's entries, so callers taking it from a
// peer test it before CheckIndexed.
bool ValidCamera(LONG videoIdx) { return videoIdx == 0 || videoIdx == 1; }
}  // namespace

// The parts are filled by position, so their order here must follow the fields of FrameListParts.
// They are references to this object's members, which ties the builder to the indexer's lifetime.
std::unique_ptr<IFrameListBuilder> CKVZIndexer::MakeFrameListBuilder(Container container, IndexScope scope,
                                                                     const FrameListRequest& request) {
    return CreateFrameListBuilder(container, scope,
                                  {m_store, m_abort, m_mkv, m_mp4, m_set, m_mkvFrameTimes, m_kvzFrameLists}, request);
}

// The frames are gathered in a local vector and become an array only when the builder answers
// exactly S_OK. Any other code, a success code such as S_FALSE included, goes back to the peer as
// it is, with *ppFrames untouched. An empty list with S_OK still yields an array, of zero
// elements.
HRESULT CKVZIndexer::RunFrameList(IFrameListBuilder* builder, const FrameListQuery& query, bool previous,
                                  SAFEARRAY** ppFrames, const char* method) {
    // Reached when the factory has nothing for the request; the MP4 path answers this case itself
    // with another code.
    if (!builder) return E_UNEXPECTED;
    std::vector<FRAME_INFO> frames;
    const HRESULT hr = previous ? builder->PreviousFrames(query, &frames) : builder->NextFrames(query, &frames);
    if (hr != S_OK) return hr;
    return MakeFrameInfoArray(frames, ppFrames, method);
}

// The index lock held by the caller.
HRESULT CKVZIndexer::CheckIndexed(const char* logClass, const char* method, LONG camera) const {
    // Two different answers: no content length at all is E_UNEXPECTED, while content without
    // entries for this camera is E_INVALIDARG. The camera has to be in range already, as the next
    // test subscripts with it.
    if (m_store.contentLength <= 0) return E_UNEXPECTED;
    if (m_store.entries[camera].empty()) {
        FILE_LOG(LOG_DEBUG) << logClass << "::" << method
                            << "(EXITING) - Index entry array is null or zero size, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    return S_OK;
}

// ---- one recording ----

HRESULT CKVZIndexer::GetPreviousKVZFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                          SAFEARRAY** PrevFrames) {
    // The final flag picks the direction: true lists the frames before the displayed one, false
    // those after it.
    return RecordingFrameList(Container::Kvz, "CKVZIndexer", "GetPreviousKVZFrames", bstrMediaFile, lVideoIdx,
                              llMediaTimeCTS, PrevFrames, true);
}

HRESULT CKVZIndexer::GetNextKVZFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                      SAFEARRAY** NextFrames) {
    return RecordingFrameList(Container::Kvz, "CKVZIndexer", "GetNextKVZFrames", bstrMediaFile, lVideoIdx,
                              llMediaTimeCTS, NextFrames, false);
}

HRESULT CKVZIndexer::GetPreviousMKVFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                          SAFEARRAY** PrevFrames) {
    // "CMKVIndexer" is only the name written to the log; the same object and the same path serve
    // both formats.
    return RecordingFrameList(Container::Matroska, "CMKVIndexer", "GetPreviousMKVFrames", bstrMediaFile, lVideoIdx,
                              llMediaTimeCTS, PrevFrames, true);
}

HRESULT CKVZIndexer::GetNextMKVFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                      SAFEARRAY** NextFrames) {
    return RecordingFrameList(Container::Matroska, "CMKVIndexer", "GetNextMKVFrames", bstrMediaFile, lVideoIdx,
                              llMediaTimeCTS, NextFrames, false);
}

// Shared by the KVZ and Matroska requests for a single file. The checks run from the file to the
// arguments to the index, and the first to fail decides the answer.
HRESULT CKVZIndexer::RecordingFrameList(Container container, const char* logClass, const char* method,
                                        BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                        SAFEARRAY** ppFrames, bool previous) {
    // Held until the array is made, because the builder reads the index entries and uses the
    // readers and buffer kept between queries.
    std::lock_guard lock(m_store.lock);
    std::string media = ExistingFileNamed(Utf8Path(bstrMediaFile));
    if (!FileExists(media)) {
        FILE_LOG(LOG_DEBUG) << logClass << "::" << method << "(EXITING) - Media file does not exist: " << media;
        return E_INVALIDARG;
    }
    if (!ppFrames || !ValidCamera(lVideoIdx)) {
        FILE_LOG(LOG_DEBUG) << logClass << "::" << method << "(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    // Must follow the camera check above, since the camera selects the entries being tested.
    if (const HRESULT hr = CheckIndexed(logClass, method, lVideoIdx); hr != S_OK) return hr;
    const auto builder = MakeFrameListBuilder(container, IndexScope::Recording, {lVideoIdx, media, method});
    return RunFrameList(builder.get(), {lVideoIdx, llMediaTimeCTS}, previous, ppFrames, method);
}

// The time is in 100 ns units, unlike the 90 kHz of the KVZ and Matroska requests, and there is no
// camera to choose.
HRESULT CKVZIndexer::GetPreviousMP4Frames(LONGLONG llMediaTimeDS, SAFEARRAY** PrevFrames) {
    return Mp4FrameList("GetPreviousMP4Frames", llMediaTimeDS, PrevFrames, true);
}

HRESULT CKVZIndexer::GetNextMP4Frames(LONGLONG llMediaTimeDS, SAFEARRAY** NextFrames) {
    return Mp4FrameList("GetNextMP4Frames", llMediaTimeDS, NextFrames, false);
}

// No file is read: the lists come from the video track's frames the source
// filter handed over, and without that track there is nothing to ask about.
HRESULT CKVZIndexer::Mp4FrameList(const char* method, LONGLONG llMediaTimeDS, SAFEARRAY** ppFrames, bool previous) {
    const auto builder = MakeFrameListBuilder(Container::Mp4, IndexScope::Recording, {VIDEO_STREAM1, {}, method});
    // Tested before ppFrames, so a recording without a video track answers E_POINTER even when the
    // output pointer is null as well.
    if (!builder) return E_POINTER;
    if (!ppFrames) {
        FILE_LOG(LOG_DEBUG) << "CMP4Indexer::" << method << "(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    {
        std::lock_guard lock(m_store.lock);
        if (const HRESULT hr = CheckIndexed("CMP4Indexer", method, VIDEO_STREAM1); hr != S_OK) return hr;
    }
    return RunFrameList(builder.get(), {VIDEO_STREAM1, llMediaTimeDS}, previous, ppFrames, method);
}

// ---- an interview-room set ----

HRESULT CKVZIndexer::GetPreviousInterviewRoomKVZFrames(LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                                       SAFEARRAY** PrevFrames) {
    return KvzSetFrameList("GetPreviousInterviewRoomKVZFrames", lVideoIdx, llMediaTimeCTS, PrevFrames, true);
}

HRESULT CKVZIndexer::GetNextInterviewRoomKVZFrames(LONG lVideoIdx, LONGLONG llMediaTimeCTS, SAFEARRAY** NextFrames) {
    return KvzSetFrameList("GetNextInterviewRoomKVZFrames", lVideoIdx, llMediaTimeCTS, NextFrames, false);
}

// Takes no file name: the factory draws the files from the set's records, which is why the
// request's media stays empty.
HRESULT CKVZIndexer::KvzSetFrameList(const char* method, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                     SAFEARRAY** ppFrames, bool previous) {
    std::lock_guard lock(m_store.lock);
    // With no set loaded the answer is E_UNEXPECTED, whatever the arguments are.
    if (m_set.filesInfo.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method
                            << "(EXITING) - m_mapInterviewRoomFilesInfo is empty, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    if (!ppFrames || !ValidCamera(lVideoIdx)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    // Each camera has its own entries, so a set indexed for one camera may still be refused for
    // the other.
    if (const HRESULT hr = CheckIndexed("CKVZIndexer", method, lVideoIdx); hr != S_OK) return hr;
    const auto builder = MakeFrameListBuilder(Container::Kvz, IndexScope::Set, {lVideoIdx, {}, method});
    return RunFrameList(builder.get(), {lVideoIdx, llMediaTimeCTS}, previous, ppFrames, method);
}

HRESULT CKVZIndexer::GetPreviousInterviewRoomMKVFrames(LONGLONG llMediaTimeCTS, SAFEARRAY** PrevFrames) {
    return MkvSetFrameList("GetPreviousInterviewRoomMKVFrames", llMediaTimeCTS, PrevFrames, true);
}

HRESULT CKVZIndexer::GetNextInterviewRoomMKVFrames(LONGLONG llMediaTimeCTS, SAFEARRAY** NextFrames) {
    return MkvSetFrameList("GetNextInterviewRoomMKVFrames", llMediaTimeCTS, NextFrames, false);
}

// Like the KVZ set request but without a camera argument: both the index check and the query use
// VIDEO_STREAM1.
HRESULT CKVZIndexer::MkvSetFrameList(const char* method, LONGLONG llMediaTimeCTS, SAFEARRAY** ppFrames,
                                     bool previous) {
    std::lock_guard lock(m_store.lock);
    // Both are needed: files gives the order, and filesInfo is looked up by each file's path.
    if (m_set.filesInfo.empty() || m_set.files.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method
                            << "(EXITING) - m_mapInterviewRoomFilesInfo is empty, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    if (!ppFrames) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (const HRESULT hr = CheckIndexed("CKVZIndexer", method, VIDEO_STREAM1); hr != S_OK) return hr;
    const auto builder = MakeFrameListBuilder(Container::Matroska, IndexScope::Set, {VIDEO_STREAM1, {}, method});
    return RunFrameList(builder.get(), {VIDEO_STREAM1, llMediaTimeCTS}, previous, ppFrames, method);
}

// Interview-room MP4 sets have no frame lists.
HRESULT CKVZIndexer::GetPreviousInterviewRoomMP4Frames(LONGLONG, SAFEARRAY**) {
    // The arguments are ignored and the output pointer is left as it was. Taking the lock makes
    // the call wait for a request in progress before it answers.
    std::lock_guard lock(m_store.lock);
    return E_FAIL;
}

HRESULT CKVZIndexer::GetNextInterviewRoomMP4Frames(LONGLONG, SAFEARRAY**) {
    std::lock_guard lock(m_store.lock);
    return E_FAIL;
}
