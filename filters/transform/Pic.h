// One time-stamped picture handed from one input's thread to the other's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "win32/Types.h"

class CPic {
public:
    CPic() = default;
    CPic(int pixelFormat, int width, int height, int size, const BYTE* bytes, int input, REFERENCE_TIME start,
         REFERENCE_TIME stop, int kind, int sizeClass);
    virtual ~CPic() = default;
    CPic(const CPic&) = delete;
    CPic& operator=(const CPic& other);

    std::unique_ptr<CPic> Clone() const;
    void Reset();
    BOOL HasData() const;

    int width = -1, height = -1, size = -1;
    int kind = 0;       // 1 inset-size, 0 full-size
    int sizeClass = 0;  // 0 small, 1 large inset; 2 full size
    int pixelFormat = -1;
    int input = -1;
    REFERENCE_TIME start = -1, stop = -1;
    std::vector<BYTE> data;  // grows, never shrinks

private:
    mutable std::mutex m_lock;
    BOOL m_bHasData = FALSE;
};
