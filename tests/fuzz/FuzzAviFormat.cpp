// The AVI readers of common/media on hostile bytes: the header reader and the
// OpenDML index reader over the whole input, the fetch plan over the input
// held only as far as it asked, the decoders over every prefix the first
// byte picks, and the movi walk from the place it picks.
// Nothing may be read outside the data, and the plan never asks for bytes
// outside it or already held.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "avi/AviFetchPlan.h"
#include "avi/AviFormat.h"
#include "avi/AviHeaderInfo.h"
#include "avi/MoviScan.h"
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

    // The plan, asked until it completes or fails, each range it names held
    // from then on.
    std::vector<avi::ByteRange> held;
    const avi::AviHolds holds = [&](std::uint64_t offset, std::uint64_t length) {
        return std::any_of(held.begin(), held.end(),
                           [&](const avi::ByteRange& r) { return r.offset <= offset && offset + length <= r.End(); });
    };
    const avi::AviReadAt heldRead = [&](std::uint64_t offset, void* buffer, std::uint32_t count) {
        return holds(offset, count) && readAt(offset, buffer, count);
    };
    for (int round = 0; round < 64; ++round) {
        const avi::AviFetchPlan plan = avi::PlanAviFetch(heldRead, holds, size);
        if (plan.status != ParseStatus::NeedMore) break;
        if (plan.ranges.empty()) __builtin_trap();
        for (const avi::ByteRange& r : plan.ranges) {
            if (r.length == 0 || r.offset > size || r.length > size - r.offset || holds(r.offset, r.length)) __builtin_trap();
            held.push_back(r);
        }
        MergeByteRanges(held);
    }

    // The walk of a movi list the idx1 does not list whole, from the place
    // the first byte picks: each chunk it finds lies whole inside the file.
    avi::StartsKeyPicture(data, cut);
    std::vector<avi::MoviChunk> movi;
    constexpr std::size_t kMostMoviChunks = 4096;
    avi::ScanMoviChunks(readAt, size, cut, size - std::min<std::size_t>(size, cut / 2), kMostMoviChunks, &movi);
    if (movi.size() > kMostMoviChunks) __builtin_trap();
    for (const avi::MoviChunk& c : movi) {
        if (c.headerPosition < cut || c.headerPosition + 8 + c.size > size) __builtin_trap();
    }

    const std::int64_t found = avi::FindTrailingIdx1(data, size, size + cut);
    if (found >= 0 && std::size_t(found) + 8 > size) __builtin_trap();
    return 0;
}
