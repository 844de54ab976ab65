// The source filter's AVI header reader on arbitrary bytes: it must refuse
// or accept without reading outside the data or holding more than its cap.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sidefiles/AviHeaderReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const AviReadAt readAt = [&](std::uint64_t offset, void* buffer, std::uint32_t count) {
        if (offset > size || count > size - offset) return false;
        std::memcpy(buffer, data + offset, count);
        return true;
    };
    AviHeaderInfo info;
    ReadAviHeaderInfo(readAt, size, &info);
    return 0;
}
