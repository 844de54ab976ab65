#pragma once

#include <map>
#include <memory>

namespace records {

// Stores a new shared copy of every source track under its key in the
// destination, replacing the destination's entry; other entries stay. Safe
// when both maps are the same object.
template <typename Key, typename Track>
void MergeTrackCopies(std::map<Key, std::shared_ptr<Track>>& destination,
                      const std::map<Key, std::shared_ptr<Track>>& source) {
    for (const auto& [key, track] : source) {
        std::shared_ptr<Track> copy = track ? std::make_shared<Track>(*track) : nullptr;
        destination[key] = std::move(copy);
    }
}

}  // namespace records
