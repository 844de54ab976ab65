/*
 * Turns levels into filter values through a fixed table of linear scales and keeps both for two
 * inputs. Store computes the value once, so ValueOf only looks it up. The selected input has its
 * own lock and does not affect these calls, which take the input as an argument.
 */
#include "ProcAmpSettings.h"

#include "IKVZTransformFilter.h"

namespace {

// Built on first use and constant afterwards, so it is read without a lock and the pointers Row
// returns stay valid.
const std::map<LONG, VIDEO_PROPERTIES>& Table() {
    static const std::map<LONG, VIDEO_PROPERTIES> table = {
        {VideoProcAmp_Brightness, {0, 100, 50, 1, 0.02f, -1.0f, "Brightness"}},
        {VideoProcAmp_Contrast, {0, 100, 75, 1, 0.04f, -2.0f, "Contrast"}},
        {VideoProcAmp_Saturation, {0, 100, 33, 1, 0.03f, 0.0f, "Saturation"}},
        {VideoProcAmp_Gamma, {0, 100, 9, 1, 0.099f, 0.1f, "Gamma"}},
    };
    return table;
}

// Brightness 50 gives 50 * 0.02 - 1 = 0, contrast 75 gives 75 * 0.04 - 2 = 1.
float ValueOfLevel(const VIDEO_PROPERTIES& row, LONG level) { return static_cast<float>(level) * row.scale + row.offset; }

}  // namespace

CProcAmpSettings::CProcAmpSettings() {
    for (auto& levels : m_levels) {
        for (const auto& [property, row] : Table()) levels[property] = {row.defaultLevel, ValueOfLevel(row, row.defaultLevel)};
    }
}

const VIDEO_PROPERTIES* CProcAmpSettings::Row(LONG property) {
    const auto found = Table().find(property);
    return found == Table().end() ? nullptr : &found->second;
}

// The level is not checked against the row's range here, and a property without a row gets the
// value 0. Only the lowest bit of input counts, so 2 addresses input 0.
void CProcAmpSettings::Store(int input, LONG property, LONG level) {
    const VIDEO_PROPERTIES* row = Row(property);
    const float value = row != nullptr ? ValueOfLevel(*row, level) : 0.0f;
    std::lock_guard<std::mutex> lock(m_lock);
    m_levels[input & 1][property] = {level, value};
}

LONG CProcAmpSettings::LevelOf(int input, LONG property) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_levels[input & 1][property].level;  // a property never stored is stored as {0, 0.0}
}

float CProcAmpSettings::ValueOf(int input, LONG property) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Indexing may insert an entry, so even this read needs the lock.
    return m_levels[input & 1][property].value;
}

void CProcAmpSettings::SelectInput(int input) {
    std::lock_guard<std::mutex> lock(m_selectLock);
    m_selected = input;
}

int CProcAmpSettings::SelectedInput() {
    std::lock_guard<std::mutex> lock(m_selectLock);
    return m_selected;
}
