// The splitter's AVI file reader and parser on hostile bytes: the file is
// opened through a byte source over the input (headers, idx1 and OpenDML
// chunk tables, the media types), then the input is parsed as chunk blocks.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "AviParser.h"
#include "win32/Errors.h"

namespace {

// Each run uses the same bytes in two ways: Initialize reads them by position through NullHost's
// MemorySource, and if it succeeds the entry point feeds them to ParseData from the start.
// NullHost answers with fixed values and a chunk table that stays empty, so its replies do not
// vary with the input. Neither class copies the input, so the buffer must outlive both.
class MemorySource : public kvzparse::AviByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) override {
        *pTotal = LONGLONG(m_size);
        *pAvailable = LONGLONG(m_size);
        return S_OK;
    }
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* pBuffer) override {
        // The sign tests must precede the casts: position -1 with length 1 would wrap to 0 and
        // pass. For non-negative values the 64-bit sum cannot overflow, so with 100 bytes held,
        // position 96 accepts length 4 and refuses 5.
        if (position < 0 || length < 0 || std::uint64_t(position) + std::uint64_t(length) > m_size) return E_FAIL;
        std::memcpy(pBuffer, m_data + position, std::size_t(length));
        return S_OK;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

class NullHost : public kvzparse::AviParserHost {
public:
    NullHost(const std::uint8_t* data, std::size_t size) : m_source(data, size) {}
    kvzparse::AviByteSource& Source() override { return m_source; }
    kvzparse::AviIndexSideFile IndexSideFile() override { return {}; }
    const std::vector<AVI_CHUNK_INFO>& AviChunks() override { return m_chunks; }
    std::size_t AviChunkStartEntry() override { return 0; }
    std::uint32_t MaxPacketSize() override { return 1 << 20; }
    std::int64_t CurrentPosition() override { return 0; }
    std::int64_t Duration() override { return 10'000'000; }
    bool AudioEnabled() override { return true; }
    void AddBytePosition(std::int64_t) override {}
    std::int32_t DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t, std::uint32_t, int,
                             std::int64_t) override {
        volatile std::uint8_t sink = 0;
        // Touches each delivered byte so that a memory checker sees a bad range; the volatile sink
        // keeps the loop from being optimised away.
        for (std::uint32_t i = 0; i < size; ++i) sink = sink ^ data[i];
        return 0;
    }
    void AddFrameRateSegment(int, std::int32_t, std::int64_t) override {}

private:
    MemorySource m_source;
    std::vector<AVI_CHUNK_INFO> m_chunks;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NullHost host(data, size);
    kvzparse::CAviParser parser(host);
    if (FAILED(parser.Initialize())) return 0;
    std::size_t offset = 0;
    while (offset < size) {
        std::size_t consumed = 0;
        // Success with nothing consumed also ends the loop, since the offset would not move.
        if (parser.ParseData(data + offset, size - offset, &consumed) != 0 || consumed == 0) break;
        offset += consumed;
    }
    return 0;
}
