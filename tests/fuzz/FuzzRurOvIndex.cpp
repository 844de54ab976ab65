// The RurOv AVI index builder on hostile bytes: the table's place and the
// stream parameters come from the input's head, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "RurOvIndexBuilder.h"

namespace {
// Four 32-bit values from the head are split into bit fields that become the stream parameters and
// table place, and the builder then runs once over the remaining bytes as a read-only stream.
constexpr std::size_t kHead = 16;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHead || size > (1u << 20)) return 0;
    std::int32_t values[4];
    std::memcpy(values, data, sizeof values);
    const std::size_t length = size - kHead;
    RurOvParameters parameters;
    // The low 16 bits are a rate in 1/256 steps: 6400 gives 25.0, and 0 is possible. The fields
    // made by shifts alone keep their sign, so they can be negative.
    parameters.videoFrameRate = (values[0] & 0xFFFF) / 256.0;
    parameters.videoStart = values[1] >> 8;
    parameters.audioScale = values[2] & 0xFF;
    parameters.audioLength = values[2] >> 8;
    parameters.audioStart = values[3] >> 16;
    RurOvTablePlace place;
    // The remainder keeps the table's start inside the file; an empty file is handled apart
    // because it would divide by zero.
    place.indexOffset = length ? (values[3] & 0xFFFF) % static_cast<std::int64_t>(length) : 0;
    place.indexSize = values[1] & 0xFF ? (values[1] & 0xFF) * 16 + 8 : 0;
    place.moviOffset = values[0] >> 16;
    std::FILE* f = length ? fmemopen(const_cast<std::uint8_t*>(data + kHead), length, "rb") : nullptr;
    if (!f) return 0;
    RurOvIndex index;
    const HRESULT hr = CRurOvIndexBuilder(parameters).Build(f, static_cast<LONGLONG>(length), place, &index);
    std::fclose(f);
    // An index that was built may hold at most one chunk per 16 bytes of file: 100 bytes allow 6.
    if (SUCCEEDED(hr) && index.chunks.size() > length / 16) __builtin_trap();
    return 0;
}
