/*
 * Lists the NAL units of an H.264 sample by type, offset and length. The three public functions
 * share one walker and differ in the visitor they hand it, which picks the units to record and
 * ends the walk by returning false. Null or empty data gives an empty list.
 */
#include "mp4/NalScan.h"

#include "util/NalUnitIterator.h"

namespace {

// Calls visit(entry) for every unit; visit returns false to end the walk.
template <typename Visit>
void WalkNals(const std::uint8_t* data, std::uint32_t size, std::uint32_t lengthSize, Visit visit) {
    if (!data || size == 0) return;
    CNalUnitIterator it;
    it.Data = data;
    it.Size = size;
    it.PrefixSize = lengthSize;
    if (lengthSize == 0 && !it.FindStartCode()) return;
    while (it.NextNalUnit()) {
        // After the step, Position is the end of the unit: a header at 4 and Position 30 give
        // offset 4, length 26.
        NalEntry entry{it.NalUnitType, static_cast<std::uint32_t>(it.UnitHeader),
                       static_cast<std::uint32_t>(it.Position - it.UnitHeader)};
        if (!visit(entry)) return;
    }
}

}  // namespace

int ScanKeyFrameNals(const std::uint8_t* data, std::uint32_t size, std::uint32_t lengthSize,
                     std::vector<NalEntry>& entries, KeyFrameNals& found) {
    entries.clear();
    found = {};
    WalkNals(data, size, lengthSize, [&](const NalEntry& e) {
        // Later units of a kind overwrite the slot but all stay in the list: types 9, 7, 8, 8, 5
        // give five entries, with pps 3 and idr 4.
        int* slot = nullptr;
        switch (e.type) {
            case 7: slot = &found.sps; break;
            case 8: slot = &found.pps; break;
            case 6: slot = &found.sei; break;
            case 9: slot = &found.aud; break;
            case 5: slot = &found.idr; break;
            case 1: slot = &found.nonIdr; break;
            default: return true;
        }
        *slot = static_cast<int>(entries.size());
        entries.push_back(e);
        // Parameter sets after the first slice are not seen.
        return e.type != 5 && e.type != 1;
    });
    return static_cast<int>(entries.size());
}

int ScanFrameNals(const std::uint8_t* data, std::uint32_t size, std::uint32_t lengthSize,
                  std::vector<NalEntry>& entries) {
    entries.clear();
    WalkNals(data, size, lengthSize, [&](const NalEntry& e) {
        // Higher types are skipped without ending the walk.
        if (e.type > 12) return true;
        entries.push_back(e);
        return e.type != 1 && e.type != 5 && e.type != 11;
    });
    return static_cast<int>(entries.size());
}

std::vector<NalEntry> ListAllNals(const std::uint8_t* data, std::uint32_t size, std::uint32_t lengthSize) {
    std::vector<NalEntry> entries;
    WalkNals(data, size, lengthSize, [&](const NalEntry& e) {
        // Units found before the zero length are still returned.
        if (lengthSize != 0 && e.length == 0) return false;
        entries.push_back(e);
        return true;
    });
    return entries;
}
