// The Matroska frame-list queries: the indexer object checks the arguments
// and, under its index lock, hands camera 1's entries and the source filter's
// records of the file (or of the set's files) to the Matroska builders.
#include "FileHandle.h"
#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "MkvFrameListBuilder.h"
#include "log/FILELog.h"

// The two single-file queries share one body and differ in the direction flag and in the method
// name that body puts into its log lines.
HRESULT CKVZIndexer::GetPreviousMKVFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                          SAFEARRAY** PrevFrames) {
    return MkvFrameList("GetPreviousMKVFrames", bstrMediaFile, lVideoIdx, llMediaTimeCTS, PrevFrames, false);
}

HRESULT CKVZIndexer::GetNextMKVFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                      SAFEARRAY** NextFrames) {
    return MkvFrameList("GetNextMKVFrames", bstrMediaFile, lVideoIdx, llMediaTimeCTS, NextFrames, true);
}

// The set queries take no file name and no camera: the files come from m_set and the camera is
// fixed to the first one.
HRESULT CKVZIndexer::GetPreviousInterviewRoomMKVFrames(LONGLONG llMediaTimeCTS, SAFEARRAY** PrevFrames) {
    return InterviewRoomMkvFrameList("GetPreviousInterviewRoomMKVFrames", llMediaTimeCTS, PrevFrames, false);
}

HRESULT CKVZIndexer::GetNextInterviewRoomMKVFrames(LONGLONG llMediaTimeCTS, SAFEARRAY** NextFrames) {
    return InterviewRoomMkvFrameList("GetNextInterviewRoomMKVFrames", llMediaTimeCTS, NextFrames, true);
}

// The checks run from the file to the arguments, the content length and the entries, and the first
// to fail decides the code returned. None of the early returns writes to ppFrames.
HRESULT CKVZIndexer::MkvFrameList(const char* method, BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                  SAFEARRAY** ppFrames, bool next) {
    // Held until the array is made, because `entries` below is a reference to the live deque and
    // not a copy of it.
    std::lock_guard lock(m_store.lock);
    std::string media = Utf8Path(bstrMediaFile);
    if (!FileExists(media)) {
        FILE_LOG(LOG_DEBUG) << "CMKVIndexer::" << method << "(EXITING) - Media file does not exist: " << media;
        return E_INVALIDARG;
    }
    // lVideoIdx becomes an array index into m_store.entries a few lines down, so anything but 0 or
    // 1 has to be turned away first.
    if (!ppFrames || (lVideoIdx != 0 && lVideoIdx != 1)) {
        FILE_LOG(LOG_DEBUG) << "CMKVIndexer::" << method << "(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (m_store.contentLength <= 0) return E_UNEXPECTED;
    const IndexDeque& entries = m_store.entries[lVideoIdx];
    if (entries.empty()) {
        FILE_LOG(LOG_DEBUG) << "CMKVIndexer::" << method
                            << "(EXITING) - Index entry array is null or zero size, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    CMkvFrameListBuilder builder(entries, m_mkv.fileInfo, media, method, OpenStreamForReading);
    std::vector<FRAME_INFO> frames;
    const FrameListQuery query{lVideoIdx, llMediaTimeCTS};
    const HRESULT hr = next ? builder.NextFrames(query, &frames) : builder.PreviousFrames(query, &frames);
    // Compared with S_OK and not tested with FAILED(), so a success code such as S_FALSE also goes
    // back unchanged and without an array.
    if (hr != S_OK) return hr;
    return MakeFrameInfoArray(frames, ppFrames, method);
}

HRESULT CKVZIndexer::InterviewRoomMkvFrameList(const char* method, LONGLONG llMediaTimeCTS, SAFEARRAY** ppFrames,
                                               bool next) {
    std::lock_guard lock(m_store.lock);
    // Both are needed: the list gives the order of the files, the map gives the record of each
    // path.
    if (m_set.filesInfo.empty() || m_set.files.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method
                            << "(EXITING) - m_set.filesInfo is empty, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    if (!ppFrames) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method << "(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (m_store.contentLength <= 0) return E_UNEXPECTED;
    const IndexDeque& entries = m_store.entries[VIDEO_STREAM1];
    if (entries.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << method
                            << "(EXITING) - Index entry array is null or zero size, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    std::vector<MkvSetFile> files;
    // Walks the list and not the map, which keeps the files in set order. A path without a record
    // still adds a default entry, so position i here stays file i of the set.
    for (const auto& file : m_set.files) {
        auto it = m_set.filesInfo.find(file.path);
        MkvSetFile entry;
        if (it != m_set.filesInfo.end() && it->second) {
            // The entry borrows a pointer to mkvInfo inside the record, so that record must stay
            // alive while the builder is in use.
            entry = {it->second->mediaPath, it->second->baseOffset, it->second->startTime, &it->second->mkvInfo,
                     it->second->timeShift};
        }
        files.push_back(std::move(entry));
    }
    CMkvSetFrameListBuilder builder(entries, std::move(files), method, OpenStreamForReading);
    std::vector<FRAME_INFO> frames;
    const FrameListQuery query{VIDEO_STREAM1, llMediaTimeCTS};
    const HRESULT hr = next ? builder.NextFrames(query, &frames) : builder.PreviousFrames(query, &frames);
    if (hr != S_OK) return hr;
    return MakeFrameInfoArray(frames, ppFrames, method);
}
