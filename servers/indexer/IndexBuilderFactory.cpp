/*
 * Maps a video mode to its container and makes the index builder for it, handing over just the
 * parts of the indexer's state that format works on. A second function answers how far the
 * finished index reaches, which each format records in a different place.
 */
#include "IndexBuilderFactory.h"

#include <algorithm>

#include "KvzIndexBuilder.h"
#include "KvzSetIndexBuilder.h"
#include "MkvSetIndexBuilder.h"
#include "VideoMode.h"

std::unique_ptr<IIndexBuilder> CreateIndexBuilder(int videoMode, IndexScope scope, const IndexBuilderParts& parts) {
    const bool set = scope == IndexScope::Set;
    switch (ContainerOf(videoMode)) {
    case Container::Kvz:
        if (set) return std::make_unique<CKvzSetIndexBuilder>(parts.store, parts.abort, parts.set);
        return std::make_unique<CKvzIndexBuilder>(parts.store, parts.abort, parts.set.active);
    case Container::RurOv:
        if (set) return nullptr;
        // Only this builder is also given the raw mode, not just its container.
        return std::make_unique<CRurOvIndexBuilder>(parts.store, parts.rurOv, videoMode);
    case Container::Matroska:
        if (set) return std::make_unique<CMkvSetIndexBuilder>(parts.store, parts.abort, parts.set, parts.source);
        return std::make_unique<CMkvIndexBuilder>(parts.store, parts.mkv);
    case Container::Mp4:
        // An MP4 set is loaded as a Matroska set is, from the source filter's records of its files.
        if (set) return std::make_unique<CMkvSetIndexBuilder>(parts.store, parts.abort, parts.set, parts.source);
        return std::make_unique<CMp4IndexBuilder>(parts.store, parts.mp4, parts.source);
    case Container::Undefined:
        break;
    }
    return nullptr;
}

// The set test comes first, so an MP4 set answers with the content length while a single MP4
// recording falls through to lastBoxEnd.
LONGLONG IndexedContentEnd(int videoMode, bool set, const IndexStore& store, const RurOvState& rurOv) {
    if (set || ContainerOf(videoMode) == Container::Matroska) return store.contentLength;
    // Either track may end last: video to 900 and audio to 1000 gives 1000.
    if (ContainerOf(videoMode) == Container::RurOv) return std::max(rurOv.lastVideoChunkEnd, rurOv.lastAudioChunkEnd);
    return store.lastBoxEnd;
}
