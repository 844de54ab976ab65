/*
 * Inserts deliberate faults into a finished media list. ApplyDamage handles the specs in the order
 * given, and each one searches the list as the earlier ones left it, so their order can change the
 * result. Fillers are items of their own kind, which the search passes over; the 0x82 copy remains
 * an ordinary box and can be picked by a later spec.
 */
#include "Damage.h"

#include <cmath>
#include <stdexcept>

#include "kvz/BoxHeader.h"

namespace kvzgen {

namespace {

using namespace kvz;

// One byte above the limit, the smallest size a reader has to refuse.
constexpr uint32_t kOversizeField = kMaxBoxSize + 1;

size_t FindAtOrAfter(const std::vector<WriteItem>& media, int64_t at, bool video1Only) {
    for (size_t i = 0; i < media.size(); ++i) {
        const WriteItem& item = media[i];
        // Fillers put in by earlier specs are skipped here, so damage attaches to real boxes.
        if (item.kind != ItemKind::Box || item.time < at) continue;
        if (video1Only && item.streamId != kVideo1) continue;
        return i;
    }
    throw std::runtime_error("no box at or after " + std::to_string(at / 90000.0) + " s for the damage asked for");
}

// Takes stream, flags and time from the box it will precede, so the list stays in time order
// around it.
WriteItem Filler(ItemKind kind, const WriteItem& before, uint32_t sizeField, Bytes payload) {
    WriteItem item;
    item.kind = kind;
    item.streamId = before.streamId;
    item.flags = before.flags;
    item.time = before.time;
    item.sizeField = sizeField;
    item.payload = std::move(payload);
    return item;
}

}  // namespace

Bytes MakeGarbage(size_t length, uint32_t salt) {
    Bytes out(length);
    // Xorshift generator: the same salt and length give the same bytes on every run.
    uint32_t x = 2463534242u ^ (salt * 2654435761u);
    for (uint8_t& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
        if (b == 'q') b = 'Q';
    }
    if (!out.empty()) out[0] = 0xA5;
    return out;
}

void ApplyDamage(std::vector<WriteItem>& media, const std::vector<DamageSpec>& damage) {
    uint32_t salt = 0;
    for (const DamageSpec& d : damage) {
        const int64_t at = static_cast<int64_t>(std::llround(d.seconds * 90000.0));
        // Gives each spec its own salt, so two garbage runs in one recording differ.
        ++salt;
        switch (d.type) {
            case DamageType::Garbage: {
                size_t i = FindAtOrAfter(media, at, false);
                media.insert(media.begin() + i, Filler(ItemKind::Garbage, media[i], 0, MakeGarbage(d.value, salt)));
                break;
            }
            case DamageType::Oversize: {
                // The whole claimed size is present, so only the size check
                // can tell a reader that this is not a box.
                size_t i = FindAtOrAfter(media, at, false);
                // Header and filler together are exactly as long as the size field claims.
                Bytes filler = MakeGarbage(kOversizeField - kHeaderSize, salt);
                media.insert(media.begin() + i, Filler(ItemKind::Oversize, media[i], kOversizeField, std::move(filler)));
                break;
            }
            case DamageType::Undersize: {
                size_t i = FindAtOrAfter(media, at, false);
                media.insert(media.begin() + i, Filler(ItemKind::Undersize, media[i], d.value, {}));
                break;
            }
            case DamageType::NoMagicFollower: {
                size_t i = FindAtOrAfter(media, at, true);
                // The follower must be the very next item; a filler inserted there by an earlier
                // spec also ends in this error.
                if (i + 1 >= media.size() || media[i + 1].kind != ItemKind::Box) {
                    throw std::runtime_error("--no-magic-follower: no box follows the chosen Video 1 box");
                }
                media[i + 1].badMagic = true;
                break;
            }
            case DamageType::Flags82: {
                size_t i = FindAtOrAfter(media, at, true);
                // Copied first because only the inserted duplicate gets the new flags; the
                // original follows it unchanged.
                WriteItem copy = media[i];
                copy.flags = kFlagNotFrame | kFlagSample;
                media.insert(media.begin() + i, std::move(copy));
                break;
            }
        }
    }
}

}  // namespace kvzgen
