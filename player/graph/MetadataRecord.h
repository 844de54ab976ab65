// The metadata record of the picture shown, as the player was last told it.
// Written on the thread that handles the graph's events, cleared by the
// commands that move the picture (any thread), read by the window's
// handlers and the harnesses: one lock around the three values.
#pragma once

#include <mutex>

#include "KVZMetaData.h"
#include "win32/Types.h"

namespace playergraph {

class CMetadataRecord {
public:
    // False, with a zeroed record, time -1 and value 0, while there is none:
    // from an open, a seek, a step or a camera switch until the record of the
    // picture then shown is told. Any output may be null.
    bool Get(CKVZMetaData* data, REFERENCE_TIME* time, int* value) const {
        std::lock_guard<std::mutex> lock(m_cs);
        if (data != nullptr) *data = m_held ? m_data : CKVZMetaData{};
        if (time != nullptr) *time = m_held ? m_time : -1;
        if (value != nullptr) *value = m_held ? m_value : 0;
        return m_held;
    }
    void Set(const CKVZMetaData& data, REFERENCE_TIME time, int value) {
        std::lock_guard<std::mutex> lock(m_cs);
        m_data = data;
        m_time = time;
        m_value = value;
        m_held = true;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_cs);
        m_held = false;
    }

private:
    mutable std::mutex m_cs;
    bool m_held = false;
    CKVZMetaData m_data{};
    REFERENCE_TIME m_time = -1;
    int m_value = 0;
};

}  // namespace playergraph
