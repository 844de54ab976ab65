// Puts the requested damage into a plan's media list, each at the first
// matching box at or after its time: garbage runs, oversized and undersized
// headers, a box whose magic is lost, extra boxes flagged 0x82.
#pragma once

#include <vector>

#include "GeneratorOptions.h"
#include "RecordingPlan.h"

namespace kvzgen {

// Throws std::runtime_error when no box lies at or after a damage time.
void ApplyDamage(std::vector<WriteItem>& media, const std::vector<DamageSpec>& damage);

// Bytes that cannot be taken for a box: no "q" anywhere (so never a "qbox"),
// and a first byte that makes any size field read far above the limit.
kvz::Bytes MakeGarbage(size_t length, uint32_t salt);

}  // namespace kvzgen
