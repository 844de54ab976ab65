/*
 * Turns a container and scope into an object that can list frames, after gathering what that
 * object reads from the indexer's state. For KVZ this takes two parts, a byte source for one file
 * or a whole set and the builder that reads through it, joined in one wrapper so that they live
 * equally long. Matroska and MP4 builders are returned directly, fed with set records or with the
 * track's frames. Any combination that can't be served ends in a null pointer, which callers must
 * test.
 */
#include <algorithm>

#include "FrameListBuilderFactory.h"

#include <vector>

#include "FileHandle.h"
#include "KvzFrameListBuilder.h"
#include "KvzFrameSources.h"
#include "MkvFrameListBuilder.h"
#include "Mp4FrameListBuilder.h"
#include "records/Mp4Track.h"

namespace {

// A KVZ frame-list builder with the byte source it reads.
class CKvzFrameLists final : public IFrameListBuilder {
public:
    CKvzFrameLists(std::unique_ptr<IKvzByteSource> source, const IndexDeque& entries, const std::atomic<bool>& abort,
                   const char* method, CKvzReadBuffer& buffer)
        : m_source(std::move(source)), m_builder(entries, *m_source, abort, method, buffer) {}

    HRESULT PreviousFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) override {
        return m_builder.PreviousFrames(query, list);
    }
    HRESULT NextFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) override {
        return m_builder.NextFrames(query, list);
    }

private:
    // Has to stay declared before m_builder: members are built in this order, and the builder's
    // constructor is given *m_source. Destruction runs the other way, so the source outlasts its
    // user.
    std::unique_ptr<IKvzByteSource> m_source;
    CKvzFrameListBuilder m_builder;
};

// The set's media files in set order, with the sizes their records hold;
// none when a file of the set has no record.
std::vector<MultiFileEntry> KvzSetFiles(const InterviewRoomSet& set) {
    std::vector<MultiFileEntry> files;
    for (const auto& file : set.files) {
        auto it = set.filesInfo.find(file.path);
        // One gap empties the whole list: with three files and no record for the second, the
        // result has no entries rather than two, as the third would otherwise move up into the
        // second's place.
        if (it == set.filesInfo.end() || !it->second) return {};
        files.push_back({it->second->size, it->second->mediaPath});
    }
    return files;
}

// The set's files in set order; a file without a record keeps an empty place.
std::vector<MkvSetFile> MkvSetFiles(const InterviewRoomSet& set) {
    std::vector<MkvSetFile> files;
    for (const auto& file : set.files) {
        auto it = set.filesInfo.find(file.path);
        MkvSetFile entry;
        if (it != set.filesInfo.end() && it->second) {
            // The entry points at the mkvInfo inside the set's own record, so that record must
            // live as long as the builder made from this list.
            entry = {it->second->mediaPath, it->second->baseOffset, it->second->startTime, &it->second->mkvInfo,
                     it->second->timeShift};
        }
        files.push_back(std::move(entry));
    }
    return files;
}

}  // namespace

std::unique_ptr<IFrameListBuilder> CreateFrameListBuilder(Container container, IndexScope scope,
                                                          const FrameListParts& parts, const FrameListRequest& request) {
    // Comes first because videoIdx subscripts the store's entries just below.
    if (request.videoIdx != 0 && request.videoIdx != 1) return nullptr;
    const bool set = scope == IndexScope::Set;
    const IndexDeque& entries = parts.store.entries[request.videoIdx];
    switch (container) {
    case Container::Kvz: {
        std::unique_ptr<IKvzByteSource> source;
        // A set whose file list came back empty still gets a source and a builder here, not null.
        if (set)
            source = std::make_unique<CKvzSetSource>(KvzSetFiles(parts.set), request.method, parts.kvzKeep);
        else
            source = std::make_unique<CKvzFileSource>(request.media, request.method, parts.kvzKeep);
        return std::make_unique<CKvzFrameLists>(std::move(source), entries, parts.abort, request.method,
                                                parts.kvzKeep.buffer);
    }
    case Container::Matroska:
        if (set)
            return std::make_unique<CMkvSetFrameListBuilder>(entries, MkvSetFiles(parts.set), request.method,
                                                             parts.mkvReader);
        return std::make_unique<CMkvFrameListBuilder>(entries, parts.mkv.fileInfo, request.media, request.method,
                                                      parts.mkvReader);
    case Container::Mp4: {
        if (set) return nullptr;
        // The video track's frame list, as the source filter handed it over.
        auto it = parts.mp4.fileInfo.m_mapTracks.find(0);
        if (it == parts.mp4.fileInfo.m_mapTracks.end() || !it->second) return nullptr;
        // The media clock starts with the earlier track: pictures after an
        // empty edit start later than the sound.
        const auto& video = it->second->m_vecFrames;
        // -1 stands for an unknown start: no frames, or an empty first place.
        LONGLONG origin = video.empty() || !video.front() ? -1 : video.front()->time;
        auto audio = parts.mp4.fileInfo.m_mapTracks.find(1);
        // Sound is consulted only when the video start is known. With video starting at 400000 and
        // audio at 0 the origin becomes 0; with audio at 500000 it stays 400000.
        if (origin >= 0 && audio != parts.mp4.fileInfo.m_mapTracks.end() && audio->second &&
            !audio->second->m_vecFrames.empty() && audio->second->m_vecFrames.front())
            origin = std::min<LONGLONG>(origin, audio->second->m_vecFrames.front()->time);
        return std::make_unique<CMp4FrameListBuilder>(video, origin);
    }
    case Container::RurOv:
    case Container::Undefined:
        break;
    }
    return nullptr;
}
