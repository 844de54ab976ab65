// The AVI readers of common/media on hostile bytes: the header reader and the
// OpenDML index reader over the whole input, and the decoders over every
// prefix the first byte picks.
// Nothing may be read outside the data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "avi/AviFormat.h"
#include "avi/AviHeaderInfo.h"
#include "avi/OpenDmlIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (4u << 20)) return 0;
    const std::size_t cut = std::min<std::size_t>(data[0], size - 1);
    ++data;
    --size;

    const avi::AviReadAt readAt = [&](std::uint64_t offset, void* buffer, std::uint32_t count) {
        if (offset > size || count > size - offset) return false;
        std::memcpy(buffer, data + offset, count);
        return true;
    };
    avi::AviHeaderInfo info;
    avi::ReadAviHeaderInfo(readAt, size, &info);

    avi::DecodeMainHeader(data, cut);
    avi::DecodeStreamHeader(data, cut);
    avi::BitmapSize bitmap;
    avi::DecodeBitmapSize(data, cut, &bitmap);
    avi::WaveFormat wave;
    avi::DecodeWaveFormat(data, cut, &wave);
    for (const avi::AviIdx1Entry& e : avi::DecodeIdx1(data, size)) avi::StreamNumber(e.ckid);
    std::vector<std::uint64_t> positions;
    avi::DecodeSuperIndex(data, cut, &positions);
    avi::StandardIndex standard;
    avi::DecodeStandardIndex(data, cut, &standard);
    std::vector<avi::OpenDmlChunk> chunks;
    avi::ReadOpenDmlChunks(readAt, size, &chunks);
    if (chunks.size() > size / 16) __builtin_trap();
    for (const avi::OpenDmlChunk& c : chunks) {
        if (c.headerPosition + 8 > size) __builtin_trap();
    }
    const std::int64_t found = avi::FindTrailingIdx1(data, size, size + cut);
    if (found >= 0 && std::size_t(found) + 8 > size) __builtin_trap();
    return 0;
}
