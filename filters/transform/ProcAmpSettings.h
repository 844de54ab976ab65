// Brightness, contrast, saturation and gamma of each input as levels 0-100,
// and the values the "eq" filter takes for them.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "win32/Types.h"

struct VIDEO_PROPERTIES {
    LONG minimum, maximum, defaultLevel, step;
    float scale, offset;
    const char* name;
};

class CProcAmpSettings {
public:
    struct Level {
        LONG level;
        float value;
    };

    CProcAmpSettings();
    // Null for a property without a row.
    static const VIDEO_PROPERTIES* Row(LONG property);
    void Store(int input, LONG property, LONG level);
    LONG LevelOf(int input, LONG property);
    float ValueOf(int input, LONG property);
    // The input that Set and Get address.
    void SelectInput(int input);
    int SelectedInput();

private:
    std::mutex m_lock;
    std::mutex m_selectLock;
    int m_selected = 0;
    std::map<LONG, Level> m_levels[2];
};
