// The splitter's KVZ reader over a set of files on hostile bytes: the bytes
// are the joined stream, split into three files where the head says, read
// front to back and then again after a seek into a file the head picks,
// where the reader takes that file's sound configurations from its first
// bytes. Every sound format told is none or a whole wave format block, every
// frame handed over is one of the recording's streams and is read whole, and
// the reader never consumes more than it was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ContainerReaderHost.h"
#include "KvzContainerReader.h"

namespace {

// Enough to reach a seek's second file and wrap a few boxes across blocks,
// small enough that a run stays quick.
constexpr std::size_t kLargestInput = 1u << 20;
// The sound format block a file's configuration gives: a WAVEFORMATEX and
// two bytes of AudioSpecificConfig.
constexpr std::size_t kSoundFormatBlock = sizeof(WAVEFORMATEX) + 2;

class Host final : public IContainerReaderHost {
public:
    Host(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(LONGLONG(size)) {}

    HRESULT GetInputLength(LONGLONG* pTotal, LONGLONG* pAvailable) override {
        *pTotal = *pAvailable = m_size;
        return S_OK;
    }
    HRESULT SyncReadInput(LONGLONG position, LONG length, BYTE* pBuffer) override {
        if (position < 0 || length < 0 || position > m_size || length > m_size - position) return S_FALSE;
        if (length > 0) std::memcpy(pBuffer, m_data + position, std::size_t(length));
        return S_OK;
    }
    std::int32_t DeliverFrame(const BYTE* data, DWORD size, REFERENCE_TIME, DWORD, int stream,
                              REFERENCE_TIME) override {
        if (stream < 0 || stream >= kSplitterMediaStreamCount) __builtin_trap();
        volatile BYTE sink = 0;
        for (DWORD i = 0; i < size; ++i) sink = sink ^ data[i];
        return 0;
    }
    bool LastVideo1Start(REFERENCE_TIME*) override { return false; }
    BOOL IsFlushing() override { return FALSE; }
    void SoundFormatInForce(int stream, std::vector<BYTE> format) override {
        if (stream != AUDIO_STREAM1 && stream != AUDIO_STREAM2) __builtin_trap();
        if (!format.empty() && format.size() != kSoundFormatBlock) __builtin_trap();
        if (!format.empty()) {
            WAVEFORMATEX wave;
            std::memcpy(&wave, format.data(), sizeof wave);
            if (wave.cbSize != 2) __builtin_trap();
        }
    }
    void ParameterSetsInForce(int stream, std::vector<BYTE> config) override {
        if (stream != VIDEO_STREAM1 && stream != VIDEO_STREAM2) __builtin_trap();
        if (config.size() > kvzparse::kMaxVideoConfigBytes) __builtin_trap();
    }
    void DurationChanged(REFERENCE_TIME) override {}
    void AddFrameRate(int, int, REFERENCE_TIME) override {}
    void SetSecondStreamStart(REFERENCE_TIME) override {}
    void AddMetaData(const CKVZMetaData&, REFERENCE_TIME, int) override {}
    void DamagedToTheEnd(LONGLONG, LONGLONG, REFERENCE_TIME, REFERENCE_TIME) override {}
    void CountDamagedFrame(int, LONGLONG) override {}
    HRESULT SetUpIndex(IFileSourceFilter*, const IndexRequest&, IndexedRecording* pFound) override {
        pFound->fileLength = m_size;
        return S_FALSE;
    }
    HRESULT IndexedTimeEntry(VIDEO_STREAM, LONGLONG, LONGLONG*, ULONGLONG*) override { return E_UNEXPECTED; }

private:
    const std::uint8_t* m_data;
    LONGLONG m_size;
};

// The stream from `start` to its end in blocks of `block` bytes, the bytes a
// parse leaves kept in front of the next block, as the pull pin does.
void Feed(CKvzContainerReader& reader, const std::uint8_t* data, std::size_t size, std::size_t start,
          std::size_t block) {
    std::size_t kept = start;  // where the unconsumed bytes begin
    std::size_t end = start;
    while (true) {
        end = std::min(size, end + block);
        const bool last = end == size;
        reader.SetEndOfStream(last ? TRUE : FALSE);
        ReaderPlayback playback;
        playback.blockStart = LONGLONG(kept);
        const long length = long(end - kept);
        long consumed = 0;
        reader.ParseData(data + kept, length, &consumed, -1, playback);
        if (consumed < 0 || consumed > length) __builtin_trap();
        kept += std::size_t(consumed);
        if (last) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > kLargestInput) return 0;
    const std::size_t block = std::size_t(data[0]) * 256 + 64;
    const std::uint8_t firstCut = data[1], secondCut = data[2], seekTo = data[3];
    data += 4;
    size -= 4;
    // Three files; an empty one is a set's file of nothing.
    const std::size_t first = size * firstCut / 256;
    const std::size_t second = first + (size - first) * secondCut / 256;
    const std::vector<LONGLONG> ends = {LONGLONG(first), LONGLONG(second)};
    // A seek lands at a file's start (as a set's file change does) or, for
    // odd picks, anywhere in the stream.
    const std::size_t seek = seekTo & 1 ? size * seekTo / 256 : std::size_t(ends[(seekTo >> 1) & 1]);

    Host host(data, size);
    ReaderSetup setup;
    setup.mode = KVZ_VIDEO_MODE;
    setup.setFileEnds = ends;
    CKvzContainerReader reader(host, setup);
    // Video 1 and both microphones as the index set-up would leave them
    // without configuration boxes: the defaults are taken.
    for (STREAM_TYPE stream : {VIDEO_STREAM1, AUDIO_STREAM1, AUDIO_STREAM2}) {
        IndexedStreamRecord record = reader.IndexedStream(stream);
        record.info.streamType = stream;
        reader.SetIndexedStream(stream, record);
    }
    if (FAILED(reader.Open(nullptr, nullptr))) return 0;
    Feed(reader, data, size, 0, block);
    reader.Reset(0);
    Feed(reader, data, size, seek, block);
    return 0;
}
