// The splitter's KVZ and AVI parsing on hostile bytes: the parser over blocks
// split where the first byte says (and the sound configurations it tells),
// the stream formats of configuration data, and the AVI chunk reader.
#include <cstddef>
#include <cstdint>
#include <span>

#include "AviChunkReader.h"
#include "KVZParser.h"
#include "KVZStreamReaders.h"

namespace {

class NullHost : public kvzparse::KVZParserHost {
public:
    bool HasConnectedPin(int) override { return true; }
    std::int32_t DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t, std::uint32_t, int,
                             std::int64_t) override {
        volatile std::uint8_t sink = 0;
        for (std::uint32_t i = 0; i < size; ++i) sink = sink ^ data[i];
        return 0;
    }
    void AddFrameRateSegment(int, std::int64_t, std::int64_t) override {}
    void SecondStreamStarted(std::int64_t) override {}
    bool LastVideo1Time(std::int64_t& time) override {
        time = 0;
        return true;
    }
    void AddMetaData(const CKVZMetaData&, std::int64_t, std::uint32_t) override {}
    bool IsFlushing() override { return false; }
    // A set's file may bring its own sound configuration: never more than the
    // parser keeps, and decoded as the reader decodes it for the pin's type.
    void SoundConfigInForce(int stream, std::span<const std::uint8_t> config) override {
        if ((stream != 2 && stream != 3) || config.size() > kvzparse::kMaxSoundConfigBytes) __builtin_trap();
        kvzparse::ReadKVZAudioConfig(config.data(), config.size());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t block = std::size_t(data[0]) * 64 + 1;
    ++data;
    --size;

    NullHost host;
    kvzparse::CKVZParser parser(host);
    parser.SetStartCts(0);
    for (int k = 0; k < 4; ++k) parser.Stream(k).present = true;
    std::size_t offset = 0;
    std::size_t pending = 0;  // unconsumed bytes before `offset`
    while (true) {
        const std::size_t take = size - offset < block ? size - offset : block;
        offset += take;
        const bool endOfStream = offset == size;
        parser.SetEndOfStream(endOfStream);
        std::size_t consumed = 0;
        const std::size_t length = pending + take;
        parser.ParseData(data + offset - length, length, &consumed);
        if (consumed > length) __builtin_trap();
        pending = length - consumed;
        if (endOfStream) break;
    }

    kvzparse::KVZVideoFormat video;
    kvzparse::ReadKVZVideoConfig(data, size, video);
    kvzparse::ReadKVZAudioConfig(data, size);
    for (std::size_t pos = 0; pos < size;) {
        const auto chunk = kvzparse::ReadAviChunk(data + pos, size - pos, 819200);
        if (chunk.status == kvzparse::AviChunkStatus::NeedMore) break;
        pos += chunk.consumed;
    }
    return 0;
}
