#include "FrameCode.h"

namespace framecode {

int ReadFrameCode(const uint8_t* luma, int width, int height, std::ptrdiff_t stride) {
    // Each block must be at least one sample wide and the band one row high.
    if (luma == nullptr || width < kBits || height < 24 || stride < width) return -1;
    const int row = height / 24;  // middle of the band
    const uint8_t* line = luma + static_cast<std::ptrdiff_t>(row) * stride;
    int number = 0;
    for (int k = 0; k < kBits; ++k) {
        const int x = k * width / kBits + width / (2 * kBits);
        if (line[x] > kLumaThreshold) number |= 1 << k;
    }
    return number;
}

}  // namespace framecode
