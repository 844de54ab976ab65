// Scales layout values drawn at 96 DPI to the screen's DPI, read once.
#pragma once

#include "win32/Types.h"

namespace playerui {

// (value * numerator) / denominator rounded half away from zero.
int MulDiv(int value, int numerator, int denominator);

class CDpiScaler {
public:
    RECT ScaleRect(RECT rc);
    int ScaleX(int value);
    int ScaleY(int value);
    int DpiX();
    int DpiY();

private:
    void Init();
    bool m_initialised = false;
    int m_dpiX = 96;
    int m_dpiY = 96;
};

// The process's scaler (the application object's in the original layout).
CDpiScaler& DpiScaler();

}  // namespace playerui
